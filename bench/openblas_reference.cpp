// openblas_reference: OpenBLAS's dgemm on the suite's matrices, run the way
// the suite's programs run, as the speed tilepack is measured against. It
// prints the report lines of rowsweep with its own banner, which names the
// core type OpenBLAS picked and its thread count.

#include <cblas.h>

#include <cstdint>
#include <cstdio>

#include "args.h"
#include "matrix.h"
#include "run_steps.h"

namespace {

constexpr const char* usage = "usage is %s size\n";

}  // namespace

int main(int argc, char** argv) {
  const int64_t size_read =
      get_integer_arg_extended(argc, argv, 1, 1, "size", usage, true, nullptr);

  double* A = nullptr;
  double* B = nullptr;
  double* C = nullptr;
  if (!allocate_matrices(size_read, &A, &B, &C)) {
    return 1;
  }
  const auto size = static_cast<int32_t>(size_read);
  initialize(A, B, size, size, size);

  // A first call of the full size touches the library's packing buffers and
  // gives every one of its threads work, as tilepack's workspace is set up
  // before its clock starts. A small call would leave both to the timed
  // call, which at the sizes of a quick sweep then runs slower on two
  // threads than on one. The timed call is the library's steady state: it
  // also finds C's pages mapped, as tilepack's does (the plain programs
  // touch C first inside their clock).
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, size, size, size, 1.0, A, size, B, size,
              0.0, C, size);

  const double t0 = get_time();
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, size, size, size, 1.0, A, size, B, size,
              0.0, C, size);
  const double t1 = get_time();

  std::printf("OpenBLAS dgemm (core %s), parallel with %d threads\n", openblas_get_corename(),
              openblas_get_num_threads());
  std::printf("Size = %d, time for multiplication = %g\n", size, t1 - t0);
  const bool reported = finish_report();
  release_matrices(A, B, C);
  return reported ? 0 : 1;
}
