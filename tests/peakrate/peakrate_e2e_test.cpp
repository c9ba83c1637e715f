// End-to-end tests of peakrate: its two report lines for every vector unit
// this CPU has, the refusal of one it lacks, and the team size it reports.
#include <gtest/gtest.h>

#include <regex>

#include "peak_kernel.h"
#include "process.h"

namespace {

using testing_support::ProcessResult;
using testing_support::run_program;
using testing_support::RunOptions;

// Runs the peakrate program as a child process and checks its exit status and what it writes to
// each stream. peakrate() fixes the OpenMP environment of a run, and reported_rate() yields a
// number only when the whole output has the expected form. What is right depends on the machine,
// so the tests ask peak_unit_available and peak_widest_unit in their own process and expect the
// program to agree. A rate need only be positive, since its size varies with the CPU.
ProcessResult peakrate(std::vector<std::string> args, const char* threads) {
  args.insert(args.begin(), PEAKRATE_PATH);
  RunOptions options;
  // With OMP_DYNAMIC false the runtime may not shrink the team on its own, which would change the
  // thread count in the report.
  options.env = {{"OMP_NUM_THREADS", threads}, {"OMP_DYNAMIC", "false"}};
  return run_program(args, options);
}

// The rate in GFLOP/s when `out` is exactly the two report lines for `unit`
// with `threads`; -1 otherwise.
double reported_rate(const std::string& out, const std::string& unit, const std::string& lanes,
                     const std::string& threads) {
  // The arguments enter the pattern unescaped, so they must hold no regex metacharacters. An
  // exponent may only have a plus sign: 1.2e+03 gives 1200, while 1e-05 does not match and gives
  // -1.
  const std::regex lines("Peak-rate probe \\(" + unit + ", " + lanes +
                         " doubles per vector\\), parallel with " + threads +
                         " threads\nRate of separate multiplies and adds = ([0-9.e+]+) GFLOP/s\n");
  std::smatch m;
  return std::regex_match(out, m, lines) ? std::stod(m[1]) : -1.0;
}

struct UnitCase {
  peak_unit unit;
  const char* lanes;
};

class PeakrateUnit : public testing::TestWithParam<UnitCase> {};

TEST_P(PeakrateUnit, RunsWhereTheCpuHasItAndRefusesWhereNot) {
  const UnitCase c = GetParam();
  const std::string name = peak_unit_name(c.unit);
  const ProcessResult r = peakrate({name}, "2");
  // Either branch makes full checks, so the test means something on a CPU with or without the
  // unit.
  if (peak_unit_available(c.unit)) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GT(reported_rate(r.out, name, c.lanes, "2"), 0.0) << r.out;
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vector unit " + name + " is not available on this CPU"),
              std::string::npos)
        << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Units, PeakrateUnit,
                         testing::Values(UnitCase{peak_unit_sse2, "2"},
                                         UnitCase{peak_unit_avx, "4"},
                                         UnitCase{peak_unit_avx512f, "8"}),
                         [](const testing::TestParamInfo<UnitCase>& unit_case) {
                           return std::string(peak_unit_name(unit_case.param.unit));
                         });

TEST(Peakrate, UsesTheWidestUnitWithTheTeamOfTheEnvironment) {
  const ProcessResult r = peakrate({}, "3");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const peak_unit widest = peak_widest_unit();
  // Repeats the lane counts of the UnitCase rows; a wider unit has to be added in both places.
  const char* lanes = widest == peak_unit_avx512f ? "8" : widest == peak_unit_avx ? "4" : "2";
  EXPECT_GT(reported_rate(r.out, peak_unit_name(widest), lanes, "3"), 0.0) << r.out;
}

TEST(Peakrate, RefusesAnUnknownUnitWithItsUsage) {
  const ProcessResult r = peakrate({"mmx"}, "1");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage is "), std::string::npos) << r.err;
}

// Its arguments are documented where a user asks for them (--help, on
// standard output) and after every refused one: a word that is no unit,
// and more than one word.
struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* first_line;  // of standard output for status 0, of standard error otherwise
};

class PeakrateArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(PeakrateArguments, PrintTheUsageWithEveryUnit) {
  const ArgumentCase& c = GetParam();
  const ProcessResult r = peakrate(c.args, "1");
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  // Help is a result and belongs on standard output, a refusal on standard error; the other stream
  // must stay empty.
  const std::string& text = c.status == 0 ? r.out : r.err;
  EXPECT_EQ(c.status == 0 ? r.err : r.out, "");
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind(c.first_line, 0), 0u) << text;
  EXPECT_NE(text.find("usage is " + std::string(PEAKRATE_PATH) + " [unit]\n"), std::string::npos)
      << text;
  // The cast relies on units numbered from 0 without gaps.
  for (int u = 0; u < peak_unit_count; ++u) {
    const std::string unit = peak_unit_name(static_cast<peak_unit>(u)) + std::string(" (");
    EXPECT_NE(text.find(unit), std::string::npos) << unit << "\n" << text;
  }
  EXPECT_NE(text.find(std::string("by default the widest this CPU runs, here ") +
                      peak_unit_name(peak_widest_unit())),
            std::string::npos)
      << text;
}

// sse2 is a valid word by itself, so TwoWords can be refused only for the number of words.
INSTANTIATE_TEST_SUITE_P(
    Words, PeakrateArguments,
    testing::Values(
        ArgumentCase{"Help", {"--help"}, 0, "usage is "},
        ArgumentCase{"ShortHelp", {"-h"}, 0, "usage is "},
        ArgumentCase{"NotAUnit", {"--verbose"}, 1, "--verbose is not a vector unit\n"},
        ArgumentCase{"TwoWords", {"sse2", "sse2"}, 1, "one argument at most, the vector unit\n"}),
    [](const testing::TestParamInfo<ArgumentCase>& argument_case) {
      return std::string(argument_case.param.name);
    });

}  // namespace
