// The run both library references share (see library_run.h).

#include "library_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "matrix.h"
#include "run_steps.h"

namespace {

constexpr const char* usage = "usage is %s size\n";

constexpr const char* call_variable = "REFERENCE_TIMED_CALL";

}  // namespace

int run_library_reference(int argc, char** argv, library_product product, library_banner banner) {
  const int64_t size_read =
      get_integer_arg_extended(argc, argv, 1, 1, "size", usage, true, nullptr);
  const char* call = std::getenv(call_variable);
  const bool time_first = call != nullptr && std::strcmp(call, "first") == 0;
  if (call != nullptr && call[0] != '\0' && !time_first && std::strcmp(call, "repeat") != 0) {
    std::fprintf(stderr, "%s=%s: the timed call is first or repeat\n", call_variable, call);
    return 1;
  }

  double* A = nullptr;
  double* B = nullptr;
  double* C = nullptr;
  if (!allocate_matrices(size_read, &A, &B, &C)) {
    return 1;
  }
  const auto size = static_cast<int32_t>(size_read);
  initialize(A, B, size, size, size);

  // The untimed call of the default is of the full size: it touches the
  // library's packing buffers and gives every one of its threads work. A
  // small call would leave both to the timed call, which at the sizes of a
  // quick sweep then ran slower on two threads than on one.
  const double t0 = get_time();
  product(size, A, B, C);
  const double t1 = get_time();
  product(size, A, B, C);
  const double t2 = get_time();

  banner();
  std::printf("Size = %d, time for multiplication = %g\n", size, time_first ? t1 - t0 : t2 - t1);
  const bool reported = finish_report();
  release_matrices(A, B, C);
  return reported ? 0 : 1;
}
