// Figures derived from a configuration's repeated run times, and the tests
// that say whether two sets of times differ.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mmbench {

// Confidence of every interval mmbench reports.
constexpr double kConfidence = 0.95;

// Confidence of each stage's interval for a configuration that may get a
// second stage (first_stage): the 5% its interval may miss the median,
// split between the two, so that whichever stage is reported, both
// together miss at most 5% of the time.
constexpr double kStageConfidence = 0.975;

// A configuration is noisy when the interval of its median is wider than
// this share of the median; a sweep repeats a configuration until it is not
// (or its cap on runs is reached), and the same rule marks rows everywhere.
constexpr double kNoisyShare = 0.05;

struct Summary {
  std::size_t runs = 0;
  double min = 0.0;
  double median = 0.0;  // mean of the two middle values for an even count
  double max = 0.0;
  // The 95% confidence interval of the median, from order statistics; absent
  // below 6 runs, where no pair of them covers the median that often.
  std::optional<std::pair<double, double>> median_interval;
};

// Runs, min, median, max and the interval of the median of `times` at
// `confidence`; nothing when it is empty.
std::optional<Summary> summarize(std::vector<double> times, double confidence = kConfidence);

// 0-based ranks (lo, hi) in sorted order of n values such that
// [x_lo, x_hi] holds the population median with probability at least
// `confidence`, whatever the distribution: the binomial(n, 1/2) tail below
// lo+1 values is at most (1 - confidence)/2. The narrowest such pair, or
// nothing when even [min, max] falls short.
std::optional<std::pair<std::size_t, std::size_t>> median_interval_ranks(std::size_t n,
                                                                         double confidence);

// Width of the median's interval as a share of the median; nothing without
// an interval or a positive median.
std::optional<double> relative_interval_width(const Summary& s);

// Whether the summary counts as noisy under kNoisyShare (an interval is needed).
bool is_noisy(const Summary& s);

// Up to this many pairs (the product of the two set sizes) the U test's
// p-value is counted exactly, in at most about 12 ms (50 runs a side, or 10
// against 250); the default sweep's configurations stop well below 50 runs,
// so their comparisons are exact. Small sets are where the normal
// approximation fails: its p-values are 1.3 to 1.9 times the exact ones for
// 6 runs a side and 3 to 6 times at p = 0.001 to 0.0001 for 10 a side, which
// the false discovery correction, asking for p below 0.05 / the number of
// configurations, is sensitive to. Above the bound it is used, and it errs
// the safe way: at 50 a side its p is 1.05 times the exact one at 0.01 and
// 1.2 times at 0.001, larger in every case measured, with ties and without.
constexpr std::size_t kExactUPairs = 2500;

// Two-sided p-value of the Mann-Whitney U test that `a` and `b` come from
// one distribution. Up to kExactUPairs pairs it is exact, ties included:
// the share of the splits of the pooled values into sets of these sizes
// whose U lies at least as far from n*m/2 as the observed one. Above, the
// normal approximation with tie and continuity corrections. Nothing when
// either set is empty.
std::optional<double> mann_whitney_p(const std::vector<double>& a, const std::vector<double>& b);

// The 95% interval of how many times `a`'s times are `b`'s (the scale
// between the two sets: a speedup, a slowdown), with no assumption on the
// distribution beyond a change of scale: exp of the Hodges-Lehmann interval
// of the shift between their logarithms, the k-th smallest to the k-th
// largest of the n*m differences log a_i - log b_j, k from the normal
// approximation of the Mann-Whitney U distribution. It excludes 1 about when
// the U test's two-sided p is below 0.05. Nothing when a set is empty, a
// time is not positive, or the sets are too small for any k (fewer than 4
// runs a side).
std::optional<std::pair<double, double>> ratio_interval(const std::vector<double>& a,
                                                        const std::vector<double>& b);

// The same for sets of a few samples each (several sweeps a side, each one
// sample): exp of Welch's 95% interval of the difference of the mean
// logarithms, with the single-value convention of mean_difference_p.
// Nothing when a time is not positive or as mean_difference_p has no p.
std::optional<std::pair<double, double>> mean_ratio_interval(const std::vector<double>& a,
                                                             const std::vector<double>& b);

// Bounds on a configuration's counted runs, from the sweep's settings.
struct RunLimits {
  std::size_t fewest = 6;    // counted runs at least
  std::size_t most = 200;    // counted runs at most
  double min_seconds = 0.0;  // counted seconds at least
  double max_seconds = 0.0;  // seconds of counted runs, start to end, past which none is planned; 0: no cap
};

// Runs, after the warm-ups, that decide how many counted runs follow; they
// are not counted themselves.
constexpr std::size_t kPilotRuns = 6;

// How many counted runs a configuration gets, decided from its pilot runs
// alone: enough for the median's interval to come within kNoisyShare of the
// median by a margin, from the pilot's interquartile range (the same
// simulation: 95 to 97% coverage, 1.2 to 1.8 times the runs, 27 to 41% of
// the rows still noisy), and for min_seconds at the
// pilot's median; cut to `most` and to max_seconds at `run_wall`, the
// seconds a run takes from its start to its end (its start-up included; 0:
// the pilot's median), and never below `fewest`.
//
// Why a pilot: repeating until the interval is narrow enough stops on the
// interval's own width, so it stops most often just when the runs so far
// happen to bunch up, and the interval it reports is too narrow for its
// confidence (simulated: it held the median 92 to 95% of the time for
// normal and lognormal runs, where 95% is claimed). Here the count is
// fixed before the counted runs start and depends only on the pilot's runs,
// which are independent of them, so the order-statistics interval of the
// counted runs keeps its confidence whatever the count turned out to be.
std::size_t planned_runs(const std::vector<double>& pilot, const RunLimits& limits,
                         double run_wall = 0.0);

// How a configuration's counted runs go, decided from its pilot alone.
struct StagePlan {
  std::size_t runs = 0;             // counted runs of the first stage
  double confidence = kConfidence;  // of each stage's interval
  bool second_stage = false;        // whether a second stage may follow
};

// The first stage of counted runs: when the runs planned_runs would plan
// at kStageConfidence leave room within `limits` for a second stage (the
// fewest runs with an interval at that confidence, at `run_wall` a run,
// 0: the pilot's median), those, at kStageConfidence and with a second
// stage to come should their interval be wider than kNoisyShare; else
// planned_runs' count at kConfidence, one stage.
//
// Why two stages, each at 97.5%: a second stage reported on its own runs
// at 95%, the first acting as its pilot, held the median 93.7 to 95.2% of
// the time in simulation (the first stage is reported just when it came out
// narrow, which is when it covers least), 91.6% for runs of two speeds; at
// 97.5% each, the two can miss together at most 5%, and held it 95.8 to
// 98.3% in the same simulation.
StagePlan first_stage(const std::vector<double>& pilot, const RunLimits& limits,
                      double run_wall = 0.0);

// The counted runs of a second stage after a first stage of `first` (its
// times) that came out wider than kNoisyShare at kStageConfidence: planned
// from the first stage's runs as planned_runs plans from a pilot, with a
// wider margin, and at least as many as narrow its interval's width to
// kNoisyShare over that margin, the width shrinking as the square root of
// the runs; within what the first stage left of `limits` at `run_wall` a
// run (0: the first stage's median). 0 when no stage with an interval at
// kStageConfidence fits: the budget ran out.
std::size_t second_stage_runs(const std::vector<double>& first, const RunLimits& limits,
                              double run_wall = 0.0);

// The counted runs `limits` still allow after `used` of them, each taking
// `run_wall` seconds from start to end (0: the time cap left out).
std::size_t runs_left(const RunLimits& limits, std::size_t used, double run_wall);

// Whether `limits` leave room, after `used` counted runs of `run_wall`
// seconds each from start to end, for a stage of the fewest runs with an
// interval at kStageConfidence; when not, a configuration's budget is spent.
bool room_for_a_stage(const RunLimits& limits, std::size_t used, double run_wall);

// Two-sided p-value of Student's t distribution with `df` degrees of
// freedom (df > 0) beyond |t|.
double student_t_p(double t, double df);

// Two-sided p-value of Welch's t-test that `a` and `b` have one mean. A set
// of one value takes the other's variance (the pooled test, with the
// other's degrees of freedom). With no spread on either side: 1 for equal
// means, else 0. Nothing when either set is empty or neither has two values.
std::optional<double> mean_difference_p(const std::vector<double>& a, const std::vector<double>& b);

// How far one configuration's speed moved while its runs went on: `times`
// in run order are cut into up to four consecutive stretches of at least
// two runs each, and this is the largest over the smallest of their
// medians. 1 with fewer than four runs or a median that is not positive.
double drift_within(const std::vector<double>& times);

// How widely one configuration's runs spread, whatever their order: the 90th
// percentile of `times` over the 10th (linear between order statistics). 1
// with fewer than two runs or a 10th percentile that is not positive.
double spread_of_runs(std::vector<double> times);

// Benjamini-Hochberg adjusted p-values (the false discovery rate at which
// each test would just be rejected), in the order of `p`.
std::vector<double> adjust_false_discovery(const std::vector<double>& p);

// 2n^3 floating-point operations over `seconds`, in units of 10^9 per second;
// nothing unless seconds > 0.
std::optional<double> gflops(int n, double seconds);

// The programs read a clock that counts microseconds.
constexpr double kClockResolution = 1e-6;

// Notes a person should see beside the figures: a noisy median, too few runs
// for an interval, or a median below 300 clock ticks.
std::vector<std::string> timing_notes(const Summary& s);

}  // namespace mmbench
