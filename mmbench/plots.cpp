/*
 * Turns a sweep's results into gnuplot data files and one script, plots.gp, then has gnuplot draw
 * each figure as SVG and PNG. For each matrix size, rows are grouped into series whose data sets
 * go into a .dat file in the same order in which the plot commands number them, so data and
 * commands must be changed together. The figure helper appends to the script and records a PNG
 * name in the outcome, and those names later tell which pictures to check. The script and data are
 * written before gnuplot is looked for, so they exist even when nothing gets drawn.
 */
#include "plots.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "output.hpp"
#include "runner.hpp"

namespace mmbench {

namespace {

// Points are borrowed from the caller's Results, which must outlive the series and keep its
// configs vector unchanged.
struct Series {
  std::string title;
  std::vector<const ConfigResult*> points;
};

// A missing value becomes NaN, which keeps the column count of the row intact while gnuplot leaves
// the point undrawn. Eight digits, because the stream's default of six would turn 1234.5678 into
// 1234.57.
std::string value(std::optional<double> v) {
  if (!v) return "NaN";
  std::ostringstream s;
  s.precision(8);
  s << *v;
  return s.str();
}

// Inside a single-quoted gnuplot string a quote is written twice, so it's becomes 'it''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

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
      // push_back may have reallocated the vector, so the old iterator cannot be used.
      it = series.end() - 1;
    }
    // Points keep the order of the input, so callers sort before grouping if lines are to run from
    // left to right.
    it->points.push_back(c);
  }
  return series;
}

std::string thread_title(const ConfigResult& r) { return series_name(r); }

// Team size is part of the title, so along one series only the block size changes: "p, 1 thread"
// and "p, 4 threads" are two lines.
std::string block_title(const ConfigResult& r) {
  return r.program + ", " + std::to_string(r.threads) + (r.threads == 1 ? " thread" : " threads");
}

// Emits one figure in both formats.
void figure(std::ostream& gp, const std::string& stem, const std::string& body,
            PlotOutcome& outcome) {
  // The reset drops ranges and log scales left by the previous figure. The body must end with its
  // plot command and a line feed, because replot repeats that last command for the PNG, and the
  // final unset output closes the file.
  gp << "reset\nset termoption noenhanced\nset grid\nset key outside right top\n"
     << "set terminal svg size 960,560 dynamic font 'Sans,12'\n"
     << "set output " << quoted(stem + ".svg") << "\n"
     << body << "set terminal pngcairo size 960,560 font 'Sans,10'\n"
     << "set output " << quoted(stem + ".png") << "\nreplot\nunset output\n\n";
  // Only the PNG is recorded; the SVG's name follows from it by swapping the suffix.
  outcome.images.push_back(stem + ".png");
}

// Whether gnuplot finished the picture: a PNG ends with its IEND chunk, an
// SVG with its closing tag, blanks after it aside.
bool picture_complete(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that could not be opened fails here too, so a missing picture counts as incomplete.
  if (!in.seekg(0, std::ios::end)) return false;
  const std::streamoff size = in.tellg();
  // Capped at the file's size, so that a 5-byte file is read from its start rather than from
  // before it.
  const std::streamoff tail = std::min<std::streamoff>(size, 16);
  std::string end(static_cast<std::size_t>(tail), '\0');
  if (!in.seekg(size - tail) || !in.read(end.data(), tail)) return false;
  const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  if (!png) {
    while (!end.empty() && (end.back() == '\n' || end.back() == ' ')) end.pop_back();
  }
  const std::string last = png ? std::string("IEND\xae\x42\x60\x82", 8) : "</svg>";
  // The length test comes first because the unsigned subtraction would wrap for a file shorter
  // than the ending.
  return end.size() >= last.size() && end.compare(end.size() - last.size(), last.size(), last) == 0;
}

}  // namespace

// Gathers the reference rows into one line per size, in order of first appearance. Rows at 4
// threads with rate 100 and at 1 thread with rate 30 end up as (1, 30), (4, 100).
std::vector<ReferenceLine> reference_lines(const Results& results) {
  std::vector<ReferenceLine> lines;
  for (const ConfigResult& c : results.configs) {
    // Rows without a rate are dropped here, which is what allows the dereference below.
    if (c.status != Status::Reference || !c.gflops) continue;
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&c](const ReferenceLine& l) { return l.size == c.size; });
    if (it == lines.end()) {
      lines.push_back({"OpenBLAS dgemm (reference)", c.size, {}});
      it = lines.end() - 1;
    }
    it->gflops_by_threads.emplace_back(c.threads, *c.gflops);
  }
  // Pairs compare by thread count first, so each line is drawn from small teams to large ones.
  for (ReferenceLine& l : lines) std::sort(l.gflops_by_threads.begin(), l.gflops_by_threads.end());
  return lines;
}

// Returns with drawn false and a message when there is nothing to plot or no gnuplot; throws
// WriteError when gnuplot fails or leaves a picture incomplete.
PlotOutcome write_plots(const Results& results, const std::string& dir,
                        const std::vector<ReferenceLine>& references) {
  PlotOutcome outcome;
  std::vector<const ConfigResult*> usable;
  for (const ConfigResult& c : results.configs) {
    // Later code dereferences summary without asking, relying on this filter. Reference rows stay
    // out because they come in through `references`.
    if (c.summary && !is_reference(c)) usable.push_back(&c);
  }
  // Stable, so rows with equal size and team keep the sweep's order, which then decides the order
  // of the series in the key.
  std::stable_sort(usable.begin(), usable.end(), [](const ConfigResult* a, const ConfigResult* b) {
    return std::tie(a->size, a->threads) < std::tie(b->size, b->threads);
  });
  std::set<int> sizes;
  for (const ConfigResult* c : usable) sizes.insert(c->size);

  std::ostringstream gp;
  gp << "# Draws the sweep's figures: run `gnuplot plots.gp` in this folder.\n\n";
  for (const int size : sizes) {
    std::vector<const ConfigResult*> here;
    std::copy_if(usable.begin(), usable.end(), std::back_inserter(here),
                 [size](const ConfigResult* c) { return c->size == size; });
    const std::string n = "n" + std::to_string(size);

    const std::string threads_file = "threads-" + n + ".dat";
    std::ostringstream data;
    const std::vector<Series> by_threads = group(here, thread_title);
    int max_threads = 1;
    for (const Series& s : by_threads) {
      data << "# " << s.title << "\n# threads speedup gflops efficiency\n";
      for (const ConfigResult* c : s.points) {
        // Columns 1 to 4; the figures below pick speedup as 2, gflops as 3 and efficiency as 4.
        data << c->threads << ' ' << value(c->speedup) << ' ' << value(c->gflops) << ' '
             << value(c->efficiency) << '\n';
        max_threads = std::max(max_threads, c->threads);
      }
      // Two blank lines end a gnuplot data set and advance its index; a single one would only
      // break the line within the set.
      data << "\n\n";
    }
    // Reference sets follow all program series in the same file, so with 3 series the first
    // reference has index 3.
    std::vector<const ReferenceLine*> refs;
    for (const ReferenceLine& r : references) {
      if (r.size != size) continue;
      refs.push_back(&r);
      data << "# " << r.title << "\n# threads gflops\n";
      for (const auto& [threads, rate] : r.gflops_by_threads)
        data << threads << ' ' << rate << '\n';
      data << "\n\n";
    }
    write_text_file(dir + "/" + threads_file, data.str());

    // Plots one column of every series against threads. `extra` continues the same plot command,
    // so it must be empty or begin with a comma.
    auto series_plot = [&](int column, const std::string& extra) {
      std::ostringstream p;
      p << "plot ";
      for (std::size_t i = 0; i < by_threads.size(); ++i) {
        p << (i ? ", " : "") << quoted(threads_file) << " index " << i << " using 1:" << column
          << " with linespoints title " << quoted(by_threads[i].title);
      }
      return p.str() + extra + "\n";
    };
    // The ".2" is glued to the integer as text: 8 threads give the range [0.8:8.2], leaving room
    // beside the outer points.
    const std::string xaxis =
        "set xlabel 'threads (team size)'\nset xrange [0.8:" + std::to_string(max_threads) +
        ".2]\nset xtics 1\n";
    std::ostringstream speedup;
    speedup << "set title 'Speedup against one thread, size " << size << "'\n"
            << xaxis << "set ylabel 'speedup (time at 1 thread / time)'\nset yrange [0:*]\n"
            << series_plot(2, ", x with lines dashtype 2 linecolor 'black' title 'ideal'");
    figure(gp, "speedup-" + n, speedup.str(), outcome);

    std::ostringstream rate;
    std::string ref_plot;
    for (std::size_t i = 0; i < refs.size(); ++i) {
      ref_plot += ", " + quoted(threads_file) + " index " + std::to_string(by_threads.size() + i) +
                  " using 1:2 with linespoints linewidth 2 linecolor 'black' dashtype 2 "
                  "pointtype 7 title " +
                  quoted(refs[i]->title);
    }
    // A logarithmic axis: tilepack and the reference run tens of times
    // faster than the plain kernels, which a linear one would flatten.
    rate << "set title 'Floating-point rate, size " << size << " (2n^3 / median time)'\n"
         << xaxis << "set ylabel 'GFLOP/s (10^9 floating-point operations per second, log scale)'\n"
         << "set logscale y\n"
         << series_plot(3, ref_plot);
    figure(gp, "gflops-" + n, rate.str(), outcome);

    std::ostringstream efficiency;
    efficiency << "set title 'Parallel efficiency, size " << size << "'\n"
               << xaxis << "set ylabel 'efficiency (speedup / threads)'\nset yrange [0:1.2]\n"
               << series_plot(4, ", 1 with lines dashtype 2 linecolor 'black' title 'ideal'");
    figure(gp, "efficiency-" + n, efficiency.str(), outcome);

    std::vector<const ConfigResult*> blocked;
    // Excludes rows without blocks, so the divisions by numblocks below never see zero.
    std::copy_if(here.begin(), here.end(), std::back_inserter(blocked),
                 [](const ConfigResult* c) { return c->numblocks > 0; });
    std::stable_sort(blocked.begin(), blocked.end(),
                     [](const ConfigResult* a, const ConfigResult* b) {
                       // Orders by elements per block side, in integer division as in the data
                       // file: size 1000 in 3 blocks counts as 333.
                       return a->size / a->numblocks < b->size / b->numblocks;
                     });
    const std::vector<Series> by_block = group(blocked, block_title);
    // Skips only the block-size figure; the three figures above are already in the script, so
    // anything every size needs must come before this.
    if (by_block.empty()) continue;
    const std::string blocks_file = "blocks-" + n + ".dat";
    std::ostringstream bdata;
    std::ostringstream body;
    body << "set title 'Time against block size, size " << size << "'\n"
         << "set xlabel 'block size (elements per block side, size / numblocks)'\n"
         << "set logscale x 2\nset logscale y\n"
         << "set ylabel 'median time for multiplication (s)'\nplot ";
    // Data sets and plot clauses are built in one loop so that index i names the same series in
    // both.
    for (std::size_t i = 0; i < by_block.size(); ++i) {
      bdata << "# " << by_block[i].title << "\n# blocksize median_s\n";
      for (const ConfigResult* c : by_block[i].points) {
        bdata << c->size / c->numblocks << ' ' << value(c->summary->median) << '\n';
      }
      bdata << "\n\n";
      body << (i ? ", " : "") << quoted(blocks_file) << " index " << i
           << " using 1:2 with linespoints title " << quoted(by_block[i].title);
    }
    body << "\n";
    write_text_file(dir + "/" + blocks_file, bdata.str());
    figure(gp, "time-blocksize-" + n, body.str(), outcome);
  }
  // File names in the script are relative, which is why gnuplot is run with `dir` as its working
  // directory.
  write_text_file(dir + "/plots.gp", gp.str());

  if (outcome.images.empty()) {
    outcome.message = "no successful configuration to plot";
    return outcome;
  }
  if (!on_path("gnuplot")) {
    outcome.message = "gnuplot not found on PATH; wrote plots.gp and its data but drew nothing";
    // Cleared so that the report, which links every listed image, does not point to pictures that
    // were never drawn.
    outcome.images.clear();
    return outcome;
  }
  const RunOutcome run = run_process({"gnuplot", "plots.gp"}, current_environment(), 120.0, dir);
  if (!run.succeeded()) {
    throw WriteError("gnuplot failed to draw " + dir + "/plots.gp: " + run.describe());
  }
  // A successful exit is not taken as proof: both formats of every figure are checked before drawn
  // is set.
  for (const std::string& png : outcome.images) {
    const std::string stem = dir + "/" + png.substr(0, png.size() - 4);
    for (const std::string& picture : {stem + ".svg", stem + ".png"}) {
      if (!picture_complete(picture)) {
        throw WriteError("cannot write " + picture + ": gnuplot left it missing or incomplete");
      }
    }
  }
  outcome.drawn = true;
  return outcome;
}

}  // namespace mmbench
