/*
 * Turns a plan into results by running one process at a time, first the checks, then the measured
 * configurations, then the references. Executor starts each run and classes it as failed,
 * mismatched or as requested; check_one also inspects the dump it wrote, while run_sweep gathers
 * times from the others. Progress is told before and after each run so that it can estimate the
 * time left from the work already done. Figures are derived once after the last run, and the notes
 * on conditions are then put in front of those already on each row.
 */
#include "sweep.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "validate.hpp"

namespace mmbench {

namespace {

namespace fs = std::filesystem;

// Minutes and seconds, rounded to the nearest second: 59.6 becomes 60 and prints as "1:00". There
// is no hour field, so 3600 prints as "60:00". A negative or NaN input fails the >= test and
// prints as "0:00".
std::string clock_text(double seconds) {
  // Clamped, so that the first estimate of a very long sweep cannot
  // overflow the conversion.
  const long s = static_cast<long>((seconds >= 0.0 ? std::min(seconds, 1e9) : 0.0) + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// Weights runs by their arithmetic plus a fixed cost for starting a process,
// so the estimate of the time left is not fooled by the many tiny check runs.
double run_weight(int size) {
  // Converted before multiplying, because a 32-bit int would overflow from size 1291 on. Size 100
  // weighs 1e6 + 4e6 = 5e6, so there the fixed cost dominates; at size 1000 it adds only 0.4% to
  // 1e9.
  const double n = size;
  return n * n * n + 4e6;
}

// One line on standard error, redrawn in place. Callers pair starting() before a run with
// finished() after it; the totals must be weighed with run_weight too, or the estimate would
// compare unlike units.
class Progress {
 public:
  Progress(bool enabled, double total_weight, std::size_t total_runs)
      : enabled_(enabled),
        total_weight_(total_weight),
        total_runs_(total_runs),
        start_(std::chrono::steady_clock::now()) {}
  // Erases the line on every way out of run_sweep, early returns included, so later output starts
  // on a clean row. Nothing is written if no line was drawn.
  ~Progress() {
    if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
  }
  // A copy's destructor would erase the terminal line a second time.
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void starting(const std::string& what) {
    if (!enabled_) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string left = "estimating";
    // Assumes the remaining weight goes at the pace so far: a quarter of the weight done in 10 s
    // leaves 10 * 3 / 1 = 30 s. Before the first run finishes the done weight is 0, and the test
    // avoids dividing by it.
    if (done_weight_ > 0.0) {
      left = "~" + clock_text(elapsed * (total_weight_ - done_weight_) / done_weight_) + " left";
    }
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s  %s elapsed, %s", runs_done_, total_runs_,
                 what.c_str(), clock_text(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void finished(int size) {
    ++runs_done_;
    done_weight_ += run_weight(size);
  }

 private:
  bool enabled_;
  double total_weight_;
  std::size_t total_runs_;
  std::chrono::steady_clock::time_point start_;
  double done_weight_ = 0.0;
  std::size_t runs_done_ = 0;
  bool drawn_ = false;
};

// The report is filled only when ran is true, so callers test ran before reading it.
struct Attempt {
  bool ran = false;  // the process succeeded and printed recognisable report lines
  ReportLines report;
  std::string problem;  // a failure (ran false) or a mismatch with the request (ran true)
};

// Keeps a reference to the settings, which must outlive it, and takes the environment once, so all
// runs of a sweep start from the same base.
class Executor {
 public:
  explicit Executor(const SweepSettings& settings)
      : settings_(settings), base_env_(current_environment()) {}

  Attempt run(const RunConfig& c, const std::string& dump_path) const {
    std::vector<std::string> argv =
        expand_launcher(settings_.launcher, c.threads, c.program->name, c.size);
    // The executable follows the launcher's words and precedes its own arguments. at() throws
    // std::out_of_range for a program without an entry in program_paths.
    argv.push_back(settings_.program_paths.at(c.program->name));
    for (std::string& a : program_arguments(c, dump_path)) argv.push_back(std::move(a));
    // The reference program is recognised by address, so a configuration must point at the very
    // object reference_program() returns; a copy of it would get the ordinary environment.
    const RunEnvironment env = c.program == &reference_program()
                                   ? reference_environment(base_env_, c.threads, settings_.bind)
                                   : run_environment(base_env_, c.threads, settings_.bind);
    const RunOutcome outcome = run_process(argv, env.entries, settings_.timeout_seconds);

    Attempt a;
    if (!outcome.succeeded()) {
      a.problem = outcome.describe();
      return a;
    }
    const auto report = parse_report(*c.program, outcome.out);
    if (!report) {
      a.problem =
          "report lines not recognised: '" + outcome.out.substr(0, outcome.out.find('\n')) + "'";
      return a;
    }
    if (!std::isfinite(report->seconds) || report->seconds < 0.0) {
      char time[32];
      std::snprintf(time, sizeof time, "%g", report->seconds);
      a.problem =
          std::string("reported time ") + time + " is not a finite non-negative number of seconds";
      return a;
    }
    a.ran = true;
    a.report = *report;
    // The library caps its team at the CPUs it sees and at the most it was
    // built for: a property of the reference, not a fault of the run.
    const bool capped = c.program == &reference_program() && report->team_size >= 1 &&
                        report->team_size < c.threads;
    // A reference asked for 64 threads may report 48, but 0 or 65 is still a mismatch. A capped
    // team goes on to the size test below. Only one problem is recorded, so a wrong team size
    // hides wrong sizes.
    if (report->team_size != c.threads && !capped) {
      a.problem = "team size " + std::to_string(report->team_size) + " reported for " +
                  std::to_string(c.threads) + " requested";
    } else if (report->size != c.size || report->numblocks != c.numblocks) {
      a.problem = "report names size " + std::to_string(report->size) + ", numblocks " +
                  std::to_string(report->numblocks);
    }
    return a;
  }

 private:
  const SweepSettings& settings_;
  std::vector<std::string> base_env_;
};

// Holds every setting that tells check runs apart, since the first passing dump of a size must
// stay intact while later ones are written beside it.
std::string dump_name(const RunConfig& c) {
  std::string name = c.program->name + "-n" + std::to_string(c.size);
  if (c.program->uses_blocks) name += "-nb" + std::to_string(c.numblocks);
  return name + "-t" + std::to_string(c.threads) + ".txt";
}

std::string quote_line(const std::string& s) { return "'" + s + "'"; }

// The first dump of a size that passed its check, with the configuration that wrote it; later
// dumps of that size are compared with it.
struct Reference {
  std::string path;
  std::string owner;
  std::uint64_t hash = 0;
};

// A run that failed ends here, but one that only mismatched the request still has its dump
// checked, and all the complaints are joined with "; ". The caller keeps `references` across
// calls, so the order of the checks decides which dump becomes the reference.
CheckResult check_one(const Executor& executor, const RunConfig& c, const std::string& dump_dir,
                      std::map<int, Reference>& references) {
  CheckResult result{c.program->name, c.size, c.numblocks, c.threads, false, ""};
  const std::string path = dump_dir + "/" + dump_name(c);
  const Attempt attempt = executor.run(c, path);
  if (!attempt.ran || !attempt.problem.empty()) {
    result.message = attempt.problem;
    if (!attempt.ran) return result;
  }
  const DumpCheck dump = check_dump(path, c.size, 1);
  std::string message = result.message;
  auto add = [&message](const std::string& m) { message += (message.empty() ? "" : "; ") + m; };
  if (!dump.error.empty()) {
    add(dump.error);
  } else if (!dump.ok) {
    // Relies on check_dump listing at least one mismatch whenever a dump is not ok and has no
    // error.
    const LineMismatch& m = dump.mismatches.front();
    add("dump line " + std::to_string(m.line) + " is " + quote_line(m.actual) + ", expected " +
        quote_line(m.expected));
  }
  // Equal hashes settle the comparison without reading either file again; only differing ones cost
  // a search for the first differing line.
  const auto ref = references.find(c.size);
  if (dump.error.empty() && ref != references.end() && dump.hash != ref->second.hash) {
    if (const auto diff = first_difference(ref->second.path, path)) {
      add("dump differs from " + ref->second.owner + "'s at line " + std::to_string(diff->line) +
          ": " + quote_line(diff->actual) + " against " + quote_line(diff->expected));
    }
  }
  result.message = message;
  result.ok = message.empty();
  // Only a dump without complaints can become the reference, and its file is kept for
  // first_difference. Later passing dumps are removed at once.
  if (result.ok && ref == references.end()) {
    references[c.size] = {path, describe(c), dump.hash};
  } else if (result.ok) {
    fs::remove(path);
  }
  return result;
}

// Notes on the conditions of a row's measurement, before its timing notes:
// the same one on every oversubscribed row, and one on a reference row
// whose library ran a smaller team than requested.
void note_conditions(std::vector<ConfigResult>& configs, int cpus) {
  for (ConfigResult& r : configs) {
    std::vector<std::string> notes;
    if (oversubscribed(r.threads, cpus)) {
      notes.push_back("oversubscribed: " + std::to_string(r.threads) + " threads on " +
                      std::to_string(cpus) + " usable CPUs");
    }
    if (r.status == Status::Reference && r.team_size < r.threads) {
      notes.push_back("OpenBLAS ran " + std::to_string(r.team_size) +
                      " threads: it caps its team at the CPUs it sees");
    }
    r.notes.insert(r.notes.begin(), notes.begin(), notes.end());
  }
}

}  // namespace

// Exactly as many threads as CPUs does not count: 8 on 8 is false, 9 on 8 is true.
bool oversubscribed(int threads, int cpus) { return cpus > 0 && threads > cpus; }

Results run_sweep(const Plan& plan, const SweepSettings& settings) {
  Results results;
  results.skipped = plan.skipped;
  const Executor executor(settings);

  // The whole plan is weighed before anything runs, because the estimate needs the total. Each
  // configuration is taken to use all its warm-up and counted runs, 1 + 5 = 6 by default.
  double total_weight = 0.0;
  std::size_t total_runs = 0;
  for (const RunConfig& c : plan.checks) {
    total_weight += run_weight(c.size);
    ++total_runs;
  }
  const int per_config = settings.warmup + settings.repeat;
  for (const auto* runs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *runs) {
      total_weight += per_config * run_weight(c.size);
      total_runs += static_cast<std::size_t>(per_config);
    }
  }
  Progress progress(settings.progress, total_weight, total_runs);

  std::map<int, Reference> references;
  for (const RunConfig& c : plan.checks) {
    if (stop_requested()) return results;
    progress.starting("check " + describe(c));
    results.checks.push_back(check_one(executor, c, settings.dump_dir, references));
    progress.finished(c.size);
  }
  // Reference dumps can go only now, as any later check of the same size might have needed the
  // file.
  for (const auto& [size, ref] : references) fs::remove(ref.path);

  for (const auto* runs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *runs) {
      ConfigResult r = make_result(c);
      // A failure ends the loop through its condition, warm-up runs included. Times counted before
      // the failure stay in the row. A stop request returns before the row is stored, so a partly
      // measured configuration is left out.
      for (int i = 0; i < per_config && r.status != Status::Failed; ++i) {
        if (stop_requested()) return results;
        progress.starting(describe(c) + (i < settings.warmup ? " (warm-up)" : ""));
        const Attempt a = executor.run(c, "");
        progress.finished(c.size);
        if (!a.ran) {
          r.status = Status::Failed;
          r.problems.push_back(a.problem);
          continue;
        }
        r.team_size = a.report.team_size;
        if (!a.report.label.empty()) results.reference_core = a.report.label;
        // Only the first mismatch is recorded, so a configuration that misreports on all its runs
        // lists the problem once. A warm-up's mismatch flags the row too, and a later failure
        // overrides the flag.
        if (!a.problem.empty() && r.status == Status::Ok) {
          r.status = Status::Flagged;
          r.problems.push_back(a.problem);
        }
        if (i >= settings.warmup) r.times.push_back(a.report.seconds);
      }
      // The address of the list tells which half of the plan is running. Flagged and failed
      // reference rows keep their status.
      if (runs == &plan.references && r.status == Status::Ok) r.status = Status::Reference;
      results.configs.push_back(std::move(r));
    }
  }
  derive_figures(results.configs);
  note_conditions(results.configs, settings.usable_cpus);
  return results;
}

}  // namespace mmbench
