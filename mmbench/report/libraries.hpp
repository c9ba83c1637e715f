// tilepack against the libraries' dgemm: for every team, size and timed
// call, the median rate of each of tilepack's kernel paths, of OpenBLAS and
// of BLIS, beside the peak of the team and the ratio of tilepack's fastest
// path to the faster library, and the verdict of that path against that
// library.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "results/results.hpp"

namespace mmbench {

// A verdict is ahead or behind only where the round-by-round ratio's
// median lies beyond 1 by more than this share as well as its interval
// beyond 1: pairing the rounds takes out the machine's drift that both sides
// share, and the band keeps a cell whose sides differ by a percent, which
// many rounds make clear, from turning ahead in one run and level in the
// next.
constexpr double kLevelBand = 0.02;

// tilepack against a library from their run times, round by round.
struct LibraryVerdict {
  std::string word;     // "ahead", "level" or "behind"; empty without a round on both sides
  double median = 0.0;  // of the rounds' ratios, library time over tilepack's
  double low = 0.0;     // the 95% interval of that median, or the ratios' range below 6 rounds
  double high = 0.0;
};

// Pairs run i of either side (the same round of an interleaved sweep, as
// long as both have one) and takes the library's time over tilepack's in
// each: ahead when the interval of their median lies above 1 and the median
// above 1 + kLevelBand, behind when the interval lies below 1 and the median
// below 1 - kLevelBand, level otherwise.
LibraryVerdict library_verdict(const std::vector<double>& tilepack_times,
                               const std::vector<double>& library_times);

// Whether `results` hold tilepack rows and rows of a library of
// library_programs() to set them against.
bool has_library_table(const Results& results);

// A paragraph on what the table shows (the libraries' kernels, the forced
// ones among them) and the table itself, as Markdown: one row per team,
// size and tilepack's timed call, each cell "median (slowest–fastest)"
// GFLOP/s. A library that timed another call than tilepack's at that row
// says which. The last column is library_verdict with its interval. Writes nothing without has_library_table.
void write_library_table(std::ostream& out, const Results& results);

}  // namespace mmbench
