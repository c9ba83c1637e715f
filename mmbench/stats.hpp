// Figures derived from a configuration's repeated run times.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mmbench {

struct Summary {
  double min = 0.0;
  double median = 0.0;  // mean of the two middle values for an even count
  double max = 0.0;
};

// Min, median and max of `times`; nothing when it is empty.
std::optional<Summary> summarize(std::vector<double> times);

// 2n^3 floating-point operations over `seconds`, in units of 10^9 per second;
// nothing unless seconds > 0.
std::optional<double> gflops(int n, double seconds);

// The programs read a clock that counts microseconds.
constexpr double kClockResolution = 1e-6;

// Notes a person should see beside the figures: a spread (max - min) above
// 10% of the median, or a median below 300 clock ticks.
std::vector<std::string> timing_notes(const Summary& s);

}  // namespace mmbench
