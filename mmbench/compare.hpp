// Two sweeps side by side: which configurations changed, with the test that
// says so.
#pragma once

#include <iosfwd>
#include <vector>

#include "results.hpp"

namespace mmbench {

// A change is marked only when the median moved by more than this share
// (by a factor above 1 + kSmallestChange, either way): a machine's state
// (its other load, where the pages landed) moves medians by several percent
// between two sweeps of the same programs, and many runs make even such a
// drift statistically clear.
constexpr double kSmallestChange = 0.10;

// False discovery rate of the marks, over all configurations compared.
constexpr double kSignificance = 0.05;

struct Comparison {
  const ConfigResult* before = nullptr;
  const ConfigResult* after = nullptr;
  double ratio = 1.0;     // new median over old
  double p = 1.0;         // two-sided Mann-Whitney U test of the two sets of times
  double adjusted = 1.0;  // p after the Benjamini-Hochberg correction for all rows
  // The larger drift_within of the two sets of times: a move no larger than
  // the configuration's own speed moved within one sweep cannot be told from
  // the machine, which the U test, taking the runs as independent, does not see.
  double drift = 1.0;
  // adjusted < kSignificance, and the median moved by a factor above both
  // 1 + kSmallestChange and drift
  bool marked = false;
};

// One row per configuration (program, size, block count, team size) that
// both sweeps measured, in the order of `after`.
std::vector<Comparison> compare_results(const Results& before, const Results& after);

// The table, with a line saying how rows are marked and a count of them.
void write_comparison(std::ostream& out, const std::vector<Comparison>& rows);

}  // namespace mmbench
