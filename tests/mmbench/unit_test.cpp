// Unit tests of mmbench's parts: the closed form and dump checking, report
// line parsing, the plan, launcher templates, the run environment,
// statistics and the CSV/JSON writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "case_names.h"
#include "check/validate.hpp"
#include "commands/commands.hpp"
#include "compare/compare.hpp"
#include "plan/plan.hpp"
#include "plan/programs.hpp"
#include "plan/ranks.hpp"
#include "process.h"
#include "report/plots.hpp"
#include "report/summary.hpp"
#include "results/results.hpp"
#include "results/writers.hpp"
#include "run/context.hpp"
#include "run/placement.hpp"
#include "run/runner.hpp"
#include "run/sweep.hpp"
#include "stats/stats.hpp"

namespace mmbench {
namespace {

using testing_support::TempDir;

// Names each case of a table after its `name` field.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// ---- closed form -------------------------------------------------------

std::int64_t brute_force_element(int n, int i, int j) {
  std::int64_t sum = 0;
  for (std::int64_t k = 0; k < n; ++k) sum += (i + k + 3) * (k + j + 5);
  return sum;
}

struct ElementCase {
  int n, i, j;
};

class MmbenchProductElement : public testing::TestWithParam<ElementCase> {};

TEST_P(MmbenchProductElement, EqualsTheSumOverK) {
  const ElementCase c = GetParam();
  EXPECT_EQ(product_element(c.n, c.i, c.j), brute_force_element(c.n, c.i, c.j));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MmbenchProductElement,
                         testing::Values(ElementCase{1, 0, 0}, ElementCase{2, 1, 0},
                                         ElementCase{3, 2, 1}, ElementCase{100, 99, 99},
                                         ElementCase{46340, 0, 0},
                                         ElementCase{46340, 46339, 46339}),
                         [](const testing::TestParamInfo<ElementCase>& param_info) {
                           return "n" + std::to_string(param_info.param.n) + "_i" +
                                  std::to_string(param_info.param.i) + "_j" +
                                  std::to_string(param_info.param.j);
                         });

struct LineCase {
  int n;
  std::int64_t index;
  const char* line;
};

class MmbenchDumpLine : public testing::TestWithParam<LineCase> {};

TEST_P(MmbenchDumpLine, IsFormattedAsTheProgramsPrintIt) {
  EXPECT_EQ(expected_dump_line(GetParam().n, GetParam().index), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, MmbenchDumpLine,
    testing::Values(LineCase{1, 0, "A[0000][0000] = 3\n"}, LineCase{1, 1, "B[0000][0000] = 5\n"},
                    LineCase{1, 2, "A*B[0000][0000] = 15\n"},
                    LineCase{2, 9, "A*B[0000][0001] = 46\n"},
                    LineCase{2, 11, "A*B[0001][0001] = 59\n"},
                    LineCase{100, 20000, "A*B[0000][0000] = 369450\n"},
                    LineCase{100, 29999, "A*B[0099][0099] = 2.40885e+06\n"},
                    // Row 10000, column 0 of B: indices print all their digits.
                    LineCase{10001, 10001LL * 10001 + 10000LL * 10001, "B[10000][0000] = 10005\n"}),
    [](const testing::TestParamInfo<LineCase>& param_info) {
      return "n" + std::to_string(param_info.param.n) + "_line" +
             std::to_string(param_info.param.index);
    });

// ---- dump files --------------------------------------------------------

std::string correct_dump(int n) {
  std::string text;
  for (std::int64_t k = 0; k < 3LL * n * n; ++k) text += expected_dump_line(n, k);
  return text;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct DumpCase {
  const char* name;
  std::string (*mutate)(std::string);
  std::int64_t first_wrong_line;  // 0: the dump is correct
};

class MmbenchDumpFile : public testing::TestWithParam<DumpCase> {
 protected:
  TempDir dir;
};

TEST_P(MmbenchDumpFile, FirstWrongLineIsFound) {
  const std::string path = dir.path("dump.txt");
  write(path, GetParam().mutate(correct_dump(3)));
  const DumpCheck check = check_dump(path, 3, 5);
  if (GetParam().first_wrong_line == 0) {
    EXPECT_TRUE(check.ok);
    EXPECT_TRUE(check.mismatches.empty());
  } else {
    EXPECT_FALSE(check.ok);
    ASSERT_FALSE(check.mismatches.empty());
    EXPECT_EQ(check.mismatches.front().line, GetParam().first_wrong_line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, MmbenchDumpFile,
    testing::Values(
        DumpCase{"Correct", [](std::string s) { return s; }, 0},
        DumpCase{"ProductOffByOne",
                 [](std::string s) { return s.replace(s.find("= 110"), 5, "= 111"); }, 25},
        DumpCase{"Truncated", [](std::string s) { return s.substr(0, s.rfind("A*B[0002][0002]")); },
                 27},
        DumpCase{"ExtraLine", [](std::string s) { return s + "A*B[0003][0000] = 1\n"; }, 28},
        DumpCase{"NoFinalLineFeed", [](std::string s) { return s.substr(0, s.size() - 1); }, 27},
        DumpCase{"ValueWithDecimals",
                 [](std::string s) {
                   return s.replace(s.find("B[0000][0000] = 5"), 17, "B[0000][0000] = 5.0");
                 },
                 10}),
    CaseName());

struct InferredSizeCase {
  const char* name;
  std::string text;
  int size;  // 0: not a dump
  std::int64_t first_wrong_line;
};

class MmbenchDumpStream : public testing::TestWithParam<InferredSizeCase> {};

// Read once from a stream that cannot be reopened, as a pipe cannot.
TEST_P(MmbenchDumpStream, SizeComesFromTheFirstRowOfAInTheSamePass) {
  std::istringstream in(GetParam().text);
  const DumpCheck check = check_dump(in, 0, 5);
  EXPECT_EQ(check.size, GetParam().size);
  EXPECT_EQ(check.ok, GetParam().size > 0 && GetParam().first_wrong_line == 0);
  if (GetParam().first_wrong_line > 0) {
    ASSERT_FALSE(check.mismatches.empty());
    EXPECT_EQ(check.mismatches.front().line, GetParam().first_wrong_line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MmbenchDumpStream,
    testing::Values(InferredSizeCase{"SizeOne", correct_dump(1), 1, 0},
                    InferredSizeCase{"SizeSeven", correct_dump(7), 7, 0},
                    InferredSizeCase{"WrongProduct",
                                     [] {
                                       std::string s = correct_dump(3);
                                       return s.replace(s.find("= 110"), 5, "= 111");
                                     }(),
                                     3, 25},
                    InferredSizeCase{"FirstRowOnly",
                                     correct_dump(4).substr(0, correct_dump(4).find("A[0001]")), 4,
                                     5},
                    InferredSizeCase{"NotADump", "hello\n", 0, 0},
                    InferredSizeCase{"Empty", "", 0, 0}),
    CaseName());

TEST_F(MmbenchDumpFile, FirstDifferenceBetweenTwoFiles) {
  write(dir.path("a"), correct_dump(2));
  write(dir.path("b"), correct_dump(2));
  EXPECT_EQ(first_difference(dir.path("a"), dir.path("b")), std::nullopt);
  std::string other = correct_dump(2);
  other.replace(other.find("= 50"), 4, "= 51");
  write(dir.path("b"), other);
  const auto diff = first_difference(dir.path("a"), dir.path("b"));
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->line, 11);
  EXPECT_EQ(diff->expected, "A*B[0001][0000] = 50");
  EXPECT_EQ(diff->actual, "A*B[0001][0000] = 51");
}

// ---- report lines ------------------------------------------------------

struct ReportCase {
  const char* program;  // a program of the table, or "openblas" for the reference
  const char* out;
  bool accepted;
  int team;
  int numblocks;
  double seconds;
  const char* label = "";
  int processes = 0;
};

class MmbenchReportParsing : public testing::TestWithParam<ReportCase> {};

TEST_P(MmbenchReportParsing, AcceptsExactlyTheProgramsLines) {
  const ReportCase c = GetParam();
  const ProgramInfo* program =
      c.program == reference_program().name ? &reference_program() : find_program(c.program);
  ASSERT_NE(program, nullptr);
  const auto report = parse_report(*program, c.out);
  ASSERT_EQ(report.has_value(), c.accepted) << c.out;
  if (!c.accepted) return;
  EXPECT_EQ(report->team_size, c.team);
  EXPECT_EQ(report->size, 64);
  EXPECT_EQ(report->numblocks, c.numblocks);
  EXPECT_DOUBLE_EQ(report->seconds, c.seconds);
  EXPECT_EQ(report->label, c.label);
  EXPECT_EQ(report->processes, c.processes);
}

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
                    ReportCase{"tilemesh",
                               "Block-based program (alt), parallel with 3 threads\n"
                               "Size = 64, numblocks = 8, time for multiplication = 0.5\n",
                               false, 0, 0, 0.0},
                    ReportCase{"rowsweep", "", false, 0, 0, 0.0}),
    [](const testing::TestParamInfo<ReportCase>& param_info) {
      return std::string(param_info.param.program) +
             (param_info.param.accepted ? "_accepted_" : "_refused_") +
             std::to_string(param_info.index);
    });

// The line naming the kernel path may come among other lines of standard
// error; one of another program, or cut short, names nothing.
TEST(MmbenchKernelPath, FoundOnlyInItsProgramsWholeLine) {
  const ProgramInfo& tilepack = *find_program("tilepack");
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

// What the context records of a CPU, from /proc/cpuinfo texts of either
// kind: the first processor's lines only, and of its features the vector
// ones (not x86's smep, which only looks like Arm's SME).
TEST(MmbenchContext, CpuFamilyModelAndVectorFeatures) {
  const std::string x86 =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 33\n"
      "model name\t: AMD Ryzen 9 5950X 16-Core Processor\nstepping\t: 0\n"
      "flags\t\t: fpu sse sse2 ssse3 fma sse4_1 avx smep avx2 avx512f amx_tile\n\n"
      "processor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n";
  EXPECT_EQ(cpu_record(x86).dump(),
            R"({"vendor":"AuthenticAMD","family":"25","model":"33","stepping":"0",)"
            R"("vector_features":["sse","sse2","ssse3","fma","sse4_1","avx","avx2","avx512f",)"
            R"("amx_tile"]})");
  const std::string arm =
      "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd sve sve2 sme atomics\n"
      "CPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: 0x1\nCPU part\t: 0xd40\n";
  EXPECT_EQ(cpu_record(arm).dump(),
            R"({"vendor":"0x41","family":"8","model":"0xd40","stepping":"0x1",)"
            R"("vector_features":["asimd","sve","sve2","sme"]})");
  EXPECT_EQ(cpu_record("").dump(),
            R"({"vendor":"unknown","family":"unknown","model":"unknown","stepping":"unknown",)"
            R"("vector_features":[]})");
}

// ---- plan --------------------------------------------------------------

std::vector<std::string> names(const std::vector<RunConfig>& configs) {
  std::vector<std::string> out;
  for (const RunConfig& c : configs) out.push_back(describe(c));
  return out;
}

TEST(MmbenchPlan, SkipsBlockCountsThatDoNotDivideAndListsEachOnce) {
  SweepRequest r;
  r.programs = {find_program("rowsweep"), find_program("tilestripe"), find_program("tilegrid")};
  r.sizes = {6, 8};
  r.numblocks = {2, 3};
  r.threads = {1, 2};
  const Plan plan = make_plan(r);
  EXPECT_EQ(plan.skipped, (std::vector<std::string>{"numblocks 3 does not divide size 8"}));
  EXPECT_EQ(plan.measured.size(), 2u * 2 + 2u * 3 * 2);
  EXPECT_EQ(names(plan.measured).front(), "rowsweep n=6 t=1");
  EXPECT_EQ(names(plan.measured).back(), "tilegrid n=8 nb=2 t=2");
  EXPECT_TRUE(plan.references.empty());
}

TEST(MmbenchPlan, ReferenceRunsCoverEverySizeAndTeamAndAreNotChecked) {
  SweepRequest r;
  r.programs = {find_program("tilepack")};
  r.sizes = {6, 8};
  r.threads = {1, 2};
  r.reference = true;
  const Plan plan = make_plan(r);
  EXPECT_EQ(names(plan.references),
            (std::vector<std::string>{"openblas n=6 t=1", "openblas n=6 t=2", "openblas n=8 t=1",
                                      "openblas n=8 t=2"}));
  EXPECT_EQ(names(plan.checks),
            (std::vector<std::string>{"tilepack n=48 t=1", "tilepack n=48 t=2"}));
}

TEST(MmbenchPlan, CheckRunsUseTheSmallestMultipleOfTheBlockCount) {
  SweepRequest r;
  r.programs = {find_program("rowsweep"), find_program("tilegrid")};
  r.sizes = {256, 512};
  r.numblocks = {16, 32};
  r.threads = {2};
  EXPECT_EQ(names(make_plan(r).checks),
            (std::vector<std::string>{"rowsweep n=48 t=2", "tilegrid n=48 nb=16 t=2",
                                      "tilegrid n=64 nb=32 t=2"}));
  r.check_size = 50;
  EXPECT_EQ(names(make_plan(r).checks),
            (std::vector<std::string>{"rowsweep n=50 t=2", "tilegrid n=64 nb=16 t=2",
                                      "tilegrid n=64 nb=32 t=2"}));
  // A check size near the largest, with a block count that does not divide
  // it, still gives sizes the programs accept.
  r.sizes = {30000};
  r.numblocks = {30000};
  r.check_size = 40000;
  EXPECT_EQ(names(make_plan(r).checks),
            (std::vector<std::string>{"rowsweep n=40000 t=2", "tilegrid n=30000 nb=30000 t=2"}));
  r.sizes = {256, 512};
  r.numblocks = {16, 32};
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
  r.programs = {find_program("tilegrid"), find_program("tilemesh")};
  r.sizes = {64};
  r.numblocks = {4};
  r.threads = {4};
  r.ranks = {{1, 4}, {2, 2}, {4, 1}};
  const Plan plan = make_plan(r);
  EXPECT_EQ(names(plan.measured),
            (std::vector<std::string>{"tilegrid n=64 nb=4 t=4", "tilemesh n=64 nb=4 p=1 t=4",
                                      "tilemesh n=64 nb=4 p=2 t=2", "tilemesh n=64 nb=4 p=4 t=1"}));
  EXPECT_EQ(names(plan.checks).back(), "tilemesh n=48 nb=4 p=4 t=1");
  EXPECT_EQ(plan.checks.size(), 4u);
}

struct ShapesCase {
  const char* name;
  std::vector<std::string> items;
  std::vector<RankShape> shapes;  // empty: refused
};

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

// Each process binds to cores of its own among the usable ones, in order,
// and only a shape larger than the CPUs shares them.
TEST(MmbenchPlacement, ReadsCpuListsAsTheKernelWritesThem) {
  EXPECT_EQ(parse_cpu_list("2"), (std::vector<int>{2}));
  EXPECT_EQ(parse_cpu_list("0-3,8,10-11"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
  for (const char* bad : {"", "a", "3-1", "1,,2", "-1", "1-"}) {
    EXPECT_TRUE(parse_cpu_list(bad).empty()) << bad;
  }
}

struct SharingCase {
  const char* name;
  std::vector<std::vector<int>> cpus;  // each process's
  bool shared;
};

class MmbenchSharedCores : public testing::TestWithParam<SharingCase> {};

// Processes share cores when there are fewer CPUs among them than processes.
TEST_P(MmbenchSharedCores, WhenFewerCpusThanProcesses) {
  const std::string problem = shared_cores(GetParam().cpus);
  EXPECT_EQ(!problem.empty(), GetParam().shared) << problem;
}

INSTANTIATE_TEST_SUITE_P(Masks, MmbenchSharedCores,
                         testing::Values(SharingCase{"OneProcess", {{2}}, false},
                                         SharingCase{"EachItsOwn", {{2}, {3}, {4}}, false},
                                         SharingCase{"AllOnOne", {{2}, {2}, {2}}, true},
                                         SharingCase{"ThreeOnTwo", {{2}, {3}, {2, 3}}, true},
                                         SharingCase{
                                             "WholeMaskEach", {{0, 1, 2, 3}, {0, 1, 2, 3}}, false}),
                         CaseName());

TEST(MmbenchRanks, RankfileGivesEachProcessItsOwnUsableCores) {
  EXPECT_EQ(rankfile_text({2, 3}, {2, 3, 5, 7, 8, 9, 10}),
            "rank 0=localhost slot=2,3,5\nrank 1=localhost slot=7,8,9\n");
  EXPECT_EQ(rankfile_text({3, 1}, {4, 6}),
            "rank 0=localhost slot=4\nrank 1=localhost slot=6\nrank 2=localhost slot=4\n");
}

TEST(MmbenchRanks, DefaultSplitsTheUsableCpusEvenlyAndLargerShapesNeedAsking) {
  EXPECT_EQ(default_ranks(1), (std::vector<RankShape>{{1, 1}}));
  EXPECT_EQ(default_ranks(2), (std::vector<RankShape>{{1, 2}, {2, 1}}));
  EXPECT_EQ(default_ranks(12),
            (std::vector<RankShape>{{1, 12}, {2, 6}, {3, 4}, {4, 3}, {6, 2}, {12, 1}}));
  EXPECT_NO_THROW(refuse_oversized({{2, 2}, {4, 1}}, 4));
  EXPECT_THROW(refuse_oversized({{2, 2}, {3, 2}}, 4), BadInput);
  EXPECT_NO_THROW(refuse_oversized({{64, 8}}, 0));
}

class MmbenchDefaultThreads : public testing::TestWithParam<std::pair<int, std::vector<int>>> {};

TEST_P(MmbenchDefaultThreads, PowersOfTwoThenTheCpuCount) {
  EXPECT_EQ(default_threads(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Cpus, MmbenchDefaultThreads,
    testing::Values(std::make_pair(1, std::vector<int>{1}),
                    std::make_pair(2, std::vector<int>{1, 2}),
                    std::make_pair(6, std::vector<int>{1, 2, 4, 6}),
                    std::make_pair(8, std::vector<int>{1, 2, 4, 8})),
    [](const testing::TestParamInfo<std::pair<int, std::vector<int>>>& param_info) {
      return std::to_string(param_info.param.first) + "_cpus";
    });

// ---- launcher templates and the run environment ------------------------

struct WordsCase {
  const char* text;
  std::vector<std::string> words;
};

class MmbenchSplitWords : public testing::TestWithParam<WordsCase> {};

TEST_P(MmbenchSplitWords, QuotesGroupWords) {
  EXPECT_EQ(split_words(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, MmbenchSplitWords,
    testing::Values(WordsCase{"", {}},
                    WordsCase{"  srun  -c {threads} ", {"srun", "-c", "{threads}"}},
                    WordsCase{"run 'a b' \"c d\"", {"run", "a b", "c d"}},
                    WordsCase{"x'a b'y", {"xa by"}}, WordsCase{"a\\ b", {"a b"}},
                    WordsCase{"\"say \\\"hi\\\" \\\\ $HOME\"", {"say \"hi\" \\ $HOME"}},
                    WordsCase{"''", {""}}),
    [](const testing::TestParamInfo<WordsCase>& param_info) {
      return testing_support::spelled_case_name(param_info.param.text, param_info.index);
    });

TEST(MmbenchSplitWords, RefusesUnterminatedQuotes) {
  for (const char* bad : {"'open", "\"open", "trailing\\"}) {
    EXPECT_THROW(split_words(bad), std::invalid_argument) << bad;
  }
}

TEST(MmbenchExpandLauncher, SubstitutesWithinWordsWithoutAddingWords) {
  EXPECT_EQ(expand_launcher({"srun", "-c", "{threads}", "--job-name=mm {program} {size}"}, 4,
                            "tilegrid", 512),
            (std::vector<std::string>{"srun", "-c", "4", "--job-name=mm tilegrid 512"}));
  EXPECT_EQ(expand_launcher({"mpirun", "-np", "{ranks}", "--rankfile", "{rankfile}", "{threads}"},
                            3, "tilemesh", 64, 4, "/tmp/rf"),
            (std::vector<std::string>{"mpirun", "-np", "4", "--rankfile", "/tmp/rf", "3"}));
  for (const char* bad : {"{thread}", "{threads", "threads}"}) {
    EXPECT_THROW(expand_launcher({bad}, 1, "p", 1), std::invalid_argument) << bad;
  }
}

TEST(MmbenchRunEnvironment, SetsTheControlsAndDropsAffinityLists) {
  const RunEnvironment env =
      run_environment({"PATH=/bin", "OMP_NUM_THREADS=7", "OMP_PLACES=threads",
                       "GOMP_CPU_AFFINITY=0-3", "KMP_AFFINITY=compact", "OMP_SCHEDULE=dynamic"},
                      3, Bind::Close);
  EXPECT_EQ(env.entries, (std::vector<std::string>{"PATH=/bin", "OMP_SCHEDULE=dynamic",
                                                   "OMP_DYNAMIC=false", "OMP_NUM_THREADS=3",
                                                   "OMP_PLACES=cores", "OMP_PROC_BIND=close"}));
  EXPECT_EQ(env.removed,
            (std::vector<std::string>{"GOMP_CPU_AFFINITY=0-3", "KMP_AFFINITY=compact"}));
  const RunEnvironment unbound = run_environment({"OMP_PLACES=threads"}, 1, Bind::None);
  EXPECT_EQ(unbound.entries, (std::vector<std::string>{"OMP_DYNAMIC=false", "OMP_NUM_THREADS=1",
                                                       "OMP_PROC_BIND=false"}));
  const RunEnvironment reference =
      reference_environment({"OPENBLAS_CORETYPE=Haswell", "OPENBLAS_NUM_THREADS=9", "PATH=/bin",
                             "OPENBLAS_L2_SIZE=1024", "OPENBLAS_VERBOSE=2"},
                            2, Bind::None);
  EXPECT_EQ(reference.entries,
            (std::vector<std::string>{"PATH=/bin", "OPENBLAS_VERBOSE=2", "OMP_DYNAMIC=false",
                                      "OMP_NUM_THREADS=2", "OMP_PROC_BIND=false",
                                      "OPENBLAS_NUM_THREADS=2"}));
  EXPECT_EQ(reference.removed,
            (std::vector<std::string>{"OPENBLAS_CORETYPE=Haswell", "OPENBLAS_L2_SIZE=1024"}));
}

TEST(MmbenchRunProcess, ReportsExitStatusTimeoutAndStartFailure) {
  const auto env = current_environment();
  const RunOutcome ok = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, env, 0);
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exit_status, 3);
  EXPECT_EQ(ok.out, "out\n");
  EXPECT_EQ(ok.err, "err\n");
  // The shell's child keeps the pipes open: the whole process group must go.
  const RunOutcome slow = run_process({"/bin/sh", "-c", "sleep 30; true"}, env, 0.2);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.succeeded());
  const RunOutcome missing = run_process({"/nonexistent/program"}, env, 0);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.describe().find("/nonexistent/program"), std::string::npos);
}

struct DescribeCase {
  const char* name;
  const char* script;  // run by /bin/sh -c
  const char* description;
};

class MmbenchRunDescription : public testing::TestWithParam<DescribeCase> {};

// A failed run is described by the first line of its standard error that
// says something: mpirun frames its messages in lines of dashes.
TEST_P(MmbenchRunDescription, KeepsTheFirstLineWithWords) {
  const RunOutcome r = run_process({"/bin/sh", "-c", GetParam().script}, current_environment(), 0);
  EXPECT_EQ(r.describe(), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MmbenchRunDescription,
    testing::Values(
        DescribeCase{"PlainMessage", "echo 'cannot open' >&2; exit 1",
                     "exit status 1: cannot open"},
        DescribeCase{"FramedInDashes",
                     "printf -- '-----\\n\\n  mpirun was unable to launch\\n-----\\n' >&2; exit 2",
                     "exit status 2:   mpirun was unable to launch"},
        DescribeCase{"OnlyDashes", "printf -- '-----\\n=====\\n' >&2; exit 1", "exit status 1"},
        DescribeCase{"Nothing", "exit 3", "exit status 3"}),
    CaseName());

// An inherited "ignore" on SIGCHLD makes the system reap the child before
// its status is read: the run must end as a failure, not wait for ever.
TEST(MmbenchRunProcess, EndsWhenTheChildIsReapedElsewhere) {
  const testing_support::ProcessResult child = testing_support::run_in_child([] {
    std::signal(SIGCHLD, SIG_IGN);
    const RunOutcome gone = run_process({"/bin/true"}, current_environment(), 0);
    std::printf("%d %s\n", gone.succeeded() ? 1 : 0, gone.describe().c_str());
  });
  EXPECT_EQ(child.exit_status, 0) << child.err;
  EXPECT_EQ(child.out, "0 ended, but its exit status was lost (reaped by another waiter)\n");
}

// ---- statistics ----------------------------------------------------------

TEST(MmbenchSummarize, RunsMinMedianMaxAndTheMedianInterval) {
  EXPECT_EQ(summarize({}), std::nullopt);
  const Summary odd = *summarize({3.0, 1.0, 2.0});
  EXPECT_EQ(odd.runs, 3u);
  EXPECT_EQ(odd.min, 1.0);
  EXPECT_EQ(odd.median, 2.0);
  EXPECT_EQ(odd.max, 3.0);
  EXPECT_EQ(odd.median_interval, std::nullopt);
  EXPECT_EQ(summarize({4.0, 1.0, 2.0, 3.0})->median, 2.5);
  const double largest = std::numeric_limits<double>::max();
  EXPECT_EQ(summarize({largest, largest})->median, largest);
  // Ten values: the interval runs from the 2nd to the 9th smallest.
  const Summary ten = *summarize({10, 1, 9, 2, 8, 3, 7, 4, 6, 5});
  ASSERT_TRUE(ten.median_interval);
  EXPECT_EQ(ten.median_interval->first, 2.0);
  EXPECT_EQ(ten.median_interval->second, 9.0);
}

struct RanksCase {
  std::size_t n;
  bool exists;
  std::size_t lo, hi;
};

class MmbenchMedianInterval : public testing::TestWithParam<RanksCase> {};

// Ranks of the distribution-free 95% interval as printed in tables of the
// sign test (1-based there: 1-6, 2-9, 6-15, 10-21, 40-61).
TEST_P(MmbenchMedianInterval, RanksMatchTheBinomialTable) {
  const RanksCase c = GetParam();
  const auto ranks = median_interval_ranks(c.n, 0.95);
  ASSERT_EQ(ranks.has_value(), c.exists);
  if (c.exists) {
    EXPECT_EQ(*ranks, std::make_pair(c.lo, c.hi));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, MmbenchMedianInterval,
                         testing::Values(RanksCase{1, false, 0, 0}, RanksCase{5, false, 0, 0},
                                         RanksCase{6, true, 0, 5}, RanksCase{10, true, 1, 8},
                                         RanksCase{20, true, 5, 14}, RanksCase{30, true, 9, 20},
                                         RanksCase{100, true, 39, 60}),
                         [](const testing::TestParamInfo<RanksCase>& param_info) {
                           return std::to_string(param_info.param.n) + "_runs";
                         });

TEST(MmbenchFigures, RateAndTheNoisyRule) {
  EXPECT_DOUBLE_EQ(*gflops(1000, 2.0), 1.0);
  EXPECT_EQ(gflops(10, 0.0), std::nullopt);
  // Interval 0.98..1.02 of a median of 1: 4% wide, not noisy.
  const Summary tight = *summarize({0.97, 0.98, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.02, 1.5});
  EXPECT_FALSE(is_noisy(tight));
  EXPECT_TRUE(timing_notes(tight).empty());
  // Interval 0.9..1.1: 20% wide.
  const Summary wide = *summarize({0.5, 0.9, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.1, 1.5});
  EXPECT_TRUE(is_noisy(wide));
  ASSERT_EQ(timing_notes(wide).size(), 1u);
  EXPECT_EQ(timing_notes(wide)[0], "noisy: 95% interval of the median is 20% of it");
  // Without an interval nothing is claimed about the noise, and the note says why.
  const Summary few = *summarize({1.0, 2.0, 3.0});
  EXPECT_FALSE(is_noisy(few));
  EXPECT_EQ(timing_notes(few).size(), 1u);
  EXPECT_EQ(timing_notes(*summarize({1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4})).size(), 1u);
}

// The two-sided p-value of U by enumerating every split of the pooled
// values into sets of the two sizes: the definition, independent of the
// recurrence and of the normal approximation.
double permutation_p(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> pooled = a;
  pooled.insert(pooled.end(), b.begin(), b.end());
  auto u_of = [&pooled](const std::vector<bool>& in_a) {
    double u = 0.0;
    for (std::size_t i = 0; i < pooled.size(); ++i) {
      for (std::size_t j = 0; j < pooled.size(); ++j) {
        if (!in_a[i] || in_a[j]) continue;
        u += pooled[i] < pooled[j] ? 1.0 : pooled[i] == pooled[j] ? 0.5 : 0.0;
      }
    }
    return u;
  };
  std::vector<bool> observed(pooled.size(), false);
  std::fill(observed.begin(), observed.begin() + std::ptrdiff_t(a.size()), true);
  const double centre = static_cast<double>(a.size() * b.size()) / 2.0;
  const double distance = std::abs(u_of(observed) - centre);
  std::vector<bool> in_a(pooled.size(), false);
  std::fill(in_a.end() - std::ptrdiff_t(a.size()), in_a.end(), true);
  double extreme = 0.0;
  double total = 0.0;
  do {
    total += 1.0;
    if (std::abs(u_of(in_a) - centre) >= distance - 1e-9) extreme += 1.0;
  } while (std::next_permutation(in_a.begin(), in_a.end()));
  return extreme / total;
}

struct UCase {
  const char* name;
  std::vector<double> a, b;
  double tolerance;  // 0: exact
};

class MmbenchMannWhitney : public testing::TestWithParam<UCase> {};

TEST_P(MmbenchMannWhitney, AgreesWithThePermutationDistribution) {
  const UCase& c = GetParam();
  const double p = *mann_whitney_p(c.a, c.b);
  EXPECT_NEAR(p, permutation_p(c.a, c.b), c.tolerance + 1e-12);
  EXPECT_DOUBLE_EQ(p, *mann_whitney_p(c.b, c.a));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, MmbenchMannWhitney,
    testing::Values(
        // 2/20 and 2/924: the smallest p-values of 3 + 3 and 6 + 6 runs.
        UCase{"ThreeApart", {1, 2, 3}, {4, 5, 6}, 0.0},
        UCase{"SixApart", {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, 0.0},
        UCase{"Interleaved", {1, 3, 5, 7, 9, 11}, {2, 4, 6, 8, 10, 12}, 0.0},
        UCase{"UnequalSizes", {0.5, 0.7, 0.2}, {0.1, 0.3, 0.4, 0.6, 0.8, 0.9, 1.0}, 0.0},
        // Ties leave the exact count: the normal approximation stays close.
        UCase{"Ties",
              {1.0, 1.0, 2.0, 2.0, 3.0, 3.0, 3.0, 4.0},
              {2.0, 3.0, 4.0, 4.0, 5.0, 5.0, 6.0, 6.0},
              0.02}),
    CaseName{});

TEST(MmbenchMannWhitney, LargeSetsUseTheNormalApproximation) {
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 0; i < 40; ++i) {
    a.push_back(1.0 + 0.001 * i);
    b.push_back(1.0005 + 0.001 * i);
  }
  const double same = *mann_whitney_p(a, a);
  EXPECT_DOUBLE_EQ(same, 1.0);
  const double shifted = *mann_whitney_p(a, b);
  EXPECT_GT(shifted, 0.3);  // half a step apart: indistinguishable
  for (double& x : b) x += 0.02;
  EXPECT_LT(*mann_whitney_p(a, b), 1e-6);
  EXPECT_EQ(mann_whitney_p({}, b), std::nullopt);
}

TEST(MmbenchFalseDiscovery, AdjustsInTheOrderGiven) {
  const std::vector<double> adjusted = adjust_false_discovery({0.01, 0.04, 0.03, 0.5});
  ASSERT_EQ(adjusted.size(), 4u);
  EXPECT_DOUBLE_EQ(adjusted[0], 0.04);
  EXPECT_DOUBLE_EQ(adjusted[1], 0.04 * 4 / 3);
  EXPECT_DOUBLE_EQ(adjusted[2], 0.04 * 4 / 3);
  EXPECT_DOUBLE_EQ(adjusted[3], 0.5);
  EXPECT_TRUE(adjust_false_discovery({}).empty());
}

// A figure of one configuration's times: its drift or its spread.
struct TimesCase {
  const char* name;
  std::vector<double> times;  // in run order
  double expected;
};

class MmbenchDrift : public testing::TestWithParam<TimesCase> {};

TEST_P(MmbenchDrift, IsTheSpreadOfTheMediansOfConsecutiveStretches) {
  EXPECT_DOUBLE_EQ(drift_within(GetParam().times), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MmbenchDrift,
    testing::Values(TimesCase{"None", {}, 1.0}, TimesCase{"TooFewToSplit", {1, 5, 9}, 1.0},
                    TimesCase{"TwoStretchesOfTwo", {1, 1, 2, 2}, 2.0},
                    TimesCase{"ThreeStretchesOfSix", {2, 2, 1, 1, 3, 3}, 3.0},
                    // Order matters, not the values: the same runs mixed
                    // through the sweep drift less than gathered at one end.
                    TimesCase{"SlowAtTheEnd", {1, 1, 1, 1, 1, 1, 2, 2}, 2.0},
                    TimesCase{"SlowThroughout", {1, 2, 1, 1, 1, 2, 1, 1}, 1.5},
                    TimesCase{"QuartersOfTen", {4, 4, 4, 2, 2, 2, 2, 2, 4, 4}, 2.0},
                    TimesCase{"ZeroMedian", {0, 0, 1, 1}, 1.0}),
    CaseName());

class MmbenchSpread : public testing::TestWithParam<TimesCase> {};

TEST_P(MmbenchSpread, IsTheNinetiethPercentileOverTheTenth) {
  EXPECT_NEAR(spread_of_runs(GetParam().times), GetParam().expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MmbenchSpread,
    testing::Values(TimesCase{"None", {}, 1.0}, TimesCase{"One", {3}, 1.0},
                    TimesCase{"TwoBetweenThem", {2, 1}, 1.9 / 1.1},
                    // Order does not matter, and one stray run of eleven
                    // falls outside the 10th to 90th percentiles.
                    TimesCase{"OneStrayOfEleven", {1, 1, 1, 1, 1, 9, 1, 1, 1, 1, 1}, 1.0},
                    TimesCase{"TwoGroups", {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}, 2.0},
                    TimesCase{"ZeroTenth", {0, 0, 1}, 1.0}),
    CaseName());

ConfigResult config(const char* program, int numblocks, int threads, std::vector<double> times) {
  ConfigResult r;
  r.program = program;
  r.size = 100;
  r.numblocks = numblocks;
  r.threads = threads;
  r.times = std::move(times);
  return r;
}

std::vector<double> scaled(const std::vector<double>& times, double factor) {
  std::vector<double> t;
  for (const double x : times) t.push_back(factor * x);
  return t;
}

// `fast` runs near 1 and `slow` near 1.6: a configuration that a neighbour
// on the machine slows in stretches.
std::vector<double> mixed(int fast, int slow) {
  std::vector<double> t;
  for (int i = 0; i < fast + slow; ++i) t.push_back((i < fast ? 1.0 : 1.6) + 0.001 * i);
  return t;
}

void summarize_all(std::vector<Results>& side) {
  for (Results& sweep : side) {
    for (ConfigResult& r : sweep.configs) r.summary = summarize(r.times);
  }
}

// Each row its own program, so that only its own times decide.
TEST(MmbenchCompare, MarksOnlyMovesBeyondTenPercentAndBeyondTheNoiseWithinASweep) {
  // Every U test is clear (the first four: eight runs each, the new all
  // apart from the old); only the size of the move and the noise decide.
  const std::vector<double> steady{1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07};
  struct Row {
    const char* what;
    std::vector<double> old_times, new_times;
    bool marked;
  };
  const std::vector<Row> rows{
      {"twice as slow", steady, scaled(steady, 2.0), true},
      {"faster", steady, scaled(steady, 0.8), true},
      {"clear, but small", steady, scaled(steady, 1.08), false},
      {"the machine moved within", steady, {1.10, 1.11, 1.12, 1.13, 1.60, 1.61, 1.62, 1.63}, false},
      // The median jumps from the fast group to the slow one as their mix
      // changes: no further than the runs of the old sweep already spread.
      {"fast and slow runs mixed anew", mixed(48, 12), mixed(18, 42), false},
      {"both groups slower", mixed(48, 12), scaled(mixed(48, 12), 2.0), true},
  };
  std::vector<Results> before(1);
  std::vector<Results> after(1);
  for (const Row& r : rows) {
    before[0].configs.push_back(config(r.what, 0, 1, r.old_times));
    after[0].configs.push_back(config(r.what, 0, 1, r.new_times));
  }
  summarize_all(before);
  summarize_all(after);
  const std::vector<Comparison> compared = compare_results(before, after);
  ASSERT_EQ(compared.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_LT(compared[i].adjusted, kSignificance) << rows[i].what;
    EXPECT_EQ(compared[i].marked, rows[i].marked) << rows[i].what;
  }
  EXPECT_NEAR(compared[3].noise, 1.625 / 1.105, 1e-12);
  EXPECT_GT(compared[4].ratio, 1.5);
  EXPECT_GT(compared[4].noise, compared[4].ratio);
}

// With one sweep on a side, a program whose configurations moved one by one
// is the machine's drift until three quarters of them moved the same way;
// with several sweeps a side, which measure that drift, each stands alone.
TEST(MmbenchCompare, OneSweepASideMarksAProgramOnlyWhenMostOfItsConfigurationsAgree) {
  const std::vector<double> steady{1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07};
  struct Case {
    std::vector<double> factors;  // one configuration of tilegrid each
    std::size_t sweeps;           // on each side, all alike
    std::size_t marked;
  };
  const std::vector<Case> cases{
      {{2.0, 1.0, 1.0, 1.0}, 1, 0},   // one of four moved
      {{2.0, 1.5, 1.0, 1.0}, 1, 0},   // two of four
      {{2.0, 2.0, 1.5, 1.0}, 1, 3},   // three of four: each of them marked
      {{2.0, 2.0, 0.5, 1.0}, 1, 0},   // two slower, one faster: neither way has three
      {{2.0, 2.0, 2.0, 1.05}, 1, 3},  // the fourth moved, but by less than 1.1
      {{2.0, 1.0, 1.0, 1.0}, 2, 1},   // several sweeps a side: each alone
      {{2.0, 1.5, 1.0, 1.0}, 2, 2},
  };
  for (const Case& c : cases) {
    std::vector<Results> before(c.sweeps);
    std::vector<Results> after(c.sweeps);
    for (std::size_t s = 0; s < c.sweeps; ++s) {
      for (std::size_t i = 0; i < c.factors.size(); ++i) {
        const int threads = static_cast<int>(i) + 1;
        before[s].configs.push_back(config("tilegrid", 4, threads, steady));
        after[s].configs.push_back(config("tilegrid", 4, threads, scaled(steady, c.factors[i])));
      }
      before[s].configs.push_back(config("rowsweep", 0, 1, steady));  // another program, steady
      after[s].configs.push_back(config("rowsweep", 0, 1, steady));
    }
    summarize_all(before);
    summarize_all(after);
    const std::vector<Comparison> compared = compare_results(before, after);
    std::size_t marked = 0;
    for (const Comparison& row : compared) marked += row.marked;
    EXPECT_EQ(marked, c.marked) << c.factors[0] << " " << c.factors[1] << " " << c.factors[2]
                                << ", " << c.sweeps << " sweeps a side";
  }
}

// Two sweeps a side, each steady within itself: a move no larger than the
// sweeps of one side differ from each other is the machine's, a larger one
// is marked, and a configuration one sweep lacks is not compared but has a
// row that says so.
TEST(MmbenchCompare, SeveralSweepsASideMarkOnlyMovesBeyondTheirSpread) {
  const auto steady = [](double median) {
    std::vector<double> t;
    for (int i = 0; i < 8; ++i) t.push_back(median * (1.0 + 0.001 * i));
    return t;
  };
  struct Row {
    double old_a, old_b, new_a, new_b;
    bool marked;
  };
  const std::vector<Row> rows{
      {1.0, 1.0, 1.2, 1.2, true},     // every new sweep 20% slower, the old ones level
      {1.0, 1.3, 1.35, 1.35, false},  // within the 1.3 the old sweeps differ by
      {1.0, 1.05, 2.0, 2.1, true},    // twice as slow, far beyond both spreads
  };
  std::vector<Results> before(2);
  std::vector<Results> after(2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int threads = static_cast<int>(i) + 1;
    before[0].configs.push_back(config("tilegrid", 4, threads, steady(rows[i].old_a)));
    before[1].configs.push_back(config("tilegrid", 4, threads, steady(rows[i].old_b)));
    after[0].configs.push_back(config("tilegrid", 4, threads, steady(rows[i].new_a)));
    after[1].configs.push_back(config("tilegrid", 4, threads, steady(rows[i].new_b)));
  }
  after[0].configs.push_back(config("tilegrid", 4, 9, steady(1.0)));  // not in after[1]
  summarize_all(before);
  summarize_all(after);
  const std::vector<Comparison> compared = compare_results(before, after);
  ASSERT_EQ(compared.size(), rows.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(compared[i].old_runs, 16u) << i;
    EXPECT_EQ(compared[i].marked, rows[i].marked) << i;
  }
  EXPECT_NEAR(compared[1].noise, 1.3, 1e-12);
  const Comparison& lacking = compared.back();
  EXPECT_EQ(lacking.old_held, Held::Absent);
  EXPECT_EQ(lacking.old_why, "not in the 2 sweeps");
  EXPECT_EQ(lacking.new_held, Held::Absent);
  EXPECT_EQ(lacking.new_why, "not in 1 of the 2 sweeps");
  EXPECT_FALSE(lacking.marked);
}

// How a side holds one tilegrid configuration, one letter a sweep: t timed,
// f failed, e no counted runs, z runs of 0 s, a absent.
ConfigResult held_as(char state) {
  ConfigResult r = config("tilegrid", 4, 2, {1.00, 1.01, 1.02, 1.03, 1.04, 1.05});
  if (state == 'f') {
    r.status = Status::Failed;
    r.times.resize(2);
    r.problems = {"killed by signal 11 (Segmentation fault)"};
  }
  if (state == 'e') r.times.clear();
  if (state == 'z') r.times.assign(6, 0.0);
  r.summary = r.status == Status::Failed ? std::nullopt : summarize(r.times);
  return r;
}

struct HeldCase {
  const char* name;
  const char* old_sweeps;  // one letter a sweep, as held_as reads them
  const char* new_sweeps;
  Held old_held, new_held;
  const char* why;  // of the side that is not Measured (the new one when neither is)
  bool marked;
};

class MmbenchCompareHeld : public testing::TestWithParam<HeldCase> {};

// A configuration that one side has no time for is not left out: it has a
// row saying why, and one that ran before and now fails (or the other way
// round) is marked. A steady rowsweep row on both sides is compared beside it.
TEST_P(MmbenchCompareHeld, EveryConfigurationHasARowAndAFailureIsMarked) {
  const HeldCase& c = GetParam();
  const auto side = [](const std::string& states) {
    std::vector<Results> sweeps(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
      sweeps[i].configs.push_back(config("rowsweep", 0, 1, {1.0, 1.1, 1.2}));
      sweeps[i].configs.back().summary = summarize(sweeps[i].configs.back().times);
      if (states[i] != 'a') sweeps[i].configs.push_back(held_as(states[i]));
    }
    return sweeps;
  };
  const std::vector<Results> before = side(c.old_sweeps);
  const std::vector<Results> after = side(c.new_sweeps);
  const std::vector<Comparison> rows = compare_results(before, after);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].measured_on_both());
  EXPECT_FALSE(rows[0].marked);
  const Comparison& r = rows[1];
  EXPECT_EQ(r.config->program, "tilegrid");
  EXPECT_EQ(r.old_held, c.old_held);
  EXPECT_EQ(r.new_held, c.new_held);
  EXPECT_EQ(c.new_held == Held::Measured ? r.old_why : r.new_why, c.why);
  EXPECT_EQ(r.marked, c.marked);
  EXPECT_EQ(r.adjusted, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, MmbenchCompareHeld,
    testing::Values(
        HeldCase{"NowCrashes", "t", "f", Held::Measured, Held::Unmeasured,
                 "killed by signal 11 (Segmentation fault)", true},
        HeldCase{"NowWithoutRuns", "t", "e", Held::Measured, Held::Unmeasured, "no counted runs",
                 true},
        HeldCase{"NowZeroSeconds", "t", "z", Held::Measured, Held::Unmeasured, "median time 0 s",
                 true},
        HeldCase{"NowRuns", "f", "t", Held::Unmeasured, Held::Measured,
                 "killed by signal 11 (Segmentation fault)", true},
        HeldCase{"FailsInOneOfTwoNewSweeps", "tt", "tf", Held::Measured, Held::Unmeasured,
                 "in 1 of the 2 sweeps, killed by signal 11 (Segmentation fault)", true},
        HeldCase{"FailedOnBoth", "f", "f", Held::Unmeasured, Held::Unmeasured,
                 "killed by signal 11 (Segmentation fault)", false},
        HeldCase{"NewPlanLacksIt", "t", "a", Held::Measured, Held::Absent, "not in the sweep",
                 false},
        HeldCase{"OldPlanLackedIt", "a", "t", Held::Absent, Held::Measured, "not in the sweep",
                 false}),
    CaseName());

TEST(MmbenchDeriveFigures, SpeedupIsAgainstTheSameProgramAndBlockCountAtOneThread) {
  std::vector<ConfigResult> configs{
      config("tilegrid", 2, 1, {0.4}), config("tilegrid", 4, 1, {0.8}),
      config("tilegrid", 2, 4, {0.2}), config("tilegrid", 4, 4, {0.1}),
      config("rowsweep", 0, 2, {0.1}), config("openblas", 0, 1, {0.1}),
      config("openblas", 0, 2, {0.05})};
  derive_figures(configs);
  EXPECT_DOUBLE_EQ(*configs[2].speedup, 2.0);
  EXPECT_DOUBLE_EQ(*configs[2].efficiency, 0.5);
  EXPECT_DOUBLE_EQ(*configs[3].speedup, 8.0);
  EXPECT_EQ(configs[4].speedup, std::nullopt);  // no one-thread run to compare with
  EXPECT_DOUBLE_EQ(*configs[4].gflops, 2e6 / 0.1 / 1e9);
  EXPECT_EQ(configs[6].speedup, std::nullopt);  // the reference is not one of the programs
  EXPECT_DOUBLE_EQ(*configs[6].gflops, 2e6 / 0.05 / 1e9);
}

// A distributed configuration's cores are its processes times their teams:
// its speedup is against one process of one thread, its efficiency per core.
TEST(MmbenchDeriveFigures, DistributedSpeedupIsAgainstOneCore) {
  std::vector<ConfigResult> configs{config("tilemesh", 4, 1, {0.8}),
                                    config("tilemesh", 4, 1, {0.2}),
                                    config("tilemesh", 4, 2, {0.25})};
  configs[0].processes = 1;
  configs[1].processes = 4;
  configs[2].processes = 2;
  derive_figures(configs);
  EXPECT_DOUBLE_EQ(*configs[0].speedup, 1.0);
  EXPECT_DOUBLE_EQ(*configs[1].speedup, 4.0);
  EXPECT_DOUBLE_EQ(*configs[1].efficiency, 1.0);
  EXPECT_DOUBLE_EQ(*configs[2].efficiency, 0.8);
}

TEST(MmbenchDeriveFigures, ShareOfThePeakOfTheTeam) {
  const PeakRates peak{"avx", 10.0, 30.0, 4};
  // One core's rate per thread, up to what all four reach together.
  for (const auto& [threads, expected] :
       std::vector<std::pair<int, double>>{{1, 10.0}, {2, 20.0}, {3, 30.0}, {4, 30.0}, {8, 30.0}}) {
    EXPECT_DOUBLE_EQ(peak_for(peak, threads), expected) << threads << " threads";
  }
  // 2 * 100^3 flops in 0.0002 s: 10 GFLOP/s, all of one core, half of two.
  std::vector<ConfigResult> configs{config("rowsweep", 0, 1, {0.0002}),
                                    config("rowsweep", 0, 2, {0.0002})};
  derive_figures(configs, peak);
  EXPECT_DOUBLE_EQ(*configs[0].peak_share, 1.0);
  EXPECT_DOUBLE_EQ(*configs[1].peak_share, 0.5);
  derive_figures(configs);
  EXPECT_EQ(configs[0].peak_share, std::nullopt);
}

struct EnoughCase {
  const char* name;
  std::vector<double> times;
  bool enough;
};

class MmbenchEnoughRuns : public testing::TestWithParam<EnoughCase> {};

// --repeat 6, --min-time 0.6 s, --max-repeat 10, --max-time 2 s.
TEST_P(MmbenchEnoughRuns, StopsOnceRepeatsTimeAndIntervalAllSuffice) {
  SweepSettings settings;
  settings.repeat = 6;
  settings.min_time = 0.6;
  settings.max_repeat = 10;
  settings.max_time = 2.0;
  EXPECT_EQ(enough_runs(GetParam().times, settings), GetParam().enough);
}

INSTANTIATE_TEST_SUITE_P(
    Times, MmbenchEnoughRuns,
    testing::Values(
        EnoughCase{"FewerThanTheRepeats", {0.2, 0.2, 0.2, 0.2, 0.2}, false},
        EnoughCase{"ShortOfTheMinimumTime", {0.05, 0.05, 0.05, 0.05, 0.05, 0.05}, false},
        EnoughCase{"AllSatisfied", {0.1, 0.1, 0.1, 0.1, 0.1, 0.101}, true},
        EnoughCase{"NoisyInterval", {0.1, 0.2, 0.1, 0.2, 0.1, 0.2}, false},
        EnoughCase{"NoisyButAtTheCap", {0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2}, true},
        EnoughCase{"NoisyButPastTheTimeCap", {0.3, 0.5, 0.3, 0.5, 0.3, 0.5}, true},
        EnoughCase{"PastTheTimeCapButShortOfTheRepeats", {1.0, 1.0, 1.0}, false}),
    CaseName{});

// ---- the summary ---------------------------------------------------------

// Size 100 (2e6 flops): tilegrid best at 4 blocks and 2 threads, tilepack at
// half the reference's rate, one failed row, one noisy row.
Results summary_fixture(double one_core_peak) {
  Results results;
  results.configs = {config("tilegrid", 2, 1, {0.004}),
                     config("tilegrid", 4, 2, {0.001}),
                     config("tilegrid", 4, 1, {0.1, 0.2, 0.1, 0.2, 0.1, 0.2}),
                     config("tilepack", 0, 1, {0.0002}),
                     config("openblas", 0, 1, {0.0001}),
                     config("rowsweep", 0, 1, {0.5})};
  results.configs[4].status = Status::Reference;
  results.configs[5].status = Status::Failed;
  results.peak = PeakRates{"avx", one_core_peak, 2 * one_core_peak, 2};
  results.context["peak"] = peak_to_json(*results.peak);
  derive_figures(results.configs, results.peak);
  results.checks = {{"tilegrid", 48, 2, 1, true, ""}, {"tilegrid", 48, 4, 2, false, "wrong"}};
  return results;
}

TEST(MmbenchSweepSummary, BestOfEachProgramTheRatioAndTheOutcome) {
  const Results results = summary_fixture(40.0);
  const SweepSummary s = summarize_sweep(results);
  ASSERT_EQ(s.best.size(), 3u);  // the failed rowsweep has no rate
  EXPECT_EQ(s.best[0]->program, "tilegrid");
  EXPECT_EQ(s.best[0]->numblocks, 4);
  EXPECT_EQ(s.best[0]->threads, 2);
  EXPECT_EQ(s.best[2]->program, "openblas");  // the reference last
  ASSERT_EQ(s.tilepack_vs_reference.size(), 1u);
  EXPECT_DOUBLE_EQ(s.tilepack_vs_reference[0].ratio, 0.5);
  EXPECT_EQ(s.best_one_thread, &results.configs[4]);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.noisy, 1u);
  EXPECT_EQ(s.checks_wrong, 1u);

  std::ostringstream text;
  write_summary_text(text, results, s);
  for (const char* line :
       {"   100  tilegrid                    2.00        2       4                  2.50\n",
        "   100  tilepack                    10.0        1       –                  25.0\n",
        "\nPeak rate (avx, separate multiplies and adds): 40.0 GFLOP/s on 1 core, 80.0 on 2 cores; "
        "at least the best one-thread rate, 20.0 (openblas n=100)\n",
        "\ntilepack against the reference (GFLOP/s over GFLOP/s, same team size): 0.500x on 1 "
        "thread at 100\n",
        "\nPROBLEMS: 1 of 6 configurations failed or were flagged, 1 of 2 check runs wrote a wrong "
        "dump (see the report); 1 of 6 noisy"}) {
    EXPECT_NE(text.str().find(line), std::string::npos) << line << "\n" << text.str();
  }
}

// A check run that never ran (timed out, could not start, printed no
// report) failed; only a dump that was read and differed is a wrong one.
TEST(MmbenchSweepSummary, CheckRunsThatFailedAreNotWrongDumps) {
  Results results = summary_fixture(40.0);
  results.checks.push_back({"tilegrid", 48, 4, 4, false, "timed out and was killed", 0, true});
  std::ostringstream text;
  write_summary_text(text, results, summarize_sweep(results));
  EXPECT_NE(text.str().find("\nPROBLEMS: 1 of 6 configurations failed or were flagged, 1 of 3 "
                            "check runs failed, 1 of 3 check runs wrote a wrong dump (see the "
                            "report); "),
            std::string::npos)
      << text.str();
}

// The reference's best row is its one-thread row, tilepack's its two-thread
// row: set against each other they would make tilepack look twice as fast
// as it is on either team. Only teams both ran are compared.
TEST(MmbenchSweepSummary, TilepackAgainstTheReferenceTeamByTeam) {
  Results results;
  results.configs = {config("tilepack", 0, 1, {0.0002}), config("tilepack", 0, 2, {0.0001}),
                     config("openblas", 0, 1, {0.0001}), config("openblas", 0, 2, {0.0001}),
                     config("tilepack", 0, 2, {0.0008}), config("openblas", 0, 1, {0.0008})};
  results.configs[4].size = 200;
  results.configs[5].size = 200;
  for (const std::size_t ref : {2u, 3u, 5u}) results.configs[ref].status = Status::Reference;
  derive_figures(results.configs, std::nullopt);
  const SweepSummary s = summarize_sweep(results);
  ASSERT_EQ(s.tilepack_vs_reference.size(), 2u);
  std::ostringstream text;
  write_summary_text(text, results, s);
  EXPECT_NE(text.str().find("\ntilepack against the reference (GFLOP/s over GFLOP/s, same team "
                            "size): 0.500x on 1 thread, 1.00x on 2 at 100\n"),
            std::string::npos)
      << text.str();
}

// A best row picked among noisy runs is marked with its interval's width,
// in both forms; a quiet best row is not, and the share's header says
// whose peak it is against.
TEST(MmbenchSweepSummary, MarksANoisyBestRow) {
  Results results;
  results.configs = {config("tilegrid", 4, 1, {0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2}),
                     config("tilepack", 0, 1, {0.001, 0.001, 0.001, 0.001, 0.001, 0.001})};
  derive_figures(results.configs, PeakRates{"avx", 40.0, 80.0, 2});
  const SweepSummary s = summarize_sweep(results);
  std::ostringstream text;
  write_summary_text(text, results, s);
  EXPECT_NE(text.str().find("  blocks  % of own team's peak\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("       4                0.0333  noisy: 95% interval 66.7% of the "
                            "median\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("       –                  5.00\n"), std::string::npos) << text.str();
  std::ostringstream markdown;
  write_summary_markdown(markdown, results, s);
  EXPECT_NE(markdown.str().find("| blocks | % of own team's peak | note |\n"), std::string::npos)
      << markdown.str();
  EXPECT_NE(markdown.str().find(" | 4 | 0.0333 | **noisy: 95% interval 66.7% of the median** |\n"),
            std::string::npos)
      << markdown.str();
  EXPECT_NE(markdown.str().find(" | – | 5.00 | – |\n"), std::string::npos) << markdown.str();
}

TEST(MmbenchSweepSummary, SaysSoWhenAMeasuredRateExceedsThePeak) {
  const Results results = summary_fixture(10.0);
  const SweepSummary s = summarize_sweep(results);
  EXPECT_FALSE(peak_covers_best(results, s));
  std::ostringstream text;
  write_summary_text(text, results, s);
  EXPECT_NE(text.str().find("; BELOW the best one-thread rate, 20.0 (openblas n=100)"),
            std::string::npos)
      << text.str();
}

// ---- plots ---------------------------------------------------------------

// Size 480 with 1 to 16 blocks: block sizes 480 to 30, not powers of two,
// times from 10 ms to 250 ms, ten series of block programs (so each rate
// figure holds one block program beside rowsweep) and two tilemesh shapes.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MmbenchPlots, TicksWhereMeasuredTablesUnitIntervalsAndOneTitleAFigure) {
  Results results;
  const std::vector<double> times{0.010, 0.011, 0.012, 0.013, 0.014, 0.015, 0.016};
  for (const char* program : {"tilestripe", "tilegrid"}) {
    for (const int nb : {1, 2, 4, 8, 16})
      results.configs.push_back(config(program, nb, 1, scaled(times, nb)));
  }
  results.configs.push_back(config("rowsweep", 0, 1, times));
  for (const int processes : {1, 3}) {
    results.configs.push_back(config("tilemesh", 6, 1, times));
    results.configs.back().processes = processes;
  }
  for (ConfigResult& r : results.configs) r.size = 480;
  derive_figures(results.configs);
  TempDir dir;
  write_plots(results, dir.root(), {});
  const std::string gp = testing_support::read_file(dir.path("plots.gp"));

  EXPECT_EQ(occurrences(gp, "set xtics (30, 60, 120, 240, 480)\n"), 1u) << gp;
  EXPECT_EQ(occurrences(gp, "set xtics (1, 3)\n"), 1u) << gp;
  // Labels at 1, 2 and 5 times the powers of ten, not at the decades alone.
  EXPECT_EQ(
      occurrences(gp, "set ytics (\"10\" 10, \"20\" 20, \"50\" 50, \"100\" 100, \"200\" 200)\n"),
      1u)
      << gp;
  EXPECT_EQ(occurrences(gp, "set ylabel 'median time for multiplication (ms"), 2u) << gp;
  EXPECT_EQ(occurrences(gp, " using 1:($2*1e3) with linespoints"), 4u) << gp;
  // A bar for every series of the time and rate figures: 2 of block
  // size, 2 of processes, 6 in each of the two rate figures.
  EXPECT_EQ(occurrences(gp, " with yerrorbars "), 16u) << gp;
  EXPECT_NE(testing_support::read_file(dir.path("blocks-n480.dat"))
                .find("# blocksize median_s low_s high_s\n30 0.208 0.16 0.256\n"),
            std::string::npos);
  for (const char* program : {"tilestripe", "tilegrid"}) {
    for (const char* figure :
         {"Floating-point rate (2n^3 / median time)", "Speedup against one thread"}) {
      const std::string title =
          std::string("set title '") + figure + ", size 480: " + program + " beside rowsweep'\n";
      EXPECT_EQ(occurrences(gp, title), 1u) << title << gp;
    }
  }
}

TEST(MmbenchFormatting, ThreeSignificantDigitsWithoutExponents) {
  const std::vector<std::pair<double, const char*>> cases{
      {0.0002048, "0.000205"}, {0.545, "0.545"},  {1.0, "1.00"}, {24.36, "24.4"},
      {125.4, "125"},          {3030.0, "3030"},  {0.0, "0.00"}, {0.99976, "1.00"},
      {9.996, "10.0"},         {-0.9996, "-1.00"},
      // Past plain notation's reach, exponents; what is not a number as such.
      {1e308, "1e+308"},       {-1e308, "-1e+308"}, {1e15, "1e+15"}, {999e12, "999000000000000"},
      {8.2e-305, "8.2e-305"},  {1e-6, "0.00000100"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(significant(value), text) << value;
  EXPECT_EQ(significant(std::nullopt), "–");
}

// ---- writers -------------------------------------------------------------

Results sample_results() {
  Results results;
  results.context = {{"host", "test"}};
  results.configs = {config("rowsweep", 0, 1, {0.2, 0.1, 0.3, 0.2, 0.2, 0.2}),
                     config("tilestripe", 4, 2, {0.5}), config("openblas", 0, 1, {0.1}),
                     config("tilemesh", 4, 3, {0.4})};
  results.configs[3].processes = 2;
  results.configs[1].status = Status::Failed;
  results.configs[2].status = Status::Reference;
  results.configs[1].problems = {"exit status 1: numblocks must evenly divide size, really"};
  results.peak = PeakRates{"avx", 0.04, 0.06, 2};
  results.context["peak"] = peak_to_json(*results.peak);
  derive_figures(results.configs, results.peak);
  results.checks = {{"rowsweep", 48, 0, 1, true, ""}};
  results.skipped = {"numblocks 3 does not divide size 100"};
  return results;
}

TEST(MmbenchWriters, CsvHasOneHeaderAndOneRowPerConfiguration) {
  std::ostringstream out;
  write_csv(out, sample_results());
  EXPECT_EQ(
      out.str(),
      "program,size,numblocks,threads,team_size,runs,min_s,median_s,max_s,median_ci_low_s,"
      "median_ci_high_s,gflops,percent_of_peak,speedup,efficiency,status,notes,processes\n"
      "rowsweep,100,,1,0,6,0.1,0.2,0.3,0.1,0.3,0.01,25,1,1,ok,noisy: 95% interval of the median "
      "is 100% of it,\n"
      "tilestripe,100,4,2,0,1,,,,,,,,,,failed,\"exit status 1: numblocks must evenly divide "
      "size, really\",\n"
      "openblas,100,,1,0,1,0.1,0.1,0.1,,,0.02,50,,,reference,too few runs (1) for a 95% interval "
      "of the median; 6 needed,\n"
      "tilemesh,100,4,3,0,1,0.4,0.4,0.4,,,0.005,8.33333,,,ok,too few runs (1) for a 95% interval "
      "of the median; 6 needed,2\n");
}

TEST(MmbenchWriters, JsonReadsBackWhatWasWritten) {
  Results before = sample_results();
  before.configs[1].team_size = -1;  // as a broken banner may say
  const Results after = results_from_json(nlohmann::ordered_json::parse(to_json(before).dump()));
  ASSERT_EQ(after.configs.size(), 4u);
  EXPECT_EQ(after.configs[3].processes, 2);
  EXPECT_EQ(after.configs[0].processes, 0);
  EXPECT_EQ(after.context, before.context);
  EXPECT_EQ(after.configs[0].times, before.configs[0].times);
  EXPECT_EQ(after.configs[0].summary->median, 0.2);
  EXPECT_EQ(after.configs[0].summary->median_interval, before.configs[0].summary->median_interval);
  EXPECT_DOUBLE_EQ(*after.configs[0].peak_share, 0.25);
  ASSERT_TRUE(after.peak);
  EXPECT_EQ(after.peak->all_cores, 0.06);
  EXPECT_EQ(after.configs[1].numblocks, 4);
  EXPECT_EQ(after.configs[1].team_size, -1);
  EXPECT_EQ(after.configs[1].status, Status::Failed);
  EXPECT_EQ(after.configs[1].summary, std::nullopt);
  EXPECT_EQ(after.configs[2].status, Status::Reference);
  EXPECT_EQ(after.checks.size(), 1u);
  EXPECT_EQ(after.skipped, before.skipped);
  EXPECT_THROW(results_from_json(nlohmann::ordered_json::parse(R"({"configurations": [{}]})")),
               std::runtime_error);
}

struct RecordCase {
  const char* name;
  const char* field;
  const char* value;
};

class MmbenchRecordCounts : public testing::TestWithParam<RecordCase> {};

// A count is read as the whole number it is, or refused: never truncated
// (8.5 as 8) nor converted out of range.
TEST_P(MmbenchRecordCounts, AreWholeNumbersInRange) {
  nlohmann::ordered_json doc = to_json(sample_results());
  doc["configurations"][1][GetParam().field] = nlohmann::ordered_json::parse(GetParam().value);
  try {
    results_from_json(doc);
    ADD_FAILURE() << GetParam().field << " = " << GetParam().value << " was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().field), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, MmbenchRecordCounts,
                         testing::Values(RecordCase{"FractionalSize", "size", "8.5"},
                                         RecordCase{"HugeSize", "size", "1e20"},
                                         RecordCase{"HugeWholeSize", "size",
                                                    "18446744073709551615"},
                                         RecordCase{"NegativeSize", "size", "-8"},
                                         RecordCase{"SizePastTheLargest", "size", "46341"},
                                         RecordCase{"SizeAsText", "size", "\"8\""},
                                         RecordCase{"FractionalThreads", "threads", "2.5"},
                                         RecordCase{"ZeroThreads", "threads", "0"},
                                         RecordCase{"ZeroBlocks", "numblocks", "0"},
                                         RecordCase{"FractionalBlocks", "numblocks", "2.5"}),
                         CaseName());

struct CraftedCase {
  const char* name;
  const char* pointer;  // where in the record of sample_results
  const char* value;    // JSON text
  const char* message;  // part of the refusal
};

class MmbenchCraftedRecord : public testing::TestWithParam<CraftedCase> {};

// A record from elsewhere (an artifact, a colleague's sweep) is refused
// when a text of it could end a string of the plots' script or a line of a
// report, names a program the suite does not have, or holds a count whose
// product overflows.
TEST_P(MmbenchCraftedRecord, IsRefusedNamingTheField) {
  const CraftedCase& c = GetParam();
  nlohmann::ordered_json doc = to_json(sample_results());
  doc[nlohmann::ordered_json::json_pointer(c.pointer)] = nlohmann::ordered_json::parse(c.value);
  try {
    results_from_json(doc);
    ADD_FAILURE() << c.pointer << " = " << c.value << " was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MmbenchCraftedRecord,
    testing::Values(
        CraftedCase{"NewlineInProgram", "/configurations/0/program",
                    R"("rowsweep\nsystem \"touch pwned\"\n#")",
                    "configurations/0/program holds a control character"},
        CraftedCase{"CarriageReturnInProgram", "/configurations/0/program",
                    R"("rowsweep\rsystem \"touch pwned\"")", "configurations/0/program holds"},
        CraftedCase{"NulInProgram", "/configurations/0/program", R"("rowsweep\u0000")",
                    "configurations/0/program holds"},
        CraftedCase{"QuotesInProgram", "/configurations/0/program", R"("rowsweep' \"x")",
                    R"(program 'rowsweep' "x' is not one of the suite's)"},
        CraftedCase{"BackquotesInProgram", "/configurations/0/program", R"("`touch pwned`")",
                    "program '`touch pwned`' is not one of the suite's"},
        CraftedCase{"UnknownProgram", "/configurations/0/program", R"("nosuch")",
                    "program 'nosuch' is not one of the suite's"},
        CraftedCase{"UnknownCheckProgram", "/validation/checks/0/program", R"("nosuch")",
                    "program 'nosuch'"},
        CraftedCase{"NewlineInPeakUnit", "/context/peak/unit", R"("avx\nsystem \"touch pwned\"")",
                    "context/peak/unit holds a control character"},
        CraftedCase{"TabInProblem", "/configurations/1/problems/0", R"("exit\tstatus 1")",
                    "configurations/1/problems/0 holds"},
        CraftedCase{"NewlineInContextKey", "/context/x\ny", R"("1")", "context/x"},
        CraftedCase{"UnknownStatus", "/configurations/0/status", R"("great")",
                    "status 'great' is none of"},
        CraftedCase{"NegativeTime", "/configurations/0/times_s/1", "-0.1",
                    "times_s holds -0.1, not a number of seconds"},
        // 2 processes of 2^30 threads, each count in range: their product
        // is past int.
        CraftedCase{"CoresPastInt", "/configurations/3/threads", "1073741824",
                    "2 processes of 1073741824 threads are above 1073741824 cores"}),
    CaseName());

// Whatever bytes reach a record (an inherited variable, a path, a program's
// message in Latin-1), results.json is UTF-8 without control characters,
// says how many texts it changed, and reads back.
TEST(MmbenchWriters, JsonRecordsOtherBytesAsReplacementCharacters) {
  Results results = sample_results();
  results.context["inherited_openmp_variables"] = {{"GOMP_CPU_AFFINITY", "0\xff"},
                                                    {"OMP_\xfe", "1"}};
  results.configs[1].problems = {"exit status 1: \xe9" "chec\r"};
  const nlohmann::ordered_json doc = to_json(results);
  const std::string text = doc.dump();  // throws on a byte that is not UTF-8
  const Results back = results_from_json(nlohmann::ordered_json::parse(text));
  EXPECT_EQ(back.context["inherited_openmp_variables"]["GOMP_CPU_AFFINITY"], "0\uFFFD");
  EXPECT_TRUE(back.context["inherited_openmp_variables"].contains("OMP_\uFFFD"));
  EXPECT_EQ(back.configs[1].problems.front(), "exit status 1: \uFFFD" "chec\uFFFD");
  EXPECT_EQ(back.context["replaced_text"],
            "3 texts held bytes that are not UTF-8 or control characters, each recorded as U+FFFD");
  EXPECT_FALSE(to_json(sample_results())["context"].contains("replaced_text"));
}

// ---- plots ------------------------------------------------------------------

class MmbenchPlotScript : public testing::TestWithParam<std::pair<const char*, std::string>> {};

// A title that reaches the script, as a program name or the probe's unit,
// stays inside its string whatever it holds: gnuplot draws the figures and
// runs nothing.
TEST_P(MmbenchPlotScript, NoTitleEndsItsString) {
  if (!on_path("gnuplot")) GTEST_SKIP() << "gnuplot is not on PATH";
  const std::string hostile = GetParam().second;
  Results results;
  results.configs = {config("rowsweep", 0, 1, {0.1, 0.1}), config("rowsweep", 0, 2, {0.05})};
  for (ConfigResult& r : results.configs) r.program += hostile;
  results.peak = PeakRates{"avx" + hostile, 0.04, 0.06, 2};
  derive_figures(results.configs, results.peak);
  TempDir dir;
  PlotOutcome outcome;
  EXPECT_NO_THROW(outcome = write_plots(results, dir.root(), {}));
  EXPECT_TRUE(outcome.drawn) << outcome.message;
  EXPECT_FALSE(testing_support::file_exists(dir.path("pwned")));
}

INSTANTIATE_TEST_SUITE_P(
    Titles, MmbenchPlotScript,
    testing::Values(std::make_pair("Newline", std::string("\nsystem 'touch pwned'\n#")),
                    std::make_pair("CarriageReturn", std::string("\rsystem 'touch pwned'\r#")),
                    std::make_pair("SingleQuotes", std::string("'\nsystem 'touch pwned'\n#'")),
                    std::make_pair("DoubleQuotes", std::string("\"\nsystem \"touch pwned\"\n#\"")),
                    std::make_pair("Backquotes", std::string("`touch pwned`")),
                    std::make_pair("Nul", std::string("\0\nsystem 'touch pwned'\n#", 24))),
    [](const testing::TestParamInfo<std::pair<const char*, std::string>>& param_info) {
      return std::string(param_info.param.first);
    });

struct VersionCase {
  const char* name;
  const char* version;  // JSON text of schema_version; nullptr: the key left out
  const char* refused;  // part of the message when refused; nullptr: read
  bool unknown_major;   // refused as a version this mmbench does not read
};

class MmbenchSchemaVersion : public testing::TestWithParam<VersionCase> {};

// Records of the first major version are read, with or without the key
// (folders written before it was recorded); another major version, or a
// version that is not MAJOR.MINOR, is refused with a message that says so.
TEST_P(MmbenchSchemaVersion, ReadsTheFirstMajorVersionOnly) {
  const VersionCase& c = GetParam();
  nlohmann::ordered_json doc = to_json(sample_results());
  EXPECT_EQ(doc.begin().key(), "schema_version");
  EXPECT_EQ(doc["schema_version"], kSchemaVersion);
  if (c.version == nullptr) {
    doc.erase("schema_version");
  } else {
    doc["schema_version"] = nlohmann::ordered_json::parse(c.version);
  }
  if (c.refused == nullptr) {
    EXPECT_EQ(results_from_json(doc).configs.size(), 4u);
    return;
  }
  try {
    results_from_json(doc);
    ADD_FAILURE() << "schema_version " << c.version << " was accepted";
  } catch (const UnknownSchemaVersion& e) {
    EXPECT_TRUE(c.unknown_major) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(c.unknown_major) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, MmbenchSchemaVersion,
    testing::Values(
        VersionCase{"Absent", nullptr, nullptr, false},
        VersionCase{"Current", "\"1.0\"", nullptr, false},
        VersionCase{"LaterMinor", "\"1.12\"", nullptr, false},
        VersionCase{"NextMajor", "\"2.0\"",
                    "results schema version 2.0, and this mmbench reads 1.x only", true},
        VersionCase{"MajorZero", "\"0.9\"", "results schema version 0.9", true},
        VersionCase{"MajorPastAnyInteger", "\"18446744073709551617.0\"",
                    "results schema version 18446744073709551617.0", true},
        VersionCase{"NotAString", "1.0", "schema_version is 1.0, not a version such as", false},
        VersionCase{"NoMinor", "\"1\"", "schema_version is \"1\", not a version", false},
        VersionCase{"LeadingZero", "\"01.0\"", "schema_version is \"01.0\"", false},
        VersionCase{"TrailingText", "\"1.0 beta\"", "schema_version is \"1.0 beta\"", false},
        VersionCase{"Empty", "\"\"", "schema_version is \"\"", false}),
    CaseName());

}  // namespace
}  // namespace mmbench
