#include "verify/validate.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <istream>

#include "input/input.hpp"
#include "plan/programs.hpp"

namespace mmbench {

namespace {

const char* const kEndOfFile = "(end of file)";

std::uint64_t fnv1a(std::uint64_t h, const std::string& bytes) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

std::string format_line(const char* label, int i, int j, double value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s[%04d][%04d] = %g\n", label, i, j, value);
  return buf;
}

// Bytes of the longest line read whole, its line feed aside. A dump's
// longest line, "A*B[46339][46339] = 4.97363e+13", is 31: anything longer
// is not a dump's, and reading it on could take without end (/dev/zero).
constexpr std::streamsize kLongestLine = 63;

// Reads one line without its line feed; `terminated` tells whether a line
// feed ended it. A line longer than kLongestLine is cut there, `terminated`
// false and `overlong` set, the rest left unread. Returns false at the end
// of the stream.
bool read_line(std::istream& in, std::string& line, bool& terminated, bool& overlong) {
  char buffer[kLongestLine + 1];
  in.getline(buffer, kLongestLine + 1);
  const std::streamsize taken = in.gcount();
  overlong = in.fail() && !in.eof() && taken == kLongestLine;
  if (taken == 0 && in.fail()) return false;
  if (overlong) in.clear(in.rdstate() & ~std::ios::failbit);
  terminated = !in.eof() && !overlong;
  // The count takes in the line feed; the bytes may hold a NUL.
  line.assign(buffer, static_cast<std::size_t>(taken - (terminated ? 1 : 0)));
  return true;
}

std::string strip_newline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

std::int64_t product_element(int n, int i, int j) {
  // With a = i+3 and b = j+5 the sum of (a+k)(b+k) over k < n is
  // n·a·b + (a+b)·n(n-1)/2 + (n-1)n(2n-1)/6; at n = 46340 every term is
  // below 2^47, so 64 bits hold it exactly.
  const std::int64_t N = n;
  const std::int64_t a = i + 3;
  const std::int64_t b = j + 5;
  return N * a * b + (a + b) * (N * (N - 1) / 2) + (N - 1) * N * (2 * N - 1) / 6;
}

std::string expected_dump_line(int n, std::int64_t index) {
  const std::int64_t per_matrix = static_cast<std::int64_t>(n) * n;
  const std::int64_t matrix = index / per_matrix;
  const std::int64_t within = index % per_matrix;
  const int i = static_cast<int>(within / n);
  const int j = static_cast<int>(within % n);
  // Every value is a whole number below 2^53, so the double is exact and
  // %g rounds it exactly as the programs' own %g does.
  switch (matrix) {
    case 0:
      return format_line("A", i, j, static_cast<double>(i + j + 3));
    case 1:
      return format_line("B", i, j, static_cast<double>(i + j + 5));
    default:
      return format_line("A*B", i, j, static_cast<double>(product_element(n, i, j)));
  }
}

DumpCheck check_dump(std::istream& in, int n, std::size_t max_mismatches) {
  DumpCheck result;
  std::uint64_t hash = 14695981039346656037ULL;
  std::string line;
  bool terminated = true;
  bool overlong = false;
  bool pending = read_line(in, line, terminated, overlong);
  std::int64_t index = 0;
  if (n == 0) {
    // The first row of A tells the size, and its lines are right for it.
    while (pending && terminated && index < kLargestSize &&
           line == strip_newline(format_line("A", 0, static_cast<int>(index),
                                             static_cast<double>(index + 3)))) {
      hash = fnv1a(hash, line + '\n');
      ++index;
      pending = read_line(in, line, terminated, overlong);
    }
    if (index == 0) return result;
    n = static_cast<int>(index);
  }
  result.size = n;
  const std::int64_t total = 3LL * n * n;
  bool wrong = false;
  auto note = [&](std::int64_t number, std::string expected, std::string actual) {
    wrong = true;
    if (result.mismatches.size() < max_mismatches) {
      result.mismatches.push_back({number, std::move(expected), std::move(actual)});
    }
  };
  for (; pending; pending = read_line(in, line, terminated, overlong)) {
    std::string actual = line;
    if (overlong) {
      // Not a dump's line: the check ends here, the rest unread.
      note(index + 1, index < total ? strip_newline(expected_dump_line(n, index)) : kEndOfFile,
           actual + "... (longer than any line of a dump)");
      result.hash = hash;
      return result;
    }
    if (terminated) line += '\n';
    hash = fnv1a(hash, line);
    if (index < total) {
      const std::string expected = expected_dump_line(n, index);
      if (line != expected) {
        note(index + 1, strip_newline(expected), terminated ? actual : actual + " (no line feed)");
      }
    } else {
      note(index + 1, kEndOfFile, actual);
    }
    ++index;
  }
  if (in.bad()) {
    result.error = "read error";
    return result;
  }
  if (index < total) note(index + 1, strip_newline(expected_dump_line(n, index)), kEndOfFile);
  result.hash = hash;
  result.ok = !wrong;
  return result;
}

DumpCheck check_dump(const std::string& path, int n, std::size_t max_mismatches) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    DumpCheck result;
    result.error = cannot_read(path, errno);
    return result;
  }
  DumpCheck result = check_dump(in, n, max_mismatches);
  if (!result.error.empty()) result.error += " in " + path;
  return result;
}

std::optional<LineMismatch> first_difference(const std::string& path_a, const std::string& path_b) {
  std::ifstream a(path_a, std::ios::binary);
  std::ifstream b(path_b, std::ios::binary);
  std::string la;
  std::string lb;
  bool ta = true;
  bool tb = true;
  bool oa = false;
  bool ob = false;
  for (std::int64_t number = 1;; ++number) {
    const bool ha = read_line(a, la, ta, oa);
    const bool hb = read_line(b, lb, tb, ob);
    if (!ha && !hb) return std::nullopt;
    if (ha != hb || la != lb || ta != tb || oa || ob) {
      return LineMismatch{number, ha ? la : kEndOfFile, hb ? lb : kEndOfFile};
    }
  }
}

}  // namespace mmbench
