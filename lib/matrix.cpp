/*
 * Fills the two input matrices with whole-number patterns and writes matrices out as text. The
 * block printer passes each row on to the row printer, so a dump assembled row by row has the same
 * lines as a whole one.
 */
#include "matrix.h"

#include <cstddef>

void initialize(double* A, double* B, int32_t M, int32_t K, int32_t N) {
  for (int32_t i = 0; i < M; ++i) {
    // The index is widened before the multiplication: i * K computed in 32 bits could overflow for
    // a large matrix.
    double* row = A + static_cast<std::ptrdiff_t>(i) * K;
    for (int32_t j = 0; j < K; ++j) {
      row[j] = (static_cast<double>(i) + 3.0) + static_cast<double>(j);
    }
  }
  for (int32_t i = 0; i < K; ++i) {
    double* row = B + static_cast<std::ptrdiff_t>(i) * N;
    for (int32_t j = 0; j < N; ++j) {
      row[j] = (static_cast<double>(i) + 5.0) + static_cast<double>(j);
    }
  }
}

void printMatrix(FILE* out, const char* label, const double* matrix, int32_t rows, int32_t cols,
                 int32_t ld) {
  for (int32_t i = 0; i < rows; ++i) {
    print_matrix_row(out, label, i, matrix + static_cast<std::ptrdiff_t>(i) * ld, cols);
  }
}

void print_matrix_row(FILE* out, const char* label, int32_t row, const double* values,
                      int32_t cols) {
  for (int32_t j = 0; j < cols; ++j) {
    std::fprintf(out, "%s[%04d][%04d] = %g\n", label, row, j, values[j]);
  }
}
