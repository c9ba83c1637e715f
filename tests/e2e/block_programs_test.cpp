// tilestripe and tilegrid as a user runs them. Both share one run, so every
// failure case runs against both.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "expected_dump.h"
#include "programs.h"

namespace {

using e2e::replace_all;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;

struct FailureCase {
  std::string label;
  std::vector<std::string> args;  // "@" stands for a path in a fresh temp folder
  std::string expected_err;       // "%u" stands for the usage line, "@" for the path
  enum { no_file, file_empty, file_untouched } file;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.label; }

class BlockFailure : public testing::TestWithParam<std::tuple<std::string, FailureCase>> {};

TEST_P(BlockFailure, MessagesStatusAndFile) {
  const auto& [program, c] = GetParam();
  TempDir dir;
  const std::string path = dir.path("dump.txt");
  const std::string previous = "an earlier dump\n";
  if (c.file == FailureCase::file_untouched) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(previous.c_str(), f);
    std::fclose(f);
  }
  std::vector<std::string> args;
  for (const auto& arg : c.args) {
    args.push_back(replace_all(arg, "@", path));
  }
  const auto result = e2e::run(program, args);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            replace_all(replace_all(c.expected_err, "%u", e2e::block_usage(program)), "@", path));
  switch (c.file) {
    case FailureCase::no_file:
      EXPECT_FALSE(file_exists(path));
      break;
    case FailureCase::file_empty:
      EXPECT_EQ(read_file(path), "");
      break;
    case FailureCase::file_untouched:
      EXPECT_EQ(read_file(path), previous);
      break;
  }
}

const std::string divide = "numblocks must evenly divide size\n";

INSTANTIATE_TEST_SUITE_P(
    E2E, BlockFailure,
    testing::Combine(
        testing::Values(e2e::tilestripe, e2e::tilegrid),
        testing::Values(
            FailureCase{"no_argument", {}, "%u", FailureCase::no_file},
            FailureCase{"size_alone", {"8"}, "%u", FailureCase::no_file},
            FailureCase{"size_not_integer",
                        {"8x", "2", "@"},
                        "size must be integer\n%u",
                        FailureCase::no_file},
            FailureCase{
                "size_zero", {"0", "2"}, "size must be at least 1\n%u", FailureCase::no_file},
            FailureCase{"both_bad_size_first",
                        {"-1", "0"},
                        "size must be at least 1\n%u",
                        FailureCase::no_file},
            FailureCase{"numblocks_zero",
                        {"8", "0", "@"},
                        "numblocks must be at least 1\n%u",
                        FailureCase::no_file},
            FailureCase{"numblocks_not_integer",
                        {"8", "2.0"},
                        "numblocks must be integer\n%u",
                        FailureCase::no_file},
            FailureCase{"not_a_divisor", {"6", "4"}, divide, FailureCase::no_file},
            FailureCase{"more_blocks_than_size", {"4", "8"}, divide, FailureCase::no_file},
            FailureCase{"not_a_divisor_file_untouched",
                        {"8", "3", "@"},
                        divide,
                        FailureCase::file_untouched},
            FailureCase{
                "numblocks_past_32_bits", {"8", "4294967304", "@"}, divide, FailureCase::no_file},
            FailureCase{"missing_folder",
                        {"4", "2", "/nonexistent/dir/out"},
                        "Cannot open outfile /nonexistent/dir/out\n%u",
                        FailureCase::no_file},
            FailureCase{"folder_as_path",
                        {"4", "2", "/tmp"},
                        "Cannot open outfile /tmp\n%u",
                        FailureCase::no_file},
            FailureCase{"size_past_32_bits",
                        {"8589934592", "4294967296", "@"},
                        "unable to allocate space for matrices of size 8589934592\n",
                        FailureCase::file_empty},
            FailureCase{"dump_to_full_device",
                        {"4", "2", "/dev/full"},
                        "Cannot write outfile /dev/full\n",
                        FailureCase::no_file})),
    [](const testing::TestParamInfo<std::tuple<std::string, FailureCase>>& param_info) {
      const std::string& program = std::get<0>(param_info.param);
      return program.substr(program.rfind('/') + 1) + "_" + std::get<1>(param_info.param).label;
    });

TEST(BlockPrograms, ReportLines) {
  const std::string tail =
      "Size = 6, numblocks = 3, time for multiplication = " + e2e::seconds_pattern + "\n";
  const auto stripe = e2e::run(e2e::tilestripe, {"6", "3"}, 4);
  EXPECT_EQ(stripe.exit_status, 0);
  EXPECT_EQ(stripe.err, "");
  EXPECT_TRUE(e2e::matches(stripe.out, "Block-based program, parallel with 4 threads\n" + tail))
      << stripe.out;
  const auto grid = e2e::run(e2e::tilegrid, {"6", "3"}, 4);
  EXPECT_EQ(grid.exit_status, 0);
  EXPECT_TRUE(
      e2e::matches(grid.out, R"(Block-based program \(alt\), parallel with 4 threads\n)" + tail))
      << grid.out;
}

TEST(BlockPrograms, ExtraArgumentsAreIgnored) {
  TempDir dir;
  const auto result = e2e::run(e2e::tilegrid, {"2", "2", dir.path("out"), "extra"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(
      read_file(dir.path("out")),
      "A[0000][0000] = 3\nA[0000][0001] = 4\nA[0001][0000] = 4\nA[0001][0001] = 5\n"
      "B[0000][0000] = 5\nB[0000][0001] = 6\nB[0001][0000] = 6\nB[0001][0001] = 7\n"
      "A*B[0000][0000] = 39\nA*B[0000][0001] = 46\nA*B[0001][0000] = 50\nA*B[0001][0001] = 59\n");
}

// The suite's central promise: for one size, every program, every block
// count and every team size writes the same dump, and it is the exact product.
class SameDumpEverywhere : public testing::TestWithParam<int> {};

TEST_P(SameDumpEverywhere, AllProgramsBlockCountsAndTeamSizes) {
  const int size = GetParam();
  const std::string expected = testing_support::expected_dump(size);
  for (const int threads : {1, 2, 3, 5, 16}) {
    TempDir dir;
    ASSERT_EQ(e2e::run(e2e::rowsweep, {std::to_string(size), dir.path("row")}, threads).exit_status,
              0);
    EXPECT_EQ(read_file(dir.path("row")), expected) << "rowsweep, threads " << threads;
    for (int numblocks = 1; numblocks <= size; ++numblocks) {
      if (size % numblocks != 0) {
        continue;
      }
      for (const std::string& program : {e2e::tilestripe, e2e::tilegrid}) {
        const auto result = e2e::run(
            program, {std::to_string(size), std::to_string(numblocks), dir.path("block")}, threads);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(dir.path("block")), expected)
            << program << " numblocks " << numblocks << " threads " << threads;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, SameDumpEverywhere, testing::Values(1, 12, 30));

}  // namespace
