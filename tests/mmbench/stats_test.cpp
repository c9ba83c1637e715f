// Medians, intervals, the U test, the false-discovery adjustment, drift and spread.
#include "stats/stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "unit_support.h"

namespace mmbench {
namespace {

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
  // Twenty at 97.5%: the 5th to the 16th smallest, where 95% takes the 6th
  // to the 15th.
  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i);
  EXPECT_EQ(summarize(twenty)->median_interval, std::make_pair(6.0, 15.0));
  EXPECT_EQ(summarize(twenty, kStageConfidence)->median_interval, std::make_pair(5.0, 16.0));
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
};

class MmbenchMannWhitney : public testing::TestWithParam<UCase> {};

TEST_P(MmbenchMannWhitney, AgreesWithThePermutationDistribution) {
  const UCase& c = GetParam();
  const double p = *mann_whitney_p(c.a, c.b);
  EXPECT_NEAR(p, permutation_p(c.a, c.b), 1e-12);
  EXPECT_DOUBLE_EQ(p, *mann_whitney_p(c.b, c.a));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, MmbenchMannWhitney,
    testing::Values(
        // 2/20 and 2/924: the smallest p-values of 3 + 3 and 6 + 6 runs.
        UCase{"ThreeApart", {1, 2, 3}, {4, 5, 6}},
        UCase{"SixApart", {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
        UCase{"Interleaved", {1, 3, 5, 7, 9, 11}, {2, 4, 6, 8, 10, 12}},
        UCase{"UnequalSizes", {0.5, 0.7, 0.2}, {0.1, 0.3, 0.4, 0.6, 0.8, 0.9, 1.0}},
        // Ties, as a clock's ticks make them: the count stays exact.
        UCase{"Ties",
              {1.0, 1.0, 2.0, 2.0, 3.0, 3.0, 3.0, 4.0},
              {2.0, 3.0, 4.0, 4.0, 5.0, 5.0, 6.0, 6.0}},
        UCase{"FewTicks", {5, 5, 5, 6, 6, 7}, {6, 6, 7, 7, 7, 8}},
        UCase{"EachSideTiedApart", {5, 5, 5, 5, 5, 5}, {7, 7, 7, 7, 7, 7}},
        UCase{"OneSideAllTiedInside", {2, 2, 2, 2}, {1, 2, 3, 4, 5}}),
    CaseName{});

// Values worked by hand, where the normal approximation is far off.
TEST(MmbenchMannWhitney, ExactWithTiesByHand) {
  // Midranks 1, 2.5, 2.5, 4; of the 6 splits, {1, 2.5} twice and {2.5, 4}
  // twice lie 1.5 from the mean rank sum 5: p = 4/6.
  EXPECT_NEAR(*mann_whitney_p({1, 2}, {2, 3}), 4.0 / 6.0, 1e-12);
  // Every value equal: every split alike.
  EXPECT_DOUBLE_EQ(*mann_whitney_p({3, 3, 3}, {3, 3}), 1.0);
  // All of one side below all of the other, each side tied within:
  // 2 of the C(12, 6) = 924 splits are as extreme.
  EXPECT_NEAR(*mann_whitney_p({5, 5, 5, 5, 5, 5}, {9, 9, 9, 9, 9, 9}), 2.0 / 924.0, 1e-15);
}

// Sets of n and m distinct values with U = u: the second set 0, 2, 4, ...,
// the first set between them, each above as many of the second set as it
// takes (a tie within the first set would change the distribution).
std::pair<std::vector<double>, std::vector<double>> sets_with_u(std::size_t n, std::size_t m,
                                                                std::size_t u) {
  std::vector<double> a;
  std::vector<double> b;
  for (std::size_t j = 0; j < m; ++j) b.push_back(2.0 * static_cast<double>(j));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t above = std::min(m, u);
    u -= above;
    a.push_back(2.0 * static_cast<double>(above) - 1.0 + 0.01 * static_cast<double>(i));
  }
  return {a, b};
}

struct CriticalCase {
  std::size_t n, m, critical;
};

class MmbenchMannWhitneyTable : public testing::TestWithParam<CriticalCase> {};

// The printed table of critical values of U for a two-sided test at 0.05:
// U at the critical value is significant, one more is not.
TEST_P(MmbenchMannWhitneyTable, CriticalValuesAtFivePercent) {
  const CriticalCase c = GetParam();
  const auto [a, b] = sets_with_u(c.n, c.m, c.critical);
  EXPECT_LE(*mann_whitney_p(a, b), 0.05);
  const auto [a1, b1] = sets_with_u(c.n, c.m, c.critical + 1);
  EXPECT_GT(*mann_whitney_p(a1, b1), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MmbenchMannWhitneyTable,
                         testing::Values(CriticalCase{5, 5, 2}, CriticalCase{6, 6, 5},
                                         CriticalCase{7, 7, 8}, CriticalCase{8, 8, 13},
                                         CriticalCase{10, 10, 23}, CriticalCase{4, 8, 4},
                                         CriticalCase{5, 10, 8}, CriticalCase{20, 20, 127}),
                         [](const testing::TestParamInfo<CriticalCase>& param) {
                           return std::to_string(param.param.n) + "And" +
                                  std::to_string(param.param.m);
                         });

// Above kExactUPairs (60 runs a side).
TEST(MmbenchMannWhitney, LargeSetsUseTheNormalApproximation) {
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 0; i < 60; ++i) {
    a.push_back(1.0 + 0.001 * i);
    b.push_back(1.0005 + 0.001 * i);
  }
  ASSERT_GT(a.size() * b.size(), kExactUPairs);
  const double same = *mann_whitney_p(a, a);
  EXPECT_DOUBLE_EQ(same, 1.0);
  const double shifted = *mann_whitney_p(a, b);
  EXPECT_GT(shifted, 0.3);  // half a step apart: indistinguishable
  // a[i] exceeds b[0..i-1]: U = 0 + 1 + ... + 59 = 1770 against the mean
  // 1800, with the standard deviation sqrt(60 * 60 * 121 / 12).
  EXPECT_NEAR(shifted, std::erfc(29.5 / std::sqrt(3600.0 * 121.0 / 12.0) / std::sqrt(2.0)), 1e-12);
  for (double& x : b) x += 0.02;
  EXPECT_LT(*mann_whitney_p(a, b), 1e-6);
  EXPECT_EQ(mann_whitney_p({}, b), std::nullopt);
}

struct PlanCase {
  const char* name;
  std::vector<double> pilot;
  std::size_t runs;
};

class MmbenchPlannedRuns : public testing::TestWithParam<PlanCase> {};

// --repeat 6, --min-time 0.6 s, --max-repeat 40, --max-time 2 s.
TEST_P(MmbenchPlannedRuns, FromThePilotWithinTheRepeatsAndTimes) {
  const RunLimits limits{6, 40, 0.6, 2.0};
  EXPECT_EQ(planned_runs(GetParam().pilot, limits), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    Pilots, MmbenchPlannedRuns,
    testing::Values(
        // No spread: the repeats, or the minimum time at the pilot's median.
        PlanCase{"QuietAndLong", {0.2, 0.2, 0.2, 0.2, 0.2, 0.2}, 6},
        PlanCase{"QuietAndShort", {0.05, 0.05, 0.05, 0.05, 0.05, 0.05}, 12},
        // An IQR of 3% of the median: the first count whose interval, near
        // 1.5 * 2 * IQR * (hi - lo) / (n + 1), is within 5% of it is 12
        // (ranks 2 to 9: 0.09 * 7 / 13 = 4.8%; 11 has ranks 1 to 9).
        PlanCase{"SpreadOfThreePercent", {0.096, 0.098, 0.1, 0.1, 0.102, 0.104}, 12},
        PlanCase{"WideSpreadMeetsTheTimeCap", {0.1, 0.2, 0.1, 0.2, 0.1, 0.2}, 13},
        PlanCase{"WideSpreadMeetsTheRunCap", {0.01, 0.02, 0.01, 0.02, 0.01, 0.02}, 40},
        PlanCase{"LongRunsKeepTheRepeats", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, 6},
        PlanCase{"NoPilot", {}, 6}),
    CaseName{});

// The time cap counts each run from its start to its end: runs of 1 ms that
// take 0.33 s to start are capped at what fits in the 2 s, not at 2000.
TEST(MmbenchPlannedRuns, TheTimeCapCountsEachRunsStartUp) {
  const RunLimits limits{6, 200, 0.6, 2.0};
  const std::vector<double> fast = {0.001, 0.002, 0.001, 0.002, 0.001, 0.002};
  EXPECT_EQ(planned_runs(fast, limits), 200u);
  EXPECT_EQ(planned_runs(fast, limits, 0.33), 6u);
  EXPECT_EQ(planned_runs(fast, limits, 0.1), 20u);
}

// The interval of the counted runs holds the median at least 95% of the
// time whatever their count came to, since the count comes from the pilot
// alone; stopping once the interval is narrow enough, on the same draws,
// does not. Fixed seed; the bounds leave room for the draws' own error
// (2000 trials: a standard error near 0.5%).
TEST(MmbenchPlannedRuns, IntervalKeepsItsCoverage) {
  std::mt19937_64 engine(20261225);
  std::normal_distribution<double> normal(0.0, 1.0);
  const RunLimits limits{6, 200, 0.0, 0.0};
  for (const double spread : {0.03, 0.06}) {
    const auto draw = [&] { return std::exp(spread * normal(engine)); };  // median 1
    int planned_covered = 0;
    int stopped_covered = 0;
    constexpr int kTrials = 2000;
    for (int trial = 0; trial < kTrials; ++trial) {
      std::vector<double> pilot;
      for (std::size_t i = 0; i < kPilotRuns; ++i) pilot.push_back(draw());
      std::vector<double> counted;
      for (std::size_t i = planned_runs(pilot, limits); i > 0; --i) counted.push_back(draw());
      const auto planned = summarize(counted)->median_interval;
      planned_covered += planned->first <= 1.0 && 1.0 <= planned->second;
      std::vector<double> stopped;
      while (stopped.size() < 200) {
        stopped.push_back(draw());
        const Summary s = *summarize(stopped);
        if (stopped.size() >= 6 && s.median_interval && !is_noisy(s)) break;
      }
      const auto narrow = summarize(stopped)->median_interval;
      stopped_covered += narrow->first <= 1.0 && 1.0 <= narrow->second;
    }
    EXPECT_GE(planned_covered, 0.94 * kTrials) << spread;
    EXPECT_LT(stopped_covered, planned_covered) << spread;
  }
}

struct StageCase {
  const char* name;
  RunLimits limits;
  std::size_t runs;
  bool second_stage;
};

class MmbenchFirstStage : public testing::TestWithParam<StageCase> {};

// A pilot with an IQR of 3% of its median (0.1 s a run): 12 counted runs
// for an interval at 95%, 16 at 97.5%. The first stage is planned at 97.5%
// only where a second stage of 7 runs (the fewest with an interval at
// 97.5%) still fits after those 16; else it is the one stage, at 95%.
TEST_P(MmbenchFirstStage, LeavesRoomForASecondOrIsTheOnlyOne) {
  const StageCase c = GetParam();
  const std::vector<double> pilot = {0.096, 0.098, 0.1, 0.1, 0.102, 0.104};
  const StagePlan plan = first_stage(pilot, c.limits);
  EXPECT_EQ(plan.runs, c.runs);
  EXPECT_EQ(plan.second_stage, c.second_stage);
  EXPECT_EQ(plan.confidence, c.second_stage ? kStageConfidence : kConfidence);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MmbenchFirstStage,
    testing::Values(StageCase{"RoomLeft", {6, 200, 0.0, 0.0}, 16, true},
                    StageCase{"SecondJustFitsTheRuns", {6, 23, 0.0, 0.0}, 16, true},
                    StageCase{"NoRoomInTheRuns", {6, 22, 0.0, 0.0}, 12, false},
                    StageCase{"SecondJustFitsTheTime", {6, 200, 0.0, 2.35}, 16, true},
                    StageCase{"NoRoomInTheTime", {6, 200, 0.0, 2.25}, 12, false},
                    StageCase{"FixedCount", {6, 6, 0.0, 0.0}, 6, false}),
    CaseName{});

TEST(MmbenchFirstStage, WithoutAPilotTheCountIsTheRepeats) {
  const StagePlan plan = first_stage({}, {6, 200, 0.0, 0.0});
  EXPECT_EQ(plan.runs, 6u);
  EXPECT_FALSE(plan.second_stage);
}

// Twenty first-stage runs of 0.09 and 0.11 s: their spread asks for more
// runs than any budget here holds, so the second stage takes what is left,
// and none when fewer than 7 runs are left.
TEST(MmbenchSecondStage, TakesWhatTheFirstLeftOfTheBudget) {
  std::vector<double> first;
  for (int i = 0; i < 20; ++i) first.push_back(i % 2 == 0 ? 0.11 : 0.09);
  EXPECT_EQ(second_stage_runs(first, {6, 200, 0.0, 0.0}), 180u);
  EXPECT_EQ(second_stage_runs(first, {6, 27, 0.0, 0.0}), 7u);
  EXPECT_EQ(second_stage_runs(first, {6, 26, 0.0, 0.0}), 0u);
  // 3 s of whole runs, 2 of them used: 10 more at the median, and 20 at
  // 0.1 s a run with 4 s; a run that takes 0.33 s to start leaves none.
  EXPECT_EQ(second_stage_runs(first, {6, 200, 0.0, 3.0}), 10u);
  EXPECT_EQ(second_stage_runs(first, {6, 200, 0.0, 4.0}, 0.1), 20u);
  EXPECT_EQ(second_stage_runs(first, {6, 200, 0.0, 4.0}, 0.33), 0u);
  EXPECT_EQ(second_stage_runs({}, {6, 200, 0.0, 0.0}), 0u);
}

// The counted runs of one configuration after its pilot, as the sweep takes
// them: one stage, or two when the first comes out wider than kNoisyShare
// and the plan left room, the second stage's interval on its own runs.
struct StagedRow {
  Summary reported;
  std::size_t runs = 0;
};

template <typename Draw>
StagedRow staged_row(const RunLimits& limits, Draw&& draw) {
  std::vector<double> pilot;
  for (std::size_t i = 0; i < kPilotRuns; ++i) pilot.push_back(draw());
  const StagePlan plan = first_stage(pilot, limits);
  std::vector<double> first;
  for (std::size_t i = 0; i < plan.runs; ++i) first.push_back(draw());
  StagedRow row{*summarize(first, plan.confidence), first.size()};
  const std::size_t more = plan.second_stage && is_noisy(row.reported)
                               ? second_stage_runs(first, limits)
                               : 0;
  if (more == 0) return row;
  std::vector<double> second;
  for (std::size_t i = 0; i < more; ++i) second.push_back(draw());
  return {*summarize(second, plan.confidence), first.size() + more};
}

// Two stages keep the 95% whichever is reported, and leave fewer rows noisy
// than one stage. Fixed seed; 2000 trials, a standard error near 0.5%.
TEST(MmbenchSecondStage, KeepsTheCoverageAndNarrowsNoisyRows) {
  std::mt19937_64 engine(20270104);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const RunLimits limits{6, 200, 0.0, 0.0};
  struct Runs {
    const char* name;
    std::function<double()> draw;
    double median;
    bool narrows;  // whether more runs can narrow the interval within 200
  };
  // Runs at two speeds 8% apart, half each: the median lies between the
  // two, where runs seldom fall, and no count narrows its interval.
  const std::vector<Runs> distributions = {
      {"normal 3%", [&] { return 1.0 + 0.03 * normal(engine); }, 1.0, true},
      {"lognormal 5%", [&] { return std::exp(0.05 * normal(engine)); }, 1.0, true},
      {"two speeds",
       [&] { return (uniform(engine) < 0.5 ? 1.0 : 1.08) * (1.0 + 0.005 * normal(engine)); }, 1.04,
       false}};
  constexpr int kTrials = 2000;
  for (const Runs& d : distributions) {
    int covered = 0;
    int noisy = 0;
    int one_stage_noisy = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      const StagedRow row = staged_row(limits, d.draw);
      const auto& interval = *row.reported.median_interval;
      covered += interval.first <= d.median && d.median <= interval.second;
      noisy += is_noisy(row.reported);
      std::vector<double> pilot;
      for (std::size_t i = 0; i < kPilotRuns; ++i) pilot.push_back(d.draw());
      std::vector<double> one;
      for (std::size_t i = planned_runs(pilot, limits); i > 0; --i) one.push_back(d.draw());
      one_stage_noisy += is_noisy(*summarize(one));
    }
    EXPECT_GE(covered, 0.94 * kTrials) << d.name;
    if (d.narrows) {
      EXPECT_LT(noisy, one_stage_noisy) << d.name;
    }
  }
}

struct TCase {
  double t, df, p;
};

class MmbenchStudentT : public testing::TestWithParam<TCase> {};

// The printed table of Student's t: the two-sided 5% and 1% points.
TEST_P(MmbenchStudentT, MatchesTheTable) {
  const TCase c = GetParam();
  EXPECT_NEAR(student_t_p(c.t, c.df), c.p, 1e-4);
  EXPECT_NEAR(student_t_p(-c.t, c.df), c.p, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Points, MmbenchStudentT,
                         testing::Values(TCase{12.706, 1, 0.05}, TCase{4.303, 2, 0.05},
                                         TCase{2.776, 4, 0.05}, TCase{2.228, 10, 0.05},
                                         TCase{63.657, 1, 0.01}, TCase{3.169, 10, 0.01},
                                         TCase{2.042, 30, 0.05}, TCase{0.0, 3, 1.0}));

TEST(MmbenchMeanDifference, WelchAndASingleValueAgainstTheOthersSpread) {
  // Means 2 and 5, variances 1: t = 3 / sqrt(2/3), 4 degrees of freedom.
  EXPECT_NEAR(*mean_difference_p({1, 2, 3}, {4, 5, 6}), student_t_p(3.0 / std::sqrt(2.0 / 3.0), 4),
              1e-12);
  // Unequal variances 4/3 and 16/3 over 4 values each: the squared standard
  // error 1/3 + 4/3, and Welch's degrees of freedom (5/3)^2 / ((1/9 + 16/9) / 3).
  EXPECT_NEAR(*mean_difference_p({1, 1, 3, 3}, {2, 2, 6, 6}),
              student_t_p(2.0 / std::sqrt(5.0 / 3.0), 75.0 / 17.0), 1e-12);
  // One value against three of variance 1: t = 3 / sqrt(1 + 1/3), 2 degrees.
  EXPECT_NEAR(*mean_difference_p({2}, {4, 5, 6}), student_t_p(3.0 / std::sqrt(4.0 / 3.0), 2),
              1e-12);
  EXPECT_DOUBLE_EQ(*mean_difference_p({4, 5, 6}, {2}), *mean_difference_p({2}, {4, 5, 6}));
  // No spread anywhere: equal means are no difference, others are certain.
  EXPECT_EQ(*mean_difference_p({1, 1}, {1, 1}), 1.0);
  EXPECT_EQ(*mean_difference_p({1, 1}, {2, 2}), 0.0);
  EXPECT_EQ(mean_difference_p({1}, {2}), std::nullopt);
  EXPECT_EQ(mean_difference_p({}, {1, 2}), std::nullopt);
}

// The intervals of a ratio hold the true one 95% of the time: runs whose
// times scale by 1.3 between the sets, lognormal around it; many runs a
// side for the runs' interval, three sweeps a side for the sweeps'.
TEST(MmbenchRatioInterval, HoldsTheTrueRatioAtItsConfidence) {
  std::mt19937_64 engine(20270104);
  std::normal_distribution<double> normal(0.0, 1.0);
  constexpr double kRatio = 1.3;
  constexpr int kTrials = 2000;
  const auto times = [&](std::size_t n, double scale) {
    std::vector<double> t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(scale * std::exp(0.05 * normal(engine)));
    return t;
  };
  int runs_covered = 0;
  int sweeps_covered = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const auto runs = ratio_interval(times(12, kRatio), times(9, 1.0));
    runs_covered += runs->first <= kRatio && kRatio <= runs->second;
    const auto sweeps = mean_ratio_interval(times(3, kRatio), times(3, 1.0));
    sweeps_covered += sweeps->first <= kRatio && kRatio <= sweeps->second;
  }
  for (const int covered : {runs_covered, sweeps_covered}) {
    EXPECT_GE(covered, 0.935 * kTrials);
    EXPECT_LE(covered, 0.975 * kTrials);
  }
}

TEST(MmbenchRatioInterval, ByHandAndWhereThereIsNone) {
  // Times exactly twice the others': every difference of logarithms is
  // log 2 plus one of the others' among themselves, so the interval is
  // around 2 and within their spread.
  const std::vector<double> b{1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07, 1.08, 1.09};
  std::vector<double> a;
  for (const double t : b) a.push_back(2.0 * t);
  const auto twice = ratio_interval(a, b);
  ASSERT_TRUE(twice);
  EXPECT_LT(twice->first, 2.0);
  EXPECT_GT(twice->second, 2.0);
  EXPECT_GT(twice->first, 2.0 / 1.09);
  EXPECT_LT(twice->second, 2.0 * 1.09);
  const auto inverse = ratio_interval(b, a);
  EXPECT_NEAR(inverse->first, 1.0 / twice->second, 1e-12);
  // 3 runs a side: no pair of the 9 differences covers 95%.
  EXPECT_EQ(ratio_interval({1, 2, 3}, {1, 2, 3}), std::nullopt);
  EXPECT_TRUE(ratio_interval({1, 2, 3, 4}, {1, 2, 3, 4}));
  EXPECT_EQ(ratio_interval({1, 2, 0, 4}, {1, 2, 3, 4}), std::nullopt);
  // No spread: the interval is the ratio itself.
  const auto exact = mean_ratio_interval({2, 2}, {1, 1});
  EXPECT_DOUBLE_EQ(exact->first, 2.0);
  EXPECT_DOUBLE_EQ(exact->second, 2.0);
  EXPECT_EQ(mean_ratio_interval({2}, {1}), std::nullopt);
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

}  // namespace
}  // namespace mmbench
