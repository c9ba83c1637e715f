#pragma once
// Matrix storage: doubles in row-major order; element (i, j) of a matrix or
// block with leading dimension ld lies i * ld + j doubles after its first
// element. Offsets are formed in 64 bits, so any size that fits in memory
// is addressed correctly.

#include <cstdint>
#include <cstdio>

// Fills A (M x K, leading dimension K) with i + j + 3 and B (K x N, leading
// dimension N) with i + j + 5. Writes nothing else and reads nothing; a
// non-positive dimension leaves the matrices it bounds untouched.
void initialize(double* A, double* B, int32_t M, int32_t K, int32_t N);

// Writes one "%s[%04d][%04d] = %g\n" line per element of the rows x cols
// block at `matrix` (leading dimension ld), row after row, to `out`. Reads
// (rows - 1) * ld + cols doubles; writes no line when rows or cols is not
// positive. Neither flushes nor checks the stream: callers test ferror().
void printMatrix(FILE* out, const char* label, const double* matrix, int32_t rows, int32_t cols,
                 int32_t ld);

// Writes the lines of row `row` of a matrix, whose `cols` elements are at
// `values`, as printMatrix writes them: for a dump assembled row by row.
void print_matrix_row(FILE* out, const char* label, int32_t row, const double* values,
                      int32_t cols);
