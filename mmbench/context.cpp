/*
 * Gathers one JSON record of the machine, the build and the inherited OpenMP settings, so that
 * timings can be read later with the conditions they were taken in. The figures come from /proc,
 * uname, sysconf, the process environment and constants compiled into build_info. A fact that
 * cannot be read mostly becomes "unknown" instead of an error, so a missing /proc entry does not
 * stop the caller. The time formatter is separate because callers need other formats too.
 */
#include "context.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "build_info.hpp"
#include "cpu.h"
#include "runner.hpp"

namespace mmbench {

namespace {

// The value of the first "key : value" line of a /proc file, or "unknown".
std::string proc_field(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Matches a prefix, since /proc pads names before the colon; a longer name that starts with
    // `key` would match too, and the first match wins.
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t start = line.find_first_not_of(" \t", colon + 1);
    // Units stay in the value: "MemTotal:   1024 kB" gives "1024 kB".
    return start == std::string::npos ? "unknown" : line.substr(start);
  }
  return "unknown";
}

}  // namespace

int usable_cpus() { return usable_cpu_count(); }

std::string local_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The expanded format has to fit in 64 bytes with its terminating zero.
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

nlohmann::ordered_json machine_context() {
  char host[256] = "unknown";
  // One byte short of the buffer, so the last stays zero and ends a name that was cut off.
  gethostname(host, sizeof host - 1);
  utsname u{};
  std::string kernel = "unknown";
  if (uname(&u) == 0)
    kernel = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;

  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  for (const std::string& entry : current_environment()) {
    const std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("OMP_", 0) == 0 || name.rfind("GOMP_", 0) == 0 || name.rfind("KMP_", 0) == 0) {
      vars[name] = entry.substr(name.size() + 1);
    }
  }
  nlohmann::ordered_json flags = nlohmann::ordered_json::object();
  for (const build_info::ProgramFlags& entry : build_info::flags_by_program()) {
    flags[entry.program] = entry.flags;
  }
  // `commit_dirty` is written as null when the build holds no value for it, which keeps that case
  // apart from false.
  return {
      {"date", local_time("%Y-%m-%dT%H:%M:%S%z")},
      {"host", host},
      {"cpu_model", proc_field("/proc/cpuinfo", "model name")},
      {"cpus_usable", usable_cpus()},
      {"cpus_online", sysconf(_SC_NPROCESSORS_ONLN)},
      {"memory", proc_field("/proc/meminfo", "MemTotal")},
      {"kernel", kernel},
      {"compiler", build_info::compiler},
      {"build_type", build_info::build_type},
      {"program_flags", flags.value("rowsweep", "")},  // rowsweep's, as older records have it
      {"flags_by_program", flags},
      {"openmp_runtime", build_info::openmp_runtime},
      {"inherited_openmp_variables", vars},
      {"tool", {{"name", "mmbench"}, {"version", build_info::version}}},
      {"commit", build_info::commit},
      {"commit_dirty", build_info::commit_dirty ? nlohmann::ordered_json(*build_info::commit_dirty)
                                                : nlohmann::ordered_json(nullptr)},
  };
}

}  // namespace mmbench
