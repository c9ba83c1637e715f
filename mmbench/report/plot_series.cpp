/*
 * Sorts result rows into the lines of a figure, and lines into figures. group files a row under
 * the title that thread_title or block_title gives it and keeps pointers to the caller's rows, so
 * the results must outlive the series. split_series hands out indices into the grouped vector, and
 * the plotting code uses the same indices as data set numbers in its data file, so the order of
 * the series must not change in between.
 */
#include "report/plot_series.hpp"

#include <algorithm>

#include "report/plot_script.hpp"
#include "stats/stats.hpp"

namespace mmbench {

// A figure of rows without a time alone would have no point at all.
bool drawable(const ConfigResult& c) { return c.summary && c.summary->median > 0.0; }

std::vector<Series> group(std::vector<const ConfigResult*> configs,
                          std::string (*title)(const ConfigResult&)) {
  std::vector<Series> series;
  for (const ConfigResult* c : configs) {
    const std::string t = title(*c);
    auto it =
        std::find_if(series.begin(), series.end(), [&](const Series& s) { return s.title == t; });
    if (it == series.end()) {
      series.push_back({t, {}});
      // push_back may move the vector's storage, so the iterator is taken anew.
      it = series.end() - 1;
    }
    it->points.push_back(c);
  }
  // The key names the lines with points from disturbed runs, which the
  // report's table says more of.
  for (Series& one : series) {
    // The suffix waits until all rows are placed: the search above compares bare titles, and a
    // changed one would start a second series.
    if (std::any_of(one.points.begin(), one.points.end(),
                    [](const ConfigResult* c) { return !c->disturbed.empty(); }))
      one.title += " (disturbed runs)";
  }
  return series;
}

std::string thread_title(const ConfigResult& r) { return series_name(r); }

std::string block_title(const ConfigResult& r) {
  return r.program + ", " + std::to_string(r.threads) + (r.threads == 1 ? " thread" : " threads");
}

std::optional<std::pair<double, double>> rate_interval(const ConfigResult& c) {
  if (!c.summary || !c.summary->median_interval) return std::nullopt;
  const auto low = gflops(c.size, c.summary->median_interval->second);
  const auto high = gflops(c.size, c.summary->median_interval->first);
  if (!low || !high) return std::nullopt;
  return std::make_pair(*low, *high);
}

std::string time_interval_columns(const ConfigResult& c) {
  return interval_columns(c.summary ? c.summary->median_interval : std::nullopt);
}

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
    // A name is kept with a space before and a comma after it, so that the search matches whole
    // names and not part of a longer one. The last comma is cut off below.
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
      // Ten series give pieces of 8 and 2, whose suffixes end in -1 and -2 to keep the file names
      // apart.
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

}  // namespace mmbench
