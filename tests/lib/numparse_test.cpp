// The parsing step behind every reader, on the texts at its edges.

#include "numparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "case_names.h"

namespace {

// One text together with the bound to parse it under. The bound is part of the case because the
// same text can pass under one minimum and fail under another.
struct IntegerCase {
  const char* text;
  int64_t minimum;
  parse_status status;
  int64_t value;  // compared only when status is parse_ok
};

std::ostream& operator<<(std::ostream& os, const IntegerCase& c) {
  // The quotes make empty texts and blanks visible in a failure message.
  return os << '"' << c.text << '"';
}

class ParseIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerTest, StatusAndValue) {
  const IntegerCase& c = GetParam();
  // No row expects this value, so a parser that reports parse_ok without storing a result is
  // caught.
  int64_t value = -12345;
  EXPECT_EQ(parse_integer(c.text, c.minimum, &value), c.status);
  if (c.status == parse_ok) {
    EXPECT_EQ(value, c.value);
  }
}

// Numbers are decimal: "01" is 1 and "0x10" stops at the x. Blanks may lead but not trail, and an
// empty text reads as 0 while a lone blank is no number. Values out of range saturate instead of
// failing, and the minimum is applied to the saturated value: -9223372036854775809 passes with a
// minimum of INT64_MIN but is below a minimum of 1. 4294967297 would come out as 1 if it went
// through 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseIntegerTest,
    testing::Values(
        IntegerCase{"1", 1, parse_ok, 1}, IntegerCase{"+1", 1, parse_ok, 1},
        IntegerCase{" 1", 1, parse_ok, 1}, IntegerCase{"\t\n\v\f\r 1", 1, parse_ok, 1},
        IntegerCase{"01", 1, parse_ok, 1}, IntegerCase{"-0", 0, parse_ok, 0},
        IntegerCase{"", 0, parse_ok, 0}, IntegerCase{"", 1, parse_below_minimum, 0},
        IntegerCase{"1 ", 1, parse_not_a_number, 0}, IntegerCase{" ", 1, parse_not_a_number, 0},
        IntegerCase{"+", 1, parse_not_a_number, 0}, IntegerCase{"+-1", 1, parse_not_a_number, 0},
        IntegerCase{"0x10", 1, parse_not_a_number, 0}, IntegerCase{"1e3", 1, parse_not_a_number, 0},
        IntegerCase{"1.0", 1, parse_not_a_number, 0},
        IntegerCase{"9223372036854775807", 1, parse_ok, INT64_MAX},
        IntegerCase{"9223372036854775808", 1, parse_ok, INT64_MAX},
        IntegerCase{"123456789012345678901234567890", 1, parse_ok, INT64_MAX},
        IntegerCase{"-9223372036854775808", INT64_MIN, parse_ok, INT64_MIN},
        IntegerCase{"-9223372036854775809", INT64_MIN, parse_ok, INT64_MIN},
        IntegerCase{"-9223372036854775809", 1, parse_below_minimum, 0},
        IntegerCase{"46340", 1, parse_ok, 46340},
        IntegerCase{"4294967297", 1, parse_ok, 4294967297}),
    [](const testing::TestParamInfo<IntegerCase>& param_info) {
      // The empty text occurs twice, under two minimums, and GoogleTest wants unique names, so the
      // index is passed along with the text.
      return testing_support::spelled_case_name(param_info.param.text, param_info.index);
    });

struct FloatingCase {
  const char* text;
  double minimum;
  parse_status status;
  double value;  // compared only when status is parse_ok; NaN means "a NaN"
};

std::ostream& operator<<(std::ostream& os, const FloatingCase& c) {
  return os << '"' << c.text << '"';
}

class ParseFloatingTest : public testing::TestWithParam<FloatingCase> {};

TEST_P(ParseFloatingTest, StatusAndValue) {
  const FloatingCase& c = GetParam();
  double value = -1.0;
  EXPECT_EQ(parse_floating(c.text, c.minimum, &value), c.status);
  if (c.status == parse_ok) {
    // NaN is unequal to everything, itself included, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Hexadecimal is accepted here, unlike for integers: 0x1p-2 is 1 * 2^-2 = 0.25. A NaN on either
// side passes the minimum check, as "less than" is false for NaN. A value equal to the minimum is
// accepted, as " .5" shows.
INSTANTIATE_TEST_SUITE_P(Grammar, ParseFloatingTest,
                         testing::Values(FloatingCase{"2.5e3", 1, parse_ok, 2500.0},
                                         FloatingCase{" .5", 0.5, parse_ok, 0.5},
                                         FloatingCase{"0x1p-2", 0, parse_ok, 0.25},
                                         FloatingCase{"INF", 1, parse_ok, HUGE_VAL},
                                         FloatingCase{"nan", 1, parse_ok, NAN},
                                         FloatingCase{"1", NAN, parse_ok, 1.0},
                                         FloatingCase{"0.25", 0.5, parse_below_minimum, 0},
                                         FloatingCase{"1.5x", 1, parse_not_a_number, 0},
                                         FloatingCase{"1e", 1, parse_not_a_number, 0},
                                         FloatingCase{"", 0, parse_ok, 0.0}),
                         [](const testing::TestParamInfo<FloatingCase>& param_info) {
                           // Texts such as " .5" hold characters that a test name may not contain,
                           // so they cannot serve as names unchanged.
                           return testing_support::spelled_case_name(param_info.param.text,
                                                                     param_info.index);
                         });

}  // namespace
