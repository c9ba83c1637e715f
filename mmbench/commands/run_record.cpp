/*
 * Tells the user what a sweep will do and writes down how it was done. The print functions
 * describe the plan, its estimated duration, a resumed state and a job that may end too early;
 * print_plan writes to standard output, the others to standard error. record_context then fills
 * the results' context from the machine, the settings and the records gathered while programs were
 * located, and finishes with the kernels read back from the finished rows. The context keys set
 * here are read again by name when two sweeps are compared.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commands/run_command.hpp"
#include "machine/context.hpp"
#include "progress/progress.hpp"
#include "system/job.hpp"

namespace mmbench {

namespace {

// For each program that names its kernel path and was swept, which path its
// runs took and why, so that its figures can be told from those of another
// path or machine: the path of its own choice, or the paths forced on it.
void record_kernel_paths(Results& results) {
  // Works program by program over the finished rows: the forced paths are gathered as a list of
  // distinct names, and only a program with none forced falls back to what its runs reported.
  for (const ProgramInfo& program : program_table()) {
    if (!program.names_kernel) continue;
    std::vector<const ConfigResult*> rows;
    std::string forced;
    for (const ConfigResult& r : results.configs) {
      if (r.program != program.name) continue;
      rows.push_back(&r);
      if (r.forced.empty()) continue;
      // Keeps what follows the first "=", so "VAR=avx2" gives "avx2". Without an "=", find returns
      // npos, adding 1 wraps to 0, and the whole text is kept.
      const std::string path = r.forced.substr(r.forced.find('=') + 1);
      // Both sides are wrapped in separators so that whole names are compared: with "avx512" in
      // the list, ", avx, " is not found in ", avx512, " and "avx" is still added.
      if ((", " + forced + ", ").find(", " + path + ", ") == std::string::npos)
        forced += (forced.empty() ? "" : ", ") + path;
    }
    // A program without rows in this sweep gets no entry at all, which differs from "not
    // reported", the entry of one that ran without naming its path.
    if (rows.empty()) continue;
    // --tilepack-paths forces a path on every configuration, or on none.
    const auto named = std::find_if(rows.begin(), rows.end(),
                                    [](const ConfigResult* r) { return !r->kernel_path.empty(); });
    if (!forced.empty()) {
      results.context[program.name] = {
          {"kernel_path", forced},
          {"chosen", "forced per configuration with " + program.path_variable}};
    } else if (named == rows.end()) {
      results.context[program.name] = {{"kernel_path", "not reported"},
                                       {"chosen", "its runs did not name it"}};
    } else {
      results.context[program.name] = {{"kernel_path", (*named)->kernel_path},
                                       {"chosen", (*named)->kernel_choice}};
    }
  }
}

// Appends `item` to the ", "-separated `list` unless it is empty or there.
void add_distinct(std::string& list, const std::string& item) {
  if (item.empty() || (", " + list + ", ").find(", " + item + ", ") != std::string::npos) return;
  list += (list.empty() ? "" : ", ") + item;
}

// For each library and each program naming its kernel path that ran, the
// kernels its runs named (several when they differed) and, for a library,
// its own account of the build its runs loaded: what the machine the runs
// ran on chose, through the launcher and with the runs' environment, so
// that a figure can be told from one another machine or build chose
// differently for.
void record_chosen_kernels(Results& results) {
  struct Chosen {
    std::string kernels;
    std::string account;  // empty for a program of the suite
    bool library = false;
  };
  const auto& libraries = library_programs();
  // The map sorts by name, so the order of first appearance is kept apart; the ordered JSON object
  // then lists programs as the sweep's rows had them.
  std::vector<std::string> order;
  std::map<std::string, Chosen> chosen;
  for (const ConfigResult& r : results.configs) {
    const ProgramInfo* program = find_any_program(r.program);
    if (program == nullptr) continue;
    // Compares addresses, not names: a program counts as a library when the pointer found by name
    // is one of those library_programs() holds.
    const bool library = std::find(libraries.begin(), libraries.end(), program) != libraries.end();
    if (!library && !program->names_kernel) continue;
    // The test has to come before the operator[] below, which inserts the entry and would make
    // every program look already seen.
    if (chosen.count(r.program) == 0) order.push_back(r.program);
    Chosen& c = chosen[r.program];
    c.library = library;
    // A library's kernels stand in the row's label, those of a program of the suite in
    // kernel_path. Empty texts are dropped by add_distinct, so a row that named nothing adds
    // nothing.
    add_distinct(c.kernels, library ? r.label : r.kernel_path);
    add_distinct(c.account, r.library);
  }
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const std::string& name : order) {
    const Chosen& c = chosen[name];
    record[name] = {{"kernels", c.kernels.empty() ? "not reported" : c.kernels}};
    if (c.library) record[name]["library"] = c.account.empty() ? "not reported" : c.account;
  }
  results.context["chosen_kernels"] = record;
}

// The kernels the banners of `library`'s rows named; "not reported" when
// none ran.
std::string kernels_run(const std::vector<ConfigResult>& configs, const ProgramInfo& library) {
  // The first row with a label speaks for the library; differing labels in later rows show up only
  // in the chosen_kernels record.
  for (const ConfigResult& r : configs) {
    if (r.program == library.name && !r.label.empty()) return r.label;
  }
  return "not reported";
}

}  // namespace

void print_plan(const Plan& plan, const SweepSettings& settings, const Located& probe) {
  std::cout << "Configurations (" << plan.measured.size() << ", each " << settings.warmup
            << " warm-up + at least " << settings.repeat << " counted runs):\n";
  for (const RunConfig& c : plan.measured) std::cout << "  " << describe(c) << "\n";
  std::cout << "Check runs with a dump (" << plan.checks.size() << "):\n";
  for (const RunConfig& c : plan.checks) std::cout << "  " << describe(c) << "\n";
  if (!plan.references.empty()) {
    // Each path is added with a leading ", " because the text continues the sentence in the
    // parentheses below; reference programs without a located path are passed over.
    std::string paths;
    for (const ProgramInfo* p :
         {&reference_program(), &blis_program(), &distributed_reference_program()}) {
      const auto path = settings.program_paths.find(p->name);
      if (path != settings.program_paths.end()) paths += ", " + path->second;
    }
    std::cout << "Reference runs (" << plan.references.size() << ", each " << settings.warmup
              << " warm-up + at least " << settings.repeat << " counted runs" << paths << "):\n";
    for (const RunConfig& c : plan.references) std::cout << "  " << describe(c) << "\n";
  }
  if (!probe.path.empty()) std::cout << "Peak-rate probe: " << probe.path << "\n";
  for (const std::string& s : plan.skipped) std::cout << "Skipped: " << s << "\n";
  // Check runs count once, without warm-up or repeats: 10 measured and 4 reference configurations
  // with 1 warm-up and 5 counted runs, plus 3 checks, make 14 * 6 + 3 = 87. It is a lower bound,
  // as a configuration may repeat further.
  const std::size_t runs = (plan.measured.size() + plan.references.size()) *
                           static_cast<std::size_t>(settings.warmup + settings.repeat);
  std::cout << "Total: at least " << runs + plan.checks.size() << " runs\n";
  std::cout << "Estimate: about " << clock_text(estimated_seconds(plan, settings))
            << " (m:ss), at most " << clock_text(most_seconds(plan, settings))
            << " (every configuration to its caps), from each program's usual share of "
            << (settings.peak ? "the measured" : "an assumed") << " peak rate; a sweep "
            << "measures one run of each configuration and then says how long it takes\n";
}

void print_estimate(const Plan& plan, const SweepSettings& settings) {
  std::cerr << "mmbench: " << plan.measured.size() + plan.references.size()
            << " configurations and " << plan.checks.size() << " check runs, about "
            << clock_text(estimated_seconds(plan, settings)) << " (m:ss), at most "
            << clock_text(most_seconds(plan, settings));
  // Start costs are known only for configurations present in job_costs; with none the sentence
  // ends after the time estimate. Costs of 0.42 s and 0.87 s print as "0.42-0.87", equal ones as a
  // single figure.
  if (!settings.job_costs.empty()) {
    const auto [low, high] = std::minmax_element(
        settings.job_costs.begin(), settings.job_costs.end(), [](const auto& a, const auto& b) {
          return a.second.start_seconds < b.second.start_seconds;
        });
    char start[96];
    std::snprintf(start, sizeof start, "%.2f", low->second.start_seconds);
    std::string text = start;
    if (high->second.start_seconds > low->second.start_seconds) {
      std::snprintf(start, sizeof start, "-%.2f", high->second.start_seconds);
      text += start;
    }
    std::cerr << ", with " << text << " s measured to start each distributed run";
  }
  std::cerr << "\n";
}

void print_resuming(const SavedSweep& saved) {
  const SweepState& state = saved.state;
  const auto unfinished = std::count_if(state.configs.begin(), state.configs.end(),
                                        [](const ConfigState& c) { return !c.finished; });
  // Counts the individual times kept, including those of configurations that have not finished,
  // since their runs are kept too.
  std::size_t counted = 0;
  for (const ConfigState& c : state.configs) counted += c.result.times.size();
  std::cerr << "mmbench: resuming the sweep started " << saved.started << ": "
            << state.checks.size() << " check runs and " << counted
            << " counted runs kept, "
            << (state.configs.empty() ? std::string("every")
                                      : std::to_string(unfinished) + " of " +
                                            std::to_string(state.configs.size()))
            << " configurations to finish\n";
}

// Compares the estimate with the time left in the job and only warns; the sweep itself is not
// changed here.
void warn_of_job_end(const Plan& plan, const SweepSettings& settings) {
  // Zero or less stands for a job with no known end, for which there is nothing to warn of.
  if (settings.job_end <= 0.0) return;
  // The wall clock is needed because job_end is a time of day in seconds since the epoch; a steady
  // clock has no such origin to compare with.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double estimate = estimated_seconds(plan, settings);
  // The warning comes as soon as the estimate plus kEndMargin reaches the end, so an estimate that
  // just fits can still cause it.
  if (now + estimate + kEndMargin < settings.job_end) return;
  std::cerr << "mmbench: warning: the estimate, " << clock_text(estimate)
            << ", passes the job's end at " << clock_of_day(settings.job_end) << " (in "
            << clock_text(settings.job_end - now)
            << "); the sweep stops in time to keep what finished\n";
}

void record_context(TimedResults& timed, const RunOptions& o, const SweepSettings& settings,
                    SweepRecord record) {
  Results& results = timed.results;
  results.validation = name_of(kValidateNames, o.validate);
  // Replaces the whole context, so it must come before every key set below; anything stored
  // earlier would be lost.
  results.context = machine_context();
  results.context["date"] = timed.started;
  // Rounds to tenths of a second: 12.34 becomes 123.4, then 123, then 12.3.
  results.context["duration_s"] = std::round(timed.seconds * 10.0) / 10.0;
  results.context["machine_state"] = timed.machine;
  // One record describes all configurations, so the thread count passed here is a placeholder; the
  // next line replaces its variable's value with words.
  nlohmann::ordered_json controls = controls_set(0, settings.bind);
  controls["OMP_NUM_THREADS"] = "the configuration's thread count";
  results.context["sweep"] = {{"command_line", o.command_line},
                              {"repeat", settings.repeat},
                              {"max_repeat", settings.max_repeat},
                              {"min_time_s", settings.min_time},
                              {"max_time_s", settings.max_time},
                              {"warmup", settings.warmup},
                              {"bind", name_of(kBindNames, o.bind)},
                              {"interference", name_of(kOtherWorkNames, o.other_work)},
                              {"launcher", o.launcher.text},
                              {"rank_launcher", o.rank_launcher.text},
                              {"timeout_s", settings.timeout_seconds},
                              {"set_for_each_run", controls},
                              {"removed_from_each_run", record.removed},
                              {"programs", settings.program_paths},
                              {"timed_call", name_of(kTimedCallNames, o.timed_call)},
                              {"tilepack_paths", o.tilepack_paths}};
  // The extra facts go only into records whose program was used. A record with a reason for being
  // left out keeps just that reason.
  if (record.reference.value("used", false)) {
    record.reference["core"] = results.reference_core;
    record.reference["set_for_each_run"] = {
        {"OPENBLAS_NUM_THREADS", "the configuration's thread count"}};
    record.reference["unset_for_each_run"] = kReferenceUnset;
    record.reference["removed_from_each_run"] = record.library_removed[reference_program().name];
  }
  if (record.blis.value("used", false)) {
    record.blis["kernels"] = kernels_run(results.configs, blis_program());
    record.blis["removed_from_each_run"] = record.library_removed[blis_program().name];
  }
  // These go in after the additions above, because assignment copies the JSON and later changes to
  // `record` would not reach the context.
  results.context["reference"] = record.reference;
  results.context["blis"] = record.blis;
  results.context["distributed_reference"] = record.distributed_reference;
  results.context["peak"] = record.peak;
  // Both read the finished rows and add to the context built above, so they belong after it has
  // been filled.
  record_kernel_paths(results);
  record_chosen_kernels(results);
}

}  // namespace mmbench
