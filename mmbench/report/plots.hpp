// The figures of a sweep, drawn by gnuplot from data files mmbench writes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/results.hpp"

namespace mmbench {

// A line drawn beside the measured ones on the GFLOP/s plot of one size,
// such as a tuned library's rate on the same matrices.
struct ReferenceLine {
  struct Point {
    int threads = 0;
    double gflops = 0.0;
    // The rates at the ends of the median time's 95% interval, when it has one.
    std::optional<std::pair<double, double>> interval;
  };
  std::string title;
  int size = 0;
  std::vector<Point> points;  // in team order
};

// The reference rows of `results` that went as requested and are one
// process (the distributed reference is drawn with the distributed
// programs), one line per size.
std::vector<ReferenceLine> reference_lines(const Results& results);

struct PlotOutcome {
  bool drawn = false;
  std::string message;              // why nothing was drawn
  std::vector<std::string> images;  // PNG file names relative to the plot folder
};

// Writes the data files and plots.gp into `dir` (which must exist), then runs
// gnuplot there for SVG and PNG versions of: speedup with the ideal line,
// GFLOP/s and efficiency against threads, per size, and median time against
// block size for the block programs. Reference rows of `results` and rows
// whose median time is 0 s are left out of these; `references` are drawn on
// the GFLOP/s plots. Every text is written into plots.gp so that no input
// can end its string early. Without gnuplot
// on PATH, or with nothing to plot, nothing is drawn and the outcome says
// why. Throws WriteError when a file cannot be written, gnuplot fails, or a
// picture it drew is missing or incomplete.
PlotOutcome write_plots(const Results& results, const std::string& dir,
                        const std::vector<ReferenceLine>& references);

}  // namespace mmbench
