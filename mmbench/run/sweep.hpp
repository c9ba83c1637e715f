// Running a plan: check runs first, then the measured configurations in rounds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plan/plan.hpp"
#include "results/results.hpp"
#include "run/runner.hpp"

namespace mmbench {

// How the sweep shows that it is alive: a line redrawn on a terminal, an
// occasional line where standard error is a file or a pipe, or nothing.
enum class ProgressStyle { Off, Redrawn, Lines };

// A distributed run's cost beyond the work itself: the seconds beyond its
// timed part and a process's own start-up (the launcher, its daemons, MPI's
// start and end), and the rate of its timed part in GFLOP/s (0: unknown).
struct JobCost {
  double start_seconds = 0.0;
  double gflops = 0.0;
};

// The options' defaults are in commands/run_options.hpp.
struct SweepSettings {
  int repeat = 0;         // counted runs at least
  int max_repeat = 0;     // counted runs at most
  double min_time = 0.0;  // counted seconds at least
  double max_time = 0.0;  // counted seconds past which no run is added; 0: no such cap
  int warmup = 0;
  Bind bind{};
  std::vector<std::string> launcher;                 // template words, empty for none
  std::vector<std::string> rank_launcher;            // the distributed programs' template words
  double timeout_seconds = 0.0;                      // per run; 0 for no limit
  std::map<std::string, std::string> program_paths;  // program name to executable
  std::string dump_dir;                              // existing folder for the check runs' dumps
  std::string failure_dir;  // for failed runs' standard error, made when the first is kept
  ProgressStyle progress = ProgressStyle::Off;  // on standard error
  std::optional<PeakRates> peak;                // for the estimates of the time left
  // What one distributed run of so many processes cost, as measure_jobs
  // found it, for the estimates; assumed figures for the others.
  std::map<int, JobCost> job_costs;
  int usable_cpus = 0;  // CPUs the runs may use; 0: unknown, no team counts as oversubscribed
};

// Whether a team of `threads` has more threads than the `cpus` (0: unknown).
bool oversubscribed(int threads, int cpus);

// Whether a configuration with these counted `times` has been run enough:
// a cap is reached (max_repeat runs or max_time seconds, once there are
// `repeat` runs), or there are at least `repeat` runs, `min_time` seconds of
// them, and the median's interval is not noisy.
bool enough_runs(const std::vector<double>& times, const SweepSettings& settings);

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

// "m:ss".
std::string clock_text(double seconds);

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
// run with reference_environment). A failed run ends its configuration; a
// report whose team size or sizes differ from the request flags the
// configuration, except a reference team smaller than requested (the
// library caps its team), which is noted. A report whose time is not a
// finite number of seconds, 0 or more, or is longer than the whole run
// took, fails the run; a row whose median time is 0 s is noted so. Every oversubscribed
// row, the reference's too, gets the same note. Dumps that pass are
// deleted, wrong ones stay in dump_dir. Stops early when stop_requested()
// turns true, with the checks done so far and no configuration. Fills
// configs, checks, skipped and reference_core.
Results run_sweep(const Plan& plan, const SweepSettings& settings);

}  // namespace mmbench
