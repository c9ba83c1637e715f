// tilepack against the libraries' dgemm: for every team, size and timed
// call, the median rate of each of tilepack's kernel paths, of OpenBLAS and
// of BLIS, beside the peak of the team and the ratio of tilepack's fastest
// path to the faster library.
#pragma once

#include <iosfwd>

#include "results/results.hpp"

namespace mmbench {

// Whether `results` hold tilepack rows and rows of a library of
// library_programs() to set them against.
bool has_library_table(const Results& results);

// A paragraph on what the table shows (the libraries' kernels, the forced
// ones among them) and the table itself, as Markdown: one row per team,
// size and tilepack's timed call, each cell "median (slowest–fastest)"
// GFLOP/s. A library that timed another call than tilepack's at that row
// says which. Writes nothing without has_library_table.
void write_library_table(std::ostream& out, const Results& results);

}  // namespace mmbench
