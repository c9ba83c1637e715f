#include "process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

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

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

ProcessResult result_of(int status, const Capture& capture, bool stdout_captured) {
  ProcessResult result;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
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
  return result_of(reap(spawn(argv, options, capture)), capture, captures_stdout(options));
}

StartedProgram::StartedProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : stdout_captured_(captures_stdout(options)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "suite-started-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  pid_ = spawn(argv, options, {dir_ + "/stdout", dir_ + "/stderr"});
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

ProcessResult StartedProgram::wait() {
  if (!reaped_) {
    status_ = reap(pid_);
    reaped_ = true;
  }
  return result_of(status_, {dir_ + "/stdout", dir_ + "/stderr"}, stdout_captured_);
}

bool StartedProgram::ended() {
  if (!reaped_) {
    reaped_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
  }
  return reaped_;
}

ProcessResult StartedProgram::stop(int signal, std::chrono::milliseconds grace) {
  if (!ended()) {
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended()) {
      ::kill(pid_, SIGKILL);
    }
  }
  return wait();
}

ProcessResult run_in_child(const std::function<void()>& body) {
  TempDir dir;
  const Capture capture = make_capture(dir);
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
  return result_of(reap(pid), capture, true);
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

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testing_support
