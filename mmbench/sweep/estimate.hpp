// How long a sweep and its runs are expected to take, before they start.
#pragma once

#include <map>
#include <string>

#include "execute/settings.hpp"
#include "plan/plan.hpp"

namespace mmbench {

// Seconds the sweep is expected to take, from each program's typical share
// of the peak (or an assumed peak without the probe), the minimum counted
// time, the repeats and the runs a quiet interval takes, a second stage as
// likely as kSecondStageLikely, plus a start-up cost per run.
double estimated_seconds(const Plan& plan, const SweepSettings& settings);

// The most seconds the sweep can take at those run times: every
// configuration's warm-ups, pilot, reruns and counted runs up to its caps.
double most_seconds(const Plan& plan, const SweepSettings& settings);

// How often a first stage with room for a second is expected to come out
// wider than 5% before any has: about the share of simulated first stages
// of runs spread 3 to 6% that did (36 to 42%).
constexpr double kSecondStageLikely = 0.4;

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

// The counted runs to expect of a configuration whose first stage has
// `first` runs of `wall` seconds: those, and when the caps leave room for a
// second stage, `likely` times the runs they leave after the first (a
// first stage that comes out wide spread more than its pilot showed, so
// its second stage mostly takes what is left).
double with_second_stage(double first, double wall, double likely,
                         const SweepSettings& settings);

// The most counted runs of `wall` seconds the caps allow a configuration.
double most_counted_runs(double wall, const SweepSettings& settings);

// The runs a configuration has beside its counted runs, at most: its
// warm-ups, its pilot and, where disturbed runs are run again, those.
double uncounted_runs(const SweepSettings& settings);

// One measured configuration: its warm-up runs, then the counted runs that
// the minimum counted time and an interval without the extremes ask for,
// no fewer than the repeats and no more than the caps allow, with a second
// stage as likely as kSecondStageLikely.
double config_seconds(const RunConfig& c, const SweepSettings& settings);

}  // namespace mmbench
