#pragma once
// The kernel paths as the tests know them, with the /proc/cpuinfo flag that
// says whether this CPU runs each: an account of the CPU apart from the
// compiler's probe that the program itself uses.

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tilepack_testing {

struct KernelPath {
  std::string name;      // the value of TILEPACK_KERNEL
  std::string cpu_flag;  // the /proc/cpuinfo flag it needs; empty: any CPU
};

inline std::ostream& operator<<(std::ostream& os, const KernelPath& path) {
  return os << path.name;
}

// Narrowest first, as the program ranks them.
inline const std::vector<KernelPath> kernel_paths = {
    {"baseline", ""}, {"avx2", "avx2"}, {"avx512", "avx512f"}};

// Whether the kernel lists `flag` among the CPU's features (x86 only; on
// other architectures no flag is found, and only the baseline path runs).
inline bool cpu_has_flag(const std::string& flag) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      std::string word;
      while (words >> word) {
        if (word == flag) {
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

inline bool cpu_runs(const KernelPath& path) {
  return path.cpu_flag.empty() || cpu_has_flag(path.cpu_flag);
}

// Why this CPU cannot run `path`, or empty when it can: a test's skip reason.
inline std::string why_cpu_cannot_run(const KernelPath& path) {
  return cpu_runs(path)
             ? std::string()
             : "this CPU lacks " + path.cpu_flag + ", which the " + path.name + " path needs";
}

// The names of the paths this CPU runs, each after a blank, as the program
// lists them when it refuses a path.
inline std::string runnable_path_list() {
  std::string list;
  for (const KernelPath& path : kernel_paths) {
    if (cpu_runs(path)) {
      list += " " + path.name;
    }
  }
  return list;
}

}  // namespace tilepack_testing
