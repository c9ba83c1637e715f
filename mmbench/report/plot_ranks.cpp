#include "report/plot_ranks.hpp"

#include <algorithm>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "io/output.hpp"
#include "report/plot_script.hpp"
#include "report/plot_series.hpp"

namespace mmbench {

namespace {

// The distributed rows at `size` with a time, one series per program, block
// count and total of cores, fewest cores first.
std::vector<Series> rank_series(const Results& results, int size) {
  std::vector<const ConfigResult*> mesh;
  for (const ConfigResult& c : results.configs) {
    if (c.processes > 0 && c.size == size && drawable(c)) mesh.push_back(&c);
  }
  std::stable_sort(mesh.begin(), mesh.end(), [](const ConfigResult* a, const ConfigResult* b) {
    return std::tie(a->numblocks, a->processes) < std::tie(b->numblocks, b->processes);
  });
  std::vector<Series> series = group(mesh, [](const ConfigResult& r) {
    return r.program + (r.numblocks > 0 ? " nb=" + std::to_string(r.numblocks) : "") + ", " +
           std::to_string(cores(r)) + (cores(r) == 1 ? " core" : " cores");
  });
  std::stable_sort(series.begin(), series.end(), [](const Series& a, const Series& b) {
    return cores(*a.points.front()) < cores(*b.points.front());
  });
  return series;
}

// One data file's sets and the plot command that draws them.
struct PlotText {
  std::string file;
  std::ostringstream data;
  std::ostringstream plot;
  std::size_t index = 0;  // of the next data set
};

// Level lines, in the `colour`th colour, for tilegrid with the block count
// of `s` and as many threads as its total of cores, across its processes.
void level_lines(PlotText& text, const Results& results, const Series& s, int size,
                 std::size_t colour) {
  const ConfigResult& first = *s.points.front();
  for (const ConfigResult& g : results.configs) {
    if (g.program != "tilegrid" || g.processes != 0 || g.size != size ||
        g.numblocks != first.numblocks || g.threads != cores(first) || !g.summary)
      continue;
    const std::string title = "tilegrid nb=" + std::to_string(g.numblocks) + ", " +
                              std::to_string(g.threads) + " threads";
    text.data << "# " << title << "\n# processes median_s\n"
              << s.points.front()->processes << ' ' << value(g.summary->median) << '\n'
              << s.points.back()->processes << ' ' << value(g.summary->median) << "\n\n\n";
    text.plot << ", " << gp_quoted(text.file) << " index " << text.index++
              << " using 1:($2*1e3) with lines linewidth 2 dashtype 2 linecolor rgb '"
              << kColours[colour] << "' title " << gp_quoted(title);
  }
}

}  // namespace

// Time against processes for the distributed programs and their reference
// at size `size`, each series beside its level lines for tilegrid. Nothing
// when the sweep has no distributed row with a time at this size.
void rank_figure(std::ostream& gp, const std::string& dir, const Results& results, int size,
                 PlotOutcome& outcome) {
  const std::vector<Series> series = rank_series(results, size);
  if (series.empty()) return;
  PlotText text;
  text.file = "ranks-n" + std::to_string(size) + ".dat";
  std::set<int> processes;
  std::string bars;
  const std::size_t drawn = std::min(series.size(), kMaxSeries);
  for (std::size_t i = 0; i < drawn; ++i) {
    const Series& s = series[i];
    // Set off by a factor on the logarithmic axis, so that the bars of one
    // process count stand side by side.
    const std::string x = "($1*2**(" + value(series_offset(i, drawn, 0.3)) + "))";
    text.data << "# " << s.title << "\n# processes median_s low_s high_s\n";
    for (const ConfigResult* c : s.points) {
      text.data << c->processes << ' ' << value(c->summary->median) << time_interval_columns(*c)
                << '\n';
      processes.insert(c->processes);
    }
    text.data << "\n\n";
    text.plot << (i ? ", " : "") << gp_quoted(text.file) << " index " << text.index << " using "
              << x << ":($2*1e3) with linespoints " << style(i) << " title " << gp_quoted(s.title);
    bars += interval_bars(text.file, text.index++, x + ":($2*1e3):($3*1e3):($4*1e3)", kColours[i]);
    level_lines(text, results, s, size, i);
  }
  write_text_file(dir + "/" + text.file, text.data.str());
  std::ostringstream body;
  body << "set title 'Time against processes at a fixed total of cores, size " << size << "'\n"
       << "set xlabel 'processes (threads each = cores / processes)'\n"
       << "set logscale x 2\nset xrange [0.75:" << *processes.rbegin() * 1.3 << "]\n"
       << x_ticks_at(processes)
       << "set ylabel 'median time for multiplication (ms; bars: 95% interval)'\n"
       << "set yrange [0:*]\n"
       << "plot " << bars << text.plot.str() << "\n";
  figure(gp, "time-processes-n" + std::to_string(size), body.str(), outcome);
}

}  // namespace mmbench
