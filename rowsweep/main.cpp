// rowsweep: C = A * B with the rows of C divided among the threads, the
// clearing and the multiplication each in a parallel region of its own.

#include <cstdint>
#include <cstdio>

#include "args.h"
#include "matrix.h"
#include "report_lines.h"
#include "row_kernels.h"
#include "run_sequence.h"
#include "team_probe.h"
#include "version.h"

namespace {

constexpr const char* usage = "usage is %s size [outfile]\n";

bool product(const double* A, const double* B, double* C, int32_t size, int32_t /*numblocks*/,
             int32_t /*team_size*/, const void* /*state*/, double* seconds) {
  const double t0 = get_time();
  matclear(C, size, size, size);
  matmul_add(A, B, C, size, size, size, size, size, size);
  const double t1 = get_time();
  *seconds = t1 - t0;
  return true;
}

void banner(int32_t team_size, const void* /*state*/) {
  std::printf(kRowsweepBanner, team_size);
}

}  // namespace

int main(int argc, char** argv) {
  if (version_asked(argc, argv)) return print_version("rowsweep");
  const int64_t size = get_integer_arg_extended(argc, argv, 1, 1, "size", usage, true, nullptr);
  const benchmark_run run{usage,   argv[0], argc >= 3 ? argv[2] : nullptr, size, 0,
                          team_size_probe_nowait, product, banner, nullptr, false};
  return run_benchmark(&run);
}
