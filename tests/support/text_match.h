#pragma once
// Whole-text matching for the tests, compiled once: the regular expression
// templates cost a test file several seconds to build under the sanitizers.

#include <string>

namespace testing_support {

// True when `pattern` (ECMAScript syntax) matches the whole of `text`.
bool matches(const std::string& text, const std::string& pattern);

}  // namespace testing_support
