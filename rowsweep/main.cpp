// rowsweep: C = A * B with the rows of C divided among the threads, the
// clearing and the multiplication each in a parallel region of its own.

#include <cstdint>
#include <cstdio>

#include "args.h"
#include "matrix.h"
#include "row_kernels.h"
#include "run_steps.h"
#include "team_probe.h"

namespace {

constexpr const char* usage = "usage is %s size [outfile]\n";

}  // namespace

int main(int argc, char** argv) {
  const int64_t size_read =
      get_integer_arg_extended(argc, argv, 1, 1, "size", usage, true, nullptr);

  const char* outfile = argc >= 3 ? argv[2] : nullptr;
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

  const int32_t team_size = team_size_probe_nowait();
  initialize(A, B, size, size, size);

  const double t0 = get_time();
  matclear(C, size, size, size);
  matmul_add(A, B, C, size, size, size, size, size, size);
  const double t1 = get_time();

  if (out != nullptr && !write_dump(out, out_buffer, outfile, A, B, C, size)) {
    release_matrices(A, B, C);
    return 1;
  }

  std::printf("Simple program, parallel with %d threads\n", team_size);
  std::printf("Size = %d, time for multiplication = %g\n", size, t1 - t0);
  const bool reported = finish_report();
  release_matrices(A, B, C);
  return reported ? 0 : 1;
}
