// The measured runs of a sweep, in rounds over its configurations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/plan.hpp"
#include "results/results.hpp"
#include "run/executor.hpp"
#include "run/progress.hpp"

namespace mmbench {

// Whether a configuration with these counted `times` has been run enough:
// a cap is reached (max_repeat runs or max_time seconds, once there are
// `repeat` runs), or there are at least `repeat` runs, `min_time` seconds of
// them, and the median's interval is not noisy.
bool enough_runs(const std::vector<double>& times, const SweepSettings& settings);

// Every measured configuration and reference run of `plan`, round by
// round: each round gives one run (the warm-ups first) to every
// configuration that is not finished. A failed run finishes its
// configuration. The rows in plan order, the references' last, a good
// reference row with Status::Reference; nothing when stop_requested()
// turned true. The reference's kernel family goes to `reference_core`.
std::optional<std::vector<ConfigResult>> measure_in_rounds(const Plan& plan,
                                                           const Executor& executor,
                                                           const SweepSettings& settings,
                                                           Progress& progress,
                                                           std::string& reference_core);

}  // namespace mmbench
