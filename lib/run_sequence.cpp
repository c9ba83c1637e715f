/*
 * Carries one benchmark run from its parsed arguments to an exit status. The dump file and the
 * matrices are acquired first; then the run's probe, product and banner callbacks are called in
 * that order, the last two sharing the caller's state pointer. Each early return gives back what
 * is still held at that point. The report is printed only after the product and any dump have
 * succeeded, so a failure before that leaves no timing line.
 */
#include "run_sequence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "matrix.h"
#include "report_lines.h"
#include "run_steps.h"
#include "thread_wait.h"

int run_benchmark(const benchmark_run* run) {
  FILE* out = nullptr;
  char* out_buffer = nullptr;
  double* A = nullptr;
  double* B = nullptr;
  double* C = nullptr;
  if (!open_outfile_and_allocate(run->outfile, run->usage, run->program_name, run->size, &out,
                                 &out_buffer, &A, &B, &C)) {
    return 1;
  }
  // Allocation has already refused sizes outside 1 to INT32_MAX, so this narrowing loses nothing
  // as long as it stays below that call.
  const auto size = static_cast<int32_t>(run->size);

  const int32_t team_size = run->probe();
  if (team_size < 0) {
    release_matrices(A, B, C);
    discard_outfile(out, out_buffer);
    return 1;
  }
  initialize(A, B, size, size, size);

  // The threads' wait is read outside the product's own clock, which the
  // readings (some 15 us and 8 us a thread) must not lengthen.
  const bool wait = run->report_thread_wait;
  thread_waits before;
  thread_waits after;
  if (wait) {
    read_thread_waits(&before);
  }
  const double span_start = get_time();
  double seconds = 0.0;
  const bool made = run->product(A, B, C, size, run->numblocks, team_size, run->state, &seconds);
  const double span = get_time() - span_start;
  if (wait) {
    read_thread_waits(&after);
  }
  if (!made) {
    release_matrices(A, B, C);
    discard_outfile(out, out_buffer);
    return 1;
  }

  // write_dump closes the stream and frees its buffer even when it fails, so only the matrices are
  // left to release here.
  if (out != nullptr && !write_dump(out, out_buffer, run->outfile, A, B, C, size)) {
    release_matrices(A, B, C);
    return 1;
  }

  run->banner(team_size, run->state);
  if (run->numblocks > 0) {
    std::printf(kBlockTimingLine, size, run->numblocks, seconds);
  } else {
    std::printf(kPlainTimingLine, size, seconds);
  }
  const bool reported = finish_report();
  release_matrices(A, B, C);
  if (reported && wait) {
    const int64_t waited = thread_wait_between(&before, &after);
    // A negative result prints no line and leaves the exit status alone; 2500000000 would print as
    // 2.5 s.
    if (waited >= 0) {
      std::fprintf(stderr, kThreadWaitLine, 1e-9 * static_cast<double>(waited), span);
    }
  }
  return reported ? 0 : 1;
}

bool read_timed_call(const char* variable, bool repeat_by_default, bool* repeat) {
  const char* call = std::getenv(variable);
  if (call == nullptr || call[0] == '\0') {
    *repeat = repeat_by_default;
    return true;
  }
  *repeat = std::strcmp(call, "repeat") == 0;
  if (*repeat || std::strcmp(call, "first") == 0) {
    return true;
  }
  std::fprintf(stderr, "%s=%s: the timed call is first or repeat\n", variable, call);
  return false;
}
