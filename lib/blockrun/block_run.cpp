/*
 * Supplies the block programs' argument checks and callbacks, and leaves the run itself to
 * run_benchmark. block_program_main packs the banner and multiply function into a block_program,
 * whose address travels as an untyped state pointer back to timed_multiply and print_banner.
 * compute_c_block stands apart from that path, as the work for one block of C.
 */
#include "block_run.h"

#include <cstdio>

#include "args.h"
#include "matrix.h"
#include "run_sequence.h"
#include "team_probe.h"
#include "tile_kernels.h"

void compute_c_block(const double* A, const double* B, double* C, int64_t bi, int64_t bj,
                     int32_t size, int32_t numblocks) {
  const int32_t blocksize = size / numblocks;
  double* c_block = C + block_offset(bi, bj, blocksize, size);
  // matmul_add accumulates, so the block must be cleared before the loop, and only once, or
  // earlier bk terms would be lost.
  matclear(c_block, blocksize, blocksize, size);
  for (int64_t bk = 0; bk < numblocks; ++bk) {
    matmul_add(A + block_offset(bi, bk, blocksize, size), B + block_offset(bk, bj, blocksize, size),
               c_block, blocksize, blocksize, blocksize, size, size, size);
  }
}

namespace {

constexpr const char* usage = "usage is %s size numblocks [outfile]\n";

// What a block program passes through the shared run to its product and banner.
struct block_program {
  const char* banner;
  block_multiply_fn multiply;
};

bool timed_multiply(const double* A, const double* B, double* C, int32_t size, int32_t numblocks,
                    int32_t /*team_size*/, const void* state, double* seconds) {
  // The cast is unchecked: state must point to the block_program set up in block_program_main.
  const auto* program = static_cast<const block_program*>(state);
  const double t0 = get_time();
  program->multiply(A, B, C, size, numblocks);
  const double t1 = get_time();
  *seconds = t1 - t0;
  // The multiply function returns nothing, so there is no failure to pass on.
  return true;
}

void print_banner(int32_t team_size, const void* state) {
  std::printf(static_cast<const block_program*>(state)->banner, team_size);
}

}  // namespace

int block_program_main(int argc, char** argv, const char* banner, block_multiply_fn multiply) {
  const int64_t size_read =
      get_integer_arg_extended(argc, argv, 1, 1, "size", usage, true, nullptr);
  const int64_t numblocks_read =
      get_integer_arg_extended(argc, argv, 2, 1, "numblocks", usage, true, nullptr);

  // Checked on the values as read: a numblocks past 32 bits is then larger
  // than any size it could divide, and never gets narrowed.
  if (size_read % numblocks_read != 0) {
    // For size 10 and numblocks 4294967298 the remainder is 10, so the run stops here; cut to 32
    // bits first, numblocks would be 2 and pass.
    std::fputs("numblocks must evenly divide size\n", stderr);
    return 1;
  }

  // This local is reached through a pointer in run, so it must live until run_benchmark returns.
  const block_program program{banner, multiply};
  const benchmark_run run{usage,
                          argv[0],
                          argc > 3 ? argv[3] : nullptr,
                          size_read,
                          static_cast<int32_t>(numblocks_read),
                          team_size_probe,
                          timed_multiply,
                          print_banner,
                          &program,
                          false};
  return run_benchmark(&run);
}
