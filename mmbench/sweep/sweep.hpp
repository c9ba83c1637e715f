// Running a plan: check runs first, then the measured configurations in rounds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "execute/launcher.hpp"
#include "execute/settings.hpp"
#include "plan/plan.hpp"
#include "results/results.hpp"
#include "sweep/estimate.hpp"
#include "sweep/rounds.hpp"
#include "sweep/sweep_state.hpp"
#include "system/process.hpp"

namespace mmbench {

// Runs the peak-rate probe at `path` on one thread and on `cores` threads,
// with the programs' environment. Nothing, with the reason in *problem,
// when it fails or its report is not recognised.
std::optional<PeakRates> measure_peak(const std::string& path, int cores,
                                      const SweepSettings& settings, std::string* problem);

// Runs every check of `plan`, then its measured configurations and reference
// runs in rounds: each round gives one run (the warm-ups first) to every
// configuration that is not finished, so each one's runs span the sweep.
// Rows keep the plan's order, the reference's last; they get
// Status::Reference when they went as requested (the reference program is
// run with program_environment, as every program). A failed run ends its configuration; a
// report whose team size or sizes differ from the request flags the
// configuration, except a reference team smaller than requested (the
// library caps its team), which is noted. A report whose time is not a
// finite number of seconds, 0 or more, or is longer than the whole run
// took, fails the run; a row whose median time is 0 s is noted so. Every oversubscribed
// row, the reference's too, gets the same note. Dumps that pass are
// deleted, wrong ones stay in dump_dir. Stops early when stop_requested()
// turns true: with the checks done so far and no configuration during the
// checks, with every run that finished (rows `unfinished`) after. Fills
// configs, checks, skipped and reference_core. Goes on from `state` (a
// resumed sweep's: its checks done, its configurations' runs so far; empty
// for a new sweep) and leaves there the state at the end, for a stopped
// sweep to keep.
Results run_sweep(const Plan& plan, const SweepSettings& settings, SweepState& state);

// What of `plan` a sweep going on from `state` has still to run, for its
// estimate: the check runs after those done and the configurations and
// reference runs not finished (each whole, though some of its runs are
// done); `plan` itself when `state` is a new sweep's.
Plan still_to_run(const Plan& plan, const SweepState& state);

}  // namespace mmbench
