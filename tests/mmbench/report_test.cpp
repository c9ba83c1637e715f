// The summary of a sweep, number formatting and the plots.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config_fixture.h"
#include "process.h"
#include "report/libraries.hpp"
#include "report/plot_script.hpp"
#include "report/plots.hpp"
#include "report/summary.hpp"
#include "results/writers.hpp"
#include "system/process.hpp"
#include "unit_support.h"

namespace mmbench {
namespace {

using testing_support::TempDir;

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
        "at least every one-thread rate measured, as a peak must be (the best: 20.0, openblas "
        "n=100)\n",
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

// With kernel paths and both calls swept, one ratio a team still: tilepack's
// fastest row (the avx512 repeat here) against OpenBLAS's row of the same
// call, not its faster or slower other call; and BLIS is no reference there.
TEST(MmbenchSweepSummary, TilepackAgainstTheReferenceAtItsFastestPathAndCall) {
  Results results;
  results.configs = {config("tilepack", 0, 1, {0.0004}), config("tilepack", 0, 1, {0.0002}),
                     config("tilepack", 0, 1, {0.0008}), config("openblas", 0, 1, {0.0001}),
                     config("openblas", 0, 1, {0.0004}), config("blis", 0, 1, {0.00001})};
  const std::vector<std::pair<const char*, const char*>> variants{
      {"first", "TILEPACK_KERNEL=avx512"},
      {"repeat", "TILEPACK_KERNEL=avx512"},
      {"repeat", "TILEPACK_KERNEL=avx2"},
      {"first", ""},
      {"repeat", ""},
      {"repeat", ""}};
  for (std::size_t i = 0; i < variants.size(); ++i) {
    results.configs[i].timed_call = variants[i].first;
    results.configs[i].forced = variants[i].second;
    if (i >= 3) results.configs[i].status = Status::Reference;
  }
  derive_figures(results.configs, std::nullopt);
  const SweepSummary s = summarize_sweep(results);
  ASSERT_EQ(s.tilepack_vs_reference.size(), 1u);
  EXPECT_DOUBLE_EQ(s.tilepack_vs_reference[0].ratio, 2.0);
  ASSERT_FALSE(s.best.empty());
  EXPECT_EQ(s.best[0], &results.configs[1]);
  std::ostringstream text;
  write_summary_text(text, results, s);
  EXPECT_NE(text.str().find("   100  tilepack avx512 repeat"), std::string::npos) << text.str();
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

// On 2 CPUs a team of 4 shares cores: tilepack's faster 4-thread row is
// passed over for its 2-thread one, and tilegrid, which ran 4 threads
// alone, keeps it with the mark. A distributed row's shape goes under the
// team column.
TEST(MmbenchSweepSummary, AnOversubscribedRowIsBestOnlyWhenAloneAndThenMarked) {
  Results results;
  results.configs = {config("tilepack", 0, 2, {0.0002}), config("tilepack", 0, 4, {0.0001}),
                     config("tilegrid", 4, 4, {0.001}), config("tilemesh", 4, 2, {0.001})};
  results.configs[3].processes = 1;
  results.context["cpus_usable"] = 2;
  derive_figures(results.configs);
  const SweepSummary s = summarize_sweep(results);
  ASSERT_EQ(s.best.size(), 3u);
  EXPECT_EQ(s.best[1], &results.configs[0]);
  std::ostringstream text;
  write_summary_text(text, results, s);
  EXPECT_NE(text.str().find("GFLOP/s     team  blocks"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("   100  tilepack                    10.0        2       –"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("   100  tilegrid                    2.00        4       4"
                            "                     –  oversubscribed: 4 threads on 2 CPUs\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("   100  tilemesh                    2.00      1x2       4"),
            std::string::npos)
      << text.str();
  std::ostringstream markdown;
  write_summary_markdown(markdown, results, s);
  EXPECT_NE(markdown.str().find("| **oversubscribed: 4 threads on 2 CPUs** |\n"), std::string::npos)
      << markdown.str();
  EXPECT_NE(markdown.str().find("\n*best of program*: each program's fastest configuration"),
            std::string::npos)
      << markdown.str();
}

TEST(MmbenchSweepSummary, SaysSoWhenAMeasuredRateExceedsThePeak) {
  const Results results = summary_fixture(10.0);
  const SweepSummary s = summarize_sweep(results);
  EXPECT_FALSE(peak_covers_best(results, s));
  std::ostringstream text;
  write_summary_text(text, results, s);
  EXPECT_NE(text.str().find("; BELOW the best one-thread rate, 20.0 (openblas n=100): the probe "
                            "read low, so the shares of peak read high\n"),
            std::string::npos)
      << text.str();
}

// tilepack's and a library's times round by round: the verdict and the
// interval of the rounds' ratio it rests on.
struct VerdictCase {
  const char* name;
  std::vector<double> tilepack;
  std::vector<double> library;
  std::string word;
  double low;
  double high;
};

class MmbenchLibraryVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(MmbenchLibraryVerdict, FromTheRoundsRatios) {
  const VerdictCase& c = GetParam();
  const LibraryVerdict v = library_verdict(c.tilepack, c.library);
  EXPECT_EQ(v.word, c.word);
  if (c.word.empty()) return;
  EXPECT_NEAR(v.low, c.low, 1e-9);
  EXPECT_NEAR(v.high, c.high, 1e-9);
}

// Seven rounds whose machine swings by a third from round to round, the
// library 5% slower than tilepack in each: the two sides' ranges overlap, the
// rounds do not.
const std::vector<double> swinging{1.0, 1.3, 1.0, 1.3, 1.0, 1.3, 1.0};

INSTANTIATE_TEST_SUITE_P(
    Rounds, MmbenchLibraryVerdict,
    testing::Values(
        VerdictCase{"AheadInEveryRoundOfASwingingMachine", swinging, scaled(swinging, 1.05),
                    "ahead", 1.05, 1.05},
        VerdictCase{"BehindInEveryRound", swinging, scaled(swinging, 0.9), "behind", 0.9, 0.9},
        VerdictCase{"ADifferenceWithinTheBandIsLevel", swinging, scaled(swinging, 1.01), "level",
                    1.01, 1.01},
        // Clear of 1 in every round but one, and 3% ahead in the median: ahead,
        // though the interval reaches down to 1.01.
        VerdictCase{"ClearOfOneAndBeyondTheBandInTheMedian",
                    {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
                    {1.01, 1.03, 1.03, 1.03, 1.03, 1.03, 1.03},
                    "ahead", 1.01, 1.03},
        // Seven rounds' interval of the median is their whole range: one
        // round the other way makes it level.
        VerdictCase{"OneRoundTheOtherWayOfSeven",
                    {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
                    {1.1, 1.1, 1.1, 1.1, 1.1, 1.1, 0.9},
                    "level", 0.9, 1.1},
        // Twenty rounds' interval leaves out the 5 slowest and fastest: two
        // stray rounds do not change the verdict.
        VerdictCase{"TwoStrayRoundsOfTwenty",
                    std::vector<double>(20, 1.0),
                    {0.5, 1.1, 1.1, 1.1, 1.1, 1.1, 1.1, 1.1, 1.1, 1.1,
                     1.1, 1.1, 1.1, 1.1, 1.1, 1.1, 1.1, 1.1, 1.1, 2.0},
                    "ahead", 1.1, 1.1},
        // Only the rounds both ran are paired: the library's later, slow
        // runs have no tilepack run to set against.
        VerdictCase{"UnequalCountsPairTheCommonRounds",
                    {1.0, 1.0, 1.0},
                    {0.8, 0.8, 0.8, 5.0, 5.0},
                    "behind", 0.8, 0.8},
        VerdictCase{"NoRoundOnOneSide", {}, {1.0}, "", 0.0, 0.0}),
    CaseName());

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
  // Labels at 1, 2 and 5 times the powers of ten, not at the decades alone,
  // from one at or below the fastest time (10 ms) to one at or above the
  // slowest end of a bar (256 ms), with a margin past them.
  EXPECT_EQ(occurrences(gp,
                        "set yrange [9.5238095:525]\nset ytics (\"10\" 10, \"20\" 20, \"50\" "
                        "50, \"100\" 100, \"200\" 200, \"500\" 500)\n"),
            1u)
      << gp;
  EXPECT_EQ(occurrences(gp, "set ylabel 'median time for multiplication (ms"), 2u) << gp;
  EXPECT_EQ(occurrences(gp, ":($2*1e3) with linespoints"), 4u) << gp;
  // The two series against block size, and the two against processes, set
  // off from their x to either side.
  EXPECT_EQ(occurrences(gp, " using ($1*2**(-0.0375)):($2*1e3) with linespoints"), 2u) << gp;
  EXPECT_EQ(occurrences(gp, " using ($1*2**(0.0375)):($2*1e3) with linespoints"), 2u) << gp;
  // A bar for every series of the time and rate figures: 2 of block
  // size, 2 of processes, 6 in each of the two rate figures.
  EXPECT_EQ(occurrences(gp, " with yerrorbars "), 16u) << gp;
  EXPECT_NE(testing_support::read_file(dir.path("blocks-n480.dat"))
                .find("# blocksize median_s low_s high_s\n30 0.208 0.16 0.256\n"),
            std::string::npos);
  // One team size: the rate figures, and no speedup or efficiency, which
  // would be a point at 1.
  for (const char* program : {"tilestripe", "tilegrid"}) {
    const std::string title = std::string("set title 'Floating-point rate (2n^3 / median time)") +
                              ", size 480: " + program + " beside rowsweep'\n";
    EXPECT_EQ(occurrences(gp, title), 1u) << title << gp;
  }
  EXPECT_EQ(occurrences(gp, "Speedup against one thread"), 0u) << gp;
  EXPECT_EQ(occurrences(gp, "Parallel efficiency"), 0u) << gp;
}

// Two team sizes on 1 usable CPU: the speedup figure, with the interval of
// each speedup from the two rows' runs and none at one thread, the
// series set off along x, and a line where the teams pass the CPUs.
TEST(MmbenchPlots, SpeedupBarsOffsetSeriesAndTheLineOfTheCpus) {
  Results results;
  const std::vector<double> times{0.010, 0.011, 0.012, 0.013, 0.014, 0.015, 0.016, 0.017};
  for (const char* program : {"rowsweep", "tilepack"}) {
    results.configs.push_back(config(program, 0, 1, times));
    results.configs.push_back(config(program, 0, 2, scaled(times, 2)));
  }
  results.context["cpus_usable"] = 1;
  derive_figures(results.configs);
  TempDir dir;
  write_plots(results, dir.root(), {});
  const std::string gp = testing_support::read_file(dir.path("plots.gp"));
  const std::string data = testing_support::read_file(dir.path("threads-n100.dat"));
  const auto interval = ratio_interval(times, scaled(times, 2));
  ASSERT_TRUE(interval);
  EXPECT_NE(data.find("\n1 1 0.14814815 1 0.11764706 0.2 NaN NaN NaN NaN\n"
                      "2 0.5 0.074074074 0.25 0.058823529 0.1 " +
                      value(interval->first) + " " + value(interval->second) + " " +
                      value(interval->first / 2) + " " + value(interval->second / 2) + "\n"),
            std::string::npos)
      << data;
  // Two series a quarter of 4% of the axis (0.7 to 2.3) apart.
  EXPECT_EQ(occurrences(gp, "using ($1+-0.008):2:7:8 with yerrorbars"), 1u) << gp;
  EXPECT_EQ(occurrences(gp, "using ($1+0.008):2 with linespoints"), 1u) << gp;
  EXPECT_EQ(occurrences(gp, "set xrange [0.7:2.3]\n"), 2u) << gp;
  EXPECT_EQ(occurrences(gp, "set arrow from 1.5, graph 0 to 1.5, graph 1 nohead"), 2u) << gp;
  EXPECT_EQ(occurrences(gp, "past the 1 usable CPUs, oversubscribed'\n"), 2u) << gp;
  EXPECT_EQ(occurrences(gp, "Parallel efficiency"), 0u) << gp;
}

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

}  // namespace
}  // namespace mmbench
