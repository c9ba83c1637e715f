// Running a plan: check runs first, then the measured configurations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "plan.hpp"
#include "results.hpp"
#include "runner.hpp"

namespace mmbench {

struct SweepSettings {
  int repeat = 5;
  int warmup = 1;
  Bind bind = Bind::Close;
  std::vector<std::string> launcher;                 // template words, empty for none
  double timeout_seconds = 0.0;                      // per run; 0 for no limit
  std::map<std::string, std::string> program_paths;  // program name to executable
  std::string dump_dir;                              // existing folder for the check runs' dumps
  bool progress = false;                             // draw a progress line on standard error
  int usable_cpus = 0;  // CPUs the runs may use; 0: unknown, no team counts as oversubscribed
};

// Whether a team of `threads` has more threads than the `cpus` (0: unknown).
bool oversubscribed(int threads, int cpus);

// Runs every check and measured configuration of `plan`, then its reference
// runs, whose rows get Status::Reference when they went as requested (the
// reference program is run with reference_environment). A failed run ends
// its configuration's remaining runs; a report whose team size or sizes
// differ from the request flags the configuration, except a reference team
// smaller than requested (the library caps its team), which is noted. A
// report whose time is not a finite number of seconds, 0 or more, fails the
// run. Every oversubscribed row, the reference's too, gets the same note.
// Dumps that pass are deleted, wrong ones stay in dump_dir. Stops early (leaving the rest out)
// when stop_requested() turns true. Fills configs, checks, skipped and
// reference_core.
Results run_sweep(const Plan& plan, const SweepSettings& settings);

}  // namespace mmbench
