#include "sweep/estimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "execute/executor.hpp"
#include "stats/stats.hpp"
#include "sweep/rounds.hpp"
#include "system/stop.hpp"

namespace mmbench {

namespace {

// Peak assumed for the estimates when the probe was not run: a few years'
// desktop core with 256-bit vectors.
constexpr double kAssumedPeak = 40.0;

// Starting a program, allocating and filling its matrices, and reading its
// report, in seconds: fitted to default sweeps at sizes 256 and 512 on 2
// CPUs of a Zen 3 guest, whose runs took 9-11 ms each on average beside
// their timed part (4 ms for a process at size 8, 8 ms for tilepack at 512).
double start_cost(int size) {
  const double n = size;
  return 0.006 + 1.6e-8 * n * n;
}

// The fewest counted runs after which a quiet configuration usually stops:
// below them the median's interval is [min, max], which one stray run makes
// noisy; from them on it leaves out the extremes.
std::size_t usual_counted_runs() {
  for (std::size_t n = 1;; ++n) {
    const auto ranks = median_interval_ranks(n, kConfidence);
    if (ranks && ranks->first > 0) return n;
  }
}

// The time one run of `c` reports, estimated: at the rate measured for its
// process count when there is one, else from its typical share of the peak.
double timed_seconds(const RunConfig& c, const SweepSettings& settings) {
  const auto job = settings.job_costs.find(c.processes);
  if (c.program->distributed && job != settings.job_costs.end() && job->second.gflops > 0.0) {
    return *gflops(c.size, 1.0) / job->second.gflops;
  }
  const PeakRates peak =
      settings.peak ? *settings.peak : PeakRates{"assumed", kAssumedPeak, kAssumedPeak, 1};
  const double n = c.size;
  const int run_cores = c.processes > 0 ? c.processes * c.threads : c.threads;
  const double rate = c.program->typical_peak_share * peak_for(peak, run_cores) * 1e9;
  return 2.0 * n * n * n / rate;
}

// Starting an MPI job (mpirun, its daemons, MPI_Init) and ending it, in
// seconds, where it was not measured.
constexpr double kJobStartSeconds = 0.5;

}  // namespace

double run_seconds(const RunConfig& c, const SweepSettings& settings) {
  double job_start = 0.0;
  if (c.program->distributed) {
    const auto measured = settings.job_costs.find(c.processes);
    job_start =
        measured != settings.job_costs.end() ? measured->second.start_seconds : kJobStartSeconds;
  }
  return start_cost(c.size) + job_start + timed_seconds(c, settings);
}

double expected_counted_runs(double timed, double wall, const SweepSettings& settings) {
  const double wanted = std::max(std::ceil(settings.min_time / std::max(timed, 1e-9)),
                                 static_cast<double>(usual_counted_runs()));
  const double capped = std::min<double>(wanted, settings.max_repeat);
  const double bounded = settings.max_time > 0.0 && wall > 0.0
                             ? std::min(capped, std::floor(settings.max_time / wall))
                             : capped;
  return std::min<double>(settings.max_repeat, std::max<double>(settings.repeat, bounded));
}

double with_second_stage(double first, double wall, double likely,
                         const SweepSettings& settings) {
  const RunLimits limits = run_limits(settings);
  const auto used = static_cast<std::size_t>(first);
  if (pilot_runs(settings) == 0 || !room_for_a_stage(limits, used, wall)) return first;
  return first + likely * static_cast<double>(runs_left(limits, used, wall));
}

double most_counted_runs(double wall, const SweepSettings& settings) {
  return std::max<double>(settings.repeat,
                          static_cast<double>(runs_left(run_limits(settings), 0, wall)));
}

double uncounted_runs(const SweepSettings& settings) {
  const double reruns = settings.other_work == OtherWork::Rerun ? kRerunsAllowed : 0.0;
  return settings.warmup + static_cast<double>(pilot_runs(settings)) + reruns;
}

double config_seconds(const RunConfig& c, const SweepSettings& settings) {
  const double wall = run_seconds(c, settings);
  const double first = expected_counted_runs(timed_seconds(c, settings), wall, settings);
  const double counted = with_second_stage(first, wall, kSecondStageLikely, settings);
  return (settings.warmup + static_cast<double>(pilot_runs(settings)) + counted) * wall;
}

double most_seconds(const Plan& plan, const SweepSettings& settings) {
  double total = 0.0;
  for (const RunConfig& c : plan.checks) total += run_seconds(c, settings);
  for (const auto* runs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *runs) {
      const double wall = run_seconds(c, settings);
      total += (uncounted_runs(settings) + most_counted_runs(wall, settings)) * wall;
    }
  }
  return total;
}

double estimated_seconds(const Plan& plan, const SweepSettings& settings) {
  double total = 0.0;
  for (const RunConfig& c : plan.checks) total += run_seconds(c, settings);
  for (const auto* runs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *runs) total += config_seconds(c, settings);
  }
  return total;
}

std::map<int, JobCost> measure_jobs(const Plan& plan, const SweepSettings& settings) {
  std::map<int, const RunConfig*> smallest;
  for (const auto* runs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *runs) {
      if (!c.program->distributed) continue;
      const RunConfig*& s = smallest[c.processes];
      if (s == nullptr || c.size < s->size) s = &c;
    }
  }
  const Executor executor(settings);
  std::map<int, JobCost> costs;
  for (const auto& [processes, c] : smallest) {
    if (stop_requested()) break;
    const Attempt a = executor.run(*c, "");
    if (!a.ran) continue;
    costs[processes] = {std::max(0.0, a.wall - a.report.seconds - start_cost(c->size)),
                        gflops(c->size, a.report.seconds).value_or(0.0)};
  }
  return costs;
}

}  // namespace mmbench
