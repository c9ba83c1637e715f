/*
 * Each thread computes its own range of block rows of C, so the team shares no work counter.
 */
#include "stripe_multiply.h"

#include <omp.h>

#include "block_run.h"
#include "partition.h"

void stripe_multiply(const double* A, const double* B, double* C, int32_t size, int32_t numblocks) {
#pragma omp parallel default(none) shared(A, B, C, size, numblocks)
  {
    int64_t first = 0;
    int64_t count = 0;
    // The team size is asked inside the region because omp_get_num_threads returns 1 outside it.
    static_partition(numblocks, omp_get_num_threads(), omp_get_thread_num(), &first, &count);
    for (int64_t bi = first; bi < first + count; ++bi) {
      for (int64_t bj = 0; bj < numblocks; ++bj) {
        compute_c_block(A, B, C, bi, bj, size, numblocks);
      }
    }
  }
}
