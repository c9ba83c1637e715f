// The series of the figures: rows grouped into lines, and lines into
// figures that are not too crowded.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/results.hpp"

namespace mmbench {

struct Series {
  std::string title;
  std::vector<const ConfigResult*> points;
};

// Whether a row has a time to draw: a median of 0 s (runs below the
// clock's resolution) has no rate, nor a place on a logarithmic axis.
bool drawable(const ConfigResult& c);

// Series in the order their first point appears in `configs`, one a title;
// a series with a disturbed row (ConfigResult::disturbed) has "(disturbed
// runs)" after its title.
std::vector<Series> group(std::vector<const ConfigResult*> configs,
                          std::string (*title)(const ConfigResult&));

// The titles of a line against threads, and of one against block size.
std::string thread_title(const ConfigResult& r);
std::string block_title(const ConfigResult& r);

// The rates at the ends of the 95% interval of `c`'s median time, when it
// has one: the slower end of the time gives the lower rate.
std::optional<std::pair<double, double>> rate_interval(const ConfigResult& c);

// The data columns of `c`'s median time's interval (interval_columns).
std::string time_interval_columns(const ConfigResult& c);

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

// The groups of `series` (which must have points) for one figure each.
std::vector<SeriesPart> split_series(const std::vector<Series>& series);

}  // namespace mmbench
