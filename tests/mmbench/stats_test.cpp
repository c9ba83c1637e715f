// Medians, intervals, the U test, the false-discovery adjustment, drift and spread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "stats/stats.hpp"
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

}  // namespace
}  // namespace mmbench
