/*
 * Matches whole strings against a regular expression, compiled anew each call.
 */
#include "text_match.h"

#include <regex>

namespace testing_support {

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

}  // namespace testing_support
