#include "compare.hpp"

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
      rows.push_back(c);
    }
  }
  std::vector<double> p;
  for (const Comparison& c : rows) p.push_back(c.p);
  const std::vector<double> adjusted = adjust_false_discovery(p);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].adjusted = adjusted[i];
    rows[i].marked =
        adjusted[i] < kSignificance && std::fabs(rows[i].ratio - 1.0) > kSmallestChange;
  }
  return rows;
}

void write_comparison(std::ostream& out, const std::vector<Comparison>& rows) {
  char line[200];
  std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8s %10s %10s\n", "configuration", "runs",
                "old median ms", "new median ms", "new/old", "p", "adjusted p");
  out << line;
  std::size_t slower = 0;
  std::size_t faster = 0;
  for (const Comparison& c : rows) {
    const ConfigResult& n = *c.after;
    const std::string name = series_name(n) + " n=" + std::to_string(n.size) +
                             " t=" + threads_text(n.threads, n.processes);
    const std::string runs =
        std::to_string(c.before->times.size()) + "/" + std::to_string(n.times.size());
    std::snprintf(line, sizeof line, "%-30s %6s %13s %13s %8.3f %10.2g %10.2g%s\n", name.c_str(),
                  runs.c_str(), significant(1e3 * c.before->summary->median).c_str(),
                  significant(1e3 * n.summary->median).c_str(), c.ratio, c.p, c.adjusted,
                  c.marked ? (c.ratio > 1.0 ? "  * slower" : "  * faster") : "");
    out << line;
    if (c.marked) ++(c.ratio > 1.0 ? slower : faster);
  }
  out << rows.size() << " configurations in both; " << slower << " slower, " << faster
      << " faster. * marks a change: the Mann-Whitney U test of the two sets of times gives p "
         "below "
      << kSignificance << " after the Benjamini-Hochberg correction for " << rows.size()
      << " comparisons, and the median moved by more than " << 100.0 * kSmallestChange << "%.\n";
}

}  // namespace mmbench
