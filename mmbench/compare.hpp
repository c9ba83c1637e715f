// Two sweeps (or two sets of sweeps) side by side: which configurations
// changed, with the test that says so.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <utility>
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

// A change to a program moves most of its configurations; a shared
// machine's drift between two sweeps moves some of them (those that fill a
// cache its neighbours use, or that need both CPUs at once for a few
// milliseconds). With one sweep on either side, where that drift is not
// measured, a configuration is marked only when at least this share of its
// program's configurations compared moved the same way by a factor above
// 1 + kSmallestChange.
constexpr double kAgreeingShare = 0.75;

struct Comparison {
  const ConfigResult* config = nullptr;  // the configuration as the first new sweep has it
  std::size_t old_runs = 0;              // runs of all the old sweeps together
  std::size_t new_runs = 0;
  double old_median = 0.0;  // median of those runs, in seconds
  double new_median = 0.0;
  double ratio = 1.0;     // new median over old
  double p = 1.0;         // two-sided Mann-Whitney U test of the two sets of times
  double adjusted = 1.0;  // p after the Benjamini-Hochberg correction for all rows
  // How far the configuration's median can move where nothing changed, the
  // largest of: drift_within of any sweep's times; spread_of_runs of any
  // sweep's times (runs that fall into a fast and a slow group move the
  // median by as much when the mix of the two changes between sweeps); and,
  // on a side of several sweeps, the largest over the smallest of their
  // medians. The U test, taking the runs as independent, sees none of these.
  double noise = 1.0;
  // adjusted < kSignificance, the median moved by a factor above both
  // 1 + kSmallestChange and noise, and, with one sweep on either side, its
  // program agrees (kAgreeingShare)
  bool marked = false;
};

// One row per configuration (program, size, block count, team size) that
// every sweep of both sides measured, in the order of the first of `after`;
// each side is one sweep or several of the same plan, their runs pooled.
std::vector<Comparison> compare_results(const std::vector<Results>& before,
                                        const std::vector<Results>& after);

// The table, with a line saying how rows are marked and a count of them.
// `sweeps` is the number of sweeps on each side, old first.
void write_comparison(std::ostream& out, const std::vector<Comparison>& rows,
                      std::pair<std::size_t, std::size_t> sweeps);

}  // namespace mmbench
