/*
 * Zeroes and accumulates blocks of C in place. matmul_add starts from what C already holds, so a
 * fresh product needs matclear on the block first.
 */
#include "tile_kernels.h"

#include <cstddef>
#include <cstring>

void matclear(double* C, int32_t M, int32_t N, int32_t ldc) {
  if (M <= 0 || N <= 0) {
    return;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(N) * sizeof(double);
  for (int32_t r = 0; r < M; ++r) {
    // Widened before multiplying, since r * ldc can pass 32 bits in a large matrix.
    std::memset(C + static_cast<std::ptrdiff_t>(r) * ldc, 0, row_bytes);
  }
}

void matmul_add(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,
                int32_t lda, int32_t ldb, int32_t ldc) {
  if (M <= 0 || N <= 0) {
    return;
  }
  for (int32_t i = 0; i < M; ++i) {
    const double* a_row = A + static_cast<std::ptrdiff_t>(i) * lda;
    double* c_row = C + static_cast<std::ptrdiff_t>(i) * ldc;
    for (int32_t j = 0; j < N; ++j) {
      double x = c_row[j];
      const double* b_col = B + j;
      for (int32_t k = 0; k < K; ++k) {
        // Walks down column j of B, ldb doubles per k.
        const double p = a_row[k] * b_col[static_cast<std::ptrdiff_t>(k) * ldb];
        x = x + p;
      }
      c_row[j] = x;
    }
  }
}
