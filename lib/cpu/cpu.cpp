#include "cpu.h"

#include <sched.h>

bool cpu_runs(cpu_feature feature) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  switch (feature) {
    case cpu_feature_sse2:
      return true;
    case cpu_feature_avx:
      return __builtin_cpu_supports("avx") != 0;
    case cpu_feature_avx2:
      return __builtin_cpu_supports("avx2") != 0;
    case cpu_feature_avx512f:
      return __builtin_cpu_supports("avx512f") != 0;
  }
#else
  (void)feature;
#endif
  return false;
}

int32_t usable_cpu_list(int32_t* cpus, int32_t capacity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) == 0) {
    if (capacity > 0) cpus[0] = 0;
    return 1;
  }
  int32_t count = 0;
  for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
      if (count < capacity) cpus[count] = cpu;
      ++count;
    }
  }
  return count;
}

int32_t usable_cpu_count() { return usable_cpu_list(nullptr, 0); }
