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
struct RunConfig {
  const ProgramInfo* program = nullptr;
  int size = 0;
  int numblocks = 0;
  int threads = 0;
  int processes = 0;
};

// Short human-readable name, e.g. "tilegrid n=512 nb=4 t=2" or
// "tilemesh n=512 nb=4 p=2 t=3".
std::string describe(const RunConfig& c);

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
// (rank shape order for the distributed programs).
// A block count is skipped for a size it does not divide. In check mode the
// check size is the smallest multiple of the block count that is at least
// request.check_size, or the largest that is at most kLargestSize when that
// one is larger.
Plan make_plan(const SweepRequest& request);

// 1, 2, 4, ... below `cpus`, then `cpus` itself.
std::vector<int> default_threads(int cpus);

}  // namespace mmbench
