#include "report/plots.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

#include "io/output.hpp"
#include "report/plot_ranks.hpp"
#include "report/plot_script.hpp"
#include "report/plot_series.hpp"
#include "system/host.hpp"

namespace mmbench {

namespace {

// What the figures against threads at one size draw, from one data file:
// the programs' series first, then the references' lines and the peak's.
struct ThreadData {
  int size = 0;
  std::string file;
  std::vector<Series> series;
  std::set<int> teams;         // the team sizes of the series
  int usable_cpus = 0;         // of the machine the sweep ran on; 0: not recorded
  std::vector<double> rates;   // every rate the rate figure draws, bars included, for its ticks
  std::string extra_rate;      // the references' and the peak's lines on the rate figure
  std::string reference_bars;  // the references' intervals on it
  std::size_t next_index = 0;  // of the file's next data set
};

void add_rates(ThreadData& t, double rate, const std::optional<std::pair<double, double>>& bar) {
  t.rates.push_back(rate);
  if (bar) t.rates.insert(t.rates.end(), {bar->first, bar->second});
}

// The 95% interval of `c`'s speedup over `base`, its series' point on one
// thread (ratio_interval of their runs), and of its efficiency.
std::pair<std::optional<std::pair<double, double>>, std::optional<std::pair<double, double>>>
speedup_intervals(const ConfigResult* base, const ConfigResult& c) {
  // The base's own speedup is 1 by definition, with no interval.
  if (base == nullptr || base == &c || !c.speedup) return {};
  const auto speedup = ratio_interval(base->times, c.times);
  if (!speedup) return {};
  const double team = cores(c);
  return {speedup, std::make_pair(speedup->first / team, speedup->second / team)};
}

// The programs' series of `t` as data sets.
void series_data(std::ostream& data, ThreadData& t) {
  for (const Series& s : t.series) {
    data << "# " << s.title
         << "\n# threads speedup gflops efficiency gflops_low gflops_high speedup_low "
            "speedup_high efficiency_low efficiency_high\n";
    const auto base = std::find_if(s.points.begin(), s.points.end(),
                                   [](const ConfigResult* c) { return cores(*c) == 1; });
    for (const ConfigResult* c : s.points) {
      const auto bar = rate_interval(*c);
      const auto [speedup, efficiency] =
          speedup_intervals(base == s.points.end() ? nullptr : *base, *c);
      data << c->threads << ' ' << value(c->speedup) << ' ' << value(c->gflops) << ' '
           << value(c->efficiency) << interval_columns(bar) << interval_columns(speedup)
           << interval_columns(efficiency) << '\n';
      t.teams.insert(c->threads);
      if (c->gflops) add_rates(t, *c->gflops, bar);
    }
    data << "\n\n";
  }
  t.next_index = t.series.size();
}

// The references' lines at t.size as data sets, and their plot commands.
void reference_data(std::ostream& data, ThreadData& t,
                    const std::vector<ReferenceLine>& references) {
  for (const ReferenceLine& r : references) {
    if (r.size != t.size) continue;
    data << "# " << r.title << "\n# threads gflops gflops_low gflops_high\n";
    for (const ReferenceLine::Point& point : r.points) {
      data << point.threads << ' ' << value(point.gflops) << interval_columns(point.interval)
           << '\n';
      add_rates(t, point.gflops, point.interval);
    }
    data << "\n\n";
    t.extra_rate += ", " + gp_quoted(t.file) + " index " + std::to_string(t.next_index) +
                    " using 1:2 with linespoints linewidth 2.5 linecolor 'black' dashtype 2 "
                    "pointtype 6 pointsize 1.5 title " +
                    gp_quoted(r.title);
    t.reference_bars += interval_bars(t.file, t.next_index, "1:2:3:4", "black");
    ++t.next_index;
  }
}

// The probe's peak at every team size of the sweep as a data set, and its
// plot command.
void peak_data(std::ostream& data, ThreadData& t, const PeakRates& peak,
               const std::set<int>& team_sizes) {
  const std::string title = "peak (" + peak.unit + " mul + add, probe)";
  data << "# " << title << "\n# threads gflops\n";
  for (const int threads : team_sizes) {
    data << threads << ' ' << value(peak_for(peak, threads)) << '\n';
    if (t.teams.count(threads) != 0) t.rates.push_back(peak_for(peak, threads));
  }
  data << "\n\n";
  t.extra_rate += ", " + gp_quoted(t.file) + " index " + std::to_string(t.next_index++) +
                  " using 1:2 with lines linewidth 3 linecolor 'gray40' dashtype 3 title " +
                  gp_quoted(title);
}

// Writes the data file of the figures against threads for the rows `here`
// of one size.
ThreadData thread_data(const std::string& dir, const Results& results,
                       const std::vector<const ConfigResult*>& here, int size,
                       const std::vector<ReferenceLine>& references,
                       const std::set<int>& team_sizes) {
  ThreadData t;
  t.size = size;
  t.file = "threads-n" + std::to_string(size) + ".dat";
  t.usable_cpus = results.context.value("cpus_usable", 0);
  t.series = group(here, thread_title);
  std::ostringstream data;
  series_data(data, t);
  reference_data(data, t, references);
  if (results.peak) peak_data(data, t, *results.peak, team_sizes);
  write_text_file(dir + "/" + t.file, data.str());
  return t;
}

// The columns of t.file's programs' series a figure draws: the value and
// the two ends of its interval.
// The room left and right of the teams on the axis, in teams.
constexpr double kTeamAxisMargin = 0.3;

struct Columns {
  int value;
  int low;
  int high;
};
constexpr Columns kSpeedupColumns{2, 7, 8};
constexpr Columns kRateColumns{3, 5, 6};
constexpr Columns kEfficiencyColumns{4, 9, 10};

// The plot command of `piece`'s series in `columns` of t.file, each point
// with its interval, followed by `extra` (and, on the rate figure, the
// references' intervals). Each series is set off a little along x, so that
// the bars of one team size stand side by side instead of on top of each
// other.
std::string series_plot(const ThreadData& t, const SeriesPart& piece, const Columns& columns,
                        const std::string& extra) {
  std::string bars = columns.value == kRateColumns.value ? t.reference_bars : "";
  // The bars of seven series over 4% of the axis stand apart, a few pixels
  // each, and stay by their x; at most 0.4 of a team, where the teams are
  // many and a team is narrow.
  const double axis = *t.teams.rbegin() + kTeamAxisMargin - (1.0 - kTeamAxisMargin);
  const double spread = std::min(0.4, 0.04 * axis);
  std::ostringstream lines;
  for (std::size_t i = 0; i < piece.series.size(); ++i) {
    const std::size_t index = piece.series[i];
    const std::string x = "($1+" + value(series_offset(i, piece.series.size(), spread)) + ")";
    lines << (i ? ", " : "") << gp_quoted(t.file) << " index " << index << " using " << x << ":"
          << columns.value << " with linespoints " << style(i) << " title "
          << gp_quoted(t.series[index].title);
    bars += interval_bars(t.file, index,
                          x + ":" + std::to_string(columns.value) + ":" +
                              std::to_string(columns.low) + ":" + std::to_string(columns.high),
                          kColours[i]);
  }
  return "plot " + bars + lines.str() + extra + "\n";
}

std::string thread_axis(const ThreadData& t) {
  // Room at both ends for the series set off from the points' x. Teams past
  // the machine's CPUs share cores: a line where they start, told in the
  // axis's label, where no point can hide it.
  std::string label = "threads (team size)";
  std::string line;
  if (t.usable_cpus > 0 && oversubscribed(*t.teams.rbegin(), t.usable_cpus)) {
    const auto first_over = t.teams.upper_bound(t.usable_cpus);
    const std::string x = value((t.usable_cpus + *first_over) / 2.0);
    line = "set arrow from " + x + ", graph 0 to " + x +
           ", graph 1 nohead linewidth 1.5 linecolor 'gray40' dashtype 4\n";
    label += "; right of the grey line: past the " + std::to_string(t.usable_cpus) +
             " usable CPUs, oversubscribed";
  }
  std::string axis = "set xlabel " + gp_quoted(label) + "\nset xrange [" +
                     value(1.0 - kTeamAxisMargin) + ":" +
                     value(*t.teams.rbegin() + kTeamAxisMargin) + "]\n" +
                     x_ticks_at(t.teams) + line;
  return axis;
}

std::string part_title(const std::string& title, int size, const SeriesPart& piece) {
  return title + ", size " + std::to_string(size) + (piece.label.empty() ? "" : ": " + piece.label);
}

// A figure of a ratio against threads, with the line a perfect team would draw.
struct Ratio {
  std::string stem;
  std::string title;
  std::string axes;
  Columns columns;
  std::string ideal;
  std::string ideal_title;
};

void ratio_figure(std::ostream& gp, const ThreadData& t, const SeriesPart& piece, const Ratio& r,
                  PlotOutcome& outcome) {
  std::ostringstream body;
  body << "set title " << gp_quoted(part_title(r.title, t.size, piece)) << "\n"
       << thread_axis(t) << r.axes
       << series_plot(t, piece, r.columns,
                      ", " + r.ideal +
                          " with lines linewidth 2 dashtype 2 linecolor 'black' title " +
                          gp_quoted(r.ideal_title));
  figure(gp, r.stem + "-n" + std::to_string(t.size) + piece.suffix, body.str(), outcome);
}

// The rate figure, on a logarithmic axis: tilepack, the reference and the
// peak are tens of times faster than the plain kernels, which a linear one
// would flatten.
void rate_figure(std::ostream& gp, const ThreadData& t, const SeriesPart& piece,
                 PlotOutcome& outcome) {
  std::ostringstream body;
  body << "set title "
       << gp_quoted(part_title("Floating-point rate (2n^3 / median time)", t.size, piece)) << "\n"
       << thread_axis(t)
       << "set ylabel 'GFLOP/s (10^9 operations per second, log scale; bars: 95% interval)'\n"
       << "set logscale y\n"
       << log_ticks(t.rates) << series_plot(t, piece, kRateColumns, t.extra_rate);
  figure(gp, "gflops-n" + std::to_string(t.size) + piece.suffix, body.str(), outcome);
}

// Rate, speedup (with more than one team size: with one, it is a single
// point at 1) and efficiency (with more than two: with two, efficiency is
// the speedup halved at one point) against threads at one size.
void thread_figures(std::ostream& gp, const ThreadData& t, std::size_t team_sizes,
                    PlotOutcome& outcome) {
  for (const SeriesPart& piece : split_series(t.series)) {
    if (team_sizes > 1) {
      ratio_figure(gp, t, piece,
                   {"speedup", "Speedup against one thread",
                    "set ylabel 'speedup (time at 1 thread / time; bars: 95% interval)'\n"
                    "set yrange [0:*]\n",
                    kSpeedupColumns, "x", "ideal (speedup = threads)"},
                   outcome);
    }
    rate_figure(gp, t, piece, outcome);
    if (team_sizes > 2) {
      ratio_figure(gp, t, piece,
                   {"efficiency", "Parallel efficiency",
                    "set ylabel 'efficiency (speedup / threads; bars: 95% interval)'\n"
                    "set yrange [0:1.2]\n",
                    kEfficiencyColumns, "1", "ideal (efficiency = 1)"},
                   outcome);
    }
  }
}

// Time against block size for `piece` of the series `by_block` in `file`.
// The axes are in the tables' unit and show the block sizes measured,
// which are not powers of two at most sizes.
void block_figure(std::ostream& gp, const std::string& file, const std::vector<Series>& by_block,
                  int size, const SeriesPart& piece, PlotOutcome& outcome) {
  std::set<int> block_sizes;
  std::vector<double> milliseconds;
  for (const std::size_t i : piece.series) {
    for (const ConfigResult* c : by_block[i].points) {
      block_sizes.insert(c->size / c->numblocks);
      milliseconds.push_back(1e3 * c->summary->median);
      if (const auto& bar = c->summary->median_interval) {
        milliseconds.insert(milliseconds.end(), {1e3 * bar->first, 1e3 * bar->second});
      }
    }
  }
  std::ostringstream body;
  body << "set title " << gp_quoted(part_title("Time against block size", size, piece)) << "\n"
       << "set xlabel 'block size (elements per block side, size / numblocks)'\n"
       << "set logscale x 2\nset xrange [" << *block_sizes.begin() / 1.25 << ":"
       << *block_sizes.rbegin() * 1.25 << "]\n"
       << x_ticks_at(block_sizes) << "set logscale y\n"
       << log_ticks(milliseconds)
       << "set ylabel 'median time for multiplication (ms, log scale; bars: 95% "
          "interval)'\nplot ";
  std::ostringstream lines;
  for (std::size_t i = 0; i < piece.series.size(); ++i) {
    const std::size_t index = piece.series[i];
    // Set off by a factor on the logarithmic axis, as the figures against
    // threads are by a step.
    const std::string x = "($1*2**(" + value(series_offset(i, piece.series.size(), 0.3)) + "))";
    body << interval_bars(file, index, x + ":($2*1e3):($3*1e3):($4*1e3)", kColours[i]);
    lines << (i ? ", " : "") << gp_quoted(file) << " index " << index << " using " << x
          << ":($2*1e3) with linespoints " << style(i) << " title "
          << gp_quoted(by_block[index].title);
  }
  body << lines.str() << "\n";
  figure(gp, "time-blocksize-n" + std::to_string(size) + piece.suffix, body.str(), outcome);
}

// The data file and figures of the block programs' rows among `here`, of
// one size, against block size; nothing without such rows.
void block_figures(std::ostream& gp, const std::string& dir,
                   const std::vector<const ConfigResult*>& here, int size, PlotOutcome& outcome) {
  std::vector<const ConfigResult*> blocked;
  std::copy_if(here.begin(), here.end(), std::back_inserter(blocked),
               [](const ConfigResult* c) { return c->numblocks > 0; });
  std::stable_sort(blocked.begin(), blocked.end(),
                   [](const ConfigResult* a, const ConfigResult* b) {
                     return a->size / a->numblocks < b->size / b->numblocks;
                   });
  const std::vector<Series> by_block = group(blocked, block_title);
  if (by_block.empty()) return;
  const std::string file = "blocks-n" + std::to_string(size) + ".dat";
  std::ostringstream data;
  for (const Series& s : by_block) {
    data << "# " << s.title << "\n# blocksize median_s low_s high_s\n";
    for (const ConfigResult* c : s.points) {
      data << c->size / c->numblocks << ' ' << value(c->summary->median)
           << time_interval_columns(*c) << '\n';
    }
    data << "\n\n";
  }
  write_text_file(dir + "/" + file, data.str());
  for (const SeriesPart& piece : split_series(by_block)) {
    block_figure(gp, file, by_block, size, piece, outcome);
  }
}

// The rows the figures against threads and block size draw: the programs'
// one-process rows with a time, by size and team.
std::vector<const ConfigResult*> plotted_rows(const Results& results) {
  std::vector<const ConfigResult*> usable;
  for (const ConfigResult& c : results.configs) {
    if (drawable(c) && !is_reference(c) && c.processes == 0) usable.push_back(&c);
  }
  std::stable_sort(usable.begin(), usable.end(), [](const ConfigResult* a, const ConfigResult* b) {
    return std::tie(a->size, a->threads) < std::tie(b->size, b->threads);
  });
  return usable;
}

}  // namespace

std::vector<ReferenceLine> reference_lines(const Results& results) {
  std::vector<ReferenceLine> lines;
  for (const ConfigResult& c : results.configs) {
    if (c.status != Status::Reference || !c.gflops || c.processes > 0) continue;
    std::string title = library_of(c);
    for (const std::string& word : variant_words(c)) title += " " + word;
    title += " (reference)";
    auto it = std::find_if(lines.begin(), lines.end(), [&c, &title](const ReferenceLine& l) {
      return l.size == c.size && l.title == title;
    });
    if (it == lines.end()) {
      lines.push_back({title, c.size, {}});
      it = lines.end() - 1;
    }
    it->points.push_back({c.threads, *c.gflops, rate_interval(c)});
  }
  for (ReferenceLine& l : lines) {
    std::stable_sort(l.points.begin(), l.points.end(),
                     [](const ReferenceLine::Point& a, const ReferenceLine::Point& b) {
                       return a.threads < b.threads;
                     });
  }
  return lines;
}

PlotOutcome write_plots(const Results& results, const std::string& dir,
                        const std::vector<ReferenceLine>& references) {
  PlotOutcome outcome;
  const std::vector<const ConfigResult*> usable = plotted_rows(results);
  std::set<int> sizes;
  std::set<int> team_sizes;
  for (const ConfigResult* c : usable) {
    sizes.insert(c->size);
    team_sizes.insert(c->threads);
  }
  std::ostringstream gp;
  gp << script_header();
  for (const int size : sizes) {
    std::vector<const ConfigResult*> here;
    std::copy_if(usable.begin(), usable.end(), std::back_inserter(here),
                 [size](const ConfigResult* c) { return c->size == size; });
    const ThreadData t = thread_data(dir, results, here, size, references, team_sizes);
    thread_figures(gp, t, team_sizes.size(), outcome);
    block_figures(gp, dir, here, size, outcome);
  }
  std::set<int> mesh_sizes;
  for (const ConfigResult& c : results.configs) {
    if (c.processes > 0) mesh_sizes.insert(c.size);
  }
  for (const int size : mesh_sizes) rank_figure(gp, dir, results, size, outcome);
  write_text_file(dir + "/plots.gp", gp.str());
  if (outcome.images.empty()) {
    outcome.message = "no successful configuration with a time above 0 s to plot";
    return outcome;
  }
  draw(dir, outcome);
  return outcome;
}

}  // namespace mmbench
