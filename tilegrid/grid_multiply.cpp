#include "grid_multiply.h"

#include <omp.h>

#include "block_run.h"
#include "partition.h"
#include "tile_kernels.h"

void grid_multiply(const double* A, const double* B, double* C, int32_t size, int32_t numblocks) {
  const int32_t blocksize = size / numblocks;
  // numblocks * numblocks passes 32 bits once size does.
  const int64_t block_count = static_cast<int64_t>(numblocks) * numblocks;
#pragma omp parallel default(none) shared(A, B, C, size, numblocks, blocksize, block_count)
  {
    int64_t first = 0;
    int64_t count = 0;
    static_partition(block_count, omp_get_num_threads(), omp_get_thread_num(), &first, &count);
    for (int64_t idx = first; idx < first + count; ++idx) {
      const int64_t bi = idx / numblocks;
      const int64_t bj = idx % numblocks;
      double* c_block = C + block_offset(bi, bj, blocksize, size);
      matclear(c_block, blocksize, blocksize, size);
      for (int64_t bk = 0; bk < numblocks; ++bk) {
        matmul_add(A + block_offset(bi, bk, blocksize, size),
                   B + block_offset(bk, bj, blocksize, size), c_block, blocksize, blocksize,
                   blocksize, size, size, size);
      }
    }
  }
}
