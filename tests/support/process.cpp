#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "proc.h"

namespace testing_support {
namespace {

// Captured streams go to files, so a child that prints a lot never blocks on a pipe.
struct Capture {
  std::string out_path;
  std::string err_path;
};

Capture make_capture(const TempDir& dir) { return {dir.path("stdout"), dir.path("stderr")}; }

void redirect(int fd, const std::string& path) {
  const int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (target < 0 || ::dup2(target, fd) < 0) {
    ::_exit(127);
  }
  ::close(target);
}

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

void remove_inherited_steering() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (steers_the_programs(text)) {
      names.push_back(text.substr(0, text.find('=')));
    }
  }
  for (const std::string& name : names) {
    ::unsetenv(name.c_str());
  }
}

using Clock = std::chrono::steady_clock;

// How long a child may run, counted from its start.
struct Limit {
  Clock::time_point deadline;
  double seconds;
};

Limit limit_from_now(double seconds) {
  return {Clock::now() +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
          seconds};
}

// Blocks until `pid` has ended or `deadline` has passed, without reaping it; true if it ended.
bool ends_by(pid_t pid, Clock::time_point deadline) {
  const std::chrono::duration<double> left = deadline - Clock::now();
  return proc_ended_within(pid, std::max(0.0, left.count()));
}

// Reaps the child `pid`, waiting for it to end; false, and the running test failed, when its
// status is lost (the system reaps children itself while SIGCHLD is ignored).
bool reap(pid_t pid, const std::string& program, int& status) {
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) {
    ADD_FAILURE() << "the exit status of " << program << " was lost: " << std::strerror(errno);
  }
  return reaped == pid;
}

// Ends the child `pid` with `signal`, and with SIGKILL when it has not ended by `grace_end`.
void end_child(pid_t pid, int signal, Clock::time_point grace_end) {
  ::kill(pid, signal);
  if (!ends_by(pid, grace_end)) {
    ::kill(pid, SIGKILL);
  }
}

// Fails the running test for a child that ran past its limit, which `end_child` then ends:
// SIGTERM first, so that a launcher such as mpirun can end the processes it started.
void end_overrunning(pid_t pid, const std::string& program, const Limit& limit) {
  std::ostringstream message;  // gtest's own stream prints all of a double's digits
  message << program << " was still running " << limit.seconds
          << " s after its start and was killed";
  ADD_FAILURE() << message.str();
  end_child(pid, SIGTERM, limit_from_now(3.0).deadline);
}

// How a child ended, once waited for.
struct Ending {
  int status = 0;
  bool lost = false;       // no status: the child was reaped elsewhere
  bool timed_out = false;  // ended by end_overrunning
};

// Waits for the child `pid` within `limit` and reaps it.
Ending wait_within(pid_t pid, const std::string& program, const Limit& limit) {
  Ending ending;
  if (!ends_by(pid, limit.deadline)) {
    end_overrunning(pid, program, limit);
    ending.timed_out = true;
  }
  ending.lost = !reap(pid, program, ending.status);
  return ending;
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

// Forks a child that runs `argv` as `options` say, printing to `capture`.
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& options,
            const Capture& capture) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    if (options.close_stdout) {
      ::close(STDOUT_FILENO);
    } else {
      redirect(STDOUT_FILENO, options.stdout_path.empty() ? capture.out_path : options.stdout_path);
    }
    redirect(STDERR_FILENO, capture.err_path);
    if (!options.workdir.empty() && ::chdir(options.workdir.c_str()) != 0) {
      ::_exit(127);
    }
    for (const int sig : options.ignored_signals) {
      std::signal(sig, SIG_IGN);
    }
    if (options.parent_death_signal != 0 &&
        ::prctl(PR_SET_PDEATHSIG, options.parent_death_signal) != 0) {
      ::_exit(127);
    }
    if (!options.cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (const int cpu : options.cpus) {
        CPU_SET(static_cast<std::size_t>(cpu), &set);
      }
      if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        ::_exit(127);
      }
    }
    remove_inherited_steering();
    for (const auto& [name, value] : options.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

bool captures_stdout(const RunOptions& options) {
  return options.stdout_path.empty() && !options.close_stdout;
}

}  // namespace

ProcessResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  TempDir dir;
  const Capture capture = make_capture(dir);
  const Limit limit = limit_from_now(options.timeout_seconds);
  return result_of(wait_within(spawn(argv, options, capture), argv.at(0), limit), capture,
                   captures_stdout(options));
}

StartedProgram::StartedProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : program_(argv.at(0)), stdout_captured_(captures_stdout(options)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "suite-started-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  limit_seconds_ = options.timeout_seconds;
  deadline_ = limit_from_now(limit_seconds_).deadline;
  pid_ = spawn(argv, options, {dir_ + "/stdout", dir_ + "/stderr"});
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(pid_, program_, status_);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

ProcessResult StartedProgram::wait() {
  if (!reaped_) {
    const Ending ending = wait_within(pid_, program_, {deadline_, limit_seconds_});
    status_ = ending.status;
    status_lost_ = ending.lost;
    timed_out_ = ending.timed_out;
    reaped_ = true;
  }
  return result_of({status_, status_lost_, timed_out_}, {dir_ + "/stdout", dir_ + "/stderr"},
                   stdout_captured_);
}

bool StartedProgram::ended() {
  if (!reaped_) {
    reaped_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
  }
  return reaped_;
}

ProcessResult StartedProgram::stop(int signal, std::chrono::milliseconds grace) {
  if (!ended()) {
    end_child(pid_, signal, Clock::now() + grace);
    status_lost_ = !reap(pid_, program_, status_);
    reaped_ = true;
  }
  return wait();
}

ProcessResult run_in_child(const std::function<void()>& body) {
  TempDir dir;
  const Capture capture = make_capture(dir);
  const Limit limit = limit_from_now(RunOptions{}.timeout_seconds);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    redirect(STDOUT_FILENO, capture.out_path);
    redirect(STDERR_FILENO, capture.err_path);
    body();
    std::fflush(nullptr);
    ::_exit(0);
  }
  return result_of(wait_within(pid, "the forked child", limit), capture, true);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "suite-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  root_ = pattern;
}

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
