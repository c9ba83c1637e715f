#include "stripe_multiply.h"

#include <omp.h>

#include "block_run.h"
#include "partition.h"
#include "tile_kernels.h"

void stripe_multiply(const double* A, const double* B, double* C, int32_t size, int32_t numblocks) {
  const int32_t blocksize = size / numblocks;
#pragma omp parallel default(none) shared(A, B, C, size, numblocks, blocksize)
  {
    int64_t first = 0;
    int64_t count = 0;
    static_partition(numblocks, omp_get_num_threads(), omp_get_thread_num(), &first, &count);
    for (int64_t bi = first; bi < first + count; ++bi) {
      for (int64_t bj = 0; bj < numblocks; ++bj) {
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
}
