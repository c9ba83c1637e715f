// blis_reference: BLIS's dgemm on the suite's matrices, run as
// openblas_reference runs OpenBLAS's. The banner names the kernel set BLIS
// picked for this CPU (BLIS_ARCH_TYPE overrides its choice) and its thread
// count (BLIS_NUM_THREADS, else OMP_NUM_THREADS).

#include <blis.h>

#include <cstdint>
#include <cstdio>

#include "library_run.h"
#include "report_lines.h"

namespace {

void product(int32_t size, const double* A, const double* B, double* C) {
  double one = 1.0;
  double zero = 0.0;
  // Row-major: rows size apart, columns adjacent.
  bli_dgemm(BLIS_NO_TRANSPOSE, BLIS_NO_TRANSPOSE, size, size, size, &one, const_cast<double*>(A),
            size, 1, const_cast<double*>(B), size, 1, &zero, C, size, 1);
}

void banner() {
  std::printf(kBlisBanner, bli_arch_string(bli_arch_query_id()), static_cast<int>(bli_thread_get_num_threads()));
}

void account() {
  const char* threads = bli_info_get_enable_openmp() != 0     ? "OpenMP"
                        : bli_info_get_enable_pthreads() != 0 ? "pthreads"
                                                              : "none (sequential build)";
  char text[512];
  std::snprintf(text, sizeof text, "BLIS %s, threads by %s", bli_info_get_version_str(), threads);
  std::fprintf(stderr, kLibraryLine, "blis", text);
}

}  // namespace

int main(int argc, char** argv) {
  return run_library_reference(argc, argv, product, banner, account);
}
