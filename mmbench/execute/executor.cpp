#include "execute/executor.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "execute/environment.hpp"
#include "execute/launcher.hpp"
#include "execute/placement.hpp"
#include "io/output.hpp"
#include "system/process.hpp"

namespace mmbench {

namespace {

namespace fs = std::filesystem;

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

// A measured distributed run is watched for processes stacked on shared
// cores, whose times would be recorded as if each had its own; the finding
// goes to `stacked`. Nothing for the other runs.
std::function<void(int)> stacking_watch(const RunConfig& c, const std::string& program_path,
                                        bool check_run, std::string& stacked) {
  if (!c.program->distributed || check_run) return nullptr;
  std::error_code ec;
  const std::string executable = fs::canonical(program_path, ec).string();
  return [&stacked, executable, processes = c.processes](int pid) {
    // Launchers bind in steps (mpirun's rankfile among them), so the
    // last view of all the processes is the one that counts.
    const std::vector<std::vector<int>> cpus = process_cpus(pid, executable);
    if (cpus.size() == static_cast<std::size_t>(processes)) stacked = shared_cores(cpus);
  };
}

// What is wrong with a report's time, given the `wall` seconds the whole
// run took; empty when nothing. The timed part is inside the run; the
// slack covers the report's six significant digits.
std::string time_problem(double seconds, double wall) {
  char text[96];
  if (!std::isfinite(seconds) || seconds < 0.0) {
    std::snprintf(text, sizeof text,
                  "reported time %g is not a finite non-negative number of seconds", seconds);
    return text;
  }
  if (seconds > wall * (1.0 + 1e-5)) {
    std::snprintf(text, sizeof text, "reported time %g s is longer than the whole run, %.3g s",
                  seconds, wall);
    return text;
  }
  return "";
}

// How a good report differs from the request of `c`, or the `stacked`
// finding; empty when it does not.
std::string mismatch(const RunConfig& c, const ReportLines& report, const std::string& stacked) {
  // The library caps its team at the CPUs it sees and at the most it was
  // built for: a property of the reference, not a fault of the run.
  const bool capped = is_reference(*c.program) && report.team_size >= 1 &&
                      report.team_size < c.threads;
  if (!stacked.empty()) return stacked;
  if (report.processes != c.processes) {
    return std::to_string(report.processes) + " processes reported for " +
           std::to_string(c.processes) + " requested";
  }
  if (report.team_range) {
    return "team sizes " + std::to_string(report.team_range->first) + "-" +
           std::to_string(report.team_range->second) + " reported for " +
           std::to_string(c.threads) + " requested";
  }
  if (report.team_size != c.threads && !capped) {
    return "team size " + std::to_string(report.team_size) + " reported for " +
           std::to_string(c.threads) + " requested";
  }
  if (report.size != c.size || report.numblocks != c.numblocks) {
    return "report names size " + std::to_string(report.size) + ", numblocks " +
           std::to_string(report.numblocks);
  }
  return "";
}

// The wait for a CPU the run of `c` with `team` threads on `cpus` reported
// on standard error, judged only where it can only be other work's: a team
// bound one thread to a CPU, no larger than its CPUs (is_disturbed).
void add_thread_wait(const RunConfig& c, const std::string& err, int team,
                     const std::vector<int>& cpus, Interference& seen, Bind bind) {
  const auto wait = thread_wait_named(err);
  if (!wait) return;
  const int threads = std::max(team, 1);
  seen.waited = wait->first;
  seen.thread_time = wait->second * threads;
  seen.wait_known = true;
  seen.wait_judged = bind != Bind::None && !c.program->unbound_threads &&
                     static_cast<std::size_t>(threads) <= cpus.size();
}

// What a successful run of `c` printed, taking `wall` seconds.
Attempt read_attempt(const RunConfig& c, const RunOutcome& outcome, double wall,
                     const std::string& stacked) {
  Attempt a;
  a.wall = wall;
  const auto report = parse_report(*c.program, outcome.out);
  if (!report) {
    a.problem = "report lines not recognised: '" + unread_report_line(*c.program, outcome.out) + "'";
    return a;
  }
  a.problem = time_problem(report->seconds, wall);
  if (!a.problem.empty()) return a;
  a.ran = true;
  a.report = *report;
  a.split = parse_split(outcome.err);
  a.kernel = kernel_path_named(*c.program, outcome.err);
  a.team_used = team_used_named(*c.program, outcome.err);
  a.library = library_named(*c.program, outcome.err);
  a.problem = mismatch(c, *report, stacked);
  return a;
}

}  // namespace

std::string run_name(const RunConfig& c) {
  std::string name = c.program->name + "-n" + std::to_string(c.size);
  if (c.program->uses_blocks) name += "-nb" + std::to_string(c.numblocks);
  if (c.processes > 0) name += "-p" + std::to_string(c.processes);
  name += "-t" + std::to_string(c.threads);
  for (const std::string& word : variant_words(c)) name += "-" + word;
  return name;
}

Executor::Executor(const SweepSettings& settings)
    : settings_(settings),
      base_env_(current_environment()),
      usable_cpus_(usable_cpu_list()),
      writes_rankfile_(std::any_of(
          settings.rank_launcher.begin(), settings.rank_launcher.end(),
          [](const std::string& w) { return w.find("{rankfile}") != std::string::npos; })) {}

std::string Executor::rankfile_path(const RankShape& shape) const {
  return settings_.dump_dir + "/rankfile-" + to_string(shape);
}

std::vector<std::string> Executor::command(const RunConfig& c,
                                           const std::string& dump_path) const {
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
  return argv;
}

const std::vector<int>& Executor::run_cpus(const RunConfig& c) const {
  if (c.program->distributed || settings_.launcher.empty()) return usable_cpus_;
  const std::vector<std::string> prefix =
      expand_launcher(settings_.launcher, c.threads, c.program->name, c.size);
  const auto known = launcher_cpus_.find(prefix);
  if (known != launcher_cpus_.end()) return known->second;
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {"cat", "/proc/self/status"});
  const RunOutcome outcome = run_process(argv, base_env_, 10.0);
  std::vector<int> cpus;
  const std::string key = "Cpus_allowed_list:";
  const std::size_t at = outcome.out.find(key);
  if (outcome.succeeded() && at != std::string::npos) {
    const std::size_t from = outcome.out.find_first_not_of(" \t", at + key.size());
    const std::size_t end = outcome.out.find('\n', at);
    if (from != std::string::npos) cpus = parse_cpu_list(outcome.out.substr(from, end - from));
  }
  return launcher_cpus_[prefix] = cpus.empty() ? usable_cpus_ : cpus;
}

Attempt Executor::run(const RunConfig& c, const std::string& dump_path) const {
  const std::vector<std::string> argv = command(c, dump_path);
  const RunEnvironment env =
      program_environment(base_env_, c.threads, settings_.bind, *c.program, config_variables(c));
  std::string stacked;
  const auto watch = stacking_watch(c, settings_.program_paths.at(c.program->name),
                                    !dump_path.empty(), stacked);
  const bool watched = settings_.other_work != OtherWork::Off;
  const std::vector<int> cpus = watched ? run_cpus(c) : std::vector<int>{};
  const double own_before = own_cpu_seconds();
  const CpuClock before = watched ? read_cpu_clock(cpus) : CpuClock{};
  const auto start = std::chrono::steady_clock::now();
  const RunOutcome outcome = run_process(argv, env.entries, settings_.timeout_seconds, "", watch);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // mmbench's own time counts as the run's: it started and waited for it.
  const double own = outcome.cpu_seconds + own_cpu_seconds() - own_before;
  const Interference seen = interference_between(
      before, watched ? read_cpu_clock(cpus) : CpuClock{}, own, wall, cpus.size());
  // What a run that failed left in its dump is not its answer, and on a
  // full disk it holds the room its standard error and the results need.
  const auto discard_dump = [&dump_path] {
    std::error_code ec;
    if (!dump_path.empty()) fs::remove(dump_path, ec);
  };
  if (outcome.succeeded()) {
    Attempt a = read_attempt(c, outcome, wall, stacked);
    a.interference = seen;
    if (watched && a.ran) add_thread_wait(c, outcome.err, a.report.team_size, cpus, a.interference, settings_.bind);
    if (!a.ran) discard_dump();
    return a;
  }
  discard_dump();
  Attempt a;
  a.wall = wall;
  a.interference = seen;
  a.problem = outcome.describe() + kept_error(c, dump_path, outcome.err);
  if (c.program->distributed) a.problem += root_advice(env.entries);
  return a;
}

// Keeps a failed run's standard error in settings_.failure_dir, named after
// its configuration ("check-" first for a check run); says why when it
// could not.
std::string Executor::kept_error(const RunConfig& c, const std::string& dump_path,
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

}  // namespace mmbench
