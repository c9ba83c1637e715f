// tilepack as a user runs it: it fails exactly as rowsweep does, reports
// like it, and dumps the same bytes for every size and team size.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_dump.h"
#include "programs.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;

const std::string tilepack = TILEPACK_PATH;

struct FailureCase {
  std::string label;
  std::vector<std::string> args;  // "@" stands for a fresh path in a temp folder
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.label; }

struct Outcome {
  testing_support::ProcessResult result;
  bool file_exists;
  std::string file;
};

// Runs `program` on the case's arguments, the path in its own temp folder,
// and reports messages with the program's path and the temp path put back
// as placeholders, so two programs' outcomes compare directly.
Outcome run_case(const std::string& program, const FailureCase& c) {
  TempDir dir;
  const std::string path = dir.path("dump.txt");
  std::vector<std::string> args;
  for (const auto& arg : c.args) {
    args.push_back(arg == "@" ? path : arg);
  }
  Outcome outcome{e2e::run(program, args), false, ""};
  for (std::string* text : {&outcome.result.out, &outcome.result.err}) {
    *text = e2e::replace_all(e2e::replace_all(*text, program, "<program>"), path, "<path>");
  }
  outcome.file_exists = file_exists(path);
  if (outcome.file_exists) {
    outcome.file = read_file(path);
  }
  return outcome;
}

class TilepackFailure : public testing::TestWithParam<FailureCase> {};

// rowsweep's own tests fix the exact lines; here tilepack must match it.
TEST_P(TilepackFailure, FailsExactlyAsRowsweepDoes) {
  const Outcome expected = run_case(e2e::rowsweep, GetParam());
  const Outcome actual = run_case(tilepack, GetParam());
  EXPECT_EQ(expected.result.exit_status, 1);
  EXPECT_EQ(actual.result.exit_status, expected.result.exit_status);
  EXPECT_EQ(actual.result.out, expected.result.out);
  EXPECT_EQ(actual.result.err, expected.result.err);
  EXPECT_EQ(actual.file_exists, expected.file_exists);
  EXPECT_EQ(actual.file, expected.file);
}

INSTANTIATE_TEST_SUITE_P(
    E2E, TilepackFailure,
    testing::Values(FailureCase{"no_argument", {}}, FailureCase{"trailing_letter", {"12x"}},
                    FailureCase{"trailing_blank", {"12 "}}, FailureCase{"hex", {"0x10"}},
                    FailureCase{"zero", {"0"}}, FailureCase{"negative", {"-4"}},
                    FailureCase{"empty", {""}},
                    FailureCase{"bad_size_before_bad_path", {"x", "/nonexistent/dir/out"}},
                    FailureCase{"missing_folder", {"2", "/nonexistent/dir/out"}},
                    FailureCase{"empty_path", {"2", ""}},
                    FailureCase{"folder_as_path", {"2", "/tmp"}},
                    FailureCase{"size_past_32_bits", {"4294967297", "@"}},
                    FailureCase{"size_saturated", {"99999999999999999999", "@"}},
                    FailureCase{"dump_to_full_device", {"3", "/dev/full"}}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.label; });

TEST(Tilepack, ReportToFullStandardOutputFailsAsRowsweepDoes) {
  testing_support::RunOptions options;
  options.stdout_path = "/dev/full";
  const auto expected = testing_support::run_program({e2e::rowsweep, "2"}, options);
  const auto actual = testing_support::run_program({tilepack, "2"}, options);
  EXPECT_EQ(actual.exit_status, 1);
  EXPECT_EQ(actual.err, expected.err);
}

TEST(Tilepack, ReportLines) {
  for (const int threads : {1, 3, 8}) {
    const auto result = e2e::run(tilepack, {"2", "extra"}, threads);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(e2e::matches(
        result.out, "Packed-tile program, parallel with " + std::to_string(threads) +
                        " threads\nSize = 2, time for multiplication = " + e2e::seconds_pattern +
                        "\n"))
        << result.out;
  }
}

// Sizes on no tile multiple, and one past a full row block of one thread.
class TilepackDump : public testing::TestWithParam<int> {};

TEST_P(TilepackDump, SameBytesAsRowsweepForEveryTeamSize) {
  const int size = GetParam();
  TempDir dir;
  ASSERT_EQ(e2e::run(e2e::rowsweep, {std::to_string(size), dir.path("rowsweep")}).exit_status, 0);
  const std::string expected = read_file(dir.path("rowsweep"));
  EXPECT_EQ(expected, testing_support::expected_dump(size));
  for (const int threads : {1, 2, 3, 8}) {
    const std::string path = dir.path("tilepack" + std::to_string(threads));
    const auto result = e2e::run(tilepack, {std::to_string(size), path}, threads);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(path), expected) << "threads " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, TilepackDump, testing::Values(1, 7, 65, 217));

}  // namespace
