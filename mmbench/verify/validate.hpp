// Checking dump files against the exact product of the suite's test matrices,
// A(i,j) = i+j+3 and B(i,j) = i+j+5, and against each other.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace mmbench {

// Exact C(i,j) of the size-n product: sum over k < n of (i+k+3)(k+j+5).
// Valid for every n the programs accept (n <= 46340).
std::int64_t product_element(int n, int i, int j);

// Line `index` (counted from 0) of the size-n dump, line feed included,
// formatted exactly as the programs print it.
std::string expected_dump_line(int n, std::int64_t index);

struct LineMismatch {
  std::int64_t line = 0;  // counted from 1
  std::string expected;   // without the line feed; "(end of file)" when the file is longer
  std::string actual;     // without the line feed; "(end of file)" when the file is shorter
};

struct DumpCheck {
  bool ok = false;
  int size = 0;                          // the size checked as; 0 when not a dump at all
  std::uint64_t hash = 0;                // FNV-1a of the file's bytes
  std::string error;                     // set when the file could not be read
  std::vector<LineMismatch> mismatches;  // the first few wrong lines, in file order
};

// Verifies the dump read once from `in` (a pipe will do) as a size-n dump,
// keeping up to `max_mismatches` wrong lines. With n = 0 the size is the
// length of the run of "A[0000][...]" lines the dump starts with; size
// stays 0 when its first line is not A[0000][0000] = 3. A missing final
// line feed counts as wrong. A line longer than any dump's (a file without
// line feeds, /dev/zero) ends the check there as a wrong line, the rest
// unread.
DumpCheck check_dump(std::istream& in, int n, std::size_t max_mismatches);

// check_dump of the file at `path`; error says when it cannot be opened.
DumpCheck check_dump(const std::string& path, int n, std::size_t max_mismatches);

// First line (counted from 1) where the two files differ, with both lines;
// nothing when they are byte-identical. A line longer than any dump's ends
// the comparison there, as a difference.
std::optional<LineMismatch> first_difference(const std::string& path_a, const std::string& path_b);

}  // namespace mmbench
