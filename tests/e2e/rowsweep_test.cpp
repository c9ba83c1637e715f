// rowsweep as a user runs it: exact standard error, standard output and
// exit status for each way a run can go.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_dump.h"
#include "programs.h"

namespace {

using e2e::row_usage;
using e2e::rowsweep;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;

// Unlike the table of the block programs, this one needs no "%u": a single program is tested, so
// its usage line is joined straight into expected_err.
struct FailureCase {
  std::string label;
  std::vector<std::string> args;  // "@" stands for a fresh path in a temp folder
  std::string expected_err;       // "@" likewise
  bool file_left_empty;           // the named file exists and is empty afterwards
};

// GoogleTest finds this operator when it prints a parameter, so a failing case shows its label.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.label; }

class RowsweepFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RowsweepFailure, MessagesAndStatus) {
  const FailureCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.path("dump.txt");
  std::vector<std::string> args;
  for (const auto& arg : c.args) {
    // The temp path is known only at run time, so the same substitution is made in the arguments
    // and, below, in the expected message.
    args.push_back(e2e::replace_all(arg, "@", path));
  }
  const auto result = e2e::run(rowsweep, args);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, e2e::replace_all(c.expected_err, "@", path));
  // False means that the file is not looked at, not that it must be absent. The flag is for rows
  // whose arguments contain "@", since path names nothing the program was given otherwise.
  if (c.file_left_empty) {
    ASSERT_TRUE(file_exists(path));
    EXPECT_EQ(read_file(path), "");
  }
}

// Both messages end in the usage line. row_usage is an inline variable from an included header,
// defined ahead of these constants, so it is initialized before they read it.
const std::string not_integer = "size must be integer\n" + row_usage;
const std::string below_one = "size must be at least 1\n" + row_usage;

// The rows also fix the order of the checks. A bad size is reported before a bad path, and the
// outfile is opened before the matrices are allocated, which is why an oversized run leaves an
// empty file. 4294967297 is 2^32 + 1 and would turn into a valid size of 1 if cut to 32 bits. The
// twenty nines saturate to 2^63 - 1, the number the message shows. An empty argument reads as
// zero, so it fails on the minimum and not as a non-integer.
INSTANTIATE_TEST_SUITE_P(
    E2E, RowsweepFailure,
    testing::Values(
        FailureCase{"no_argument", {}, row_usage, false},
        FailureCase{"trailing_letter", {"12x"}, not_integer, false},
        FailureCase{"trailing_blank", {"12 "}, not_integer, false},
        FailureCase{"hex", {"0x10"}, not_integer, false},
        FailureCase{"help_word", {"--help"}, not_integer, false},
        FailureCase{"zero", {"0"}, below_one, false},
        FailureCase{"negative", {"-4"}, below_one, false},
        FailureCase{"empty", {""}, below_one, false},
        FailureCase{"bad_size_before_bad_path", {"x", "/nonexistent/dir/out"}, not_integer, false},
        FailureCase{"missing_folder",
                    {"2", "/nonexistent/dir/out"},
                    "Cannot open outfile /nonexistent/dir/out\n" + row_usage,
                    false},
        FailureCase{"empty_path", {"2", ""}, "Cannot open outfile \n" + row_usage, false},
        FailureCase{
            "folder_as_path", {"2", "/tmp"}, "Cannot open outfile /tmp\n" + row_usage, false},
        FailureCase{"size_past_32_bits",
                    {"4294967297", "@"},
                    "unable to allocate space for matrices of size 4294967297\n",
                    true},
        FailureCase{"size_saturated",
                    {"99999999999999999999", "@"},
                    "unable to allocate space for matrices of size 9223372036854775807\n",
                    true},
        FailureCase{
            "dump_to_full_device", {"3", "/dev/full"}, "Cannot write outfile /dev/full\n", false}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.label; });

// Eight threads for two rows: the banner still reports the whole team.
TEST(Rowsweep, ReportLines) {
  for (const int threads : {1, 3, 8}) {
    const auto result = e2e::run(rowsweep, {"2"}, threads);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(e2e::matches(
        result.out, "Simple program, parallel with " + std::to_string(threads) +
                        " threads\nSize = 2, time for multiplication = " + e2e::seconds_pattern +
                        "\n"))
        << result.out;
  }
}

TEST(Rowsweep, ExtraArgumentsAreIgnored) {
  TempDir dir;
  const auto result = e2e::run(rowsweep, {"2", dir.path("out"), "extra", "more"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(dir.path("out")), testing_support::expected_dump(2));
}

TEST(Rowsweep, ReportToFullStandardOutputFails) {
  // e2e::run has no parameter for redirecting standard output, so run_program is called directly
  // and the thread count is not set. Opening /dev/full succeeds but writing to it fails with "no
  // space left". Buffered output may meet that error only at the flush, so the status depends on
  // the program checking that late.
  testing_support::RunOptions options;
  options.stdout_path = "/dev/full";
  const auto result = testing_support::run_program({rowsweep, "2"}, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Cannot write report to standard output\n");
}

TEST(Rowsweep, ExistingFileIsEmptiedAndRewritten) {
  TempDir dir;
  const std::string path = dir.path("out");
  {
    // The old content is far longer than the 57-byte dump for size 1, so an overwrite without
    // truncation would leave a visible tail. The file is closed before the run so that the bytes
    // are really in it.
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(std::string(10000, 'x').c_str(), f);
    std::fclose(f);
  }
  ASSERT_EQ(e2e::run(rowsweep, {"1", path}).exit_status, 0);
  EXPECT_EQ(read_file(path), "A[0000][0000] = 3\nB[0000][0000] = 5\nA*B[0000][0000] = 15\n");
}

// Dumps for the sizes the documentation quotes, the same for every team size.
class RowsweepDump : public testing::TestWithParam<int> {};

TEST_P(RowsweepDump, MatchesTheExactProductForEveryTeamSize) {
  const int size = GetParam();
  const std::string expected = testing_support::expected_dump(size);
  // Eight threads exceed the sizes 1, 2 and 3, and neither 3 nor 8 divides 100, so empty and
  // uneven shares are both covered.
  for (const int threads : {1, 2, 3, 8}) {
    TempDir dir;
    const auto result = e2e::run(rowsweep, {std::to_string(size), dir.path("out")}, threads);
    // ASSERT ends the test here, since a failed run leaves no dump worth comparing; its standard
    // error is shown instead.
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir.path("out")), expected) << "threads " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, RowsweepDump, testing::Values(1, 2, 3, 100),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return "size_" + std::to_string(param_info.param);
                         });

TEST(Rowsweep, DumpOfSize100HasTheQuotedLines) {
  TempDir dir;
  ASSERT_EQ(e2e::run(rowsweep, {"100", dir.path("out")}).exit_status, 0);
  const std::string dump = read_file(dir.path("out"));
  // Three matrices of 100 x 100 elements, one line for each element.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 30000);
  // A[0][k] is k + 3 and B[k][0] is k + 5, so the sum over k from 0 to 99 is 328350 + 39600 + 1500
  // = 369450. The leading newline ties the match to the start of a line.
  EXPECT_NE(dump.find("\nA*B[0000][0000] = 369450\n"), std::string::npos);
  // The exact value is 2408850. It has seven digits, so the six significant digits of the dump
  // format turn it into exponent form.
  const std::string last = "A*B[0099][0099] = 2.40885e+06\n";
  EXPECT_EQ(dump.substr(dump.size() - last.size()), last);
  // No program runs here: the reference dump itself is held against values worked by hand, such as
  // 3*5 + 4*6 + 5*7 = 74. An error in expected_dump could otherwise go along with the same error
  // in the programs.
  const std::string size3 = testing_support::expected_dump(3);
  EXPECT_NE(size3.find("A*B[0000][0000] = 74\nA*B[0000][0001] = 86\nA*B[0000][0002] = 98\n"
                       "A*B[0001][0000] = 92\nA*B[0001][0001] = 107\nA*B[0001][0002] = 122\n"
                       "A*B[0002][0000] = 110\nA*B[0002][0001] = 128\nA*B[0002][0002] = 146\n"),
            std::string::npos);
}

}  // namespace
