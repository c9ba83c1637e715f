/*
 * Counts usable CPUs, judges thread counts against them and formats local time.
 */
#include "system/host.hpp"

#include <ctime>

#include "cpu.h"

namespace mmbench {

int usable_cpus() { return usable_cpu_count(); }

// False when `cpus` is 0 or less; 4 threads on 4 fit, 5 do not.
bool oversubscribed(int threads, int cpus) { return cpus > 0 && threads > cpus; }

std::string local_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace mmbench
