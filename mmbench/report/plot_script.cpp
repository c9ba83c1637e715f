#include "report/plot_script.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "io/output.hpp"
#include "system/process.hpp"

namespace mmbench {

namespace {

// The gnuplot variable appended to every picture's name: empty when a user
// runs plots.gp, kPartSuffix when mmbench draws, which renames each
// finished picture into place so that none is ever seen half drawn.
constexpr const char* kDrawingSuffix = "drawing_suffix";
constexpr const char* kPartSuffix = ".part";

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

const int kPointTypes[kMaxSeries] = {5, 7, 9, 11, 13, 3, 1, 2};

}  // namespace

const char* const kColours[kMaxSeries] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                          "#9467bd", "#8c564b", "#e377c2", "#17becf"};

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
std::string gp_quoted(const std::string& s) {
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

std::string style(std::size_t i) {
  return "linewidth 1.5 linecolor rgb '" + std::string(kColours[i]) + "' dashtype " +
         std::to_string(i % 4 + 1) + " pointtype " + std::to_string(kPointTypes[i]) +
         " pointsize 1.2";
}

std::string interval_columns(const std::optional<std::pair<double, double>>& interval) {
  if (!interval) return " NaN NaN";
  return ' ' + value(interval->first) + ' ' + value(interval->second);
}

// Ticks for a logarithmic y axis over `values` (which must be positive), as
// gnuplot commands: labelled ticks at 1, 2 and 5 times the powers of ten
// (finer where the values span less, coarser where they span more), the
// range running from the tick just below the lowest value to the one just
// above the highest, so that no more than a decade passes without a label
// and every point lies between two. Empty when the values span too little
// for any of these steps: gnuplot's own ticks label such a range.
std::string log_ticks(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0.0); }),
               values.end());
  if (values.empty()) return "";
  const auto [low_it, high_it] = std::minmax_element(values.begin(), values.end());
  const double low = *low_it;
  const double high = *high_it;
  static const std::vector<std::vector<double>> steps = {
      {1.0}, {1.0, 2.0, 5.0}, {1.0, 2.0, 3.0, 5.0, 7.0}, {1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0}};
  const int first = static_cast<int>(std::floor(std::log10(low)));
  const int last = static_cast<int>(std::ceil(std::log10(high)));
  // The ticks of `multiples` from the one at or below low to the one at or above high.
  const auto ticks_of = [&](const std::vector<double>& multiples) {
    std::vector<double> all;
    for (int e = first; e <= last + 1; ++e) {
      for (const double m : multiples) all.push_back(m * std::pow(10.0, e));
    }
    const auto from = std::upper_bound(all.begin(), all.end(), low * (1.0 + 1e-9)) - 1;
    const auto to = std::lower_bound(all.begin(), all.end(), high * (1.0 - 1e-9));
    return std::vector<double>(from, to + 1);
  };
  // The coarsest steps that give at least 4 ticks; decades alone only
  // past 12 ticks of 1, 2 and 5.
  for (std::size_t s = 1; s < steps.size(); ++s) {
    std::vector<double> ticks = ticks_of(steps[s]);
    if (ticks.size() < 4) continue;
    if (s == 1 && ticks.size() > 12) ticks = ticks_of(steps[0]);
    // A margin past the end ticks, so that their markers are drawn whole.
    std::ostringstream out;
    out << "set yrange [" << value(ticks.front() / 1.05) << ":" << value(ticks.back() * 1.05)
        << "]\nset ytics (";
    for (std::size_t i = 0; i < ticks.size(); ++i)
      out << (i ? ", " : "") << '"' << value(ticks[i]) << "\" " << value(ticks[i]);
    out << ")\n";
    return out.str();
  }
  return "";
}

double series_offset(std::size_t i, std::size_t n, double spread) {
  if (n < 2) return 0.0;
  // Two or three series a quarter of the spread apart, more sharing all of it.
  const double step = std::min(spread / static_cast<double>(n - 1), spread / 4.0);
  return (static_cast<double>(i) - static_cast<double>(n - 1) / 2.0) * step;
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
  return gp_quoted(file) + " index " + std::to_string(index) + " using " + using_ +
         " with yerrorbars linewidth 1 linecolor rgb '" + colour + "' pointsize 0 notitle, ";
}

// Emits one figure in both formats.
void figure(std::ostream& gp, const std::string& stem, const std::string& body,
            PlotOutcome& outcome) {
  // The key below the plot, in as many columns as fit, so that the plot
  // keeps the figure's whole width.
  gp << "reset\nset termoption noenhanced\nset grid\n"
     << "set key outside below center horizontal samplen 3 spacing 1.1 width 1\n"
     << "set terminal svg size 960,640 dynamic font 'Sans,12'\n"
     << "set output " << gp_quoted(stem + ".svg") << "." << kDrawingSuffix << "\n"
     << body << "set terminal pngcairo size 960,640 font 'Sans,10'\n"
     << "set output " << gp_quoted(stem + ".png") << "." << kDrawingSuffix
     << "\nreplot\nunset output\n\n";
  outcome.images.push_back(stem + ".png");
}

std::string script_header() {
  return std::string("# Draws the sweep's figures: run `gnuplot plots.gp` in this folder.\n\n") +
         "if (!exists(\"" + kDrawingSuffix + "\")) " + kDrawingSuffix + " = ''\n\n";
}

namespace {

// The SVG and PNG paths of outcome.images in `dir`.
std::vector<std::string> pictures_of(const std::string& dir, const PlotOutcome& outcome) {
  std::vector<std::string> pictures;
  for (const std::string& png : outcome.images) {
    const std::string stem = dir + "/" + png.substr(0, png.size() - 4);
    pictures.insert(pictures.end(), {stem + ".svg", stem + ".png"});
  }
  return pictures;
}

void discard_parts(const std::vector<std::string>& pictures) {
  for (const std::string& picture : pictures) ::unlink((picture + kPartSuffix).c_str());
}

// Renames the drawn parts of `pictures` into place once every one is
// complete; throws WriteError, with no part left, otherwise.
void put_in_place(const std::vector<std::string>& pictures) {
  for (const std::string& picture : pictures) {
    const bool png = picture.compare(picture.size() - 4, 4, ".png") == 0;
    if (!picture_complete(picture + kPartSuffix, png)) {
      discard_parts(pictures);
      throw WriteError("cannot write " + picture + ": gnuplot left it missing or incomplete");
    }
  }
  for (const std::string& picture : pictures) {
    if (::rename((picture + kPartSuffix).c_str(), picture.c_str()) != 0) {
      const int error = errno;
      discard_parts(pictures);
      throw WriteError("cannot write " + picture + ": " + std::strerror(error));
    }
  }
}

}  // namespace

void draw(const std::string& dir, PlotOutcome& outcome) {
  if (!on_path("gnuplot")) {
    outcome.message = "gnuplot not found on PATH; wrote plots.gp and its data but drew nothing";
    outcome.images.clear();
    return;
  }
  const std::vector<std::string> pictures = pictures_of(dir, outcome);
  // gnuplot creates the parts by name, following whatever is there.
  discard_parts(pictures);
  const RunOutcome run = run_process(
      {"gnuplot", "-e", std::string(kDrawingSuffix) + "='" + kPartSuffix + "'", "plots.gp"},
      current_environment(), 120.0, dir);
  if (!run.succeeded()) {
    discard_parts(pictures);
    throw WriteError("gnuplot failed to draw " + dir + "/plots.gp: " + run.describe());
  }
  put_in_place(pictures);
  outcome.drawn = true;
}

}  // namespace mmbench
