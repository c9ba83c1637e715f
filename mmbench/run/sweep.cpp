#include "run/sweep.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>

#include "check/validate.hpp"
#include "io/output.hpp"
#include "run/placement.hpp"
#include "stats/stats.hpp"

namespace mmbench {

namespace {

namespace fs = std::filesystem;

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

// One run of `c` from start to exit, estimated.
double run_seconds(const RunConfig& c, const SweepSettings& settings) {
  double job_start = 0.0;
  if (c.program->distributed) {
    const auto measured = settings.job_costs.find(c.processes);
    job_start =
        measured != settings.job_costs.end() ? measured->second.start_seconds : kJobStartSeconds;
  }
  return start_cost(c.size) + job_start + timed_seconds(c, settings);
}

// One measured configuration: its warm-up runs, then the counted runs that
// the minimum counted time and an interval without the extremes ask for,
// no fewer than the repeats and no more than the caps allow.
double config_seconds(const RunConfig& c, const SweepSettings& settings) {
  const double timed = timed_seconds(c, settings);
  const double wanted =
      std::max(std::ceil(settings.min_time / timed), static_cast<double>(usual_counted_runs()));
  const double capped =
      settings.max_time > 0.0 ? std::min(wanted, std::ceil(settings.max_time / timed)) : wanted;
  const double counted =
      std::min<double>(settings.max_repeat, std::max<double>(settings.repeat, capped));
  return (settings.warmup + counted) * run_seconds(c, settings);
}

// Shows what runs and the time left on standard error: one line redrawn in
// place on a terminal; elsewhere a line when another tenth of the estimated
// work is done and kLineInterval has passed since the last (or three times
// that in any case), so a log gets about ten of them and a short sweep none.
constexpr double kLineInterval = 10.0;

class Progress {
 public:
  Progress(ProgressStyle style, double total_seconds)
      : style_(style), total_(total_seconds), start_(std::chrono::steady_clock::now()) {}
  ~Progress() {
    if (style_ == ProgressStyle::Redrawn && drawn_) std::fputs("\r\033[K", stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void starting(const std::string& what) {
    if (style_ == ProgressStyle::Off) return;
    const double elapsed = elapsed_seconds();
    const double share = total_ > 0.0 ? std::min(0.99, done_ / total_) : 0.0;
    if (style_ == ProgressStyle::Lines) {
      // Past the estimate the share stands still, so time alone decides.
      const bool due = share >= next_share_ ? elapsed >= last_line_ + kLineInterval
                                            : elapsed >= last_line_ + 3.0 * kLineInterval;
      if (!due) return;
      while (next_share_ <= share) next_share_ += 0.1;
      last_line_ = elapsed;
    }
    std::string left = "estimating";
    if (done_ > 0.0) left = "~" + clock_text(elapsed * (total_ - done_) / done_) + " left";
    if (done_ >= total_) left = "overrunning the estimate";
    if (style_ == ProgressStyle::Lines) {
      std::fprintf(stderr, "mmbench: %2.0f%% %s, %s elapsed, %s\n", 100.0 * share, what.c_str(),
                   clock_text(elapsed).c_str(), left.c_str());
    } else {
      std::fprintf(stderr, "\r\033[K%2.0f%% %s  %s elapsed, %s", 100.0 * share, what.c_str(),
                   clock_text(elapsed).c_str(), left.c_str());
      drawn_ = true;
    }
    std::fflush(stderr);
  }
  // `seconds` more of the estimated work are done.
  void advance(double seconds) { done_ += seconds; }

 private:
  double elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  ProgressStyle style_;
  double total_;
  std::chrono::steady_clock::time_point start_;
  double done_ = 0.0;  // estimated seconds of the work done
  double next_share_ = 0.1;
  double last_line_ = 0.0;
  bool drawn_ = false;
};

// A configuration's name in file names: "tilegrid-n48-nb4-t2".
std::string run_name(const RunConfig& c) {
  std::string name = c.program->name + "-n" + std::to_string(c.size);
  if (c.program->uses_blocks) name += "-nb" + std::to_string(c.numblocks);
  if (c.processes > 0) name += "-p" + std::to_string(c.processes);
  return name + "-t" + std::to_string(c.threads);
}

std::string dump_name(const RunConfig& c) { return run_name(c) + ".txt"; }

// Open MPI's mpirun refuses to run as root unless both are set to 1.
constexpr const char* kRootVariables[] = {"OMPI_ALLOW_RUN_AS_ROOT",
                                          "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"};

// For a failed distributed run as root: which of kRootVariables the run
// lacked, as advice; empty when none or not root.
std::string root_advice(const std::vector<std::string>& env) {
  if (::geteuid() != 0) return "";
  std::string missing;
  for (const char* name : kRootVariables) {
    if (std::find(env.begin(), env.end(), std::string(name) + "=1") == env.end())
      missing += (missing.empty() ? "" : " ") + std::string(name) + "=1";
  }
  return missing.empty() ? "" : "; as root, Open MPI's mpirun needs " + missing + " set";
}

struct Attempt {
  bool ran = false;  // the process succeeded and printed recognisable report lines
  ReportLines report;
  std::optional<std::pair<std::string, std::string>> kernel;  // path and why, when named
  double wall = 0.0;    // seconds from starting the run to its end
  std::string problem;  // a failure (ran false) or a mismatch with the request (ran true)
  std::optional<std::array<double, 3>> split;  // from kSplitLine: broadcasts, waits, products
};

// The program's variables over those of `env`, whose entries of the same
// names they replace.
std::vector<std::string> with_program_variables(std::vector<std::string> env,
                                                const ProgramInfo& program) {
  for (const std::string& entry : program.environment) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&name](const std::string& e) { return e.rfind(name, 0) == 0; }),
              env.end());
    env.push_back(entry);
  }
  return env;
}

// The slowest process's split from the kSplitLine among `err`'s lines.
std::optional<std::array<double, 3>> parse_split(const std::string& err) {
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size() - 1);
    const auto fields = match_printf(kSplitLine, err.substr(at, end + 1 - at));
    if (fields && fields->size() == 4) {
      return std::array<double, 3>{std::strtod((*fields)[1].c_str(), nullptr),
                                   std::strtod((*fields)[2].c_str(), nullptr),
                                   std::strtod((*fields)[3].c_str(), nullptr)};
    }
    at = end + 1;
  }
  return std::nullopt;
}

class Executor {
 public:
  explicit Executor(const SweepSettings& settings)
      : settings_(settings),
        base_env_(current_environment()),
        usable_cpus_(usable_cpu_list()),
        writes_rankfile_(std::any_of(
            settings.rank_launcher.begin(), settings.rank_launcher.end(),
            [](const std::string& w) { return w.find("{rankfile}") != std::string::npos; })) {}

  // Where the rankfile of `shape` is written, beside the check runs' dumps.
  std::string rankfile_path(const RankShape& shape) const {
    return settings_.dump_dir + "/rankfile-" + to_string(shape);
  }

  Attempt run(const RunConfig& c, const std::string& dump_path) const {
    // A distributed program's processes are started by the rank launcher
    // alone; the other launcher puts a command before one process.
    std::vector<std::string> argv;
    if (c.program->distributed) {
      const RankShape shape{c.processes, c.threads};
      // Only a launcher that reads it gets one: a shape's rankfile holds a
      // CPU number for each of its cores.
      const std::string rankfile = rankfile_path(shape);
      if (writes_rankfile_) write_text_file(rankfile, rankfile_text(shape, usable_cpus_));
      argv = expand_launcher(settings_.rank_launcher, c.threads, c.program->name, c.size,
                             c.processes, rankfile);
    } else {
      argv = expand_launcher(settings_.launcher, c.threads, c.program->name, c.size);
    }
    argv.push_back(settings_.program_paths.at(c.program->name));
    for (std::string& a : program_arguments(c, dump_path)) argv.push_back(std::move(a));
    const bool reference =
        c.program == &reference_program() || c.program == &distributed_reference_program();
    const RunEnvironment env = reference
                                   ? reference_environment(base_env_, c.threads, settings_.bind)
                                   : run_environment(base_env_, c.threads, settings_.bind);
    // A measured distributed run is watched for processes stacked on shared
    // cores, whose times would be recorded as if each had its own.
    std::string stacked;
    std::function<void(int)> watch;
    if (c.program->distributed && dump_path.empty()) {
      std::error_code ec;
      const std::string executable =
          fs::canonical(settings_.program_paths.at(c.program->name), ec).string();
      watch = [&stacked, executable, processes = c.processes](int pid) {
        // Launchers bind in steps (mpirun's rankfile among them), so the
        // last view of all the processes is the one that counts.
        const std::vector<std::vector<int>> cpus = process_cpus(pid, executable);
        if (cpus.size() == static_cast<std::size_t>(processes)) stacked = shared_cores(cpus);
      };
    }
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = run_process(argv, with_program_variables(env.entries, *c.program),
                                           settings_.timeout_seconds, "", watch);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Attempt a;
    a.wall = wall;
    if (!outcome.succeeded()) {
      a.problem = outcome.describe() + kept_error(c, dump_path, outcome.err);
      if (c.program->distributed) a.problem += root_advice(env.entries);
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
    // The timed part is inside the run; the slack covers the report's six
    // significant digits.
    if (report->seconds > wall * (1.0 + 1e-5)) {
      char times[96];
      std::snprintf(times, sizeof times, "reported time %g s is longer than the whole run, %.3g s",
                    report->seconds, wall);
      a.problem = times;
      return a;
    }
    a.ran = true;
    a.report = *report;
    a.split = parse_split(outcome.err);
    a.kernel = kernel_path_named(*c.program, outcome.err);
    // The library caps its team at the CPUs it sees and at the most it was
    // built for: a property of the reference, not a fault of the run.
    const bool capped = reference && report->team_size >= 1 && report->team_size < c.threads;
    if (!stacked.empty()) {
      a.problem = stacked;
    } else if (report->processes != c.processes) {
      a.problem = std::to_string(report->processes) + " processes reported for " +
                  std::to_string(c.processes) + " requested";
    } else if (report->team_size != c.threads && !capped) {
      a.problem = "team size " + std::to_string(report->team_size) + " reported for " +
                  std::to_string(c.threads) + " requested";
    } else if (report->size != c.size || report->numblocks != c.numblocks) {
      a.problem = "report names size " + std::to_string(report->size) + ", numblocks " +
                  std::to_string(report->numblocks);
    }
    return a;
  }

 private:
  // Keeps a failed run's standard error in settings_.failure_dir, named
  // after its configuration ("check-" first for a check run); says why
  // when it could not.
  std::string kept_error(const RunConfig& c, const std::string& dump_path,
                         const std::string& err) const {
    if (err.empty() || settings_.failure_dir.empty()) return "";
    const std::string name = (dump_path.empty() ? "" : "check-") + run_name(c) + ".stderr";
    const fs::path folder(settings_.failure_dir);
    try {
      std::error_code ec;
      fs::create_directory(folder, ec);
      write_text_file((folder / name).string(), err);
    } catch (const WriteError& e) {
      return std::string(" (its standard error was not kept: ") + e.what() + ")";
    }
    return "";
  }

  const SweepSettings& settings_;
  std::vector<std::string> base_env_;
  std::vector<int> usable_cpus_;
  bool writes_rankfile_;  // the rank launcher's template names {rankfile}
};

std::string quote_line(const std::string& s) { return "'" + s + "'"; }

struct Reference {
  std::string path;
  std::string owner;
  std::uint64_t hash = 0;
};

CheckResult check_one(const Executor& executor, const RunConfig& c, const std::string& dump_dir,
                      std::map<int, Reference>& references) {
  CheckResult result{c.program->name, c.size, c.numblocks, c.threads, false, "", c.processes};
  const std::string path = dump_dir + "/" + dump_name(c);
  const Attempt attempt = executor.run(c, path);
  if (!attempt.ran || !attempt.problem.empty()) {
    result.message = attempt.problem;
    result.run_failed = true;
    if (!attempt.ran) return result;
  }
  const DumpCheck dump = check_dump(path, c.size, 1);
  if (!dump.error.empty()) result.run_failed = true;
  std::string message = result.message;
  auto add = [&message](const std::string& m) { message += (message.empty() ? "" : "; ") + m; };
  if (!dump.error.empty()) {
    add(dump.error);
  } else if (!dump.ok) {
    const LineMismatch& m = dump.mismatches.front();
    add("dump line " + std::to_string(m.line) + " is " + quote_line(m.actual) + ", expected " +
        quote_line(m.expected));
  }
  const auto ref = references.find(c.size);
  if (dump.error.empty() && ref != references.end() && dump.hash != ref->second.hash) {
    if (const auto diff = first_difference(ref->second.path, path)) {
      add("dump differs from " + ref->second.owner + "'s at line " + std::to_string(diff->line) +
          ": " + quote_line(diff->actual) + " against " + quote_line(diff->expected));
    }
  }
  result.message = message;
  result.ok = message.empty();
  if (result.ok && ref == references.end()) {
    references[c.size] = {path, describe(c), dump.hash};
  } else if (result.ok) {
    fs::remove(path);
  }
  return result;
}

// One measured configuration on its way through the rounds of a sweep.
struct Measurement {
  const RunConfig* config = nullptr;
  bool reference = false;  // a run of a reference program, whose good rows get Status::Reference
  ConfigResult result;
  int runs = 0;           // warm-up and counted runs so far
  bool finished = false;  // enough counted runs, or a failed one
  double estimate = 0.0;  // its share of the estimated work, in seconds
  double credited = 0.0;  // the part of `estimate` given to the progress so far
};

std::vector<Measurement> measurements(const Plan& plan, const SweepSettings& settings) {
  std::vector<Measurement> all;
  for (const auto* runs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *runs) {
      all.push_back({&c, runs == &plan.references, make_result(c), 0, false,
                     config_seconds(c, settings), 0.0});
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

// What one run of `m` adds to its row: a failed run finishes the
// configuration; a counted run's time is kept, and it finishes the
// configuration once enough_runs holds.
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
  if (!a.report.label.empty()) reference_core = a.report.label;
  if (a.kernel) std::tie(r.kernel_path, r.kernel_choice) = *a.kernel;
  if (!a.problem.empty() && r.status == Status::Ok) {
    r.status = Status::Flagged;
    r.problems.push_back(a.problem);
  }
  if (warmup) return;
  r.times.push_back(a.report.seconds);
  if (a.split) {
    r.broadcast_s.push_back((*a.split)[0]);
    r.wait_s.push_back((*a.split)[1]);
    r.compute_s.push_back((*a.split)[2]);
  }
  m.finished = enough_runs(r.times, settings);
}

// One run of `m`, a warm-up until it has had settings.warmup of them.
void step(const Executor& executor, const SweepSettings& settings, Measurement& m,
          Progress& progress, std::string& reference_core) {
  const bool warmup = m.runs < settings.warmup;
  progress.starting(describe(*m.config) + (warmup ? " (warm-up)" : ""));
  const Attempt a = executor.run(*m.config, "");
  ++m.runs;
  credit(m, run_seconds(*m.config, settings), progress);
  record(a, warmup, settings, m, reference_core);
  if (m.finished) credit(m, m.estimate, progress);
}

// One round: a run for every configuration not yet finished, in plan order.
// False when stop_requested() turned true before the round was through.
bool run_round(const Executor& executor, const SweepSettings& settings,
               std::vector<Measurement>& all, Progress& progress, std::string& reference_core) {
  for (Measurement& m : all) {
    if (m.finished) continue;
    if (stop_requested()) return false;
    step(executor, settings, m, progress, reference_core);
  }
  return true;
}

// Every measured configuration and reference run, round by round rather
// than one configuration after another: back-to-back runs of one
// configuration share the luck of where their matrices land (most likely
// the pages one process frees are the next one's), which a sweep's own runs
// cannot show but the next sweep draws again. False when stopped.
bool measure_in_rounds(const Executor& executor, const SweepSettings& settings,
                       std::vector<Measurement>& all, Progress& progress,
                       std::string& reference_core) {
  const auto unfinished = [&all] {
    return std::any_of(all.begin(), all.end(), [](const Measurement& m) { return !m.finished; });
  };
  while (unfinished()) {
    if (!run_round(executor, settings, all, progress, reference_core)) return false;
  }
  return true;
}

// The rows of the finished measurements, in plan order.
std::vector<ConfigResult> rows(std::vector<Measurement>& all) {
  std::vector<ConfigResult> configs;
  for (Measurement& m : all) {
    if (m.reference && m.result.status == Status::Ok) m.result.status = Status::Reference;
    configs.push_back(std::move(m.result));
  }
  return configs;
}

// Notes on the conditions of a row's measurement, before its timing notes:
// the same one on every oversubscribed row, and one on a reference row
// whose library ran a smaller team than requested.
void note_conditions(std::vector<ConfigResult>& configs, int cpus) {
  for (ConfigResult& r : configs) {
    std::vector<std::string> notes;
    if (oversubscribed(cores(r), cpus)) {
      notes.push_back("oversubscribed: " + std::to_string(cores(r)) + " threads on " +
                      std::to_string(cpus) + " usable CPUs");
    }
    if (r.status == Status::Reference && r.team_size < r.threads) {
      notes.push_back("OpenBLAS ran " + std::to_string(r.team_size) +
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

bool oversubscribed(int threads, int cpus) { return cpus > 0 && threads > cpus; }

std::string clock_text(double seconds) {
  // Clamped, so that the first estimate of a very long sweep cannot
  // overflow the conversion.
  const long s = static_cast<long>((seconds >= 0.0 ? std::min(seconds, 1e9) : 0.0) + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

bool enough_runs(const std::vector<double>& times, const SweepSettings& settings) {
  if (times.size() >= static_cast<std::size_t>(settings.max_repeat)) return true;
  if (times.size() < static_cast<std::size_t>(settings.repeat)) return false;
  const double counted = std::accumulate(times.begin(), times.end(), 0.0);
  if (settings.max_time > 0.0 && counted >= settings.max_time) return true;
  if (counted < settings.min_time) return false;
  const auto summary = summarize(times);
  return summary->median_interval && !is_noisy(*summary);
}

double estimated_seconds(const Plan& plan, const SweepSettings& settings) {
  double total = 0.0;
  for (const RunConfig& c : plan.checks) total += run_seconds(c, settings);
  for (const auto* runs : {&plan.measured, &plan.references}) {
    for (const RunConfig& c : *runs) total += config_seconds(c, settings);
  }
  return total;
}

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

Results run_sweep(const Plan& plan, const SweepSettings& settings) {
  Results results;
  results.skipped = plan.skipped;
  results.peak = settings.peak;
  const Executor executor(settings);
  Progress progress(settings.progress, estimated_seconds(plan, settings));

  std::map<int, Reference> references;
  for (const RunConfig& c : plan.checks) {
    if (stop_requested()) return results;
    progress.starting("check " + describe(c));
    results.checks.push_back(check_one(executor, c, settings.dump_dir, references));
    progress.advance(run_seconds(c, settings));
  }
  for (const auto& [size, ref] : references) fs::remove(ref.path);

  std::vector<Measurement> all = measurements(plan, settings);
  if (!measure_in_rounds(executor, settings, all, progress, results.reference_core)) {
    return results;
  }
  results.configs = rows(all);
  for (const RunConfig& c : plan.measured) {
    if (c.processes > 0) fs::remove(executor.rankfile_path({c.processes, c.threads}));
  }
  derive_figures(results.configs, results.peak);
  note_untimed(results.configs);
  note_conditions(results.configs, settings.usable_cpus);
  return results;
}

}  // namespace mmbench
