#include "compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>

#include "summary.hpp"

namespace mmbench {

namespace {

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
    const auto found = std::find_if(
        sweep.configs.begin(), sweep.configs.end(), [&c](const ConfigResult& o) {
          return same_configuration(o, c) && o.summary && o.summary->median > 0.0;
        });
    if (found == sweep.configs.end()) return std::nullopt;
    rows.push_back(&*found);
  }
  return rows;
}

std::vector<double> pooled_times(const std::vector<const ConfigResult*>& rows) {
  std::vector<double> times;
  for (const ConfigResult* r : rows) times.insert(times.end(), r->times.begin(), r->times.end());
  return times;
}

// The drift of one side: within each of its sweeps, and between them.
double side_drift(const std::vector<const ConfigResult*>& rows) {
  double drift = 1.0;
  double lowest = rows.front()->summary->median;
  double highest = lowest;
  for (const ConfigResult* r : rows) {
    drift = std::max(drift, drift_within(r->times));
    lowest = std::min(lowest, r->summary->median);
    highest = std::max(highest, r->summary->median);
  }
  return std::max(drift, highest / lowest);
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
    c.p = mann_whitney_p(old_times, new_times).value_or(1.0);
    c.drift = std::max(side_drift(*olds), side_drift(*news));
    rows.push_back(c);
  }
  std::vector<double> p;
  for (const Comparison& c : rows) p.push_back(c.p);
  const std::vector<double> adjusted = adjust_false_discovery(p);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].adjusted = adjusted[i];
    const double moved = std::max(rows[i].ratio, 1.0 / rows[i].ratio);
    rows[i].marked =
        adjusted[i] < kSignificance && moved > 1.0 + kSmallestChange && moved > rows[i].drift;
  }
  return rows;
}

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
  std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8s %6s %10s %10s\n", "configuration",
                "runs", "old median ms", "new median ms", "new/old", "drift", "p", "adjusted p");
  out << line;
  std::size_t slower = 0;
  std::size_t faster = 0;
  for (const Comparison& c : rows) {
    const ConfigResult& n = *c.config;
    const std::string name = series_name(n) + " n=" + std::to_string(n.size) +
                             " t=" + threads_text(n.threads, n.processes);
    const std::string runs = std::to_string(c.old_runs) + "/" + std::to_string(c.new_runs);
    std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8.3f %6.2f %10.2g %10.2g%s\n",
                  name.c_str(), runs.c_str(), significant(1e3 * c.old_median).c_str(),
                  significant(1e3 * c.new_median).c_str(), c.ratio, c.drift, c.p, c.adjusted,
                  c.marked ? (c.ratio > 1.0 ? "  * slower" : "  * faster") : "");
    out << line;
    if (c.marked) ++(c.ratio > 1.0 ? slower : faster);
  }
  out << rows.size() << " configurations in both; " << slower << " slower, " << faster
      << " faster. * marks a change: the Mann-Whitney U test of the two sets of times gives p "
         "below "
      << kSignificance << " after the Benjamini-Hochberg correction for " << rows.size()
      << " comparisons, and the median moved by a factor above " << 1.0 + kSmallestChange
      << " and above the configuration's drift within any one sweep (the largest over the "
         "smallest median of the quarters of its runs, in the order they ran)"
      << (several ? " and between the sweeps of either side (the largest over the smallest of "
                    "their medians)"
                  : "")
      << ".\n";
  if (!several) {
    out << "With one sweep a side, a drift of the machine between the two sweeps is marked too; "
           "give each side as a folder of two or three sweeps to take it into account.\n";
  }
}

}  // namespace mmbench
