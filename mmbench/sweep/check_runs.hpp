// The check runs of a sweep: each dump against the exact product, and
// against the first good dump of its size.
#pragma once

#include <vector>

#include "execute/executor.hpp"
#include "plan/plan.hpp"
#include "progress/progress.hpp"
#include "results/results.hpp"

namespace mmbench {

// Runs the checks of `plan` in order, their dumps in settings.dump_dir,
// after the first ones whose results are `done` (a resumed sweep's). Dumps
// that pass are deleted, wrong ones stay. Stops before the next check when
// stop_requested() turns true, with the results so far, `done` first.
std::vector<CheckResult> run_checks(const Plan& plan, const Executor& executor,
                                    const SweepSettings& settings, Progress& progress,
                                    std::vector<CheckResult> done = {});

}  // namespace mmbench
