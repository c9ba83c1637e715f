/*
 * Converts a text with the C library, then judges its form before its lower bound, so a malformed
 * text is not reported as too small.
 */
#include "numparse.h"

#include <cstdlib>

parse_status parse_integer(const char* text, int64_t minimum, int64_t* value) {
  char* end = nullptr;
  const long long converted = std::strtoll(text, &end, 10);
  *value = static_cast<int64_t>(converted);
  // For "12x" `end` stops at the x, not at the terminator.
  if (*end != '\0') {
    return parse_not_a_number;
  }
  if (*value < minimum) {
    return parse_below_minimum;
  }
  return parse_ok;
}

parse_status parse_floating(const char* text, double minimum, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  if (*end != '\0') {
    return parse_not_a_number;
  }
  if (minimum > *value) {
    return parse_below_minimum;
  }
  return parse_ok;
}
