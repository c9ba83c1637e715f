/*
 * Reduces repeated run times to min, median and max, and turns a time into a rate and a summary
 * into warning notes.
 */
#include "stats.hpp"

#include <algorithm>
#include <cstdio>

namespace mmbench {

std::optional<Summary> summarize(std::vector<double> times) {
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  // Halves first: the sum of two large finite times could overflow.
  const double median = n % 2 == 1 ? times[n / 2] : times[n / 2 - 1] / 2.0 + times[n / 2] / 2.0;
  return Summary{times.front(), median, times.back()};
}

std::optional<double> gflops(int n, double seconds) {
  // Negated so that a NaN time gives nothing too.
  if (!(seconds > 0.0)) return std::nullopt;
  // In double, since 2n^3 overflows a 32-bit int from n = 1024 on.
  const double size = n;
  return 2.0 * size * size * size / seconds / 1e9;
}

std::vector<std::string> timing_notes(const Summary& s) {
  std::vector<std::string> notes;
  // Times of 0.95, 1.0 and 1.1 s spread by 15% and are noted; a zero median never reaches the
  // division.
  if (s.median > 0.0 && s.max - s.min > 0.10 * s.median) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "noisy: min-max spread is %.0f%% of the median",
                  100.0 * (s.max - s.min) / s.median);
    notes.emplace_back(buf);
  }
  if (s.median < 300.0 * kClockResolution) {
    notes.emplace_back("short: median below 300 ticks of the 1 us clock");
  }
  return notes;
}

}  // namespace mmbench
