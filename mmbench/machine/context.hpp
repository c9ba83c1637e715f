// The record of where and how a sweep ran, for results.json and report.md.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mmbench {

// The CPU as cpu_identify_text reads a /proc/cpuinfo text: vendor, family,
// model, stepping and its vector features as a list.
nlohmann::ordered_json cpu_record(const std::string& cpuinfo);

// The machine's topology as hwloc sees it: packages, cores, hardware
// threads and threads per core, NUMA nodes, and the size and count of each
// level of data cache; with hwloc's version. Empty when it cannot be read.
nlohmann::ordered_json topology_record();

// Date, host, CPU model, the CPU's record, its topology, CPUs, memory,
// kernel, build facts
// (every program's flags among them), the inherited OMP_*, GOMP_* and KMP_*
// variables, the tool's version, and the commit with whether the build's
// tree was dirty.
// Facts the machine does not reveal are "unknown".
nlohmann::ordered_json machine_context();

}  // namespace mmbench
