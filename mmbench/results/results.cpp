/*
 * Turns the times of a sweep's rows into rates, speedups and shares of the peak, and decides which
 * rows belong together. Rows start in make_result with only what the run was asked for;
 * derive_figures later fills in the figures from times and status, and can be called again on the
 * same rows because it resets them first. The naming and matching helpers share the program name,
 * timed call and forced kernel as a row's identity.
 */
#include "results/results.hpp"

#include <algorithm>

namespace mmbench {

const char* to_string(Status s) {
  switch (s) {
    case Status::Ok:
      return "ok";
    case Status::Flagged:
      return "flagged";
    case Status::Failed:
      return "failed";
    case Status::Reference:
      return "reference";
  }
  return "failed";
}

ConfigResult make_result(const RunConfig& c) {
  ConfigResult r;
  r.program = c.program->name;
  r.size = c.size;
  r.numblocks = c.numblocks;
  r.threads = c.threads;
  r.processes = c.processes;
  r.timed_call = c.call;
  r.forced = c.forced;
  return r;
}

int cores(const ConfigResult& r) { return r.processes > 0 ? r.processes * r.threads : r.threads; }

std::string threads_text(int threads, int processes) {
  return processes > 0 ? std::to_string(processes) + "x" + std::to_string(threads)
                       : std::to_string(threads);
}

bool is_reference(const ConfigResult& r) {
  const ProgramInfo* program = find_any_program(r.program);
  return program != nullptr && is_reference(*program);
}

std::string library_of(const ConfigResult& r) {
  const ProgramInfo* program = find_any_program(r.program);
  return program != nullptr ? library_name(*program) : "OpenBLAS";
}

bool same_variant(const ConfigResult& a, const ConfigResult& b) {
  return a.timed_call == b.timed_call && a.forced == b.forced;
}

std::string check_name(const CheckResult& c) {
  return c.program + " n=" + std::to_string(c.size) +
         (c.numblocks ? " nb=" + std::to_string(c.numblocks) : "") +
         " t=" + threads_text(c.threads, c.processes);
}

bool same_configuration(const ConfigResult& a, const ConfigResult& b) {
  // Threads and processes are compared separately, so 2x4 and 4x2 are different configurations
  // although both ask for 8 cores.
  return a.program == b.program && a.size == b.size && a.numblocks == b.numblocks &&
         a.threads == b.threads && a.processes == b.processes && same_variant(a, b);
}

std::vector<std::string> variant_words(const ConfigResult& r) {
  const ProgramInfo* program = find_any_program(r.program);
  if (program == nullptr) return {};
  RunConfig c;
  c.program = program;
  c.call = r.timed_call;
  c.forced = r.forced;
  return variant_words(c);
}

// A flagged row fails this as a failed one does; with no rows and no checks the answer is true.
bool Results::all_good() const {
  for (const ConfigResult& c : configs) {
    if (c.status != Status::Ok && c.status != Status::Reference) return false;
  }
  for (const CheckResult& c : checks) {
    if (!c.ok) return false;
  }
  return true;
}

double peak_for(const PeakRates& peak, int threads) {
  // With 50 on one core and 160 on all, 2 threads get 100 and 4 get 160, not 200. The inner max
  // keeps one thread's peak at one_core when the all-cores rate reads lower.
  return std::min(peak.one_core * threads, std::max(peak.one_core, peak.all_cores));
}

void set_peak_shares(std::vector<ConfigResult>& configs, const PeakRates& peak) {
  for (ConfigResult& r : configs) {
    r.peak_share.reset();
    if (r.gflops) r.peak_share = *r.gflops / peak_for(peak, cores(r));
  }
}

PeakRates higher_peak(const PeakRates& a, const PeakRates& b) {
  // The unit and the core count stay those of `a`; only the rates are compared.
  PeakRates p = a;
  p.one_core = std::max(a.one_core, b.one_core);
  p.all_cores = std::max(a.all_cores, b.all_cores);
  return p;
}

void derive_figures(std::vector<ConfigResult>& configs, const std::optional<PeakRates>& peak) {
  for (ConfigResult& r : configs) {
    r.summary = r.status == Status::Failed ? std::nullopt : summarize(r.times, r.interval_confidence);
    r.gflops.reset();
    r.peak_share.reset();
    // results_from_json relies on this order: it puts the recorded notes back after this call.
    r.notes.clear();
    if (r.summary) {
      r.gflops = gflops(r.size, r.summary->median);
      r.notes = timing_notes(*r.summary);
      if (is_noisy(*r.summary) && r.budget_spent.value_or(false))
        r.notes.emplace_back("budget spent: no room for more runs within --max-repeat and --max-time");
    }
  }
  if (peak) set_peak_shares(configs, *peak);
  // A separate pass, since a row's one-core base may come later in the list and needs its summary
  // first.
  for (ConfigResult& r : configs) {
    r.speedup.reset();
    r.efficiency.reset();
    if (!r.summary || !(r.summary->median > 0.0) || is_reference(r)) continue;
    for (const ConfigResult& base : configs) {
      // Processes are not compared, so 2x2 is measured against 1x1. A base of 8 s and a row of 2.5
      // s on 4 cores give speedup 3.2 and efficiency 0.8; the base itself gets 1.
      if (cores(base) == 1 && base.program == r.program && base.size == r.size &&
          base.numblocks == r.numblocks && same_variant(base, r) && base.summary) {
        r.speedup = base.summary->median / r.summary->median;
        r.efficiency = *r.speedup / cores(r);
      }
    }
  }
}

std::string variant_name(const ConfigResult& r) {
  std::string name = r.program;
  for (const std::string& word : variant_words(r)) name += " " + word;
  return name;
}

std::string series_name(const ConfigResult& r) {
  return r.numblocks > 0 ? variant_name(r) + " nb=" + std::to_string(r.numblocks) : variant_name(r);
}

}  // namespace mmbench
