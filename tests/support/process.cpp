#include "process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "proc.h"

namespace testing_support {
namespace {

// Captured streams go to files, so a child that prints a lot never blocks on a pipe, even one a
// test leaves running while it does something else.
struct Capture {
  std::string out_path;
  std::string err_path;
};

Capture capture_in(const std::string& dir) { return {dir + "/stdout", dir + "/stderr"}; }

// Variables that steer the programs' teams and libraries, and Slurm's commands. A child starts
// without any the machine set (some machines set OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE for all;
// a test run inside a Slurm job inherits that job's), so what a test sees depends only on the
// variables it sets itself.
bool steers_the_programs(const std::string& entry) {
  for (const char* prefix : {"OMP_", "GOMP_", "KMP_", "OPENBLAS_", "GOTO_", "BLIS_", "TILEPACK_",
                             "TILEMESH_", "MMBENCH_", "SLURM_", "SRUN_", "SALLOC_", "SBATCH_"}) {
    if (entry.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

// This process's environment without the steering variables, with the options' on top.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!steers_the_programs(*entry)) {
      env.emplace_back(*entry);
    }
  }
  for (const auto& [name, value] : options.env) {
    const std::string prefix = name + "=";
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
              env.end());
    if (value) {
      env.push_back(prefix + *value);
    }
  }
  return env;
}

ProcStream to_file(const std::string& path) { return {ProcStream::TO_FILE, path}; }

bool captures_stdout(const RunOptions& options) {
  return options.stdout_path.empty() && !options.close_stdout;
}

ProcRequest spec_of(const std::vector<std::string>& argv, const RunOptions& options,
                 const Capture& capture) {
  ProcRequest request;
  request.argv = argv;
  request.inherit_env = false;
  request.env = child_environment(options);
  if (options.close_stdout) {
    request.out.kind = ProcStream::CLOSED;
  } else {
    request.out = to_file(captures_stdout(options) ? capture.out_path : options.stdout_path);
  }
  request.err = to_file(capture.err_path);
  request.workdir = options.workdir;
  request.ignored_signals = options.ignored_signals;
  request.cpus = options.cpus;
  request.parent_death_signal = options.parent_death_signal;
  request.address_space_limit = options.address_space_limit;
  return request;
}

// Fails the running test for a child whose status is lost (the system reaps children itself
// while SIGCHLD is ignored); whether it was.
bool lost(ProcWait state, const std::string& program) {
  if (state == PROC_LOST) {
    ADD_FAILURE() << "the exit status of " << program << " was lost: it was reaped elsewhere";
  }
  return state == PROC_LOST;
}

// How a child ended, once waited for.
struct Ending {
  int status = 0;
  bool lost = false;       // no status: the child was reaped elsewhere
  bool timed_out = false;  // ended past its limit
};

// Waits for `child` until `limit_seconds` after its start, and reaps it. Past the limit the
// running test fails and the child is ended: SIGTERM first, so that a launcher such as mpirun
// can end the processes it started, and SIGKILL 3 s later.
Ending wait_within(const ProcChild& child, const std::string& program, double limit_seconds) {
  ProcPlan plan;
  plan.timeout_seconds = limit_seconds;
  plan.end_signal = SIGTERM;
  plan.grace_seconds = 3.0;
  const ProcEnding ending = proc_finish(child, plan);
  if (ending.timed_out) {
    std::ostringstream message;  // gtest's own stream prints all of a double's digits
    message << program << " was still running " << limit_seconds
            << " s after its start and was killed";
    ADD_FAILURE() << message.str();
  }
  return {ending.status, lost(ending.state, program), ending.timed_out};
}

ProcessResult result_of(const Ending& ending, const Capture& capture, bool stdout_captured) {
  ProcessResult result;
  result.timed_out = ending.timed_out;
  const int status = ending.status;
  if (!ending.lost && WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (!ending.lost && WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (stdout_captured) {
    result.out = read_file(capture.out_path);
  }
  result.err = read_file(capture.err_path);
  return result;
}

// Starts `request` and waits for it within `limit_seconds`; a program that could not be started
// ends as a shell reports it, with status 127 and the reason on standard error.
ProcessResult run_spec(const ProcRequest& request, const Capture& capture, bool stdout_captured,
                       double limit_seconds) {
  const ProcChild child = proc_start(request);
  if (child.pid < 0) {
    ProcessResult result;
    result.exit_status = 127;
    result.err = child.error + "\n";
    return result;
  }
  return result_of(wait_within(child, request.argv.at(0), limit_seconds), capture, stdout_captured);
}

// A fresh folder named after `prefix` under the system's temporary folder.
std::string make_temp_dir(const char* prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

}  // namespace

ProcessResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  TempDir dir;
  const Capture capture = capture_in(dir.root());
  return run_spec(spec_of(argv, options, capture), capture, captures_stdout(options),
                  options.timeout_seconds);
}

StartedProgram::StartedProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : dir_(make_temp_dir("suite-started")),
      program_(argv.at(0)),
      stdout_captured_(captures_stdout(options)),
      limit_seconds_(options.timeout_seconds) {
  const ProcChild child = proc_start(spec_of(argv, options, capture_in(dir_)));
  if (child.pid < 0) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error(child.error);
  }
  pid_ = child.pid;
  started_ = child.started;
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0 && !reaped_) {
    lost(proc_end(pid_, SIGKILL, 0.0, false, &status_), program_);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

ProcessResult StartedProgram::wait() {
  if (!reaped_) {
    ProcChild child;
    child.pid = pid_;
    child.started = started_;
    const Ending ending = wait_within(child, program_, limit_seconds_);
    status_ = ending.status;
    status_lost_ = ending.lost;
    timed_out_ = ending.timed_out;
    reaped_ = true;
  }
  return result_of({status_, status_lost_, timed_out_}, capture_in(dir_), stdout_captured_);
}

bool StartedProgram::ended() {
  if (!reaped_) {
    const ProcWait state = proc_wait(pid_, 0.0, &status_);
    status_lost_ = lost(state, program_);
    reaped_ = state != PROC_TIMED_OUT;
  }
  return reaped_;
}

ProcessResult StartedProgram::stop(int signal, std::chrono::milliseconds grace) {
  if (!ended()) {
    const std::chrono::duration<double> seconds = grace;
    status_lost_ = lost(proc_end(pid_, signal, seconds.count(), false, &status_), program_);
    reaped_ = true;
  }
  return wait();
}

ProcessResult run_in_child(const std::function<void()>& body) {
  TempDir dir;
  const Capture capture = capture_in(dir.root());
  ProcRequest request;
  request.argv = {"the forked child"};
  request.out = to_file(capture.out_path);
  request.err = to_file(capture.err_path);
  request.body = body;
  return run_spec(request, capture, true, RunOptions{}.timeout_seconds);
}

TempDir::TempDir() : root_(make_temp_dir("suite-test")) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testing_support
