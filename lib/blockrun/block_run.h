#pragma once
// The run shared by the block programs. Both view every matrix as
// numblocks x numblocks square blocks; they differ only in their banner and
// in how their multiplication region shares the blocks of C among threads.

#include <cstddef>
#include <cstdint>

// One multiplication region: clears C and accumulates A * B into it block by
// block, in a single parallel region with the runtime's default team. A, B
// and C are size x size with leading dimension size; numblocks divides size.
using block_multiply_fn = void (*)(const double* A, const double* B, double* C, int32_t size,
                                   int32_t numblocks);

// Offset of block (r, c), counted in blocks, of a size x size matrix whose
// blocks are blocksize x blocksize: r * blocksize * size + c * blocksize,
// formed in 64 bits.
inline std::ptrdiff_t block_offset(int64_t r, int64_t c, int32_t blocksize, int32_t size) {
  return static_cast<std::ptrdiff_t>(r * blocksize * size + c * blocksize);
}

// The whole work for block (bi, bj) of C, on the calling thread: clears it
// once, then adds A-block(bi, bk) * B-block(bk, bj) for bk = 0 .. numblocks-1
// ascending. Writes only that block of C.
void compute_c_block(const double* A, const double* B, double* C, int64_t bi, int64_t bj,
                     int32_t size, int32_t numblocks);

// The whole program: reads "size numblocks [outfile]", refuses a numblocks
// that does not divide size, allocates, probes the team size, fills A and B,
// times `multiply`, dumps, and prints `banner` (a format with one %d for the
// team size) and the sizes line. Returns the exit status; bad arguments end
// the process inside the readers with status 1.
int block_program_main(int argc, char** argv, const char* banner, block_multiply_fn multiply);
