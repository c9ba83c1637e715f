#include "stats/stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Ranks 1..n+m of the pooled values, ties given their mean rank; also the
// sum over tie groups of t^3 - t, which the normal approximation needs.
std::pair<std::vector<double>, double> pooled_ranks(const std::vector<double>& pooled) {
  std::vector<std::size_t> order(pooled.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&pooled](std::size_t x, std::size_t y) { return pooled[x] < pooled[y]; });
  std::vector<double> ranks(pooled.size());
  double ties = 0.0;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j + 1 < order.size() && pooled[order[j + 1]] == pooled[order[i]]) ++j;
    const double rank = (static_cast<double>(i + j) + 2.0) / 2.0;
    for (std::size_t k = i; k <= j; ++k) ranks[order[k]] = rank;
    const double t = static_cast<double>(j - i + 1);
    ties += t * t * t - t;
    i = j + 1;
  }
  return {ranks, ties};
}

// P(U <= u) for sets of n and m distinct values under the null hypothesis,
// by counting the rank arrangements with each U (a partition recurrence).
double exact_u_cdf(std::size_t n, std::size_t m, double u) {
  // ways[i][j][s]: arrangements of i values of one set and j of the other with U = s.
  const std::size_t top = n * m;
  std::vector<std::vector<std::vector<double>>> ways(
      n + 1, std::vector<std::vector<double>>(m + 1, std::vector<double>(top + 1, 0.0)));
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = 0; j <= m; ++j) {
      if (i == 0 || j == 0) {
        ways[i][j][0] = 1.0;
        continue;
      }
      for (std::size_t s = 0; s <= i * j; ++s) {
        // The largest value belongs to the first set (it exceeds all j of
        // the other) or to the second.
        const double first = s >= j ? ways[i - 1][j][s - j] : 0.0;
        ways[i][j][s] = first + ways[i][j - 1][s];
      }
    }
  }
  double below = 0.0;
  double total = 0.0;
  for (std::size_t s = 0; s <= top; ++s) {
    total += ways[n][m][s];
    if (static_cast<double>(s) <= u + 1e-9) below += ways[n][m][s];
  }
  return below / total;
}

}  // namespace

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

std::optional<Summary> summarize(std::vector<double> times) {
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  Summary s;
  s.runs = n;
  s.min = times.front();
  s.max = times.back();
  // Halves first: the sum of two large finite times could overflow.
  s.median = n % 2 == 1 ? times[n / 2] : times[n / 2 - 1] / 2.0 + times[n / 2] / 2.0;
  if (const auto ranks = median_interval_ranks(n, kConfidence))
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
  std::vector<double> pooled = a;
  pooled.insert(pooled.end(), b.begin(), b.end());
  const auto [ranks, ties] = pooled_ranks(pooled);
  const double n = static_cast<double>(a.size());
  const double m = static_cast<double>(b.size());
  const double rank_sum =
      std::accumulate(ranks.begin(), ranks.begin() + std::ptrdiff_t(a.size()), 0.0);
  const double u = rank_sum - n * (n + 1.0) / 2.0;
  const double u_low = std::min(u, n * m - u);
  if (ties == 0.0 && a.size() <= 30 && b.size() <= 30) {
    return std::min(1.0, 2.0 * exact_u_cdf(a.size(), b.size(), u_low));
  }
  const double total = n + m;
  const double variance = n * m / 12.0 * ((total + 1.0) - ties / (total * (total - 1.0)));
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
  const auto percentile = [&times](double share) {
    const double at = share * static_cast<double>(times.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    const double above = at - static_cast<double>(below);
    if (below + 1 >= times.size()) return times.back();
    return times[below] + above * (times[below + 1] - times[below]);
  };
  const double low = percentile(0.1);
  if (!(low > 0.0)) return 1.0;
  return percentile(0.9) / low;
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
