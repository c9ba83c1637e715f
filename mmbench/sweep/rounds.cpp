#include "sweep/rounds.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <optional>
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
  std::optional<StagePlan> plan;  // its first stage, once its pilot is done
};

// The median of `walls`; 0 for none.
double median_wall(const std::vector<double>& walls) {
  const auto s = summarize(walls);
  return s ? s->median : 0.0;
}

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
      if (m.pilot.size() >= pilot_runs(settings))
        m.plan = first_stage(m.pilot, run_limits(settings), median_wall(m.pilot_walls));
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

bool counted_enough(Measurement& m, const SweepSettings& settings);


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
// finished once it has the runs its stages need (counted_enough).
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
    // Planned once: the plan depends on the pilot alone.
    if (m.pilot.size() == pilot_runs(settings))
      m.plan = first_stage(m.pilot, run_limits(settings), median_wall(m.pilot_walls));
    return;
  }
  r.times.push_back(a.report.seconds);
  m.counted_walls.push_back(a.wall);
  m.counted_seen += a.interference;
  if (a.split) {
    r.broadcast_s.push_back((*a.split)[0]);
    r.wait_s.push_back((*a.split)[1]);
    r.compute_s.push_back((*a.split)[2]);
  }
  m.finished = counted_enough(m, settings);
}

// Whether `m` has the counted runs it needs: those of its first stage and,
// when their interval came out wider than kNoisyShare with a second stage
// planned for, those of the second, whose runs then replace the first's as
// the row's times (the first's are kept beside them). Says in the row when
// no room for another stage is left.
bool counted_enough(Measurement& m, const SweepSettings& settings) {
  ConfigResult& r = m.result;
  const RunLimits limits = run_limits(settings);
  if (m.second_stage > 0) {
    if (r.times.size() < m.second_stage) return false;
    r.budget_spent = !room_for_a_stage(limits, m.counted_walls.size(),
                                       median_wall(m.counted_walls));
    return true;
  }
  const StagePlan plan = *m.plan;
  if (r.times.size() < plan.runs) return false;
  r.interval_confidence = plan.confidence;
  r.budget_spent = !plan.second_stage;
  if (!plan.second_stage || !is_noisy(*summarize(r.times, plan.confidence))) return true;
  m.second_stage = second_stage_runs(r.times, limits, median_wall(m.counted_walls));
  if (m.second_stage == 0) {
    r.budget_spent = true;
    return true;
  }
  r.first_stage_times = std::move(r.times);
  r.times.clear();
  r.broadcast_s.clear();
  r.wait_s.clear();
  r.compute_s.clear();
  return false;
}

// The seconds `m` still needs: its runs to come at the mean of its runs so
// far, as many as its pilot planned or, before that, as expected from the
// time its runs report, a second stage as likely as `likely` where one may
// follow; its share of the first estimate before it ran.
double seconds_left(const Measurement& m, const SweepSettings& settings, double likely) {
  if (m.finished) return 0.0;
  if (m.runs == 0) return m.estimate;
  const double wall = m.wall_sum / m.runs;
  const double counted =
      m.second_stage > 0 ? static_cast<double>(m.result.first_stage_times.size() + m.second_stage)
      : m.plan ? with_second_stage(static_cast<double>(m.plan->runs), wall,
                                   m.plan->second_stage ? likely : 0.0, settings)
               : with_second_stage(expected_counted_runs(m.last_timed, wall, settings), wall,
                                   likely, settings);
  const double runs = settings.warmup + static_cast<double>(pilot_runs(settings)) +
                      m.result.runs_rerun + counted;
  return std::max(0.0, runs - m.runs) * wall;
}

// The most seconds `m` can still take: every run its caps allow, at the
// mean of its runs so far (as estimated before it ran).
double most_seconds_left(const Measurement& m, const SweepSettings& settings) {
  if (m.finished) return 0.0;
  const double wall = m.runs > 0 ? m.wall_sum / m.runs : run_seconds(*m.config, settings);
  const double runs = uncounted_runs(settings) + most_counted_runs(wall, settings);
  return std::max(0.0, runs - m.runs) * wall;
}

// How likely a first stage with room for a second is to come out wider than
// kNoisyShare, from those of the sweep so far, starting from
// kSecondStageLikely as if two of them had been seen.
double second_stage_likely(const std::vector<Measurement>& all) {
  double first_stages = 0.0;
  double wide = 0.0;
  for (const Measurement& m : all) {
    if (!m.plan || !m.plan->second_stage) continue;
    const bool second = m.second_stage > 0;
    if (!second && !m.finished) continue;
    first_stages += 1.0;
    wide += second ? 1.0 : 0.0;
  }
  return (wide + 2.0 * kSecondStageLikely) / (first_stages + 2.0);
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
    const double likely = second_stage_likely(all);
    double left = 0.0;
    double most = 0.0;
    for (const Measurement& other : all) {
      left += seconds_left(other, settings, likely);
      most += most_seconds_left(other, settings);
    }
    progress.correct(left, most);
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
  const auto planned = [&all] {
    return std::all_of(all.begin(), all.end(),
                       [](const Measurement& m) { return m.finished || m.plan; });
  };
  bool told_planned = false;
  for (bool first = true; unfinished(); first = false) {
    if (!run_round(executor, settings, all, progress, reference_core)) return false;
    if (first) progress.tell_estimate("measured once each");
    // Once every pilot is done the counts are known, bar second stages.
    if (!told_planned && planned() && unfinished()) {
      told_planned = true;
      if (!first) progress.tell_estimate("after the pilots");
    }
  }
  return true;
}

// What the runs of `m` say of the CPUs they ran on, in its row: the shares
// other work and the hypervisor took of the counted runs and the share of
// their products' time their threads waited for a CPU, and the cause
// when those were disturbed, or when the disturbance lasted past the
// reruns (over all its runs then: the counters tick in steps of a few
// milliseconds, so a short run can read as quiet on a busy CPU).
void record_interference(Measurement& m, const std::vector<int>& cpus) {
  ConfigResult& r = m.result;
  if (cpus.empty()) return;
  r.cpus = cpu_list_text(cpus);
  const Interference& counted = m.counted_seen;
  if (counted.wait_known && counted.thread_time > 0.0)
    r.wait_share = counted.waited / counted.thread_time;
  if (counted.known && counted.capacity > 0.0) {
    r.other_share = counted.other / counted.capacity;
    r.steal_share = counted.steal / counted.capacity;
  }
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
