/*
 * Collects the facts about machine and build into one JSON record. machine_context asks the
 * system, the environment and build_info in turn and embeds topology_record, which reads hwloc, as
 * one section. identity_record gives the CPU the same shape whether it was identified on this
 * machine or, through cpu_record, from a text. Where /proc, uname or hwloc yields nothing,
 * "unknown" or an empty object takes the place of the fact and the rest is still recorded.
 */
#include "machine/context.hpp"

#include <hwloc.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "cpu.h"
#include "machine/build_info.hpp"
#include "system/host.hpp"
#include "system/process.hpp"

namespace mmbench {

namespace {

// The value of the first "key : value" line of a /proc file, or "unknown".
std::string proc_field(const char* path, const std::string& key) {
  // A file that does not open fails the first getline, and the result is "unknown".
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // This is a prefix test, so a longer field name that starts with key matches as well; the
    // first match with a colon wins.
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "unknown" : line.substr(start);
  }
  return "unknown";
}

}  // namespace

namespace {

nlohmann::ordered_json identity_record(const cpu_identity& id) {
  nlohmann::ordered_json features = nlohmann::ordered_json::array();
  // The features are one string separated by blanks; splitting it gives a JSON list, empty when
  // there are none.
  std::istringstream words(id.vector_features);
  for (std::string word; words >> word;) features.push_back(word);
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  return {{"vendor", id.vendor},
          {"family", id.family},
          {"model", id.model},
          {"stepping", id.stepping},
          {"vector_features", features}};
}

}  // namespace

nlohmann::ordered_json cpu_record(const std::string& cpuinfo) {
  cpu_identity id;
  cpu_identify_text(cpuinfo.c_str(), &id);
  return identity_record(id);
}

nlohmann::ordered_json topology_record() {
  hwloc_topology_t topology = nullptr;
  if (hwloc_topology_init(&topology) != 0) return nlohmann::ordered_json::object();
  // From here on the topology exists and must be destroyed on every way out, a failed load
  // included.
  if (hwloc_topology_load(topology) != 0) {
    hwloc_topology_destroy(topology);
    return nlohmann::ordered_json::object();
  }
  // hwloc answers -1 when objects of a type sit at several depths; the record then says 0.
  const auto count = [topology](hwloc_obj_type_t type) {
    return std::max(0, hwloc_get_nbobjs_by_type(topology, type));
  };
  const int cores = count(HWLOC_OBJ_CORE);
  const int threads = count(HWLOC_OBJ_PU);
  nlohmann::ordered_json caches = nlohmann::ordered_json::object();
  // For these levels hwloc's types mean data or unified caches; instruction caches have types of
  // their own.
  const std::pair<hwloc_obj_type_t, const char*> levels[] = {
      {HWLOC_OBJ_L1CACHE, "L1d"}, {HWLOC_OBJ_L2CACHE, "L2"}, {HWLOC_OBJ_L3CACHE, "L3"}};
  for (const auto& [type, name] : levels) {
    // The first cache stands for its level: on a machine with mixed cores, kib is that one's size
    // while count covers them all. A level that is not found is left out rather than recorded as
    // zero.
    const hwloc_obj_t first = hwloc_get_obj_by_type(topology, type, 0);
    if (first == nullptr || first->attr == nullptr) continue;
    caches[name] = {{"kib", first->attr->cache.size / 1024}, {"count", count(type)}};
  }
  // The version is packed as major, minor and release, the lower two in a byte each: 0x020a00
  // gives 2.10.0. threads_per_core below is a whole quotient: 16 threads on 8 cores give 2, but 24
  // on 16 give 1.
  const unsigned version = hwloc_get_api_version();
  nlohmann::ordered_json record = {
      {"packages", count(HWLOC_OBJ_PACKAGE)},
      {"cores", cores},
      {"hardware_threads", threads},
      {"threads_per_core", cores > 0 ? threads / cores : 0},
      {"numa_nodes", count(HWLOC_OBJ_NUMANODE)},
      {"caches", caches},
      {"hwloc", std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
                    std::to_string(version & 0xff)}};
  hwloc_topology_destroy(topology);
  return record;
}

nlohmann::ordered_json machine_context() {
  cpu_identity id;
  cpu_identify(&id);
  char host[256] = "unknown";
  // The initializer zeroes the rest of the buffer and the last byte is never offered, so even a
  // cut-off name ends in a zero.
  gethostname(host, sizeof host - 1);
  utsname u{};
  std::string kernel = "unknown";
  if (uname(&u) == 0)
    kernel = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;

  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  for (const std::string& entry : current_environment()) {
    const std::string name = entry.substr(0, entry.find('='));
    // Only the variables of the OpenMP runtimes are kept; the rest of the environment stays out of
    // the record.
    if (name.rfind("OMP_", 0) == 0 || name.rfind("GOMP_", 0) == 0 || name.rfind("KMP_", 0) == 0) {
      vars[name] = entry.substr(name.size() + 1);
    }
  }
  // Built before the record because two entries use it: the whole map, and rowsweep's flags alone,
  // "" if it is not listed.
  nlohmann::ordered_json flags = nlohmann::ordered_json::object();
  for (const build_info::ProgramFlags& entry : build_info::flags_by_program()) {
    flags[entry.program] = entry.flags;
  }
  nlohmann::ordered_json libraries = nlohmann::ordered_json::object();
  for (const build_info::LibraryRecord& entry : build_info::libraries()) {
    libraries[entry.name] = entry.version;
  }
  // ordered_json keeps the keys in the order written here. commit_dirty becomes null, not false,
  // when the state of the tree is unknown.
  return {
      {"date", local_time("%Y-%m-%dT%H:%M:%S%z")},
      {"host", host},
      {"cpu_model", id.model_name},
      {"cpu", identity_record(id)},
      {"topology", topology_record()},
      {"cpus_usable", usable_cpus()},
      {"cpus_online", sysconf(_SC_NPROCESSORS_ONLN)},
      {"memory", proc_field("/proc/meminfo", "MemTotal")},
      {"kernel", kernel},
      {"compiler", build_info::compiler},
      {"build_type", build_info::build_type},
      {"program_flags", flags.value("rowsweep", "")},  // rowsweep's, as older records have it
      {"flags_by_program", flags},
      {"openmp_runtime", build_info::openmp_runtime},
      {"libraries", libraries},
      {"inherited_openmp_variables", vars},
      {"tool", {{"name", "mmbench"}, {"version", build_info::version}}},
      {"commit", build_info::commit},
      {"commit_dirty", build_info::commit_dirty ? nlohmann::ordered_json(*build_info::commit_dirty)
                                                : nlohmann::ordered_json(nullptr)},
  };
}

}  // namespace mmbench
