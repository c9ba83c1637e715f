#include "sweep/rounds.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <tuple>

#include "execute/interference.hpp"
#include "stats/stats.hpp"
#include "sweep/estimate.hpp"
#include "sweep/sweep_state.hpp"
#include "system/process.hpp"

namespace mmbench {

namespace {

// One measured configuration on its way through the rounds of a sweep: its
// runs so far (a resumed sweep's begin with those its stop kept) and its
// place in the plan.
struct Measurement : ConfigState {
  const RunConfig* config = nullptr;
  bool reference = false;  // a run of a reference program, whose good rows get Status::Reference
  double estimate = 0.0;  // its share of the estimated work, in seconds
};

// The measurements of `plan`, each from its state in `kept` when it has one
// (a resumed sweep's, which has every configuration of the plan).
std::vector<Measurement> measurements(const Plan& plan, const SweepSettings& settings,
                                      const std::vector<ConfigState>& kept, Progress& progress) {
  std::vector<Measurement> all;
  for (const auto* runs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *runs) {
      Measurement m;
      if (all.size() < kept.size()) {
        static_cast<ConfigState&>(m) = kept[all.size()];
        progress.advance(m.credited);
      } else {
        m.name = describe(c);
        m.result = make_result(c);
      }
      m.config = &c;
      m.reference = runs == &plan.references;
      m.estimate = config_seconds(c, settings);
      all.push_back(std::move(m));
    }
  }
  return all;
}

// Gives the progress `seconds` more of `m`'s estimate, never past it, so a
// noisy configuration cannot use up the others' share.
void credit(Measurement& m, double seconds, Progress& progress) {
  const double part = std::min(seconds, m.estimate - m.credited);
  progress.advance(part);
  m.credited += part;
}

std::size_t planned_count(const Measurement& m, const SweepSettings& settings);

// Whether a disturbed run of `m` is left out and run again: until the
// configuration has had kRerunsAllowed of them, after which the
// disturbance counts as lasting and its runs are counted, and marked.
bool rerun(const Attempt& a, const SweepSettings& settings, Measurement& m) {
  if (settings.other_work != OtherWork::Rerun || !is_disturbed(a.interference) ||
      m.result.runs_rerun >= kRerunsAllowed)
    return false;
  ++m.result.runs_rerun;
  return true;
}

// What one run of `m` adds to its row: a failed run finishes the
// configuration; a disturbed one is run again while it may be; a pilot
// run's time goes to the pilot, a counted run's to the row, and the row is
// finished once it has the runs its pilot planned.
void record(const Attempt& a, bool warmup, const SweepSettings& settings, Measurement& m,
            std::string& reference_core) {
  ConfigResult& r = m.result;
  if (!a.ran) {
    r.status = Status::Failed;
    r.problems.push_back(a.problem);
    m.finished = true;
    return;
  }
  r.team_size = a.report.team_size;
  if (!a.report.label.empty()) {
    r.label = a.report.label;
    if (m.config->program == &reference_program()) reference_core = a.report.label;
  }
  if (a.kernel) std::tie(r.kernel_path, r.kernel_choice) = *a.kernel;
  if (a.team_used) std::tie(r.threads_multiplied, r.team_choice) = *a.team_used;
  if (a.library) r.library = *a.library;
  if (!a.problem.empty() && r.status == Status::Ok) {
    r.status = Status::Flagged;
    r.problems.push_back(a.problem);
  }
  if (warmup) return;
  m.all_seen += a.interference;
  if (rerun(a, settings, m)) return;
  if (m.pilot.size() < pilot_runs(settings)) {
    m.pilot.push_back(a.report.seconds);
    m.pilot_walls.push_back(a.wall);
    return;
  }
  r.times.push_back(a.report.seconds);
  m.counted_seen += a.interference;
  if (a.split) {
    r.broadcast_s.push_back((*a.split)[0]);
    r.wait_s.push_back((*a.split)[1]);
    r.compute_s.push_back((*a.split)[2]);
  }
  m.finished = r.times.size() >= planned_count(m, settings);
}

// The counted runs the pilot of `m` planned, the time cap on the seconds
// its pilot runs took from start to end.
std::size_t planned_count(const Measurement& m, const SweepSettings& settings) {
  const auto walls = summarize(m.pilot_walls);
  return planned_runs(m.pilot, run_limits(settings), walls ? walls->median : 0.0);
}

// The seconds `m` still needs: its runs to come at the mean of its runs so
// far, as many as its pilot planned or, before that, as expected from the
// time its runs report; its share of the first estimate before it ran.
double seconds_left(const Measurement& m, const SweepSettings& settings) {
  if (m.finished) return 0.0;
  if (m.runs == 0) return m.estimate;
  const double wall = m.wall_sum / m.runs;
  const std::size_t pilot = pilot_runs(settings);
  const double counted = m.pilot.size() >= pilot && m.runs > settings.warmup
                             ? static_cast<double>(planned_count(m, settings))
                             : expected_counted_runs(m.last_timed, wall, settings);
  const double runs =
      settings.warmup + static_cast<double>(pilot) + m.result.runs_rerun + counted;
  return std::max(0.0, runs - m.runs) * wall;
}

// One run of `m`, a warm-up until it has had settings.warmup of them.
void step(const Executor& executor, const SweepSettings& settings, Measurement& m,
          Progress& progress, std::string& reference_core) {
  const bool warmup = m.runs < settings.warmup;
  progress.starting(describe(*m.config) + (warmup ? " (warm-up)" : ""));
  const Attempt a = executor.run(*m.config, "");
  // A run cut short by the stop is no run of the configuration's.
  if (!a.ran && stop_requested()) return;
  ++m.runs;
  m.wall_sum += a.wall;
  if (a.ran) m.last_timed = a.report.seconds;
  credit(m, run_seconds(*m.config, settings), progress);
  record(a, warmup, settings, m, reference_core);
  if (m.finished) credit(m, m.estimate, progress);
}

// Whether another run of `m` (as long as its runs so far, or as estimated)
// ends before the job's end with the margin to write what finished.
bool time_for_a_run(const Measurement& m, const SweepSettings& settings) {
  if (settings.job_end <= 0.0) return true;
  const double run = m.runs > 0 ? m.wall_sum / m.runs : run_seconds(*m.config, settings);
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return now + run + kEndMargin < settings.job_end;
}

// One round: a run for every configuration not yet finished (of at most
// `most_runs` runs so far), in plan order.
// False when stop_requested() turned true before the round was through.
bool run_round(const Executor& executor, const SweepSettings& settings,
               std::vector<Measurement>& all, Progress& progress, std::string& reference_core,
               int most_runs = std::numeric_limits<int>::max()) {
  for (Measurement& m : all) {
    if (m.finished || m.runs > most_runs) continue;
    if (!time_for_a_run(m, settings)) stop_for_time_limit();
    if (stop_requested()) return false;
    step(executor, settings, m, progress, reference_core);
    double left = 0.0;
    for (const Measurement& other : all) left += seconds_left(other, settings);
    progress.correct(left);
  }
  return true;
}

// Every measured configuration and reference run, round by round rather
// than one configuration after another: back-to-back runs of one
// configuration share the luck of where their matrices land (most likely
// the pages one process frees are the next one's), which a sweep's own runs
// cannot show but the next sweep draws again. False when stopped.
bool all_rounds(const Executor& executor, const SweepSettings& settings,
                std::vector<Measurement>& all, Progress& progress, std::string& reference_core) {
  const auto unfinished = [&all] {
    return std::any_of(all.begin(), all.end(), [](const Measurement& m) { return !m.finished; });
  };
  // Each round gives every unfinished configuration one run, so a resumed
  // sweep whose stop cut a round short has configurations a run behind the
  // others: that round is ended first, as the sweep would have ended it.
  int fewest = std::numeric_limits<int>::max();
  for (const Measurement& m : all) {
    if (!m.finished) fewest = std::min(fewest, m.runs);
  }
  const bool cut_short = std::any_of(all.begin(), all.end(), [fewest](const Measurement& m) {
    return !m.finished && m.runs > fewest;
  });
  if (cut_short && !run_round(executor, settings, all, progress, reference_core, fewest))
    return false;
  for (bool first = true; unfinished(); first = false) {
    if (!run_round(executor, settings, all, progress, reference_core)) return false;
    if (first) progress.tell_estimate();
  }
  return true;
}

// What the runs of `m` say of the CPUs they ran on, in its row: the shares
// other work and the hypervisor took of the counted runs, and the cause
// when those were disturbed, or when the disturbance lasted past the
// reruns (over all its runs then: the counters tick in steps of a few
// milliseconds, so a short run can read as quiet on a busy CPU).
void record_interference(Measurement& m, const std::vector<int>& cpus) {
  ConfigResult& r = m.result;
  if (cpus.empty()) return;
  r.cpus = cpu_list_text(cpus);
  const Interference& counted = m.counted_seen;
  if (!counted.known || counted.capacity <= 0.0) return;
  r.other_share = counted.other / counted.capacity;
  r.steal_share = counted.steal / counted.capacity;
  r.disturbed = disturbance_text(counted, cpus);
  if (r.disturbed.empty() && r.runs_rerun >= kRerunsAllowed)
    r.disturbed = disturbance_text(m.all_seen, cpus);
}

// The rows of the finished measurements, in plan order.
std::vector<ConfigResult> rows(std::vector<Measurement>& all, const Executor& executor,
                               const SweepSettings& settings) {
  std::vector<ConfigResult> configs;
  for (Measurement& m : all) {
    if (m.reference && m.result.status == Status::Ok) m.result.status = Status::Reference;
    if (settings.other_work != OtherWork::Off)
      record_interference(m, executor.run_cpus(*m.config));
    configs.push_back(std::move(m.result));
  }
  return configs;
}

}  // namespace

std::vector<ConfigResult> measure_in_rounds(const Plan& plan, const Executor& executor,
                                           const SweepSettings& settings, Progress& progress,
                                           SweepState& state) {
  std::vector<Measurement> all = measurements(plan, settings, state.configs, progress);
  if (!all_rounds(executor, settings, all, progress, state.reference_core)) {
    for (Measurement& m : all) m.result.unfinished = !m.finished;
  }
  state.configs.assign(all.begin(), all.end());
  return rows(all, executor, settings);
}

RunLimits run_limits(const SweepSettings& settings) {
  return {static_cast<std::size_t>(settings.repeat), static_cast<std::size_t>(settings.max_repeat),
          settings.min_time, settings.max_time};
}

std::size_t pilot_runs(const SweepSettings& settings) {
  return settings.max_repeat > settings.repeat ? kPilotRuns : 0;
}

}  // namespace mmbench
