// tilestripe and tilegrid as a user runs them. Both share one run, so every
// failure case runs against both.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "block_failures.h"
#include "expected_dump.h"
#include "programs.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// Each parameter pairs a program path with one row of the shared table, so a row added to
// block_failure_cases runs against both programs without a change here.
class BlockFailure : public testing::TestWithParam<std::tuple<std::string, e2e::FailureCase>> {};

TEST_P(BlockFailure, MessagesStatusAndFile) {
  const std::string& program = std::get<0>(GetParam());
  // The usage text is built from the same path that is run, because the expected usage line names
  // the program by that path.
  e2e::expect_block_failure(
      std::get<1>(GetParam()), e2e::block_usage(program),
      [&program](const std::vector<std::string>& args) { return e2e::run(program, args); });
}

INSTANTIATE_TEST_SUITE_P(
    E2E, BlockFailure,
    testing::Combine(testing::Values(e2e::tilestripe, e2e::tilegrid),
                     testing::ValuesIn(e2e::block_failure_cases)),
    [](const testing::TestParamInfo<std::tuple<std::string, e2e::FailureCase>>& param_info) {
      const std::string& program = std::get<0>(param_info.param);
      // GoogleTest names take only letters, digits and underscores, so the folders are cut from
      // the path. With no slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
      // string.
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
  // The text is a pattern, so the literal parentheses of "(alt)" need backslashes. In the raw
  // string \n stays two characters for the pattern to interpret, while tail ends in a real
  // newline.
  EXPECT_TRUE(
      e2e::matches(grid.out, R"(Block-based program \(alt\), parallel with 4 threads\n)" + tail))
      << grid.out;
}

TEST(BlockPrograms, ExtraArgumentsAreIgnored) {
  TempDir dir;
  const auto result = e2e::run(e2e::tilegrid, {"2", "2", dir.path("out"), "extra"});
  EXPECT_EQ(result.exit_status, 0);
  // Two blocks for size 2 make blocks of one element. The first product entry is 3*5 + 4*6 = 39
  // and the last 4*6 + 5*7 = 59.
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
  // A team of 16 is larger than sizes 1 and 12, and 5 does not divide 12, so idle threads and
  // uneven shares both occur.
  for (const int threads : {1, 2, 3, 5, 16}) {
    TempDir dir;
    ASSERT_EQ(e2e::run(e2e::rowsweep, {std::to_string(size), dir.path("row")}, threads).exit_status,
              0);
    EXPECT_EQ(read_file(dir.path("row")), expected) << "rowsweep, threads " << threads;
    for (int numblocks = 1; numblocks <= size; ++numblocks) {
      // The programs refuse a count that does not divide the size. For 12 the loop keeps 1, 2, 3,
      // 4, 6 and 12.
      if (size % numblocks != 0) {
        continue;
      }
      for (const std::string& program : {e2e::tilestripe, e2e::tilegrid}) {
        // Runs of one team size share this path, so a dump appended to the last one instead of
        // replacing it would fail the comparison.
        const auto result = e2e::run(
            program, {std::to_string(size), std::to_string(numblocks), dir.path("block")}, threads);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(dir.path("block")), expected)
            << program << " numblocks " << numblocks << " threads " << threads;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, SameDumpEverywhere, testing::Values(1, 12, 30),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return "size_" + std::to_string(param_info.param);
                         });

}  // namespace
