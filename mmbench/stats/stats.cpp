#include "stats/stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace mmbench {

namespace {

// log of the binomial(n, 1/2) probability of exactly k.
double log_binomial_half(std::size_t n, std::size_t k) {
  const double dn = static_cast<double>(n);
  const double dk = static_cast<double>(k);
  return std::lgamma(dn + 1.0) - std::lgamma(dk + 1.0) - std::lgamma(dn - dk + 1.0) -
         dn * std::log(2.0);
}

// The sizes of the groups of equal values among `pooled`, in ascending order
// of the values.
std::vector<std::size_t> tie_groups(std::vector<double> pooled) {
  std::sort(pooled.begin(), pooled.end());
  std::vector<std::size_t> groups;
  for (std::size_t i = 0; i < pooled.size();) {
    std::size_t j = i + 1;
    while (j < pooled.size() && pooled[j] == pooled[i]) ++j;
    groups.push_back(j - i);
    i = j;
  }
  return groups;
}

// Twice U of `a` against `b`: the pairs (x from a, y from b) with x > y, and
// half of those with x == y, doubled so that it is a whole number.
std::int64_t doubled_u(const std::vector<double>& a, const std::vector<double>& b) {
  std::int64_t u = 0;
  for (const double x : a) {
    for (const double y : b) u += x > y ? 2 : x == y ? 1 : 0;
  }
  return u;
}

// The permutation distribution of twice U for a set of n values drawn from
// the pooled values whose tie groups are `groups` (ascending), the other m
// values the second set: every split of the pool equally likely. Entry s is
// the share of the splits with twice U = s. Counted group by group: taking
// k of a group of t whose values exceed the `below` values of the second
// set already placed adds 2k*below for those and k*(t - k) for the ties
// within the group, in C(t, k) ways.
std::vector<double> doubled_u_distribution(const std::vector<std::size_t>& groups, std::size_t n,
                                           std::size_t m) {
  const std::size_t width = 2 * n * m + 1;
  // ways[i * width + s]: the splits of the groups so far with i values in
  // the first set and twice U = s, which is at most 2*i*m.
  std::vector<double> ways((n + 1) * width, 0.0);
  std::vector<double> next(ways.size(), 0.0);
  ways[0] = 1.0;
  std::size_t placed = 0;
  for (const std::size_t t : groups) {
    std::fill(next.begin(), next.end(), 0.0);
    for (std::size_t i = 0; i <= std::min(n, placed); ++i) {
      const std::size_t below = placed - i;  // of the second set
      if (below > m) continue;
      double choose = 1.0;  // C(t, k)
      for (std::size_t k = 0; k <= t && i + k <= n; ++k) {
        if (k > 0) choose = choose * static_cast<double>(t - k + 1) / static_cast<double>(k);
        if (below + (t - k) > m) continue;
        const std::size_t added = 2 * k * below + k * (t - k);
        const double* from = &ways[i * width];
        double* to = &next[(i + k) * width + added];
        for (std::size_t s = 0; s <= 2 * i * m; ++s) to[s] += choose * from[s];
      }
    }
    ways.swap(next);
    placed += t;
  }
  std::vector<double> shares(ways.begin() + static_cast<std::ptrdiff_t>(n * width), ways.end());
  const double total = std::accumulate(shares.begin(), shares.end(), 0.0);
  for (double& w : shares) w /= total;
  return shares;
}

// The exact two-sided p-value: the share of splits whose U lies at least as
// far from its centre n*m/2 as the observed one.
// `a` is the smaller set, which keeps the count's table small.
double exact_u_p(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() > b.size()) return exact_u_p(b, a);
  std::vector<double> pooled = a;
  pooled.insert(pooled.end(), b.begin(), b.end());
  const std::vector<double> shares = doubled_u_distribution(tie_groups(pooled), a.size(), b.size());
  const auto centre = static_cast<std::int64_t>(a.size() * b.size());
  const std::int64_t distance = std::llabs(doubled_u(a, b) - centre);
  double p = 0.0;
  for (std::size_t s = 0; s < shares.size(); ++s) {
    if (std::llabs(static_cast<std::int64_t>(s) - centre) >= distance) p += shares[s];
  }
  return std::min(1.0, p);
}

// Sum over the tie groups of the pooled values of t^3 - t, which the
// normal approximation's variance needs.
double tie_correction(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> pooled = a;
  pooled.insert(pooled.end(), b.begin(), b.end());
  double ties = 0.0;
  for (const std::size_t group : tie_groups(pooled)) {
    const double t = static_cast<double>(group);
    ties += t * t * t - t;
  }
  return ties;
}

// The regularized incomplete beta function I_x(a, b), by its continued
// fraction (modified Lentz), turned around where it converges slowly.
double incomplete_beta(double x, double a, double b) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - incomplete_beta(1.0 - x, b, a);
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x)) /
                       a;
  constexpr double kTiny = 1e-300;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  d = 1.0 / (std::abs(d) < kTiny ? kTiny : d);
  double f = d;
  for (int m = 1; m <= 300; ++m) {
    const double dm = m;
    for (const double term :
         {dm * (b - dm) * x / ((a + 2.0 * dm - 1.0) * (a + 2.0 * dm)),
          -(a + dm) * (a + b + dm) * x / ((a + 2.0 * dm) * (a + 2.0 * dm + 1.0))}) {
      d = 1.0 + term * d;
      d = 1.0 / (std::abs(d) < kTiny ? kTiny : d);
      c = 1.0 + term / c;
      if (std::abs(c) < kTiny) c = kTiny;
      f *= c * d;
    }
    if (std::abs(c * d - 1.0) < 1e-15) break;
  }
  return front * f;
}

// The `share` percentile of sorted, non-empty values, linear between order
// statistics.
double percentile_of_sorted(const std::vector<double>& sorted, double share) {
  const double at = share * static_cast<double>(sorted.size() - 1);
  const std::size_t below = static_cast<std::size_t>(at);
  const double above = at - static_cast<double>(below);
  if (below + 1 >= sorted.size()) return sorted.back();
  return sorted[below] + above * (sorted[below + 1] - sorted[below]);
}

// Mean and unbiased variance (0 for one value).
std::pair<double, double> mean_and_variance(const std::vector<double>& x) {
  const double n = static_cast<double>(x.size());
  const double mean = std::accumulate(x.begin(), x.end(), 0.0) / n;
  double squares = 0.0;
  for (const double v : x) squares += (v - mean) * (v - mean);
  return {mean, x.size() > 1 ? squares / (n - 1.0) : 0.0};
}

}  // namespace

// How far below kNoisyShare planned_runs aims the interval's width.
constexpr double kPilotMargin = 1.5;

// The same for a second stage, planned from a first stage's runs: more of
// them than a pilot's, yet a margin of 1.5 still left a tenth of the
// simulated rows of normal runs wider than kNoisyShare after two stages,
// against a twentieth with 2, for 1.1 to 1.25 times the runs.
constexpr double kSecondStageMargin = 2.0;

namespace {

// The counted runs `sorted` (the runs so far, in ascending order, with a
// positive median) plan for the interval at `confidence` to come within
// kNoisyShare of the median over `margin`, and for min_seconds; cut to
// `most` and to max_seconds at `run_wall` (0: the median) and never below
// `fewest`.
std::size_t runs_for_width(const std::vector<double>& sorted, const RunLimits& limits,
                           double run_wall, double confidence, double margin) {
  const std::size_t fewest = std::min(limits.fewest, limits.most);
  const double median = percentile_of_sorted(sorted, 0.5);
  // The interval of n runs lies between the order statistics of ranks lo
  // and hi, near the quantiles (lo+1)/(n+1) and (hi+1)/(n+1); between the
  // quartiles the values climb by the IQR over half of the quantile scale.
  // The width wanted is kNoisyShare over the margin: the IQR of the runs so
  // far is itself uncertain, and a count aimed at the limit itself would
  // leave half the rows just past it.
  const double iqr = percentile_of_sorted(sorted, 0.75) - percentile_of_sorted(sorted, 0.25);
  const double for_time = limits.min_seconds / median;
  std::size_t for_width = fewest;
  while (for_width < limits.most) {
    const auto ranks = median_interval_ranks(for_width, confidence);
    if (ranks) {
      const double spread =
          static_cast<double>(ranks->second - ranks->first) / static_cast<double>(for_width + 1);
      if (margin * 2.0 * iqr * spread <= kNoisyShare * median) break;
    }
    ++for_width;
  }
  double wanted = std::max(static_cast<double>(for_width), std::ceil(for_time));
  wanted = std::min(wanted, static_cast<double>(limits.most));
  const double per_run = run_wall > 0.0 ? run_wall : median;
  if (limits.max_seconds > 0.0) wanted = std::min(wanted, std::floor(limits.max_seconds / per_run));
  return std::max(fewest, static_cast<std::size_t>(std::max(wanted, 0.0)));
}

// `values` in ascending order, and whether their median is positive.
bool sorted_with_positive_median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  return values.size() >= 2 && percentile_of_sorted(values, 0.5) > 0.0;
}

// The fewest runs whose interval at `confidence` exists.
std::size_t fewest_for_interval(double confidence) {
  std::size_t n = 1;
  while (!median_interval_ranks(n, confidence)) ++n;
  return n;
}

// The counted runs `limits` leave after `used` of them taking `run_wall`
// seconds each (their median time when 0).
RunLimits limits_left(const RunLimits& limits, std::size_t used, double run_wall) {
  RunLimits left = limits;
  left.most = limits.most > used ? limits.most - used : 0;
  if (limits.max_seconds > 0.0) {
    left.max_seconds = limits.max_seconds - static_cast<double>(used) * run_wall;
    // 0 would mean no cap: a cap used up leaves no runs.
    if (!(left.max_seconds > 0.0)) left.most = 0;
  }
  return left;
}

// Whether a second stage of at least `fewest` runs (the fewest with an
// interval at kStageConfidence) fits into `left` at `run_wall` a run.
bool fits_a_stage(const RunLimits& left, double run_wall) {
  const std::size_t fewest = std::max(left.fewest, fewest_for_interval(kStageConfidence));
  if (left.most < fewest) return false;
  return !(left.max_seconds > 0.0) ||
         (run_wall > 0.0 && std::floor(left.max_seconds / run_wall) >= static_cast<double>(fewest));
}

}  // namespace

std::size_t runs_left(const RunLimits& limits, std::size_t used, double run_wall) {
  const RunLimits left = limits_left(limits, used, run_wall);
  if (!(left.max_seconds > 0.0) || !(run_wall > 0.0)) return left.most;
  return std::min(left.most, static_cast<std::size_t>(left.max_seconds / run_wall));
}

bool room_for_a_stage(const RunLimits& limits, std::size_t used, double run_wall) {
  return fits_a_stage(limits_left(limits, used, run_wall), run_wall);
}

std::size_t planned_runs(const std::vector<double>& pilot, const RunLimits& limits,
                         double run_wall) {
  std::vector<double> sorted = pilot;
  if (!sorted_with_positive_median(sorted)) return std::min(limits.fewest, limits.most);
  return runs_for_width(sorted, limits, run_wall, kConfidence, kPilotMargin);
}

StagePlan first_stage(const std::vector<double>& pilot, const RunLimits& limits,
                      double run_wall) {
  std::vector<double> sorted = pilot;
  if (!sorted_with_positive_median(sorted)) return {std::min(limits.fewest, limits.most), kConfidence, false};
  const double wall = run_wall > 0.0 ? run_wall : percentile_of_sorted(sorted, 0.5);
  const std::size_t runs = runs_for_width(sorted, limits, wall, kStageConfidence, kPilotMargin);
  if (median_interval_ranks(runs, kStageConfidence) && fits_a_stage(limits_left(limits, runs, wall), wall))
    return {runs, kStageConfidence, true};
  return {runs_for_width(sorted, limits, wall, kConfidence, kPilotMargin), kConfidence, false};
}

std::size_t second_stage_runs(const std::vector<double>& first, const RunLimits& limits,
                              double run_wall) {
  std::vector<double> sorted = first;
  if (!sorted_with_positive_median(sorted)) return 0;
  const double wall = run_wall > 0.0 ? run_wall : percentile_of_sorted(sorted, 0.5);
  RunLimits left = limits_left(limits, first.size(), wall);
  if (!fits_a_stage(left, wall)) return 0;
  left.fewest = std::max(left.fewest, fewest_for_interval(kStageConfidence));
  const std::size_t for_spread =
      runs_for_width(sorted, left, wall, kStageConfidence, kSecondStageMargin);
  // A first stage of few runs has the extremes for its interval, whose
  // spread the IQR does not see: an interval narrows about as the square
  // root of the runs, so as many more runs as its width asks for.
  const auto ranks = median_interval_ranks(sorted.size(), kStageConfidence);
  if (!ranks) return for_spread;
  const double width =
      (sorted[ranks->second] - sorted[ranks->first]) / percentile_of_sorted(sorted, 0.5);
  const double scale = kSecondStageMargin * width / kNoisyShare;
  const double for_width = std::ceil(static_cast<double>(sorted.size()) * scale * scale);
  const double most = static_cast<double>(runs_left(limits, first.size(), wall));
  return std::max(for_spread, static_cast<std::size_t>(std::min(for_width, most)));
}

double student_t_p(double t, double df) {
  return incomplete_beta(df / (df + t * t), df / 2.0, 0.5);
}

namespace {

// Welch's terms for the difference of b's mean from a's: the difference,
// its variance and the degrees of freedom. A single value's variance is
// unknown: it takes the other side's, and the other side's degrees of
// freedom.
struct WelchTerms {
  double difference = 0.0;
  double variance = 0.0;
  double df = 0.0;
};

std::optional<WelchTerms> welch_terms(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || b.empty() || (a.size() < 2 && b.size() < 2)) return std::nullopt;
  const auto [mean_a, var_a] = mean_and_variance(a);
  const auto [mean_b, var_b] = mean_and_variance(b);
  const double n = static_cast<double>(a.size());
  const double m = static_cast<double>(b.size());
  const double va = a.size() > 1 ? var_a : var_b;
  const double vb = b.size() > 1 ? var_b : var_a;
  const double se_a = va / n;
  const double se_b = vb / m;
  WelchTerms w;
  w.difference = mean_b - mean_a;
  w.variance = se_a + se_b;
  if (a.size() < 2) {
    w.df = m - 1.0;
  } else if (b.size() < 2) {
    w.df = n - 1.0;
  } else {
    w.df = w.variance * w.variance / (se_a * se_a / (n - 1.0) + se_b * se_b / (m - 1.0));
  }
  return w;
}

// The logarithms of `times`; nothing when one is not positive.
std::optional<std::vector<double>> logarithms(const std::vector<double>& times) {
  std::vector<double> logs;
  for (const double t : times) {
    if (!(t > 0.0)) return std::nullopt;
    logs.push_back(std::log(t));
  }
  return logs;
}

}  // namespace

std::optional<double> mean_difference_p(const std::vector<double>& a,
                                        const std::vector<double>& b) {
  const std::optional<WelchTerms> w = welch_terms(a, b);
  if (!w) return std::nullopt;
  if (!(w->variance > 0.0)) return w->difference == 0.0 ? 1.0 : 0.0;
  return std::min(1.0, student_t_p(w->difference / std::sqrt(w->variance), w->df));
}

std::optional<std::pair<double, double>> mean_ratio_interval(const std::vector<double>& a,
                                                             const std::vector<double>& b) {
  const auto log_a = logarithms(a);
  const auto log_b = logarithms(b);
  if (!log_a || !log_b) return std::nullopt;
  // Of a over b: the difference of a's mean logarithm from b's.
  const std::optional<WelchTerms> w = welch_terms(*log_b, *log_a);
  if (!w) return std::nullopt;
  // The t with a two-sided p of 0.05, by bisection: p falls as t grows.
  double low = 0.0;
  double high = 1e3;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2.0;
    (student_t_p(mid, w->df) > 1.0 - kConfidence ? low : high) = mid;
  }
  const double half = high * std::sqrt(w->variance);
  return std::make_pair(std::exp(w->difference - half), std::exp(w->difference + half));
}

std::optional<std::pair<double, double>> ratio_interval(const std::vector<double>& a,
                                                        const std::vector<double>& b) {
  const auto log_a = logarithms(a);
  const auto log_b = logarithms(b);
  if (!log_a || !log_b || log_a->empty() || log_b->empty()) return std::nullopt;
  std::vector<double> differences;
  differences.reserve(log_a->size() * log_b->size());
  for (const double x : *log_a) {
    for (const double y : *log_b) differences.push_back(x - y);
  }
  std::sort(differences.begin(), differences.end());
  const double n = static_cast<double>(log_a->size());
  const double m = static_cast<double>(log_b->size());
  // The normal quantile of a two-sided kConfidence of 95%.
  constexpr double z = 1.959963984540054;
  static_assert(kConfidence == 0.95, "z is the quantile of a 95% interval");
  const double k = std::floor(n * m / 2.0 - z * std::sqrt(n * m * (n + m + 1.0) / 12.0));
  if (k < 1.0) return std::nullopt;
  const auto lo = static_cast<std::size_t>(k) - 1;
  return std::make_pair(std::exp(differences[lo]),
                        std::exp(differences[differences.size() - 1 - lo]));
}

std::optional<std::pair<std::size_t, std::size_t>> median_interval_ranks(std::size_t n,
                                                                         double confidence) {
  const double tail = (1.0 - confidence) / 2.0;
  // The largest lo with P(B <= lo - 1) <= tail, B ~ binomial(n, 1/2).
  double below = 0.0;
  std::size_t lo = 0;
  while (lo < n / 2) {
    const double next = below + std::exp(log_binomial_half(n, lo));
    if (next > tail) break;
    below = next;
    ++lo;
  }
  if (lo == 0) return std::nullopt;
  return std::make_pair(lo - 1, n - lo);
}

std::optional<Summary> summarize(std::vector<double> times, double confidence) {
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  Summary s;
  s.runs = n;
  s.min = times.front();
  s.max = times.back();
  // Halves first: the sum of two large finite times could overflow.
  s.median = n % 2 == 1 ? times[n / 2] : times[n / 2 - 1] / 2.0 + times[n / 2] / 2.0;
  if (const auto ranks = median_interval_ranks(n, confidence))
    s.median_interval = std::make_pair(times[ranks->first], times[ranks->second]);
  return s;
}

std::optional<double> relative_interval_width(const Summary& s) {
  if (!s.median_interval || !(s.median > 0.0)) return std::nullopt;
  return (s.median_interval->second - s.median_interval->first) / s.median;
}

bool is_noisy(const Summary& s) {
  const auto width = relative_interval_width(s);
  return width && *width > kNoisyShare;
}

std::optional<double> mann_whitney_p(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || b.empty()) return std::nullopt;
  if (a.size() * b.size() <= kExactUPairs) return exact_u_p(a, b);
  const double n = static_cast<double>(a.size());
  const double m = static_cast<double>(b.size());
  const double u = static_cast<double>(doubled_u(a, b)) / 2.0;
  const double u_low = std::min(u, n * m - u);
  const double total = n + m;
  const double variance =
      n * m / 12.0 * ((total + 1.0) - tie_correction(a, b) / (total * (total - 1.0)));
  if (!(variance > 0.0)) return 1.0;
  const double z = (n * m / 2.0 - u_low - 0.5) / std::sqrt(variance);
  if (z <= 0.0) return 1.0;
  return std::min(1.0, std::erfc(z / std::sqrt(2.0)));
}

double drift_within(const std::vector<double>& times) {
  const std::size_t n = times.size();
  const std::size_t stretches = std::min<std::size_t>(4, n / 2);
  if (stretches < 2) return 1.0;
  double lowest = 0.0;
  double highest = 0.0;
  for (std::size_t s = 0; s < stretches; ++s) {
    const auto first = times.begin() + static_cast<std::ptrdiff_t>(s * n / stretches);
    const auto last = times.begin() + static_cast<std::ptrdiff_t>((s + 1) * n / stretches);
    const double median = summarize(std::vector<double>(first, last))->median;
    if (!(median > 0.0)) return 1.0;
    lowest = s == 0 ? median : std::min(lowest, median);
    highest = s == 0 ? median : std::max(highest, median);
  }
  return highest / lowest;
}

double spread_of_runs(std::vector<double> times) {
  if (times.size() < 2) return 1.0;
  std::sort(times.begin(), times.end());
  const double low = percentile_of_sorted(times, 0.1);
  if (!(low > 0.0)) return 1.0;
  return percentile_of_sorted(times, 0.9) / low;
}

std::vector<double> adjust_false_discovery(const std::vector<double>& p) {
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&p](std::size_t x, std::size_t y) { return p[x] < p[y]; });
  std::vector<double> adjusted(p.size());
  double running = 1.0;
  for (std::size_t k = p.size(); k-- > 0;) {
    const double scaled = p[order[k]] * static_cast<double>(p.size()) / static_cast<double>(k + 1);
    running = std::min(running, scaled);
    adjusted[order[k]] = running;
  }
  return adjusted;
}

std::optional<double> gflops(int n, double seconds) {
  if (!(seconds > 0.0)) return std::nullopt;
  const double size = n;
  return 2.0 * size * size * size / seconds / 1e9;
}

std::vector<std::string> timing_notes(const Summary& s) {
  std::vector<std::string> notes;
  char buf[96];
  if (is_noisy(s)) {
    std::snprintf(buf, sizeof buf, "noisy: 95%% interval of the median is %.0f%% of it",
                  100.0 * *relative_interval_width(s));
    notes.emplace_back(buf);
  } else if (!s.median_interval) {
    std::snprintf(buf, sizeof buf, "too few runs (%zu) for a 95%% interval of the median; 6 needed",
                  s.runs);
    notes.emplace_back(buf);
  }
  if (s.median < 300.0 * kClockResolution) {
    notes.emplace_back("short: median below 300 ticks of the 1 us clock");
  }
  return notes;
}

}  // namespace mmbench
