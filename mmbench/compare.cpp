#include "compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "summary.hpp"

namespace mmbench {

std::vector<Comparison> compare_results(const Results& before, const Results& after) {
  std::vector<Comparison> rows;
  for (const ConfigResult& n : after.configs) {
    for (const ConfigResult& o : before.configs) {
      if (o.program != n.program || o.size != n.size || o.numblocks != n.numblocks ||
          o.threads != n.threads || o.processes != n.processes || !o.summary || !n.summary ||
          !(o.summary->median > 0.0)) {
        continue;
      }
      Comparison c;
      c.before = &o;
      c.after = &n;
      c.ratio = n.summary->median / o.summary->median;
      c.p = mann_whitney_p(o.times, n.times).value_or(1.0);
      c.drift = std::max(drift_within(o.times), drift_within(n.times));
      rows.push_back(c);
    }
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

void write_comparison(std::ostream& out, const std::vector<Comparison>& rows) {
  char line[200];
  std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8s %6s %10s %10s\n", "configuration",
                "runs", "old median ms", "new median ms", "new/old", "drift", "p", "adjusted p");
  out << line;
  std::size_t slower = 0;
  std::size_t faster = 0;
  for (const Comparison& c : rows) {
    const ConfigResult& n = *c.after;
    const std::string name = series_name(n) + " n=" + std::to_string(n.size) +
                             " t=" + threads_text(n.threads, n.processes);
    const std::string runs =
        std::to_string(c.before->times.size()) + "/" + std::to_string(n.times.size());
    std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8.3f %6.2f %10.2g %10.2g%s\n",
                  name.c_str(), runs.c_str(), significant(1e3 * c.before->summary->median).c_str(),
                  significant(1e3 * n.summary->median).c_str(), c.ratio, c.drift, c.p, c.adjusted,
                  c.marked ? (c.ratio > 1.0 ? "  * slower" : "  * faster") : "");
    out << line;
    if (c.marked) ++(c.ratio > 1.0 ? slower : faster);
  }
  out << rows.size() << " configurations in both; " << slower << " slower, " << faster
      << " faster. * marks a change: the Mann-Whitney U test of the two sets of times gives p "
         "below "
      << kSignificance << " after the Benjamini-Hochberg correction for " << rows.size()
      << " comparisons, and the median moved by a factor above " << 1.0 + kSmallestChange
      << " and above the configuration's drift within either sweep (the largest over the "
         "smallest median of the quarters of its runs, in the order they ran).\n";
}

}  // namespace mmbench
