// The processes-by-threads axis of the distributed program: which shapes a
// sweep runs and how each run is started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mmbench {

// The most cores a shape may ask for, beyond the CPUs too: far above any
// job mmbench would start, and small enough that a rankfile of that many
// CPU numbers fits in memory.
constexpr std::int64_t kMostShapeCores = 1000000;

// P processes of T threads each.
struct RankShape {
  int processes = 0;
  int threads = 0;
  std::int64_t cores() const { return std::int64_t{processes} * threads; }
  bool operator==(const RankShape& o) const {
    return processes == o.processes && threads == o.threads;
  }
};

// "2x7" and the like, as the report and --ranks write a shape.
std::string to_string(const RankShape& shape);

// Why `item` is not a shape written PxT ("2x3"), each number a whole
// positive decimal integer, of at most kMostShapeCores cores; empty when it
// is one.
std::string shape_problem(const std::string& item);

// Reads shapes written PxT, one per item; repeats are dropped. Throws
// BadInput naming the first item shape_problem refuses, or on an empty list.
std::vector<RankShape> parse_ranks(const std::vector<std::string>& items);

// Every P that divides `cpus`, ascending, with cpus / P threads each: the
// whole of the usable CPUs, split every way it splits evenly.
std::vector<RankShape> default_ranks(int cpus);

// Throws BadInput for the first shape that asks for more cores than `cpus`
// (0: unknown, nothing refused).
void refuse_oversized(const std::vector<RankShape>& shapes, int cpus);

// The CPUs this process may run on, ascending (CPU 0 when they cannot be read).
std::vector<int> usable_cpu_list();

// An Open MPI rankfile that binds process r of `shape` to the threads CPUs
// of `cpus` that follow those of process r - 1, starting from the first
// (wrapping round when the shape has more cores than there are CPUs): each
// process gets cores of its own among the usable ones, which mpirun's own
// binding options would pick from all the machine's.
std::string rankfile_text(const RankShape& shape, const std::vector<int>& cpus);

// The launcher of the distributed runs when none is given: Open MPI's
// mpirun binding each process to {threads} usable cores of its own through
// the rankfile mmbench writes for the shape, and forwarding the OpenMP
// controls to every process, without notices of its own.
inline constexpr const char* kDefaultRankLauncher =
    "mpirun -q -np {ranks} --rankfile {rankfile} -x OMP_NUM_THREADS -x OMP_DYNAMIC "
    "-x OMP_PROC_BIND -x OMP_PLACES";

}  // namespace mmbench
