/*
 * Compares two sides of benchmark sweeps and prints the outcome as a table. compare_results takes
 * the configurations of the first new sweep, keeps those timed in every sweep of both sides, pools
 * each side's runs and derives a ratio, a p-value and a noise factor. Marking needs a second pass,
 * because the correction of the p-values and the agreement within a program both depend on all the
 * rows. The rows point into the caller's Results, which must outlive them. write_comparison then
 * prints the rows and a legend that has to state the same rules as the marking.
 */
#include "compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>

#include "summary.hpp"

namespace mmbench {

namespace {

// The team size and the process count are compared apart, so equal thread counts in different
// process layouts do not match.
bool same_configuration(const ConfigResult& a, const ConfigResult& b) {
  return a.program == b.program && a.size == b.size && a.numblocks == b.numblocks &&
         a.threads == b.threads && a.processes == b.processes;
}

// The rows like `c` of every sweep of `side`, or nothing when one of the
// sweeps has no timed row of it.
std::optional<std::vector<const ConfigResult*>> measured_in_all(const std::vector<Results>& side,
                                                                const ConfigResult& c) {
  std::vector<const ConfigResult*> rows;
  for (const Results& sweep : side) {
    const auto found =
        std::find_if(sweep.configs.begin(), sweep.configs.end(), [&c](const ConfigResult& o) {
          // A median of zero is refused here because medians are divided later, in the ratio and
          // in side_noise.
          return same_configuration(o, c) && o.summary && o.summary->median > 0.0;
        });
    // One sweep without the row drops the configuration for the whole side, so a returned list has
    // exactly one row per sweep, in the order of `side`.
    if (found == sweep.configs.end()) return std::nullopt;
    rows.push_back(&*found);
  }
  return rows;
}

// Runs are joined sweep after sweep. The joined list serves the medians and the U test; drift
// depends on the order within one sweep, so side_noise works on the separate rows instead.
std::vector<double> pooled_times(const std::vector<const ConfigResult*>& rows) {
  std::vector<double> times;
  for (const ConfigResult* r : rows) times.insert(times.end(), r->times.begin(), r->times.end());
  return times;
}

// The noise of one side: within each of its sweeps, and between them.
double side_noise(const std::vector<const ConfigResult*>& rows) {
  // Noise is a factor, so 1.0 means none. `rows` must not be empty; compare_results ensures it by
  // returning early when a side has no sweeps. Sweep medians of 2.0 and 2.5 ms give at least 2.5 /
  // 2.0 = 1.25.
  double noise = 1.0;
  double lowest = rows.front()->summary->median;
  double highest = lowest;
  for (const ConfigResult* r : rows) {
    noise = std::max({noise, drift_within(r->times), spread_of_runs(r->times)});
    lowest = std::min(lowest, r->summary->median);
    highest = std::max(highest, r->summary->median);
  }
  return std::max(noise, highest / lowest);
}

// Makes a change comparable in both directions: 0.8 and 1.25 both give 1.25. The ratio must be
// above zero.
double moved(double ratio) { return std::max(ratio, 1.0 / ratio); }

// Whether at least kAgreeingShare of the rows of `c`'s program moved the
// way `c` did by a factor above 1 + kSmallestChange.
bool program_agrees(const std::vector<Comparison>& rows, const Comparison& c) {
  // `c` is among the rows and counts itself, so `compared` is at least 1 and a program with a
  // single row agrees as soon as that row moved enough. With 4 rows 3 must agree; with 5 the limit
  // is 3.75, so 4 must.
  std::size_t compared = 0;
  std::size_t agreeing = 0;
  for (const Comparison& o : rows) {
    if (o.config->program != c.config->program) continue;
    ++compared;
    // A ratio of exactly 1.0 falls on the "not slower" side, but the size test then rejects it.
    if ((o.ratio > 1.0) == (c.ratio > 1.0) && moved(o.ratio) > 1.0 + kSmallestChange) ++agreeing;
  }
  return static_cast<double>(agreeing) >= kAgreeingShare * static_cast<double>(compared);
}

}  // namespace

std::vector<Comparison> compare_results(const std::vector<Results>& before,
                                        const std::vector<Results>& after) {
  std::vector<Comparison> rows;
  if (before.empty() || after.empty()) return rows;
  for (const ConfigResult& n : after.front().configs) {
    const auto olds = measured_in_all(before, n);
    const auto news = measured_in_all(after, n);
    if (!olds || !news) continue;
    const std::vector<double> old_times = pooled_times(*olds);
    const std::vector<double> new_times = pooled_times(*news);
    Comparison c;
    c.config = news->front();
    c.old_runs = old_times.size();
    c.new_runs = new_times.size();
    c.old_median = summarize(old_times)->median;
    c.new_median = summarize(new_times)->median;
    c.ratio = c.new_median / c.old_median;
    // Where the test gives no result, 1.0 stands for no evidence of change, and such a row cannot
    // be marked.
    c.p = mann_whitney_p(old_times, new_times).value_or(1.0);
    c.noise = std::max(side_noise(*olds), side_noise(*news));
    rows.push_back(c);
  }
  std::vector<double> p;
  for (const Comparison& c : rows) p.push_back(c.p);
  // Adjusted in one call over all rows, since the correction depends on how many comparisons there
  // are; the result is matched to the rows by index.
  const std::vector<double> adjusted = adjust_false_discovery(p);
  const bool drift_between_unmeasured = before.size() == 1 || after.size() == 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Comparison& c = rows[i];
    c.adjusted = adjusted[i];
    // All limits are strict. With noise 1.2, a ratio of 1.15 is not enough, while 0.8 counts as
    // 1.25 and passes. program_agrees reads ratios and not marks, so the order in which rows are
    // marked does not matter.
    c.marked = c.adjusted < kSignificance &&
               moved(c.ratio) > std::max(1.0 + kSmallestChange, c.noise) &&
               (!drift_between_unmeasured || program_agrees(rows, c));
  }
  return rows;
}

// `sweeps` must hold the sizes of the two sides given to compare_results, as the legend derives
// from it which rules applied.
void write_comparison(std::ostream& out, const std::vector<Comparison>& rows,
                      std::pair<std::size_t, std::size_t> sweeps) {
  const bool several = sweeps.first > 1 || sweeps.second > 1;
  if (several) {
    const auto counted = [](std::size_t n) {
      return std::to_string(n) + (n == 1 ? " sweep" : " sweeps");
    };
    out << "old: " << counted(sweeps.first) << ", new: " << counted(sweeps.second)
        << "; the runs of each side pooled\n";
  }
  char line[200];
  // The column widths repeat those of the row format below; keep the two in step. They are minimum
  // widths, so a long name pushes its row to the right.
  std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8s %6s %10s %10s\n", "configuration",
                "runs", "old median ms", "new median ms", "new/old", "noise", "p", "adjusted p");
  out << line;
  std::size_t slower = 0;
  std::size_t faster = 0;
  for (const Comparison& c : rows) {
    const ConfigResult& n = *c.config;
    const std::string name = series_name(n) + " n=" + std::to_string(n.size) +
                             " t=" + threads_text(n.threads, n.processes);
    const std::string runs = std::to_string(c.old_runs) + "/" + std::to_string(c.new_runs);
    // Medians are held in seconds and printed in milliseconds, hence the 1e3.
    std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8.3f %6.2f %10.2g %10.2g%s\n",
                  name.c_str(), runs.c_str(), significant(1e3 * c.old_median).c_str(),
                  significant(1e3 * c.new_median).c_str(), c.ratio, c.noise, c.p, c.adjusted,
                  c.marked ? (c.ratio > 1.0 ? "  * slower" : "  * faster") : "");
    out << line;
    // A marked row moved by more than 1 + kSmallestChange, so its ratio is never exactly 1 and the
    // two-way choice is complete.
    if (c.marked) ++(c.ratio > 1.0 ? slower : faster);
  }
  // The same condition as drift_between_unmeasured in compare_results; if one changes, the legend
  // no longer describes the marks.
  const bool one_sweep_somewhere = sweeps.first == 1 || sweeps.second == 1;
  // Every row was tested, so rows.size() is also the number of comparisons the correction was made
  // for.
  out << rows.size() << " configurations in both; " << slower << " slower, " << faster
      << " faster. * marks a change that passes "
      << (one_sweep_somewhere ? "all three of" : "both of") << ":\n"
      << "- the Mann-Whitney U test of the two sets of times gives p below " << kSignificance
      << " after the Benjamini-Hochberg correction for " << rows.size() << " comparisons;\n"
      << "- the median moved by a factor above " << 1.0 + kSmallestChange
      << " and above the configuration's noise, the largest of: its drift within any one sweep "
         "(the largest over the smallest median of the quarters of its runs, in the order they "
         "ran), the spread of its runs in any one sweep (the 90th percentile over the 10th)"
      << (several ? ", and between the sweeps of either side (the largest over the smallest of "
                    "their medians)"
                  : "")
      << (one_sweep_somewhere ? ";\n" : ".\n");
  if (one_sweep_somewhere) {
    out << "- at least " << 100.0 * kAgreeingShare
        << "% of the program's configurations moved the same way by a factor above "
        << 1.0 + kSmallestChange
        << " (a change to a program moves most of them, a drift of the machine some).\n"
        << "With one sweep on a side, the machine's drift between sweeps is not measured: a "
           "change to fewer of a program's configurations is not marked, and a drift that moves "
           "most of them is marked. Give each side as a folder of two or three sweeps to measure "
           "it.\n";
  }
}

}  // namespace mmbench
