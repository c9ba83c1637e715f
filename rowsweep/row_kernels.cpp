/*
 * Both kernels get their row range from my_rows inside their own parallel region, and threads
 * write disjoint rows of C, so the join is the only synchronisation.
 */
#include "row_kernels.h"

#include <omp.h>

#include <cstddef>
#include <cstring>

#include "partition.h"

namespace {

// Call it inside a parallel region: outside one the team size is 1 and the caller gets the whole
// range.
void my_rows(int32_t M, int64_t* first, int64_t* count) {
  static_partition(M, omp_get_num_threads(), omp_get_thread_num(), first, count);
}

}  // namespace

void matclear(double* C, int32_t M, int32_t N, int32_t ldc) {
#pragma omp parallel default(none) shared(C, M, N, ldc)
  {
    int64_t first = 0;
    int64_t count = 0;
    my_rows(M, &first, &count);
    // A negative N cast to size_t would become a huge fill length.
    if (N > 0) {
      const std::size_t row_bytes = static_cast<std::size_t>(N) * sizeof(double);
      for (int64_t i = first; i < first + count; ++i) {
        std::memset(C + i * ldc, 0, row_bytes);
      }
    }
  }
}

void matmul_add(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,
                int32_t lda, int32_t ldb, int32_t ldc) {
#pragma omp parallel default(none) shared(A, B, C, M, K, N, lda, ldb, ldc)
  {
    int64_t first = 0;
    int64_t count = 0;
    my_rows(M, &first, &count);
    for (int64_t i = first; i < first + count; ++i) {
      const double* a_row = A + i * lda;
      double* c_row = C + i * ldc;
      for (int32_t j = 0; j < N; ++j) {
        double x = c_row[j];
        const double* b_col = B + j;
        for (int32_t k = 0; k < K; ++k) {
          // Steps down column j; widening k first keeps 50000 * 50000 = 2.5e9 from overflowing 32
          // bits.
          x = x + a_row[k] * b_col[static_cast<std::ptrdiff_t>(k) * ldb];
        }
        c_row[j] = x;
      }
    }
  }
}
