#pragma once
// The dump every program must write for a given size, built from the exact
// integer values of A, B and their product rather than from any kernel.

#include <cstdint>
#include <cstdio>
#include <string>

namespace testing_support {

inline void append_line(std::string& text, const char* label, int64_t i, int64_t j, double value) {
  char line[96];
  std::snprintf(line, sizeof line, "%s[%04d][%04d] = %g\n", label, static_cast<int>(i),
                static_cast<int>(j), value);
  text += line;
}

inline std::string expected_dump(int64_t n) {
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      append_line(text, "A", i, j, static_cast<double>(i + j + 3));
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      append_line(text, "B", i, j, static_cast<double>(i + j + 5));
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      int64_t sum = 0;  // exact: well inside 64 bits for test sizes
      for (int64_t k = 0; k < n; ++k) {
        sum += (i + k + 3) * (k + j + 5);
      }
      append_line(text, "A*B", i, j, static_cast<double>(sum));
    }
  }
  return text;
}

}  // namespace testing_support
