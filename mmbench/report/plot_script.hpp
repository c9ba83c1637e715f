// The text of a gnuplot script: its strings, numbers, styles, ticks and
// figures, and the drawing of a finished script.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "report/plots.hpp"

namespace mmbench {

// Series per figure at most: each gets a colour, a marker and (cycling
// through four) a dash pattern of its own, and a ninth would have to repeat
// a colour, so a crowded figure is split instead.
constexpr std::size_t kMaxSeries = 8;
extern const char* const kColours[kMaxSeries];

// A number for a data file with eight significant digits; "NaN" for none.
std::string value(std::optional<double> v);

// `s` as a gnuplot string that no input can end early.
std::string gp_quoted(const std::string& s);

// The line style of the `i`th series of a figure (i below kMaxSeries).
std::string style(std::size_t i);

// " low high" of an interval for a data file, NaN for none: gnuplot then
// draws the point's line but no bar.
std::string interval_columns(const std::optional<std::pair<double, double>>& interval);

// gnuplot commands for a logarithmic y axis over the positive `values`:
// labelled ticks no more than a decade apart, and a range from a labelled
// tick at or below the lowest value to one at or above the highest, so that
// no point lies past the last label. Empty when they span too little, and
// gnuplot's own ticks are used.
std::string log_ticks(std::vector<double> values);

// How far series i of n is set off from its points' x, so that the bars of
// one x stand side by side: spread evenly over at most `spread` (in the
// axis's units), centred on the point, and 0 for a single series.
double series_offset(std::size_t i, std::size_t n, double spread);

// gnuplot's x ticks at exactly `positions`, for an axis whose values are
// not the powers of its logarithmic scale.
std::string x_ticks_at(const std::set<int>& positions);

// The 95% intervals of the series at `index` of `file` as bars in `colour`,
// with no key entry, and the ", " that follows them in a plot command.
std::string interval_bars(const std::string& file, std::size_t index, const std::string& using_,
                          const std::string& colour);

// Writes to `gp` the figure `stem` drawn by `body`, in SVG and PNG, and
// lists its PNG in outcome.images.
void figure(std::ostream& gp, const std::string& stem, const std::string& body,
            PlotOutcome& outcome);

// The first lines of plots.gp, which let a user run it as it is.
std::string script_header();

// Runs gnuplot on `dir`/plots.gp and puts the pictures of outcome.images
// (SVG and PNG) in place once all are complete; drawn is set then. Without
// gnuplot on PATH, the images are cleared and the message says so. Throws
// WriteError when gnuplot fails or leaves a picture missing or incomplete,
// leaving no part-drawn picture.
void draw(const std::string& dir, PlotOutcome& outcome);

}  // namespace mmbench
