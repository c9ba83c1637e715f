// What a sweep is asked to do beside its plan: how many runs, how long,
// through which launcher, with which executables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "execute/environment.hpp"
#include "results/results.hpp"

namespace mmbench {

// How the sweep shows that it is alive: a line redrawn on a terminal, an
// occasional line where standard error is a file or a pipe, or nothing.
enum class ProgressStyle { Off, Redrawn, Lines };

// What is done about other work on a run's CPUs (interference.hpp): a
// disturbed run is run again and a lasting disturbance marked; or only
// marked; or nothing is measured.
enum class OtherWork { Rerun, Mark, Off };

// Seconds kept free before a job's end to write what finished.
constexpr double kEndMargin = 10.0;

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
  OtherWork other_work = OtherWork::Rerun;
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
  // When the job mmbench runs in ends, in seconds since the epoch (0: no
  // end known); no run is started that would end within kEndMargin of it.
  double job_end = 0.0;
};

}  // namespace mmbench
