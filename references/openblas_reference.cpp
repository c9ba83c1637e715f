// openblas_reference: OpenBLAS's dgemm on the suite's matrices, run the way
// the suite's programs run, as the speed tilepack is measured against. It
// prints the report lines of rowsweep with its own banner, which names the
// core type OpenBLAS picked and its thread count.

#include <cblas.h>

#include <cstdint>
#include <cstdio>

#include "library_run.h"
#include "report_lines.h"

namespace {

void product(int32_t size, const double* A, const double* B, double* C) {
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, size, size, size, 1.0, A, size, B, size,
              0.0, C, size);
}

void banner() {
  std::printf(kOpenblasBanner, openblas_get_corename(), openblas_get_num_threads());
}

// openblas_get_config() names the version, the build options and the core.
void account() {
  const int threading = openblas_get_parallel();
  const char* threads = threading == OPENBLAS_OPENMP     ? "OpenMP"
                        : threading == OPENBLAS_THREAD ? "pthreads"
                                                       : "none (sequential build)";
  char text[512];
  std::snprintf(text, sizeof text, "%s, threads by %s", openblas_get_config(), threads);
  std::fprintf(stderr, kLibraryLine, "openblas", text);
}

}  // namespace

int main(int argc, char** argv) {
  return run_library_reference(argc, argv, product, banner, account);
}
