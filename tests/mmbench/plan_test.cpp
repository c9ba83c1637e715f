// The programs' report lines, the plan of a sweep, its process shapes and team sizes.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "input/input.hpp"
#include "plan/plan.hpp"
#include "plan/programs.hpp"
#include "plan/ranks.hpp"
#include "unit_support.h"

namespace mmbench {
namespace {

// One report text and what reading it should give. A refused case fills the expected values with
// zeros that are never compared, since the test returns once the refusal is confirmed. The size
// has no field because each accepted text says 64.
struct ReportCase {
  const char* program;  // a program of the table, or "openblas" for the reference
  const char* out;
  bool accepted;
  int team;
  // Stays 0 where the program's timing line has no numblocks part, as for rowsweep, tilepack and
  // the reference.
  int numblocks;
  double seconds;
  const char* label = "";
  // Set only for tilemesh, whose banner counts processes. The other accepted cases expect 0.
  int processes = 0;
  std::optional<std::pair<int, int>> range = std::nullopt;  // a distributed program's teams
};

// TEST_P registers its cases under the prefix given at instantiation, as
// Outputs/MmbenchReportParsing. The plain TEST of the same suite name further down therefore
// neither uses this class nor clashes with it.
class MmbenchReportParsing : public testing::TestWithParam<ReportCase> {};

TEST_P(MmbenchReportParsing, AcceptsExactlyTheProgramsLines) {
  const ReportCase c = GetParam();
  // The reference comes from its own accessor and every other name from the program table, so one
  // table of cases can cover both.
  const ProgramInfo* program =
      c.program == reference_program().name ? &reference_program() : find_program(c.program);
  // An ASSERT and not an EXPECT: the next line dereferences the pointer, so a name that is not
  // found has to end the test here.
  ASSERT_NE(program, nullptr);
  const auto report = parse_report(*program, c.out);
  // Also an ASSERT, as the checks below read through the optional. The raw text is streamed so
  // that a failure shows what was read.
  ASSERT_EQ(report.has_value(), c.accepted) << c.out;
  // A refused case has no report to look into, so it ends here.
  if (!c.accepted) return;
  EXPECT_EQ(report->team_size, c.team);
  EXPECT_EQ(report->size, 64);
  EXPECT_EQ(report->numblocks, c.numblocks);
  EXPECT_DOUBLE_EQ(report->seconds, c.seconds);
  EXPECT_EQ(report->label, c.label);
  EXPECT_EQ(report->processes, c.processes);
  // Both sides are optionals. A banner with one thread count must leave the range unset, so "3
  // threads each" does not read as a range from 3 to 3.
  EXPECT_EQ(report->team_range, c.range);
}

// The refused texts mostly differ from an accepted one in a single detail: a missing last newline,
// a line too many, a doubled space, no numblocks. The number format counts too: 1.5e-05 is read
// but 1e5 is not, as printf and streams write an exponent with a sign and at least two digits. A
// range must rise, so 1-3 is read with 3 as the team, while 3-3, 3-1, -3 and 1- are refused.
INSTANTIATE_TEST_SUITE_P(
    Outputs, MmbenchReportParsing,
    testing::Values(ReportCase{"rowsweep",
                               "Simple program, parallel with 4 threads\n"
                               "Size = 64, time for multiplication = 0.000123\n",
                               true, 4, 0, 0.000123},
                    ReportCase{"rowsweep",
                               "Simple program, parallel with 2 threads\n"
                               "Size = 64, time for multiplication = 1.5e-05\n",
                               true, 2, 0, 1.5e-05},
                    ReportCase{"tilestripe",
                               "Block-based program, parallel with 3 threads\n"
                               "Size = 64, numblocks = 8, time for multiplication = 12\n",
                               true, 3, 8, 12.0},
                    ReportCase{"tilegrid",
                               "Block-based program (alt), parallel with 1 threads\n"
                               "Size = 64, numblocks = 2, time for multiplication = 0\n",
                               true, 1, 2, 0.0},
                    ReportCase{"tilepack",
                               "Packed-tile program, parallel with 8 threads\n"
                               "Size = 64, time for multiplication = 0.25\n",
                               true, 8, 0, 0.25},
                    ReportCase{"openblas",
                               "OpenBLAS dgemm (core SkylakeX), parallel with 2 threads\n"
                               "Size = 64, time for multiplication = 0.5\n",
                               true, 2, 0, 0.5, "SkylakeX"},
                    // The core name is a word of the banner's line, not empty.
                    ReportCase{"openblas",
                               "OpenBLAS dgemm (core ), parallel with 2 threads\n"
                               "Size = 64, time for multiplication = 0.5\n",
                               false, 0, 0, 0.0},
                    ReportCase{"openblas",
                               "OpenBLAS dgemm (core Zen\n), parallel with 2 threads\n"
                               "Size = 64, time for multiplication = 0.5\n",
                               false, 0, 0, 0.0},
                    // Another program's banner, or its own with anything extra, is refused.
                    ReportCase{"tilegrid",
                               "Block-based program, parallel with 1 threads\n"
                               "Size = 64, numblocks = 2, time for multiplication = 0.1\n",
                               false, 0, 0, 0.0},
                    ReportCase{"rowsweep",
                               "Simple program, parallel with 4 threads\n"
                               "Size = 64, time for multiplication = 0.1",
                               false, 0, 0, 0.0},
                    ReportCase{"rowsweep",
                               "Simple program, parallel with 4 threads\n"
                               "Size = 64, time for multiplication = 0.1\nextra\n",
                               false, 0, 0, 0.0},
                    ReportCase{"rowsweep",
                               "Simple program, parallel with  4 threads\n"
                               "Size = 64, time for multiplication = 0.1\n",
                               false, 0, 0, 0.0},
                    ReportCase{"rowsweep",
                               "Simple program, parallel with 4 threads\n"
                               "Size = 64, time for multiplication = 1e5\n",
                               false, 0, 0, 0.0},
                    ReportCase{"tilestripe",
                               "Block-based program, parallel with 3 threads\n"
                               "Size = 64, time for multiplication = 0.1\n",
                               false, 0, 0, 0.0},
                    ReportCase{"tilemesh",
                               "Distributed block program, 4 processes with 3 threads each\n"
                               "Size = 64, numblocks = 8, time for multiplication = 0.5\n",
                               true, 3, 8, 0.5, "", 4},
                    // Teams that differ between processes: the range, the most as the team.
                    ReportCase{"tilemesh",
                               "Distributed block program, 3 processes with 1-3 threads each\n"
                               "Size = 64, numblocks = 8, time for multiplication = 0.5\n",
                               true, 3, 8, 0.5, "", 3, std::make_pair(1, 3)},
                    ReportCase{"tilemesh",
                               "Distributed block program, 3 processes with 3-3 threads each\n"
                               "Size = 64, numblocks = 8, time for multiplication = 0.5\n",
                               false, 0, 0, 0.0},
                    ReportCase{"tilemesh",
                               "Distributed block program, 3 processes with 3-1 threads each\n"
                               "Size = 64, numblocks = 8, time for multiplication = 0.5\n",
                               false, 0, 0, 0.0},
                    ReportCase{"tilemesh",
                               "Distributed block program, 3 processes with -3 threads each\n"
                               "Size = 64, numblocks = 8, time for multiplication = 0.5\n",
                               false, 0, 0, 0.0},
                    ReportCase{"tilemesh",
                               "Distributed block program, 3 processes with 1- threads each\n"
                               "Size = 64, numblocks = 8, time for multiplication = 0.5\n",
                               false, 0, 0, 0.0},
                    ReportCase{"tilemesh",
                               "Block-based program (alt), parallel with 3 threads\n"
                               "Size = 64, numblocks = 8, time for multiplication = 0.5\n",
                               false, 0, 0, 0.0},
                    ReportCase{"rowsweep", "", false, 0, 0, 0.0}),
    [](const testing::TestParamInfo<ReportCase>& param_info) {
      // The index keeps names unique, since several cases share a program and an outcome: the
      // first two become rowsweep_accepted_0 and rowsweep_accepted_1.
      return std::string(param_info.param.program) +
             (param_info.param.accepted ? "_accepted_" : "_refused_") +
             std::to_string(param_info.index);
    });

// A report that is not read is told by the line that broke it, the
// banner when that is wrong, else the timing line after it.
TEST(MmbenchReportParsing, TheUnreadLineIsTheOneThatBrokeIt) {
  const ProgramInfo& rowsweep = *find_program("rowsweep");
  // Each output is paired with the line expected back, without its newline. A correct banner with
  // nothing after it gives an empty string, because the missing timing line is the one at fault.
  // In the third case the timing line is well formed, yet the banner is reported because it comes
  // first.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Simple program, parallel with 4 threads\nSize = 64, time = 0.1\n", "Size = 64, time = 0.1"},
      {"Simple program, parallel with 4 threads\n", ""},
      {"Simple programme, 4 threads\nSize = 64, time for multiplication = 0.1\n",
       "Simple programme, 4 threads"},
      {"warning: no cores\n", "warning: no cores"},
      {"", ""}};
  for (const auto& [out, unread] : cases) EXPECT_EQ(unread_report_line(rowsweep, out), unread) << out;
}

// The line naming the kernel path may come among other lines of standard
// error; one of another program, or cut short, names nothing.
TEST(MmbenchKernelPath, FoundOnlyInItsProgramsWholeLine) {
  const ProgramInfo& tilepack = *find_program("tilepack");
  // The expected pair is the path's name and the text inside the parentheses. Without the
  // parentheses, or with the closing one cut off, the result is nullopt and not a half-filled
  // pair.
  const std::vector<std::pair<std::string, std::optional<std::pair<std::string, std::string>>>>
      cases{{"tilepack kernel path: avx2 (set by TILEPACK_KERNEL)\n",
             std::make_pair("avx2", "set by TILEPACK_KERNEL")},
            {"a warning\ntilepack kernel path: baseline (the widest this CPU runs)\nmore\n",
             std::make_pair("baseline", "the widest this CPU runs")},
            {"rowsweep kernel path: avx2 (set by TILEPACK_KERNEL)\n", std::nullopt},
            {"tilepack kernel path: avx2\n", std::nullopt},
            {"tilepack kernel path: avx2 (cut", std::nullopt},
            {"", std::nullopt}};
  for (const auto& [err, expected] : cases)
    EXPECT_EQ(kernel_path_named(tilepack, err), expected) << err;
}

// Turns configurations into their one-line descriptions in the same order, so that comparing two
// lists also checks the order of the runs.
std::vector<std::string> names(const std::vector<RunConfig>& configs) {
  std::vector<std::string> out;
  for (const RunConfig& c : configs) out.push_back(describe(c));
  return out;
}

TEST(MmbenchPlan, SkipsBlockCountsThatDoNotDivideAndListsEachOnce) {
  SweepRequest r;
  r.check_size = 48;
  r.programs = {find_program("rowsweep"), find_program("tilestripe"), find_program("tilegrid")};
  r.sizes = {6, 8};
  // 3 divides 6 but not 8, so one pair of size and block count drops out and three remain: 6 with
  // 2, 6 with 3, and 8 with 2.
  r.numblocks = {2, 3};
  r.threads = {1, 2};
  const Plan plan = make_plan(r);
  // Two block programs and two team sizes run into the same misfit, yet the message must appear
  // once.
  EXPECT_EQ(plan.skipped, (std::vector<std::string>{"numblocks 3 does not divide size 8"}));
  // rowsweep takes no block count: 2 sizes by 2 teams is 4. The two block programs run 3 valid
  // pairs on 2 teams, which is 12, so 16 in all.
  EXPECT_EQ(plan.measured.size(), 2u * 2 + 2u * 3 * 2);
  // These two lines pin only the ends of the list. The last run has nb=2 because 3 was skipped for
  // size 8.
  EXPECT_EQ(names(plan.measured).front(), "rowsweep n=6 t=1");
  EXPECT_EQ(names(plan.measured).back(), "tilegrid n=8 nb=2 t=2");
  EXPECT_TRUE(plan.references.empty());
}

TEST(MmbenchPlan, ReferenceRunsCoverEverySizeAndTeamAndAreNotChecked) {
  SweepRequest r;
  r.check_size = 48;
  r.programs = {find_program("tilepack")};
  r.sizes = {6, 8};
  r.threads = {1, 2};
  // Asks for the reference's runs, which the plan keeps in a list of their own. The test above
  // leaves this unset and expects that list to be empty.
  r.reference = true;
  const Plan plan = make_plan(r);
  EXPECT_EQ(names(plan.references),
            (std::vector<std::string>{"openblas n=6 t=1", "openblas n=6 t=2", "openblas n=8 t=1",
                                      "openblas n=8 t=2"}));
  // Checks run at check_size, not at the swept sizes, so two sizes and two teams give two checks
  // and not four. No openblas run is among them.
  EXPECT_EQ(names(plan.checks),
            (std::vector<std::string>{"tilepack n=48 t=1", "tilepack n=48 t=2"}));
}

TEST(MmbenchPlan, CheckRunsUseTheSmallestMultipleOfTheBlockCount) {
  SweepRequest r;
  r.check_size = 48;
  r.programs = {find_program("rowsweep"), find_program("tilegrid")};
  r.sizes = {256, 512};
  r.numblocks = {16, 32};
  r.threads = {2};
  // 48 is 3 times 16 and stays as it is, while 32 does not divide it and moves the check up to 64.
  // rowsweep has no blocks and keeps the check size unchanged.
  EXPECT_EQ(names(make_plan(r).checks),
            (std::vector<std::string>{"rowsweep n=48 t=2", "tilegrid n=48 nb=16 t=2",
                                      "tilegrid n=64 nb=32 t=2"}));
  // Now neither block count divides the check size: 16 goes up to 4 times 16 and 32 to 2 times 32,
  // both 64.
  r.check_size = 50;
  EXPECT_EQ(names(make_plan(r).checks),
            (std::vector<std::string>{"rowsweep n=50 t=2", "tilegrid n=64 nb=16 t=2",
                                      "tilegrid n=64 nb=32 t=2"}));
  // A check size near the largest, with a block count that does not divide
  // it, still gives sizes the programs accept.
  r.sizes = {30000};
  r.numblocks = {30000};
  // Rounding up to a multiple of 30000 would give 60000. The expected check goes down to 30000
  // instead, while rowsweep still runs at 40000.
  r.check_size = 40000;
  EXPECT_EQ(names(make_plan(r).checks),
            (std::vector<std::string>{"rowsweep n=40000 t=2", "tilegrid n=30000 nb=30000 t=2"}));
  // Back to block counts that divide both sizes, so nothing is skipped in the counts that follow.
  r.sizes = {256, 512};
  r.numblocks = {16, 32};
  // Full checks every measured configuration at its own size, so check_size, still 40000, plays no
  // part: 2 sizes by 3 combinations of program and blocks on one team give 6 checks, the last at
  // 512.
  r.validate = ValidateMode::Full;
  EXPECT_EQ(make_plan(r).checks.size(), make_plan(r).measured.size());
  EXPECT_EQ(make_plan(r).checks.back().size, 512);
  r.validate = ValidateMode::Off;
  EXPECT_TRUE(make_plan(r).checks.empty());
}

// The distributed program takes the rank shapes where the others take the
// team sizes, and gets a check run per block count and shape.
TEST(MmbenchPlan, DistributedProgramsRunEachRankShape) {
  SweepRequest r;
  r.check_size = 48;
  r.programs = {find_program("tilegrid"), find_program("tilemesh")};
  r.sizes = {64};
  r.numblocks = {4};
  r.threads = {4};
  // Each shape is processes, then threads per process, and each of these fills 4 cores.
  r.ranks = {{1, 4}, {2, 2}, {4, 1}};
  const Plan plan = make_plan(r);
  // tilegrid follows only the team sizes and tilemesh only the shapes: one run and three, not a
  // product of the two lists.
  EXPECT_EQ(names(plan.measured),
            (std::vector<std::string>{"tilegrid n=64 nb=4 t=4", "tilemesh n=64 nb=4 p=1 t=4",
                                      "tilemesh n=64 nb=4 p=2 t=2", "tilemesh n=64 nb=4 p=4 t=1"}));
  EXPECT_EQ(names(plan.checks).back(), "tilemesh n=48 nb=4 p=4 t=1");
  // One check for tilegrid and one for each of tilemesh's three shapes. All are at 48, a multiple
  // of 4 already.
  EXPECT_EQ(plan.checks.size(), 4u);
}

// An empty list of shapes stands for a refusal, so a case cannot expect an empty list to be
// accepted.
struct ShapesCase {
  const char* name;
  std::vector<std::string> items;
  std::vector<RankShape> shapes;  // empty: refused
};

// Without this, GoogleTest would print a case as its raw bytes, which include pointers that change
// between runs.
std::ostream& operator<<(std::ostream& os, const ShapesCase& c) { return os << c.name; }

class MmbenchRanks : public testing::TestWithParam<ShapesCase> {};

TEST_P(MmbenchRanks, ReadsProcessesByThreads) {
  const ShapesCase& c = GetParam();
  if (c.shapes.empty()) {
    EXPECT_THROW(parse_ranks(c.items), BadInput);
  } else {
    EXPECT_EQ(parse_ranks(c.items), c.shapes);
  }
}

// The limit is on the product: 1000x1000 passes and 1000x1001 does not. 65536 squared is 2^32,
// which is 0 in 32 bits, and 46341 squared is 2147488281, just above the int maximum of
// 2147483647, so a product taken in int would miss both. A repeated shape keeps its first place in
// the list.
INSTANTIATE_TEST_SUITE_P(
    Lists, MmbenchRanks,
    testing::Values(ShapesCase{"one", {"2x4"}, {{2, 4}}},
                    ShapesCase{"most_cores", {"1000x1000"}, {{1000, 1000}}},
                    ShapesCase{"past_the_most_cores", {"1000x1001"}, {}},
                    // The product of these wraps an int round to 0, and past its maximum.
                    ShapesCase{"cores_wrapping_to_zero", {"65536x65536"}, {}},
                    ShapesCase{"cores_past_int", {"46341x46341"}, {}},
                    ShapesCase{
                        "repeat_dropped", {"1x4", "2x2", "1x4", "4x1"}, {{1, 4}, {2, 2}, {4, 1}}},
                    ShapesCase{"empty", {}, {}}, ShapesCase{"no_x", {"2"}, {}},
                    ShapesCase{"zero", {"0x4"}, {}}, ShapesCase{"no_threads", {"2x"}, {}},
                    ShapesCase{"no_processes", {"x2"}, {}}, ShapesCase{"three", {"2x2x2"}, {}},
                    ShapesCase{"capital_x", {"2X2"}, {}}, ShapesCase{"blank", {" 2x2"}, {}},
                    ShapesCase{"negative", {"-1x2"}, {}}),
    [](const testing::TestParamInfo<ShapesCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(MmbenchRanks, RankfileGivesEachProcessItsOwnUsableCores) {
  // Processes take consecutive runs of the CPU list, and the slots are the CPU numbers themselves,
  // gaps included. 2 by 3 uses six of the seven, so 10 is left out.
  EXPECT_EQ(rankfile_text({2, 3}, {2, 3, 5, 7, 8, 9, 10}),
            "rank 0=localhost slot=2,3,5\nrank 1=localhost slot=7,8,9\n");
  // With more processes than CPUs the list starts over: the third process shares CPU 4 with the
  // first.
  EXPECT_EQ(rankfile_text({3, 1}, {4, 6}),
            "rank 0=localhost slot=4\nrank 1=localhost slot=6\nrank 2=localhost slot=4\n");
}

TEST(MmbenchRanks, DefaultSplitsTheUsableCpusEvenlyAndLargerShapesNeedAsking) {
  EXPECT_EQ(default_ranks(1), (std::vector<RankShape>{{1, 1}}));
  EXPECT_EQ(default_ranks(2), (std::vector<RankShape>{{1, 2}, {2, 1}}));
  // One shape for each divisor of the count, fewest processes first, so each shape uses all 12
  // CPUs.
  EXPECT_EQ(default_ranks(12),
            (std::vector<RankShape>{{1, 12}, {2, 6}, {3, 4}, {4, 3}, {6, 2}, {12, 1}}));
  EXPECT_NO_THROW(refuse_oversized({{2, 2}, {4, 1}}, 4));
  // 3 by 2 needs 6 cores and only 4 are there. One such shape refuses the whole list, even beside
  // one that fits.
  EXPECT_THROW(refuse_oversized({{2, 2}, {3, 2}}, 4), BadInput);
  // A count of 0 sets no limit, so even 512 cores pass.
  EXPECT_NO_THROW(refuse_oversized({{64, 8}}, 0));
}

// The parameter is a CPU count and the team sizes expected for it.
class MmbenchDefaultThreads : public testing::TestWithParam<std::pair<int, std::vector<int>>> {};

TEST_P(MmbenchDefaultThreads, PowersOfTwoThenTheCpuCount) {
  EXPECT_EQ(default_threads(GetParam().first), GetParam().second);
}

// 6 is no power of two and is added after 4. 8 is one already and must not be listed twice, and
// the same goes for 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cpus, MmbenchDefaultThreads,
    testing::Values(std::make_pair(1, std::vector<int>{1}),
                    std::make_pair(2, std::vector<int>{1, 2}),
                    std::make_pair(6, std::vector<int>{1, 2, 4, 6}),
                    std::make_pair(8, std::vector<int>{1, 2, 4, 8})),
    [](const testing::TestParamInfo<std::pair<int, std::vector<int>>>& param_info) {
      // The CPU counts all differ, so the names are unique without an index.
      return std::to_string(param_info.param.first) + "_cpus";
    });

}  // namespace
}  // namespace mmbench
