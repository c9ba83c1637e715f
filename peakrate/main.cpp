// peakrate: the highest rate of separate vector multiplies and adds this
// machine reaches with a team of threads, each thread running the peak loop
// on its own accumulators. `peakrate [unit]` uses the widest vector unit the
// CPU has, or the named narrower one.

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "args.h"
#include "peak_kernel.h"
#include "report_lines.h"
#include "run_steps.h"
#include "team_probe.h"
#include "version.h"

namespace {

// Each timed span lasts about this long; the best of kSpans is reported, as
// a peak is the fastest the machine can go, not its typical speed.
constexpr double kSpanSeconds = 0.025;
constexpr int kSpans = 20;

// Rounds that keep one thread busy for about kSpanSeconds: doubled until a
// run is long enough to time, then scaled.
int64_t calibrate(peak_unit unit) {
  int64_t rounds = 1 << 12;
  for (;;) {
    int64_t flops = 0;
    const double t0 = get_time();
    const double result = peak_run(unit, rounds, &flops);
    const double seconds = get_time() - t0;
    if (result != result) return 0;
    if (seconds >= 0.005) {
      const double scaled = static_cast<double>(rounds) * kSpanSeconds / seconds;
      return static_cast<int64_t>(scaled) + 1;
    }
    rounds *= 2;
  }
}

// The best rate of kSpans spans in which every thread of the team runs
// `rounds` rounds; 0 when a result came out NaN.
double best_rate(peak_unit unit, int64_t rounds) {
  double best = 0.0;
  for (int span = 0; span < kSpans; ++span) {
    int64_t team_flops = 0;
    double check = 0.0;
    const double t0 = get_time();
#pragma omp parallel reduction(+ : team_flops, check)
    {
      int64_t flops = 0;
      check += peak_run(unit, rounds, &flops);
      team_flops += flops;
    }
    const double seconds = get_time() - t0;
    if (check != check) return 0.0;
    const double rate = static_cast<double>(team_flops) / seconds / 1e9;
    if (seconds > 0.0 && rate > best) best = rate;
  }
  return best;
}

int vector_doubles(peak_unit unit) {
  switch (unit) {
    case peak_unit_avx:
      return 4;
    case peak_unit_avx512f:
      return 8;
    default:
      return 2;
  }
}

// What the probe does and takes, for --help and after a refused argument.
void print_usage(std::FILE* to, const char* program, peak_unit widest) {
  std::fprintf(to,
               "usage is %s [unit]\n"
               "Measures the highest rate of separate vector multiplies and adds this machine "
               "reaches,\nwith a team of OMP_NUM_THREADS threads, and prints it in GFLOP/s.\n"
               "  unit    the vector unit to use:",
               program);
  for (int u = 0; u < peak_unit_count; ++u) {
    const auto candidate = static_cast<peak_unit>(u);
    // Elsewhere than on x86-64 every unit is the one portable loop.
    if (u > 0 && std::strcmp(peak_unit_name(candidate), peak_unit_name(peak_unit_sse2)) == 0) {
      continue;
    }
    std::fprintf(to, "%s %s (%d doubles)", u == 0 ? "" : ",", peak_unit_name(candidate),
                 vector_doubles(candidate));
  }
  std::fprintf(to, ";\n          by default the widest this CPU runs, here %s\n",
               peak_unit_name(widest));
}

}  // namespace

int main(int argc, char** argv) {
  if (version_asked(argc, argv)) return print_version("peakrate");
  peak_unit unit = peak_widest_unit();
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_usage(stdout, argv[0], unit);
    return finish_report() ? 0 : 1;
  }
  if (argc > 2) {
    std::fprintf(stderr, "one argument at most, the vector unit\n");
    print_usage(stderr, argv[0], unit);
    return 1;
  }
  if (argc == 2) {
    int u = 0;
    while (u < peak_unit_count && std::strcmp(argv[1], peak_unit_name(static_cast<peak_unit>(u))))
      ++u;
    if (u == peak_unit_count) {
      std::fprintf(stderr, "%s is not a vector unit\n", argv[1]);
      print_usage(stderr, argv[0], unit);
      return 1;
    }
    if (!peak_unit_available(static_cast<peak_unit>(u))) {
      std::fprintf(stderr, "vector unit %s is not available on this CPU (widest: %s)\n", argv[1],
                   peak_unit_name(unit));
      print_usage(stderr, argv[0], unit);
      return 1;
    }
    unit = static_cast<peak_unit>(u);
  }
  const int32_t team_size = team_size_probe();
  if (team_size < 0) {
    return 1;
  }
  const int64_t rounds = calibrate(unit);
  const double rate = rounds > 0 ? best_rate(unit, rounds) : 0.0;
  if (!(rate > 0.0)) {
    std::fprintf(stderr, "the peak loop gave no usable result\n");
    return 1;
  }
  std::printf(kPeakBanner, peak_unit_name(unit), vector_doubles(unit), team_size);
  std::printf(kPeakRateLine, rate);
  return finish_report() ? 0 : 1;
}
