/*
 * Runs a blocked matrix multiplication as a command-line program. block_program_main reads and
 * checks the arguments, opens the output file and allocates, times the multiply function it is
 * handed, then dumps and reports. compute_c_block is the per-block work such a function can share
 * out: calls for different blocks write disjoint parts of C.
 */
#include "block_run.h"

#include <cstdio>

#include "args.h"
#include "matrix.h"
#include "run_steps.h"
#include "team_probe.h"
#include "tile_kernels.h"

namespace {

constexpr const char* usage = "usage is %s size numblocks [outfile]\n";

}  // namespace

void compute_c_block(const double* A, const double* B, double* C, int64_t bi, int64_t bj,
                     int32_t size, int32_t numblocks) {
  const int32_t blocksize = size / numblocks;
  // With size 6 and numblocks 3, blocksize is 2 and block (1, 2) starts at 1 * 2 * 6 + 2 * 2 = 16,
  // which is row 2, column 4.
  double* c_block = C + block_offset(bi, bj, blocksize, size);
  matclear(c_block, blocksize, blocksize, size);
  for (int64_t bk = 0; bk < numblocks; ++bk) {
    // The blocks are used in place, so the leading dimensions are the full size, not blocksize.
    matmul_add(A + block_offset(bi, bk, blocksize, size), B + block_offset(bk, bj, blocksize, size),
               c_block, blocksize, blocksize, blocksize, size, size, size);
  }
}

int block_program_main(int argc, char** argv, const char* banner, block_multiply_fn multiply) {
  const int64_t size_read =
      get_integer_arg_extended(argc, argv, 1, 1, "size", usage, true, nullptr);
  const int64_t numblocks_read =
      get_integer_arg_extended(argc, argv, 2, 1, "numblocks", usage, true, nullptr);

  // Checked on the values as read: a numblocks past 32 bits is then larger
  // than any size it could divide, and never gets narrowed.
  if (size_read % numblocks_read != 0) {
    std::fputs("numblocks must evenly divide size\n", stderr);
    return 1;
  }

  const char* outfile = argc > 3 ? argv[3] : nullptr;
  FILE* out = nullptr;
  char* out_buffer = nullptr;
  double* A = nullptr;
  double* B = nullptr;
  double* C = nullptr;
  if (!open_outfile_and_allocate(outfile, usage, argv[0], size_read, &out, &out_buffer, &A, &B,
                                 &C)) {
    return 1;
  }
  const auto size = static_cast<int32_t>(size_read);
  // numblocks divides a size of at least 1, so it is no larger than size and fits in 32 bits
  // whenever size does.
  const auto numblocks = static_cast<int32_t>(numblocks_read);

  const int32_t team_size = team_size_probe();
  initialize(A, B, size, size, size);

  const double t0 = get_time();
  multiply(A, B, C, size, numblocks);
  const double t1 = get_time();

  // The dump follows both clock readings, so file output is not timed; if it fails, no timing line
  // is printed.
  if (out != nullptr && !write_dump(out, out_buffer, outfile, A, B, C, size)) {
    release_matrices(A, B, C);
    return 1;
  }

  std::printf(banner, team_size);
  std::printf("Size = %d, numblocks = %d, time for multiplication = %g\n", size, numblocks,
              t1 - t0);
  const bool reported = finish_report();
  release_matrices(A, B, C);
  return reported ? 0 : 1;
}
