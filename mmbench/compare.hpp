// Two sweeps side by side: which configurations changed, with the test that
// says so.
#pragma once

#include <iosfwd>
#include <vector>

#include "results.hpp"

namespace mmbench {

// Changes smaller than this share of the old median are never marked: a
// machine's state (its other load, where the pages landed) moves medians by
// several percent between two sweeps of the same programs, and many runs
// make even such a drift statistically clear.
constexpr double kSmallestChange = 0.10;

// False discovery rate of the marks, over all configurations compared.
constexpr double kSignificance = 0.05;

struct Comparison {
  const ConfigResult* before = nullptr;
  const ConfigResult* after = nullptr;
  double ratio = 1.0;     // new median over old
  double p = 1.0;         // two-sided Mann-Whitney U test of the two sets of times
  double adjusted = 1.0;  // p after the Benjamini-Hochberg correction for all rows
  bool marked = false;    // adjusted < kSignificance and the median moved by kSmallestChange
};

// One row per configuration (program, size, block count, team size) that
// both sweeps measured, in the order of `after`.
std::vector<Comparison> compare_results(const Results& before, const Results& after);

// The table, with a line saying how rows are marked and a count of them.
void write_comparison(std::ostream& out, const std::vector<Comparison>& rows);

}  // namespace mmbench
