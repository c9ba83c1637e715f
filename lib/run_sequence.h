#pragma once
// The sequence every benchmark program runs after reading its arguments, in
// one place: open the dump file, allocate A, B and C, probe the team, fill A
// and B, multiply between two clock readings, dump, report, release. What a
// program does differently is its product, its probe and its banner.

#include <cstdint>

// Multiplies C = A * B (size x size, row-major; numblocks 0 for a program
// without blocks) and stores the seconds of the multiplication alone in
// *seconds. `state` is the program's own. Returns false, after its own line
// on standard error, when the product could not be set up; nothing is
// reported then and the run ends with status 1.
typedef bool (*run_product_fn)(const double* A, const double* B, double* C, int32_t size,
                               int32_t numblocks, int32_t team_size, const void* state,
                               double* seconds);

// Prints the first report line, the banner, for a team of `team_size`.
typedef void (*run_banner_fn)(int32_t team_size, const void* state);

struct benchmark_run {
  const char* usage;         // the program's usage template, for a dump file that cannot be opened
  const char* program_name;  // argv[0]
  const char* outfile;       // null: no dump
  int64_t size;              // as read; a size that cannot be allocated is refused here
  int32_t numblocks;         // 0 for a program without blocks; the report line then omits it
  int32_t (*probe)();        // the team size the product runs with; -1 when it cannot start (said)
  run_product_fn product;
  run_banner_fn banner;
  const void* state;         // passed to product and banner
  // Ends a run that succeeded with kThreadWaitLine (report_lines.h) on
  // standard error; rowsweep, tilestripe and tilegrid never ask, as they read
  // no variable of their own.
  bool report_thread_wait;
};

// Runs the sequence for `run`: opens run->outfile and allocates as
// open_outfile_and_allocate does, probes, initializes A and B, calls the
// product, writes the dump (when asked), prints the banner and "Size = %d,
// [numblocks = %d, ]time for multiplication = %g", and releases everything.
// With run->report_thread_wait a run that succeeded ends with
// kThreadWaitLine on standard error.
// Returns the exit status: 0, or 1 after the failing step's lines on
// standard error.
int run_benchmark(const benchmark_run* run);

// Reads `variable`, which picks the timed product of a run that can repeat
// it: "first" the run's first product, "repeat" a second on the same
// matrices with its caches warm, unset or empty `repeat_by_default`. Stores
// the choice in *repeat; false, after a line on standard error, for any
// other value.
bool read_timed_call(const char* variable, bool repeat_by_default, bool* repeat);
