// The measured runs of a sweep, in rounds over its configurations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "execute/executor.hpp"
#include "plan/plan.hpp"
#include "progress/progress.hpp"
#include "results/results.hpp"
#include "stats/stats.hpp"
#include "sweep/sweep_state.hpp"

namespace mmbench {

// The bounds on a configuration's counted runs: at least `repeat` and
// `min_time`, at most `max_repeat` and `max_time`. Between them the count is
// planned from pilot runs after the warm-ups (planned_runs), so that the
// interval of the median keeps its confidence; with repeat == max_repeat
// the count is fixed and there is no pilot.
RunLimits run_limits(const SweepSettings& settings);

// The disturbed runs (is_disturbed) a configuration leaves out and runs
// again; past them the disturbance counts as lasting, its runs are counted
// and its row says what disturbed them. As many as a pilot: a moment of
// other work costs a configuration a run or two, and a lasting one costs
// no more than the pilot.
constexpr int kRerunsAllowed = 6;

// The pilot runs a configuration gets: kPilotRuns, none when --repeat and
// --max-repeat fix the count.
std::size_t pilot_runs(const SweepSettings& settings);

// Every measured configuration and reference run of `plan`, round by
// round: each round gives one run (the warm-ups first) to every
// configuration that is not finished. A failed run finishes its
// configuration. The rows in plan order, the references' last, a good
// reference row with Status::Reference. When stop_requested() turns true
// the rows hold the runs that finished, and those with runs to come are
// `unfinished`. Each configuration goes on from its state in
// state.configs, when that has one for every configuration (a resumed
// sweep's); the states at the end are left there. The reference's kernel
// family goes to state.reference_core.
std::vector<ConfigResult> measure_in_rounds(const Plan& plan, const Executor& executor,
                                           const SweepSettings& settings, Progress& progress,
                                           SweepState& state);

}  // namespace mmbench
