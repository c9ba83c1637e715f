// What a sweep will run: the measured configurations and the check runs.
#pragma once

#include <string>
#include <vector>

#include "plan/programs.hpp"
#include "plan/ranks.hpp"

namespace mmbench {

// One point of a sweep. numblocks is 0 for programs without blocks;
// processes is 0 for programs that are one process, whose team is
// `threads`, and otherwise the processes of `threads` each.
// call is the product a program with a call_variable times ("first" or
// "repeat"), empty for the others; forced is the NAME=value that forces its
// kernel (its path_variable, or what a library's detection needs), empty
// when it picks its own.
struct RunConfig {
  const ProgramInfo* program = nullptr;
  int size = 0;
  int numblocks = 0;
  int threads = 0;
  int processes = 0;
  std::string call{};
  std::string forced{};
};

// Short human-readable name, e.g. "tilegrid n=512 nb=4 t=2",
// "tilemesh n=512 nb=4 p=2 t=3" or "tilepack n=512 t=2 avx2 first".
std::string describe(const RunConfig& c);

// What tells `c` from its program's other configurations, as words: the
// path its path_variable forces, and its call when it is not the
// program's own.
std::vector<std::string> variant_words(const RunConfig& c);

// The variables a run of `c` gets over its program's own environment: its
// call and its forced kernel, as NAME=value.
std::vector<std::string> config_variables(const RunConfig& c);

// The program's arguments for this configuration, followed by `dump_path`
// when it is not empty.
std::vector<std::string> program_arguments(const RunConfig& c, const std::string& dump_path);

enum class ValidateMode { Check, Full, Off };

struct SweepRequest {
  std::vector<const ProgramInfo*> programs;
  std::vector<int> sizes;
  std::vector<int> numblocks;
  std::vector<int> threads;
  std::vector<RankShape> ranks;  // the shapes of the distributed programs, instead of threads
  int check_size = 0;            // smallest size a check run may use (--check-size)
  ValidateMode validate{};
  bool reference = false;  // also measure reference_program() at every size and team size
  // also measure distributed_reference_program() at every size and shape
  bool distributed_reference = false;
  bool blis = false;        // also measure blis_program() as the reference is
  std::string blis_forced;  // what forces BLIS's kernels, NAME=value; empty: none
  // The calls timed in each program that can choose (kTimedCalls), each a
  // configuration of its own; empty: the call each program times itself.
  std::vector<std::string> calls;
  // tilepack's kernel paths, each a configuration of its own, forced with
  // its path_variable; empty: the path it picks itself.
  std::vector<std::string> paths;
};

struct Plan {
  std::vector<RunConfig> measured;
  // One dump-writing run per program, block count and team size (or shape) of the
  // sweep (at the measured size instead in full mode, one per configuration).
  std::vector<RunConfig> checks;
  // The reference program at every size and team size, and the distributed
  // one at every size and shape, measured like the programs but never checked.
  std::vector<RunConfig> references;
  // "numblocks B does not divide size N", once per pair.
  std::vector<std::string> skipped;
};

// Cross product of the request in program, size, block count, thread order
// (rank shape order for the distributed programs), then kernel path and
// timed call for the programs that have them.
// A block count is skipped for a size it does not divide. In check mode the
// check size is the smallest multiple of the block count that is at least
// request.check_size, or the largest that is at most kLargestSize when that
// one is larger.
Plan make_plan(const SweepRequest& request);

// 1, 2, 4, ... below `cpus`, then `cpus` itself.
std::vector<int> default_threads(int cpus);

}  // namespace mmbench
