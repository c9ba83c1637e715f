// The readers end the process on failure, so each case runs in a child and
// its exact standard error, standard output and exit status are compared.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "args.h"
#include "process.h"

namespace {

using testing_support::ProcessResult;
using testing_support::run_in_child;

// The readers receive this as a format whose %s takes the program name. usage_line is the finished
// text for "./prog", so the two must be changed together.
constexpr const char* usage = "usage is %s size [outfile]\n";
const std::string usage_line = "usage is ./prog size [outfile]\n";

// Builds the argument vector that main would receive, with writable words and a null pointer at
// the end. The pointers refer to the strings in storage, so storage must not change after
// construction, and a copy of the holder would still point into the original.
struct ArgvHolder {
  explicit ArgvHolder(std::vector<std::string> words) : storage(std::move(words)) {
    // The loop takes references because data() of a copied word would dangle after its iteration.
    for (auto& word : storage) {
      pointers.push_back(word.data());
    }
    // C promises that argv[argc] is null. argc() counts the words in storage, so the terminator is
    // not included.
    pointers.push_back(nullptr);
  }
  int32_t argc() const { return static_cast<int32_t>(storage.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Used by the integer and the floating tests alike. An index is a position in argv, so 1 is the
// first word after the program name.
struct ReaderCase {
  std::string label;
  std::vector<std::string> argv;  // "./prog" first unless the case is about argv itself
  int32_t index;
  int64_t minimum;
  int expected_status;
  std::string expected_out;  // the value printed by the child on success
  std::string expected_err;
};

std::ostream& operator<<(std::ostream& os, const ReaderCase& c) { return os << c.label; }

class IntegerArgTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(IntegerArgTest, ExactOutputAndStatus) {
  const ReaderCase& c = GetParam();
  // On failure the reader ends the child before printf is reached, so standard output stays empty.
  // A printed value therefore shows that the reader returned.
  const ProcessResult result = run_in_child([&c] {
    ArgvHolder args(c.argv);
    const int64_t value =
        get_integer_arg(args.argc(), args.argv(), c.index, c.minimum, "size", usage);
    std::printf("%" PRId64, value);
  });
  EXPECT_EQ(result.exit_status, c.expected_status);
  EXPECT_EQ(result.out, c.expected_out);
  EXPECT_EQ(result.err, c.expected_err);
}

const std::string not_integer = "size must be integer\n" + usage_line;
const std::string below_one = "size must be at least 1\n" + usage_line;

// A missing argument, or an index outside the vector, gives the usage line alone; a bad value
// gives its own message first. "010" reads as 10, not as octal 8. The empty argument is 0, which a
// minimum of 1 refuses and a minimum of 0 accepts. In second_argument the "x" at index 1 does no
// harm, because only the requested position is parsed. With an empty vector there is no program
// name, and the usage line shows nothing in its place, hence the two blanks after "is".
INSTANTIATE_TEST_SUITE_P(
    Readers, IntegerArgTest,
    testing::Values(ReaderCase{"missing", {"./prog"}, 1, 1, 1, "", usage_line},
                    ReaderCase{"index_negative", {"./prog", "5"}, -1, 1, 1, "", usage_line},
                    ReaderCase{"equal_to_minimum", {"./prog", "1"}, 1, 1, 0, "1", ""},
                    ReaderCase{"below_minimum", {"./prog", "0"}, 1, 1, 1, "", below_one},
                    ReaderCase{"negative", {"./prog", "-3"}, 1, 1, 1, "", below_one},
                    ReaderCase{"minimum_printed",
                               {"./prog", "4"},
                               1,
                               5,
                               1,
                               "",
                               "size must be at least 5\n" + usage_line},
                    ReaderCase{"empty_reads_zero", {"./prog", ""}, 1, 1, 1, "", below_one},
                    ReaderCase{"empty_accepted_at_zero", {"./prog", ""}, 1, 0, 0, "0", ""},
                    ReaderCase{"leading_space_and_plus", {"./prog", " +7"}, 1, 1, 0, "7", ""},
                    ReaderCase{"leading_zero_is_decimal", {"./prog", "010"}, 1, 1, 0, "10", ""},
                    ReaderCase{"hex_prefix", {"./prog", "0x10"}, 1, 1, 1, "", not_integer},
                    ReaderCase{"trailing_letter", {"./prog", "12x"}, 1, 1, 1, "", not_integer},
                    ReaderCase{"trailing_blank", {"./prog", "12 "}, 1, 1, 1, "", not_integer},
                    ReaderCase{"blank_alone", {"./prog", " "}, 1, 1, 1, "", not_integer},
                    ReaderCase{"sign_alone", {"./prog", "-"}, 1, 1, 1, "", not_integer},
                    ReaderCase{"saturates_high",
                               {"./prog", "99999999999999999999"},
                               1,
                               1,
                               0,
                               "9223372036854775807",
                               ""},
                    ReaderCase{"saturates_low",
                               {"./prog", "-99999999999999999999"},
                               1,
                               INT64_MIN,
                               0,
                               "-9223372036854775808",
                               ""},
                    ReaderCase{"saturated_low_below_minimum",
                               {"./prog", "-99999999999999999999"},
                               1,
                               1,
                               1,
                               "",
                               below_one},
                    ReaderCase{"second_argument", {"./prog", "x", "42"}, 2, 1, 0, "42", ""},
                    ReaderCase{"name_shown_with_path",
                               {"/opt/suite/bin/prog"},
                               1,
                               1,
                               1,
                               "",
                               "usage is /opt/suite/bin/prog size [outfile]\n"},
                    ReaderCase{
                        "empty_argument_vector", {}, 1, 1, 1, "", "usage is  size [outfile]\n"}),
    [](const testing::TestParamInfo<ReaderCase>& param_info) { return param_info.param.label; });

// A fixture of its own, although the parameter type is the same, since a table instantiated for a
// fixture runs through all of that fixture's tests.
class FloatingArgTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(FloatingArgTest, ExactOutputAndStatus) {
  const ReaderCase& c = GetParam();
  const ProcessResult result = run_in_child([&c] {
    ArgvHolder args(c.argv);
    // ReaderCase stores the minimum as an integer and cannot hold a fraction, so -1 is set aside
    // as a marker. A floating case can therefore not test a real minimum of -1.
    const double minimum = c.minimum == -1 ? 0.5 : static_cast<double>(c.minimum);
    const double value =
        get_floating_arg(args.argc(), args.argv(), c.index, minimum, "size", usage);
    // %g drops trailing zeros, so 2.5e3 is expected as "2500" and 0x1p3 as "8". The minimum in the
    // error messages has six decimals instead.
    std::printf("%g", value);
  });
  EXPECT_EQ(result.exit_status, c.expected_status);
  EXPECT_EQ(result.out, c.expected_out);
  EXPECT_EQ(result.err, c.expected_err);
}

// A minimum of -1 in this table stands for one half.
INSTANTIATE_TEST_SUITE_P(
    Readers, FloatingArgTest,
    testing::Values(ReaderCase{"exponent_form", {"./prog", "2.5e3"}, 1, 1, 0, "2500", ""},
                    ReaderCase{"hexadecimal_form", {"./prog", "0x1p3"}, 1, 1, 0, "8", ""},
                    ReaderCase{"nan_accepted", {"./prog", "nan"}, 1, 1, 0, "nan", ""},
                    ReaderCase{"infinity",
                               {"./prog", "-inf"},
                               1,
                               1,
                               1,
                               "",
                               "size must be at least 1.000000\n" + usage_line},
                    ReaderCase{"trailing_letter",
                               {"./prog", "1.5x"},
                               1,
                               1,
                               1,
                               "",
                               "size must be numeric\n" + usage_line},
                    ReaderCase{"minimum_six_decimals",
                               {"./prog", "0.25"},
                               1,
                               -1,
                               1,
                               "",
                               "size must be at least 0.500000\n" + usage_line},
                    ReaderCase{"equal_to_minimum", {"./prog", "0.5"}, 1, -1, 0, "0.5", ""},
                    ReaderCase{"missing", {"./prog"}, 1, 1, 1, "", usage_line}),
    [](const testing::TestParamInfo<ReaderCase>& param_info) { return param_info.param.label; });

// A null value and an empty one are different cases: the first must be reported as undefined, the
// second reads as zero and falls below the minimum.
struct EnvironmentCase {
  std::string label;
  const char* value;  // null: unset
  int expected_status;
  std::string expected_out;
  std::string expected_err;
};

std::ostream& operator<<(std::ostream& os, const EnvironmentCase& c) { return os << c.label; }

class EnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentTest, ExactOutputAndStatus) {
  const EnvironmentCase& c = GetParam();
  const ProcessResult result = run_in_child([&c] {
    if (c.value == nullptr) {
      // The variable could be inherited from the shell that started the tests, so it is removed
      // explicitly. This happens in the child, which leaves the environment of the other tests
      // alone.
      unsetenv("SUITE_TEST_VARIABLE");
    } else {
      // The last argument makes setenv replace a value that is already there.
      setenv("SUITE_TEST_VARIABLE", c.value, 1);
    }
    std::printf("%" PRId64, get_integer_environment("SUITE_TEST_VARIABLE", 1, "test count"));
  });
  EXPECT_EQ(result.exit_status, c.expected_status);
  EXPECT_EQ(result.out, c.expected_out);
  EXPECT_EQ(result.err, c.expected_err);
}

// These messages name the variable with its description in parentheses and, unlike those for
// arguments, have no usage line after them. Leading digits are not enough, as "4 threads" shows,
// while the leading blank of " 42" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Readers, EnvironmentTest,
    testing::Values(EnvironmentCase{"unset", nullptr, 1, "",
                                    "SUITE_TEST_VARIABLE (test count) must be defined\n"},
                    EnvironmentCase{"empty_reads_zero", "", 1, "",
                                    "SUITE_TEST_VARIABLE (test count) must be at least 1\n"},
                    EnvironmentCase{"not_integer", "4 threads", 1, "",
                                    "SUITE_TEST_VARIABLE (test count) must be integer\n"},
                    EnvironmentCase{"below_minimum", "-2", 1, "",
                                    "SUITE_TEST_VARIABLE (test count) must be at least 1\n"},
                    EnvironmentCase{"accepted", " 42", 0, "42", ""}),
    [](const testing::TestParamInfo<EnvironmentCase>& param_info) {
      return param_info.param.label;
    });

// Writes to the same stream as the readers' messages, so the captured text shows which of them
// came first.
void callback_to_stderr() { std::fputs("callback ran\n", stderr); }

// The extended forms: messages only when asked for, the callback always
// after them and before the exit.
struct ExtendedCase {
  std::string label;
  bool print_messages;
  bool with_callback;
  // Holds just what the callback adds. Each test puts its own reader's message in front, so one
  // table serves three readers with different messages.
  std::string expected_err;
};

std::ostream& operator<<(std::ostream& os, const ExtendedCase& c) { return os << c.label; }

// Three tests share this fixture, so the four rows of its table make twelve runs.
class ExtendedTest : public testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedTest, IntegerArgument) {
  const ExtendedCase& c = GetParam();
  const ProcessResult result = run_in_child([&c] {
    // "12x" fails as a non-integer. The two tests below use a missing argument and an unset
    // variable, so each reader is driven into a different kind of failure.
    ArgvHolder args({"./prog", "12x"});
    get_integer_arg_extended(args.argc(), args.argv(), 1, 1, "size", usage, c.print_messages,
                             c.with_callback ? callback_to_stderr : nullptr);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  // The parentheses are needed because + binds tighter than the conditional. Without them the
  // callback text would be expected only when messages are off.
  EXPECT_EQ(result.err, (c.print_messages ? not_integer : "") + c.expected_err);
}

TEST_P(ExtendedTest, FloatingArgument) {
  const ExtendedCase& c = GetParam();
  const ProcessResult result = run_in_child([&c] {
    ArgvHolder args({"./prog"});
    // The vector holds only the program name, so index 1 is missing and the minimum of 1.0 plays
    // no part. The usage line is the whole message.
    get_floating_arg_extended(args.argc(), args.argv(), 1, 1.0, "size", usage, c.print_messages,
                              c.with_callback ? callback_to_stderr : nullptr);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, (c.print_messages ? usage_line : "") + c.expected_err);
}

TEST_P(ExtendedTest, Environment) {
  const ExtendedCase& c = GetParam();
  const ProcessResult result = run_in_child([&c] {
    unsetenv("SUITE_TEST_VARIABLE");
    get_integer_environment_extended("SUITE_TEST_VARIABLE", 1, "test count", c.print_messages,
                                     c.with_callback ? callback_to_stderr : nullptr);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, (c.print_messages ? "SUITE_TEST_VARIABLE (test count) must be defined\n"
                                          : std::string()) +
                            c.expected_err);
}

// Status 1 is expected in all four rows. In quiet_no_callback it is the only sign of the failure,
// since nothing is written to standard error.
INSTANTIATE_TEST_SUITE_P(
    Readers, ExtendedTest,
    testing::Values(ExtendedCase{"quiet_no_callback", false, false, ""},
                    ExtendedCase{"quiet_with_callback", false, true, "callback ran\n"},
                    ExtendedCase{"messages_then_callback", true, true, "callback ran\n"},
                    ExtendedCase{"messages_no_callback", true, false, ""}),
    [](const testing::TestParamInfo<ExtendedCase>& param_info) { return param_info.param.label; });

TEST(GetTime, AdvancesWithTheClock) {
  const double t0 = get_time();
  const double t1 = get_time();
  EXPECT_GT(t0, 1.6e9);  // some time after 2020: seconds since the epoch, not since boot
  // Two calls in quick succession may read the same clock value, so equal times are allowed.
  EXPECT_GE(t1, t0);
}

}  // namespace
