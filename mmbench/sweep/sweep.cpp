#include "sweep/sweep.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "execute/executor.hpp"
#include "progress/progress.hpp"
#include "sweep/check_runs.hpp"
#include "system/host.hpp"

namespace mmbench {

namespace {

// The note of a row whose threads waited for a CPU more than a disturbed
// run's share with little other work on the CPUs, where that wait was not
// judged other work's: a library's own threads, or a team larger than the
// CPUs its launcher left it, sharing CPUs among themselves (OpenBLAS's two
// threads on one CPU of two, on the 15-CPU guest); empty for another row.
std::string shared_cpus_note(const ConfigResult& r) {
  if (!r.disturbed.empty() || !r.wait_share || *r.wait_share <= kDisturbedShare) return "";
  if (r.other_share && *r.other_share > kDisturbedShare) return "";
  char share[16];
  std::snprintf(share, sizeof share, "%.0f%%", 100.0 * *r.wait_share);
  return std::string("threads sharing CPUs: they waited for a CPU ") + share +
         " of the product's time with little other work on the CPUs, so the time is not that "
         "of a team on CPUs of its own";
}

// Notes on the conditions of a row's measurement, before its timing notes:
// the same one on every oversubscribed row, one on a row whose program
// multiplied on fewer threads than its team, what disturbed a row whose
// counted runs were disturbed, one on a row whose threads shared CPUs among
// themselves, and one on a reference row
// whose library ran a smaller team than requested.
void note_conditions(std::vector<ConfigResult>& configs, int cpus) {
  for (ConfigResult& r : configs) {
    std::vector<std::string> notes;
    if (oversubscribed(cores(r), cpus)) {
      notes.push_back("oversubscribed: " + std::to_string(cores(r)) + " threads on " +
                      std::to_string(cpus) + " usable CPUs");
    }
    if (r.threads_multiplied > 0 && r.threads_multiplied < r.team_size) {
      notes.push_back(r.program + " multiplied on " + std::to_string(r.threads_multiplied) +
                      " of its " + std::to_string(r.team_size) + " threads: " + r.team_choice);
    }
    if (!r.disturbed.empty()) notes.push_back("disturbed: " + r.disturbed);
    const std::string shared = shared_cpus_note(r);
    if (!shared.empty() && !oversubscribed(cores(r), cpus)) notes.push_back(shared);
    if (r.unfinished) {
      notes.push_back("unfinished: the sweep was stopped after " +
                      std::to_string(r.times.size()) + " counted runs");
    }
    if (r.status == Status::Reference && r.team_size < r.threads) {
      notes.push_back(library_of(r) + " ran " + std::to_string(r.team_size) +
                      " threads: it caps its team at the CPUs it sees");
    }
    r.notes.insert(r.notes.begin(), notes.begin(), notes.end());
  }
}

// A median of 0 s says that most runs were shorter than the program's clock
// can tell (the reference's at sizes of a few elements): the row has no
// rate and is not drawn, which its note says.
void note_untimed(std::vector<ConfigResult>& configs) {
  for (ConfigResult& r : configs) {
    if (r.summary && !(r.summary->median > 0.0)) {
      r.notes.insert(r.notes.begin(),
                     "median time 0 s, below the resolution of the program's clock: no rate, "
                     "not drawn");
    }
  }
}

}  // namespace

std::optional<PeakRates> measure_peak(const std::string& path, int cores,
                                      const SweepSettings& settings, std::string* problem) {
  PeakRates peak;
  peak.cores = cores;
  const std::string format = std::string(kPeakBanner) + kPeakRateLine;
  for (const int threads : {1, cores}) {
    const RunEnvironment env = run_environment(current_environment(), threads, settings.bind);
    const RunOutcome outcome = run_process({path}, env.entries, settings.timeout_seconds);
    if (!outcome.succeeded()) {
      *problem = path + ": " + outcome.describe();
      return std::nullopt;
    }
    const auto fields = match_printf(format, outcome.out);
    if (!fields || std::atoi((*fields)[2].c_str()) != threads) {
      *problem =
          path + ": report not recognised: '" + outcome.out.substr(0, outcome.out.find('\n')) + "'";
      return std::nullopt;
    }
    peak.unit = (*fields)[0];
    (threads == 1 ? peak.one_core : peak.all_cores) = std::strtod((*fields)[3].c_str(), nullptr);
    if (cores == 1) peak.all_cores = peak.one_core;
    if (cores == 1) break;
  }
  return peak;
}

Plan still_to_run(const Plan& plan, const SweepState& state) {
  Plan left = plan;
  left.checks.erase(left.checks.begin(),
                    left.checks.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(state.checks.size(), plan.checks.size())));
  if (state.configs.size() != plan.measured.size() + plan.references.size()) return left;
  std::size_t i = 0;
  for (const auto& [from, to] : {std::pair{&plan.measured, &left.measured},
                                 std::pair{&plan.references, &left.references}}) {
    to->clear();
    for (const RunConfig& c : *from) {
      if (!state.configs[i++].finished) to->push_back(c);
    }
  }
  return left;
}

Results run_sweep(const Plan& plan, const SweepSettings& settings, SweepState& state) {
  Results results;
  results.skipped = plan.skipped;
  results.peak = settings.peak;
  const Executor executor(settings);
  Progress progress(settings.progress, estimated_seconds(plan, settings));
  state.checks = run_checks(plan, executor, settings, progress, std::move(state.checks));
  results.checks = state.checks;
  if (stop_requested() && state.configs.empty()) return results;
  results.configs = measure_in_rounds(plan, executor, settings, progress, state);
  results.reference_core = state.reference_core;
  for (const RunConfig& c : plan.measured) {
    if (c.processes > 0) std::filesystem::remove(executor.rankfile_path({c.processes, c.threads}));
  }
  derive_figures(results.configs, results.peak);
  note_untimed(results.configs);
  note_conditions(results.configs, settings.usable_cpus);
  return results;
}

}  // namespace mmbench
