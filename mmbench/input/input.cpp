/*
 * Checks decimal text against a range and words the reasons for refusing it. parse_int converts
 * only text that whole_number_problem has passed, and throws its reason as BadInput otherwise.
 */
#include "input/input.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mmbench {

std::string whole_number_problem(const std::string& text, long min, long max) {
  // Only a minus sign is accepted; strtol alone would also take a plus, leading blanks and
  // trailing text.
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return "'" + text + "' is not a whole number";
  }
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < min) return text + " is below the minimum of " + std::to_string(min);
  // On overflow strtol returns LONG_MAX, which v > max would miss if max were LONG_MAX too; ERANGE
  // catches it.
  if (errno == ERANGE || v > max) return text + " is above the maximum of " + std::to_string(max);
  return "";
}

int parse_int(const std::string& text, const std::string& what, long min, long max) {
  const std::string problem = whole_number_problem(text, min, max);
  if (!problem.empty()) throw BadInput(what + ": " + problem);
  // The cast keeps the value only while min and max lie within int.
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

std::string cannot_read(const std::string& path, int error) {
  return "cannot read " + path + ": " + std::strerror(error);
}

}  // namespace mmbench
