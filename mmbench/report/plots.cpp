#include "report/plots.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "io/output.hpp"
#include "run/runner.hpp"

namespace mmbench {

namespace {

struct Series {
  std::string title;
  std::vector<const ConfigResult*> points;
};

std::string value(std::optional<double> v) {
  if (!v) return "NaN";
  std::ostringstream s;
  s.precision(8);
  s << *v;
  return s.str();
}

// `s` as a gnuplot string that no input can end early: in single quotes
// nothing but the quote itself is special (no backquote command or macro
// is expanded) and it is doubled, but a line ends the string and the
// command, so a control character is written as U+FFFD.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'') {
      q += "''";
    } else if (u < 0x20 || u == 0x7F) {
      q += "\xEF\xBF\xBD";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Whether a row has a time to draw: a median of 0 s (runs below the
// clock's resolution) has no rate, nor a place on a logarithmic axis, and
// a figure of such rows alone would have no point at all.
bool drawable(const ConfigResult& c) { return c.summary && c.summary->median > 0.0; }

// Series in the order their first point appears in `configs`.
std::vector<Series> group(std::vector<const ConfigResult*> configs,
                          std::string (*title)(const ConfigResult&)) {
  std::vector<Series> series;
  for (const ConfigResult* c : configs) {
    const std::string t = title(*c);
    auto it =
        std::find_if(series.begin(), series.end(), [&](const Series& s) { return s.title == t; });
    if (it == series.end()) {
      series.push_back({t, {}});
      it = series.end() - 1;
    }
    it->points.push_back(c);
  }
  return series;
}

std::string thread_title(const ConfigResult& r) { return series_name(r); }

std::string block_title(const ConfigResult& r) {
  return r.program + ", " + std::to_string(r.threads) + (r.threads == 1 ? " thread" : " threads");
}

// The gnuplot variable appended to every picture's name: empty when a user
// runs plots.gp, kPartSuffix when mmbench draws, which renames each
// finished picture into place so that none is ever seen half drawn.
constexpr const char* kDrawingSuffix = "drawing_suffix";
constexpr const char* kPartSuffix = ".part";

// Emits one figure in both formats.
void figure(std::ostream& gp, const std::string& stem, const std::string& body,
            PlotOutcome& outcome) {
  gp << "reset\nset termoption noenhanced\nset grid\nset key outside right top spacing 1.2\n"
     << "set terminal svg size 960,560 dynamic font 'Sans,12'\n"
     << "set output " << quoted(stem + ".svg") << "." << kDrawingSuffix << "\n"
     << body << "set terminal pngcairo size 960,560 font 'Sans,10'\n"
     << "set output " << quoted(stem + ".png") << "." << kDrawingSuffix
     << "\nreplot\nunset output\n\n";
  outcome.images.push_back(stem + ".png");
}

// Whether gnuplot finished the picture: a PNG ends with its IEND chunk, an
// SVG with its closing tag, blanks after it aside.
bool picture_complete(const std::string& path, bool png) {
  std::ifstream in(path, std::ios::binary);
  if (!in.seekg(0, std::ios::end)) return false;
  const std::streamoff size = in.tellg();
  const std::streamoff tail = std::min<std::streamoff>(size, 16);
  std::string end(static_cast<std::size_t>(tail), '\0');
  if (!in.seekg(size - tail) || !in.read(end.data(), tail)) return false;
  if (!png) {
    while (!end.empty() && (end.back() == '\n' || end.back() == ' ')) end.pop_back();
  }
  const std::string last = png ? std::string("IEND\xae\x42\x60\x82", 8) : "</svg>";
  return end.size() >= last.size() && end.compare(end.size() - last.size(), last.size(), last) == 0;
}

// Series per figure at most: each gets a colour, a marker and (cycling
// through four) a dash pattern of its own, and a ninth would have to repeat
// a colour, so a crowded figure is split instead.
constexpr std::size_t kMaxSeries = 8;
const char* const kColours[kMaxSeries] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                          "#9467bd", "#8c564b", "#e377c2", "#17becf"};
const int kPointTypes[kMaxSeries] = {5, 7, 9, 11, 13, 3, 1, 2};

std::string style(std::size_t i) {
  return "linewidth 1.5 linecolor rgb '" + std::string(kColours[i]) + "' dashtype " +
         std::to_string(i % 4 + 1) + " pointtype " + std::to_string(kPointTypes[i]) +
         " pointsize 1.2";
}

// The rates at the ends of the 95% interval of `c`'s median time: the
// slower end of the time gives the lower rate.
std::optional<std::pair<double, double>> rate_interval(const ConfigResult& c) {
  if (!c.summary || !c.summary->median_interval) return std::nullopt;
  const auto low = gflops(c.size, c.summary->median_interval->second);
  const auto high = gflops(c.size, c.summary->median_interval->first);
  if (!low || !high) return std::nullopt;
  return std::make_pair(*low, *high);
}

// " low high" of an interval for a data file, NaN for none: gnuplot then
// draws the point's line but no bar.
std::string interval_columns(const std::optional<std::pair<double, double>>& interval) {
  if (!interval) return " NaN NaN";
  return ' ' + value(interval->first) + ' ' + value(interval->second);
}

std::string time_interval_columns(const ConfigResult& c) {
  return interval_columns(c.summary ? c.summary->median_interval : std::nullopt);
}

// Ticks for a logarithmic y axis over `values` (which must be positive), as
// gnuplot commands: labelled ticks at 1, 2 and 5 times the powers of ten
// (finer where the values span less, coarser where they span more) and a
// range with a margin, so no more than a decade passes without a label.
// Empty when the values span too little for any of these steps: gnuplot's
// own ticks label such a range.
std::string log_ticks(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0.0); }),
               values.end());
  if (values.empty()) return "";
  const auto [low_it, high_it] = std::minmax_element(values.begin(), values.end());
  const double low = *low_it / 1.25;
  const double high = *high_it * 1.25;
  static const std::vector<std::vector<double>> steps = {
      {1.0}, {1.0, 2.0, 5.0}, {1.0, 2.0, 3.0, 5.0, 7.0}, {1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0}};
  const int first = static_cast<int>(std::floor(std::log10(low)));
  const int last = static_cast<int>(std::ceil(std::log10(high)));
  // The coarsest steps that give at least 4 ticks; decades alone only
  // past 12 ticks of 1, 2 and 5.
  for (std::size_t s = 1; s < steps.size(); ++s) {
    std::vector<double> ticks;
    for (int e = first; e <= last; ++e) {
      for (const double m : steps[s]) {
        const double t = m * std::pow(10.0, e);
        if (t >= low && t <= high) ticks.push_back(t);
      }
    }
    if (ticks.size() < 4) continue;
    if (s == 1 && ticks.size() > 12) {
      ticks.clear();
      for (int e = first; e <= last; ++e) {
        const double t = std::pow(10.0, e);
        if (t >= low && t <= high) ticks.push_back(t);
      }
    }
    std::ostringstream out;
    out << "set yrange [" << value(low) << ":" << value(high) << "]\nset ytics (";
    for (std::size_t i = 0; i < ticks.size(); ++i)
      out << (i ? ", " : "") << '"' << value(ticks[i]) << "\" " << value(ticks[i]);
    out << ")\n";
    return out.str();
  }
  return "";
}

// gnuplot's x ticks at exactly `positions`, for an axis whose values are
// not the powers of its logarithmic scale.
std::string x_ticks_at(const std::set<int>& positions) {
  std::string ticks = "set xtics (";
  for (const int p : positions) ticks += (p == *positions.begin() ? "" : ", ") + std::to_string(p);
  return ticks + ")\n";
}

// The 95% intervals of a series' points as bars in its colour, with no key
// entry of their own, and the ", " that follows them in a plot command.
// Drawn before every line: gnuplot blanks a box at each bar's point, which
// would hide the markers drawn before it.
std::string interval_bars(const std::string& file, std::size_t index, const std::string& using_,
                          const std::string& colour) {
  return quoted(file) + " index " + std::to_string(index) + " using " + using_ +
         " with yerrorbars linewidth 1 linecolor rgb '" + colour + "' pointsize 0 notitle, ";
}

// Groups of series that share one figure: all of them when they fit,
// otherwise the series of programs without blocks (a few lines that every
// part repeats, for comparison) together with one block program's series.
// Each group gets a suffix for its file name and a label for its title
// ("tilegrid beside rowsweep, tilepack"), both empty when there is one.
struct SeriesPart {
  std::string suffix;
  std::string label;
  std::vector<std::size_t> series;
};

std::vector<SeriesPart> split_series(const std::vector<Series>& series) {
  std::vector<std::size_t> all(series.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  if (series.size() <= kMaxSeries) return {{"", "", all}};
  std::vector<std::size_t> plain;
  std::vector<std::string> blocked;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const ConfigResult& first = *series[i].points.front();
    if (first.numblocks == 0) {
      plain.push_back(i);
    } else if (std::find(blocked.begin(), blocked.end(), first.program) == blocked.end()) {
      blocked.push_back(first.program);
    }
  }
  std::string beside;
  for (const std::size_t i : plain) {
    const std::string& program = series[i].points.front()->program;
    if (beside.find(" " + program + ",") == std::string::npos) beside += " " + program + ",";
  }
  if (!beside.empty()) beside = " beside" + beside.substr(0, beside.size() - 1);
  std::vector<SeriesPart> parts;
  for (const std::string& program : blocked) {
    std::vector<std::size_t> part = plain;
    for (std::size_t i = 0; i < series.size(); ++i) {
      if (series[i].points.front()->program == program) part.push_back(i);
    }
    // A part still too crowded is cut in pieces of kMaxSeries.
    for (std::size_t from = 0, piece = 1; from < part.size(); from += kMaxSeries, ++piece) {
      std::vector<std::size_t> chunk(
          part.begin() + std::ptrdiff_t(from),
          part.begin() + std::ptrdiff_t(std::min(part.size(), from + kMaxSeries)));
      std::string suffix = "-" + program;
      std::string label = program + beside;
      if (part.size() > kMaxSeries) {
        suffix += "-" + std::to_string(piece);
        label += " (part " + std::to_string(piece) + ")";
      }
      parts.push_back({suffix, label, chunk});
    }
  }
  return parts;
}

// Time against processes for the distributed programs and their reference
// at size `size`, one series per program, block count and total of cores,
// each beside a level line for tilegrid with that block count and as many
// threads as the total. Nothing when the sweep has no distributed row at
// this size.
void rank_figure(std::ostream& gp, const std::string& dir, const Results& results, int size,
                 PlotOutcome& outcome) {
  std::vector<const ConfigResult*> mesh;
  for (const ConfigResult& c : results.configs) {
    if (c.processes > 0 && c.size == size && drawable(c)) mesh.push_back(&c);
  }
  if (mesh.empty()) return;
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
  const std::string file = "ranks-n" + std::to_string(size) + ".dat";
  std::ostringstream data;
  std::ostringstream plot;
  std::set<int> processes;
  std::string bars;
  std::size_t index = 0;
  for (std::size_t i = 0; i < series.size() && i < kMaxSeries; ++i) {
    const Series& s = series[i];
    data << "# " << s.title << "\n# processes median_s low_s high_s\n";
    for (const ConfigResult* c : s.points) {
      data << c->processes << ' ' << value(c->summary->median) << time_interval_columns(*c) << '\n';
      processes.insert(c->processes);
    }
    data << "\n\n";
    plot << (i ? ", " : "") << quoted(file) << " index " << index
         << " using 1:($2*1e3) with linespoints " << style(i) << " title " << quoted(s.title);
    bars += interval_bars(file, index, "1:($2*1e3):($3*1e3):($4*1e3)", kColours[i]);
    ++index;
    const ConfigResult& first = *s.points.front();
    for (const ConfigResult& g : results.configs) {
      if (g.program != "tilegrid" || g.processes != 0 || g.size != size ||
          g.numblocks != first.numblocks || g.threads != cores(first) || !g.summary)
        continue;
      const std::string title = "tilegrid nb=" + std::to_string(g.numblocks) + ", " +
                                std::to_string(g.threads) + " threads";
      data << "# " << title << "\n# processes median_s\n"
           << s.points.front()->processes << ' ' << value(g.summary->median) << '\n'
           << s.points.back()->processes << ' ' << value(g.summary->median) << "\n\n\n";
      plot << ", " << quoted(file) << " index " << index++ << " using 1:($2*1e3) with lines "
           << "linewidth 2 dashtype 2 linecolor rgb '" << kColours[i] << "' title "
           << quoted(title);
    }
  }
  write_text_file(dir + "/" + file, data.str());
  std::ostringstream body;
  body << "set title 'Time against processes at a fixed total of cores, size " << size << "'\n"
       << "set xlabel 'processes (threads each = cores / processes)'\n"
       << "set logscale x 2\nset xrange [0.8:" << *processes.rbegin() * 1.25 << "]\n"
       << x_ticks_at(processes)
       << "set ylabel 'median time for multiplication (ms; bars: 95% interval)'\n"
       << "set yrange [0:*]\n"
       << "plot " << bars << plot.str() << "\n";
  figure(gp, "time-processes-n" + std::to_string(size), body.str(), outcome);
}

}  // namespace

std::vector<ReferenceLine> reference_lines(const Results& results) {
  std::vector<ReferenceLine> lines;
  for (const ConfigResult& c : results.configs) {
    if (c.status != Status::Reference || !c.gflops || c.processes > 0) continue;
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&c](const ReferenceLine& l) { return l.size == c.size; });
    if (it == lines.end()) {
      lines.push_back({"OpenBLAS (reference)", c.size, {}});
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
  std::vector<const ConfigResult*> usable;
  for (const ConfigResult& c : results.configs) {
    if (drawable(c) && !is_reference(c) && c.processes == 0) usable.push_back(&c);
  }
  std::stable_sort(usable.begin(), usable.end(), [](const ConfigResult* a, const ConfigResult* b) {
    return std::tie(a->size, a->threads) < std::tie(b->size, b->threads);
  });
  std::set<int> sizes;
  std::set<int> team_sizes;
  for (const ConfigResult* c : usable) {
    sizes.insert(c->size);
    team_sizes.insert(c->threads);
  }
  // With two team sizes, efficiency is the speedup halved at one point: the
  // figure would repeat the speedup figure.
  const bool draw_efficiency = team_sizes.size() > 2;

  std::ostringstream gp;
  gp << "# Draws the sweep's figures: run `gnuplot plots.gp` in this folder.\n\n"
     << "if (!exists(\"" << kDrawingSuffix << "\")) " << kDrawingSuffix << " = ''\n\n";
  for (const int size : sizes) {
    std::vector<const ConfigResult*> here;
    std::copy_if(usable.begin(), usable.end(), std::back_inserter(here),
                 [size](const ConfigResult* c) { return c->size == size; });
    const std::string n = "n" + std::to_string(size);

    const std::string threads_file = "threads-" + n + ".dat";
    std::ostringstream data;
    const std::vector<Series> by_threads = group(here, thread_title);
    std::set<int> teams_here;
    // Every rate the figure draws, bars included, for its y ticks.
    std::vector<double> rates;
    auto add_rates = [&rates](double rate, const std::optional<std::pair<double, double>>& bar) {
      rates.push_back(rate);
      if (bar) rates.insert(rates.end(), {bar->first, bar->second});
    };
    for (const Series& s : by_threads) {
      data << "# " << s.title << "\n# threads speedup gflops efficiency gflops_low gflops_high\n";
      for (const ConfigResult* c : s.points) {
        const auto bar = rate_interval(*c);
        data << c->threads << ' ' << value(c->speedup) << ' ' << value(c->gflops) << ' '
             << value(c->efficiency) << interval_columns(bar) << '\n';
        teams_here.insert(c->threads);
        if (c->gflops) add_rates(*c->gflops, bar);
      }
      data << "\n\n";
    }
    std::size_t next_index = by_threads.size();
    std::string extra_rate;
    std::string reference_bars;
    for (const ReferenceLine& r : references) {
      if (r.size != size) continue;
      data << "# " << r.title << "\n# threads gflops gflops_low gflops_high\n";
      for (const ReferenceLine::Point& point : r.points) {
        data << point.threads << ' ' << value(point.gflops) << interval_columns(point.interval)
             << '\n';
        add_rates(point.gflops, point.interval);
      }
      data << "\n\n";
      extra_rate += ", " + quoted(threads_file) + " index " + std::to_string(next_index) +
                    " using 1:2 with linespoints linewidth 2.5 linecolor 'black' dashtype 2 "
                    "pointtype 6 pointsize 1.5 title " +
                    quoted(r.title);
      reference_bars += interval_bars(threads_file, next_index, "1:2:3:4", "black");
      ++next_index;
    }
    if (results.peak) {
      const std::string title = "peak (" + results.peak->unit + " mul + add, probe)";
      data << "# " << title << "\n# threads gflops\n";
      for (const int t : team_sizes) {
        data << t << ' ' << value(peak_for(*results.peak, t)) << '\n';
        if (teams_here.count(t) != 0) rates.push_back(peak_for(*results.peak, t));
      }
      data << "\n\n";
      extra_rate += ", " + quoted(threads_file) + " index " + std::to_string(next_index++) +
                    " using 1:2 with lines linewidth 3 linecolor 'gray40' dashtype 3 title " +
                    quoted(title);
    }
    write_text_file(dir + "/" + threads_file, data.str());

    const std::string xaxis = "set xlabel 'threads (team size)'\nset xrange [0.8:" +
                              std::to_string(*teams_here.rbegin()) + ".2]\n" +
                              x_ticks_at(teams_here);
    for (const SeriesPart& piece : split_series(by_threads)) {
      const std::string& suffix = piece.suffix;
      const std::vector<std::size_t>& part = piece.series;
      const std::string of_part = piece.label.empty() ? "" : ": " + piece.label;
      // The rate figure also draws each point's interval.
      auto series_plot = [&](int column, const std::string& extra) {
        std::string bars = column == 3 ? reference_bars : "";
        std::ostringstream lines;
        for (std::size_t i = 0; i < part.size(); ++i) {
          lines << (i ? ", " : "") << quoted(threads_file) << " index " << part[i]
                << " using 1:" << column << " with linespoints " << style(i) << " title "
                << quoted(by_threads[part[i]].title);
          if (column == 3) bars += interval_bars(threads_file, part[i], "1:3:5:6", kColours[i]);
        }
        return "plot " + bars + lines.str() + extra + "\n";
      };
      // A figure of a ratio against threads, with the line a perfect team would draw.
      auto ratio_figure = [&](const std::string& stem, const std::string& title,
                              const std::string& axes, int column, const std::string& ideal,
                              const std::string& ideal_title) {
        std::ostringstream body;
        body << "set title " << quoted(title + ", size " + std::to_string(size) + of_part) << "\n"
             << xaxis << axes
             << series_plot(column, ", " + ideal +
                                        " with lines linewidth 2 dashtype 2 linecolor 'black' "
                                        "title " +
                                        quoted(ideal_title));
        figure(gp, stem + "-" + n + suffix, body.str(), outcome);
      };
      ratio_figure("speedup", "Speedup against one thread",
                   "set ylabel 'speedup (time at 1 thread / time)'\nset yrange [0:*]\n", 2, "x",
                   "ideal (speedup = threads)");
      // A logarithmic axis: tilepack, the reference and the peak are tens of
      // times faster than the plain kernels, which a linear one would flatten.
      std::ostringstream rate;
      rate << "set title "
           << quoted("Floating-point rate (2n^3 / median time), size " + std::to_string(size) +
                     of_part)
           << "\n"
           << xaxis
           << "set ylabel 'GFLOP/s (10^9 operations per second, log scale; bars: 95% "
              "interval)'\n"
           << "set logscale y\n"
           << log_ticks(rates) << series_plot(3, extra_rate);
      figure(gp, "gflops-" + n + suffix, rate.str(), outcome);

      if (draw_efficiency) {
        ratio_figure("efficiency", "Parallel efficiency",
                     "set ylabel 'efficiency (speedup / threads)'\nset yrange [0:1.2]\n", 4, "1",
                     "ideal (efficiency = 1)");
      }
    }

    std::vector<const ConfigResult*> blocked;
    std::copy_if(here.begin(), here.end(), std::back_inserter(blocked),
                 [](const ConfigResult* c) { return c->numblocks > 0; });
    std::stable_sort(blocked.begin(), blocked.end(),
                     [](const ConfigResult* a, const ConfigResult* b) {
                       return a->size / a->numblocks < b->size / b->numblocks;
                     });
    const std::vector<Series> by_block = group(blocked, block_title);
    if (by_block.empty()) continue;
    const std::string blocks_file = "blocks-" + n + ".dat";
    std::ostringstream bdata;
    for (const Series& s : by_block) {
      bdata << "# " << s.title << "\n# blocksize median_s low_s high_s\n";
      for (const ConfigResult* c : s.points) {
        bdata << c->size / c->numblocks << ' ' << value(c->summary->median)
              << time_interval_columns(*c) << '\n';
      }
      bdata << "\n\n";
    }
    write_text_file(dir + "/" + blocks_file, bdata.str());
    for (const SeriesPart& piece : split_series(by_block)) {
      // The axes are in the tables' unit and show the block sizes measured,
      // which are not powers of two at most sizes.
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
      body << "set title "
           << quoted("Time against block size, size " + std::to_string(size) +
                     (piece.label.empty() ? "" : ": " + piece.label))
           << "\n"
           << "set xlabel 'block size (elements per block side, size / numblocks)'\n"
           << "set logscale x 2\nset xrange [" << *block_sizes.begin() / 1.25 << ":"
           << *block_sizes.rbegin() * 1.25 << "]\n"
           << x_ticks_at(block_sizes) << "set logscale y\n"
           << log_ticks(milliseconds)
           << "set ylabel 'median time for multiplication (ms, log scale; bars: 95% "
              "interval)'\nplot ";
      const std::vector<std::size_t>& part = piece.series;
      std::ostringstream lines;
      for (std::size_t i = 0; i < part.size(); ++i) {
        body << interval_bars(blocks_file, part[i], "1:($2*1e3):($3*1e3):($4*1e3)", kColours[i]);
        lines << (i ? ", " : "") << quoted(blocks_file) << " index " << part[i]
              << " using 1:($2*1e3) with linespoints " << style(i) << " title "
              << quoted(by_block[part[i]].title);
      }
      body << lines.str();
      body << "\n";
      figure(gp, "time-blocksize-" + n + piece.suffix, body.str(), outcome);
    }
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
  if (!on_path("gnuplot")) {
    outcome.message = "gnuplot not found on PATH; wrote plots.gp and its data but drew nothing";
    outcome.images.clear();
    return outcome;
  }
  std::vector<std::string> pictures;
  for (const std::string& png : outcome.images) {
    const std::string stem = dir + "/" + png.substr(0, png.size() - 4);
    pictures.insert(pictures.end(), {stem + ".svg", stem + ".png"});
  }
  const auto discard_parts = [&pictures] {
    for (const std::string& picture : pictures) ::unlink((picture + kPartSuffix).c_str());
  };
  const RunOutcome run = run_process(
      {"gnuplot", "-e", std::string(kDrawingSuffix) + "='" + kPartSuffix + "'", "plots.gp"},
      current_environment(), 120.0, dir);
  if (!run.succeeded()) {
    discard_parts();
    throw WriteError("gnuplot failed to draw " + dir + "/plots.gp: " + run.describe());
  }
  for (const std::string& picture : pictures) {
    const bool png = picture.compare(picture.size() - 4, 4, ".png") == 0;
    if (!picture_complete(picture + kPartSuffix, png)) {
      discard_parts();
      throw WriteError("cannot write " + picture + ": gnuplot left it missing or incomplete");
    }
  }
  for (const std::string& picture : pictures) {
    if (::rename((picture + kPartSuffix).c_str(), picture.c_str()) != 0) {
      const int error = errno;
      discard_parts();
      throw WriteError("cannot write " + picture + ": " + std::strerror(error));
    }
  }
  outcome.drawn = true;
  return outcome;
}

}  // namespace mmbench
