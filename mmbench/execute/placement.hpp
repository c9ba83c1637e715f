// Where the processes of a distributed run may execute, read from /proc
// while it runs: a launcher that leaves each process the whole inherited
// CPU mask lets OpenMP bind every process's first thread to the same core.
#pragma once

#include <string>
#include <vector>

namespace mmbench {

// The CPUs of a list such as "0-3,8,10-11", ascending; empty when the text
// is not such a list.
std::vector<int> parse_cpu_list(const std::string& text);

// For each process among `root` and its descendants that runs `executable`
// (an absolute path), the CPUs its main thread may run on.
std::vector<std::vector<int>> process_cpus(int root, const std::string& executable);

// What is wrong when the processes' CPUs (one list each, as process_cpus
// gives them) are fewer than the processes, so some share a core; empty
// when there are fewer than two processes or they have a CPU each.
std::string shared_cores(const std::vector<std::vector<int>>& cpus);

}  // namespace mmbench
