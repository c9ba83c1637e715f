// Two sweeps (or two sets of sweeps) side by side: which configurations
// changed, with the test that says so.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/results.hpp"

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

// How one side holds a configuration: a timed row in each of its sweeps;
// a row without a usable time (failed, flagged, no counted runs, a median
// of 0 s) in one of them; or, the others timed, no row in one of them.
enum class Held { Measured, Unmeasured, Absent };

struct Comparison {
  // The configuration as the first sweep that has it has it, the new first.
  const ConfigResult* config = nullptr;
  Held old_held = Held::Measured;
  Held new_held = Held::Measured;
  std::string old_why;  // what the old side has instead, when not Measured
  std::string new_why;
  // The figures below are those of a configuration Measured on both sides.
  std::size_t old_runs = 0;  // runs of all the old sweeps together
  std::size_t new_runs = 0;
  // One sweep a side: the median of its runs, in seconds. Several sweeps on
  // a side or both: the geometric mean of each side's sweeps' medians.
  double old_median = 0.0;
  double new_median = 0.0;
  double ratio = 1.0;  // new median over old
  // Its 95% interval: one sweep a side, ratio_interval of the two sets of
  // times; several, mean_ratio_interval of the sweeps' medians. Nothing
  // where the runs are too few for one.
  std::optional<std::pair<double, double>> ratio_interval;
  // Two-sided p-value. One sweep a side: the Mann-Whitney U test of the two
  // sets of times. Several: Welch's t-test of the logarithms of the sweeps'
  // medians (mean_difference_p), each sweep one sample, since the runs of
  // one sweep share its machine's state and are not independent of it.
  double p = 1.0;
  double adjusted = 1.0;  // p after the Benjamini-Hochberg correction for all rows
  // How far the configuration's median can move where nothing changed, the
  // largest of: drift_within of any sweep's times; spread_of_runs of any
  // sweep's times (runs that fall into a fast and a slow group move the
  // median by as much when the mix of the two changes between sweeps); and,
  // on a side of several sweeps, the largest over the smallest of their
  // medians. The U test, taking the runs as independent, sees none of these.
  double noise = 1.0;
  // Measured on both sides: adjusted < kSignificance, the median moved by
  // a factor above both 1 + kSmallestChange and noise, and, with one sweep
  // on either side, its program agrees (kAgreeingShare). Otherwise: it ran
  // before and now fails or is flagged (old Measured, new Unmeasured), or
  // the other way round.
  bool marked = false;

  bool measured_on_both() const { return old_held == Held::Measured && new_held == Held::Measured; }
};

// One row per configuration (program, size, block count, team size) that
// any sweep of either side has, in the order of the sweeps of `after`, then
// of `before`; each side is one sweep or several of the same plan, each
// sweep of several a sample of its own (see Comparison::p).
std::vector<Comparison> compare_results(const std::vector<Results>& before,
                                        const std::vector<Results>& after);

// What makes `compare` fail, for a gate in CI: nothing (the default); any
// marked row (slower, faster, now fails, now runs); or only a marked row
// that is worse for the new side (slower, now fails).
enum class FailOn { Nothing, Change, Slowdown };

// The marked rows of `rows` that `fail_on` counts.
std::size_t failing_rows(const std::vector<Comparison>& rows, FailOn fail_on);

// The rows of configurations the new side lacks.
std::size_t missing_rows(const std::vector<Comparison>& rows);

// The check runs of `side`'s sweeps that failed or wrote a wrong dump.
std::vector<const CheckResult*> failed_checks(const std::vector<Results>& side);

// The rows of chosen programs and sizes, an empty list choosing all. The
// marks stay those of the whole comparison: a filter only chooses what is
// shown, so that it cannot change which rows count as changed.
struct RowFilter {
  std::vector<std::string> programs;
  std::vector<int> sizes;
};
std::vector<Comparison> filtered(const std::vector<Comparison>& rows, const RowFilter& filter);

// The table and a count of the marked rows, of the configurations one side
// lacks or has no time for; with `explain`, what a mark takes. `sweeps` is
// the number of sweeps on each side, old first.
void write_comparison(std::ostream& out, const std::vector<Comparison>& rows,
                      std::pair<std::size_t, std::size_t> sweeps, bool explain);

// The rows for other tools: as JSON (an object with the sweeps on each side
// and the rows), as CSV (a header and one line a row, the same columns
// whatever the rows) and as a Markdown table. Every row has the
// configuration, the runs, medians, ratio and its interval, noise, p,
// adjusted p and its mark, figures it lacks empty (null in JSON).
nlohmann::ordered_json comparison_json(const std::vector<Comparison>& rows,
                                       std::pair<std::size_t, std::size_t> sweeps);
void write_comparison_csv(std::ostream& out, const std::vector<Comparison>& rows);
void write_comparison_markdown(std::ostream& out, const std::vector<Comparison>& rows);

// `p` with the fewest significant digits (two at least) that put it on the
// same side of `threshold` as it is: 0.0498 rather than 0.05 for a
// threshold of 0.05.
std::string decisive_p(double p, double threshold);

// The head of a comparison: a line per side naming what its first sweep
// ran on (commit and whether the tree was dirty, host, CPU, compiler,
// date), a `differs:` line naming the facts of the build and the machine
// that are not the same on both sides (`nothing` when all are), the
// kernels a library or tilepack chose among them, with both sides' choice, and a
// warning for each side whose rows were disturbed by other work or whose
// machine was busy.
void write_sides(std::ostream& out, const std::vector<Results>& before,
                 const std::vector<Results>& after);

}  // namespace mmbench
