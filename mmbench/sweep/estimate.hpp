// How long a sweep and its runs are expected to take, before they start.
#pragma once

#include <map>
#include <string>

#include "execute/settings.hpp"
#include "plan/plan.hpp"

namespace mmbench {

// Seconds the sweep is expected to take, from each program's typical share
// of the peak (or an assumed peak without the probe), the minimum counted
// time, the repeats and the runs a quiet interval takes, plus a start-up
// cost per run.
double estimated_seconds(const Plan& plan, const SweepSettings& settings);

// Runs each process count of the plan's distributed configurations once,
// at its smallest size, and returns what each run cost (JobCost): starting
// such a job on this machine with this launcher, and the rate it then
// reached. Counts whose run failed are left out (the sweep then reports the
// failure). Needs settings.dump_dir for the rankfiles.
std::map<int, JobCost> measure_jobs(const Plan& plan, const SweepSettings& settings);

// One run of `c` from start to exit, estimated: starting it, its timed
// part, and an MPI job's start.
double run_seconds(const RunConfig& c, const SweepSettings& settings);

// The counted runs a configuration is expected to get when each of its runs
// reports `timed` seconds and takes `wall` from its start to its end: those
// the minimum counted time asks for, or the usual count of a quiet one,
// within the repeats, the most runs and the time cap on `wall`.
double expected_counted_runs(double timed, double wall, const SweepSettings& settings);

// One measured configuration: its warm-up runs, then the counted runs that
// the minimum counted time and an interval without the extremes ask for,
// no fewer than the repeats and no more than the caps allow.
double config_seconds(const RunConfig& c, const SweepSettings& settings);

}  // namespace mmbench
