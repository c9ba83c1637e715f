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
};

// Runs every check and measured configuration of `plan`, then its reference
// runs, whose rows get Status::Reference when they went as requested (the
// reference program is run with reference_environment). A failed run ends
// its configuration's remaining runs; a report whose team size or sizes
// differ from the request flags the configuration. Dumps that pass are
// deleted, wrong ones stay in dump_dir. Stops early (leaving the rest out)
// when stop_requested() turns true. Fills configs, checks, skipped and
// reference_core.
Results run_sweep(const Plan& plan, const SweepSettings& settings);

}  // namespace mmbench
