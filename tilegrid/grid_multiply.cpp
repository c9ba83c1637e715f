/*
 * Spreads the blocks of C over an OpenMP team without locks: each index names one block, so
 * threads with separate index ranges never write the same element.
 */
#include "grid_multiply.h"

#include <omp.h>

#include "block_run.h"
#include "partition.h"

void grid_multiply(const double* A, const double* B, double* C, int32_t size, int32_t numblocks) {
  // numblocks * numblocks passes 32 bits once size does.
  const int64_t block_count = static_cast<int64_t>(numblocks) * numblocks;
#pragma omp parallel default(none) shared(A, B, C, size, numblocks, block_count)
  {
    int64_t first = 0;
    int64_t count = 0;
    static_partition(block_count, omp_get_num_threads(), omp_get_thread_num(), &first, &count);
    for (int64_t idx = first; idx < first + count; ++idx) {
      // With numblocks 4, index 6 is block row 1, block column 2.
      compute_c_block(A, B, C, idx / numblocks, idx % numblocks, size, numblocks);
    }
  }
}
