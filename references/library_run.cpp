// The run both library references share (see library_run.h).

#include "library_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "matrix.h"
#include "run_sequence.h"
#include "thread_wait.h"

namespace {

constexpr const char* usage = "usage is %s size\n";

constexpr const char* call_variable = "REFERENCE_TIMED_CALL";

// Set to 1, asks for the library's account of itself: the kernels the
// banner names are only part of what decides its speed, and the build the
// loader found (a Debian alternative, say) may differ from the one linked.
constexpr const char* account_variable = "REFERENCE_REPORT_LIBRARY";

// What the shared run passes to the product and the banner.
struct library_run {
  library_product product;
  library_banner banner;
  bool repeat;
};

// The library sizes its own team; the banner says how large.
int32_t no_probe() { return 0; }

bool timed_product(const double* A, const double* B, double* C, int32_t size,
                   int32_t /*numblocks*/, int32_t /*team_size*/, const void* state,
                   double* seconds) {
  const auto* run = static_cast<const library_run*>(state);
  // The untimed call of the default is of the full size: it touches the
  // library's packing buffers and gives every one of its threads work. A
  // small call would leave both to the timed call, which at the sizes of a
  // quick sweep then ran slower on two threads than on one.
  for (int32_t call = run->repeat ? 2 : 1; call > 0; --call) {
    const double t0 = get_time();
    run->product(size, A, B, C);
    *seconds = get_time() - t0;
  }
  return true;
}

void print_banner(int32_t /*team_size*/, const void* state) {
  static_cast<const library_run*>(state)->banner();
}

}  // namespace

int run_library_reference(int argc, char** argv, library_product product, library_banner banner,
                          library_account account) {
  const int64_t size = get_integer_arg_extended(argc, argv, 1, 1, "size", usage, true, nullptr);
  library_run how{product, banner, true};
  if (!read_timed_call(call_variable, true, &how.repeat)) {
    return 1;
  }
  const benchmark_run run{usage,        argv[0],      nullptr, size, 0, no_probe, timed_product,
                          print_banner, &how,         thread_wait_asked()};
  const int status = run_benchmark(&run);
  const char* asked = std::getenv(account_variable);
  if (status == 0 && asked != nullptr && std::strcmp(asked, "1") == 0) {
    account();
  }
  return status;
}
