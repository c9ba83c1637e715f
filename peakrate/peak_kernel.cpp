#include "peak_kernel.h"

#include "cpu.h"

#include <cstddef>

namespace {

using v2d = double __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));
using v8d = double __attribute__((vector_size(64)));

// Chains of each operation: enough for two units of four cycles' latency
// (eight in flight), and with the two constants within the 16 vector
// registers of SSE2 and AVX. AVX-512 has 32 registers, so twice as many.
constexpr std::size_t kChains16 = 7;
constexpr std::size_t kChains32 = 14;

// Growth per multiply and step per add: 1000 rounds per microsecond for a
// minute keep every accumulator far from overflow and from subnormals.
constexpr double kFactor = 1.0 + 0x1p-44;
constexpr double kStep = 0x1p-30;

// The loop for one vector type, inlined into each unit's entry point so that
// it is compiled for that unit.
template <typename V, std::size_t chains>
__attribute__((always_inline)) inline double peak_loop(int64_t rounds, int64_t* flops) {
  V product[chains];
  V sum[chains];
  const V factor = V{} + kFactor;
  const V step = V{} + kStep;
  for (std::size_t i = 0; i < chains; ++i) {
    product[i] = V{} + (1.0 + static_cast<double>(i));
    sum[i] = V{} + static_cast<double>(i);
  }
  for (int64_t r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < chains; ++i) {
      product[i] = product[i] * factor;
      sum[i] = sum[i] + step;
    }
  }
  double total = 0.0;
  constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
  for (std::size_t i = 0; i < chains; ++i) {
    for (int lane = 0; lane < lanes; ++lane) total += product[i][lane] + sum[i][lane];
  }
  *flops = rounds * 2 * static_cast<int64_t>(chains) * lanes;
  return total;
}

double run_portable(int64_t rounds, int64_t* flops) {
  return peak_loop<v2d, kChains16>(rounds, flops);
}

#if defined(__x86_64__)
__attribute__((target("avx"))) double run_avx(int64_t rounds, int64_t* flops) {
  return peak_loop<v4d, kChains16>(rounds, flops);
}

__attribute__((target("avx512f"))) double run_avx512f(int64_t rounds, int64_t* flops) {
  return peak_loop<v8d, kChains32>(rounds, flops);
}
#endif

}  // namespace

const char* peak_unit_name(peak_unit unit) {
#if defined(__x86_64__)
  switch (unit) {
    case peak_unit_sse2:
      return "sse2";
    case peak_unit_avx:
      return "avx";
    case peak_unit_avx512f:
      return "avx512f";
    case peak_unit_count:
      break;
  }
  return "sse2";
#else
  (void)unit;
  return "portable";
#endif
}

bool peak_unit_available(peak_unit unit) {
  switch (unit) {
    case peak_unit_sse2:
      return true;
    case peak_unit_avx:
      return cpu_runs(cpu_feature_avx);
    case peak_unit_avx512f:
      return cpu_runs(cpu_feature_avx512f);
    case peak_unit_count:
      break;
  }
  return false;
}

peak_unit peak_widest_unit() {
  for (int u = peak_unit_count - 1; u > peak_unit_sse2; --u) {
    if (peak_unit_available(static_cast<peak_unit>(u))) return static_cast<peak_unit>(u);
  }
  return peak_unit_sse2;
}

double peak_run(peak_unit unit, int64_t rounds, int64_t* flops) {
#if defined(__x86_64__)
  if (unit == peak_unit_avx512f) return run_avx512f(rounds, flops);
  if (unit == peak_unit_avx) return run_avx(rounds, flops);
#endif
  (void)unit;
  return run_portable(rounds, flops);
}
