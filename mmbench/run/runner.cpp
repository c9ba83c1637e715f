#include "run/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "proc.h"

extern char** environ;

namespace mmbench {

namespace {

// Output beyond this is dropped: a well-behaved run prints two short lines,
// and a runaway one must not exhaust memory.
constexpr std::size_t kCaptureLimit = 1 << 20;

class Pipe {
 public:
  Pipe() {
    if (pipe2(fd_, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fd_[0]; }
  int write_end() const { return fd_[1]; }
  void close_read() { close_fd(fd_[0]); }
  void close_write() { close_fd(fd_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd_[2] = {-1, -1};
};

// Appends what is readable on `fd` to `sink`; false once the writer has gone.
bool drain(int fd, std::string& sink) {
  char buf[8192];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  const std::size_t room = kCaptureLimit - std::min(kCaptureLimit, sink.size());
  sink.append(buf, std::min(room, static_cast<std::size_t>(got)));
  return true;
}

// What the child side of run_process needs, made before the fork so that
// the child only makes system calls.
struct Launch {
  std::vector<char*> args;
  std::vector<char*> envp;
  std::string workdir;
  bool search = false;  // args[0] has no slash: look for it in PATH
  int out_fd = -1;
  int err_fd = -1;
  int error_fd = -1;  // close-on-exec; gets errno when the program cannot be started
  sigset_t mask{};    // mmbench's signal mask, for the run
};

Launch make_launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& workdir) {
  Launch l;
  for (const std::string& a : argv) l.args.push_back(const_cast<char*>(a.c_str()));
  l.args.push_back(nullptr);
  for (const std::string& e : env) l.envp.push_back(const_cast<char*>(e.c_str()));
  l.envp.push_back(nullptr);
  l.workdir = workdir;
  l.search = argv[0].find('/') == std::string::npos;
  sigprocmask(SIG_SETMASK, nullptr, &l.mask);
  return l;
}

// Sent to the watcher by the kernel when mmbench dies (PR_SET_PDEATHSIG).
constexpr int kParentGone = SIGUSR1;
// How long the run's group may take to end on SIGTERM once mmbench is gone:
// mpirun uses it to stop its ranks, wherever it placed them.
constexpr double kGraceSeconds = 2.0;

[[noreturn]] void fail_start(int error_fd) {
  const int error = errno;
  while (::write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The run itself, in the watcher's process group.
[[noreturn]] void exec_run(const Launch& l) {
  sigprocmask(SIG_SETMASK, &l.mask, nullptr);
  if (l.search) {
    ::execvpe(l.args[0], l.args.data(), l.envp.data());
  } else {
    ::execve(l.args[0], l.args.data(), l.envp.data());
  }
  fail_start(l.error_fd);
}

// Ends as the run ended: with its exit status, or by its signal (without a
// core file of this copy of mmbench).
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(sig, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::kill(::getpid(), sig);
  _exit(128 + sig);
}

// The child of mmbench: the leader of a process group of its own (so a
// timeout reaches whatever a launcher starts), which starts the run in it
// and ends as the run ends. When mmbench is killed outright (SIGKILL, the
// OOM killer), it stops the whole group, so that no run, mpirun's ranks
// included, outlives mmbench.
[[noreturn]] void watch_run(const Launch& l, pid_t parent) {
  ::setpgid(0, 0);
  // An ignored SIGCHLD would never be delivered, nor the run's status kept.
  signal(SIGCHLD, SIG_DFL);
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, kParentGone);
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  ::prctl(PR_SET_PDEATHSIG, kParentGone);
  if (::getppid() != parent) ::kill(0, SIGKILL);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(l.out_fd, 1) < 0 || ::dup2(l.err_fd, 2) < 0 ||
      (!l.workdir.empty() && ::chdir(l.workdir.c_str()) != 0)) {
    fail_start(l.error_fd);
  }
  const pid_t run = ::fork();
  if (run < 0) fail_start(l.error_fd);
  if (run == 0) exec_run(l);
  // Only the run holds the output pipes and the start-error pipe now.
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  ::close(l.error_fd);
  for (;;) {
    siginfo_t info;
    if (sigwaitinfo(&waited, &info) < 0) continue;
    int status = 0;
    if (info.si_signo == SIGCHLD) {
      if (waitpid(run, &status, WNOHANG) == run) end_like(status);
      continue;
    }
    signal(SIGTERM, SIG_IGN);
    ::kill(0, SIGTERM);
    proc_wait(run, kGraceSeconds, &status);
    ::kill(0, SIGKILL);
    _exit(1);
  }
}

// Forks the watcher of a run of `argv`, whose output goes to `out` and
// `err`. Its process id, or -1 with outcome.start_error set when the run
// could not be started (the watcher then reaped).
pid_t start_watcher(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& workdir, const Pipe& out, const Pipe& err,
                    RunOutcome& outcome) {
  Pipe exec_error;
  Launch launch = make_launch(argv, env, workdir);
  launch.out_fd = out.write_end();
  launch.err_fd = err.write_end();
  launch.error_fd = exec_error.write_end();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    outcome.start_error = argv[0] + ": fork: " + std::strerror(errno);
    return -1;
  }
  if (pid == 0) watch_run(launch, parent);
  exec_error.close_write();
  int child_errno = 0;
  ssize_t got = 0;
  while ((got = ::read(exec_error.read_end(), &child_errno, sizeof child_errno)) < 0 &&
         errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int ignored = 0;
    proc_wait(pid, -1.0, &ignored);
    outcome.start_error = argv[0] + ": " + std::strerror(child_errno);
    return -1;
  }
  outcome.started = true;
  return pid;
}

// When a run started and how long it may take (0: no limit). Elapsed time
// is compared in seconds as a double: converting a long timeout to the
// clock's integer ticks could overflow.
struct Deadline {
  std::chrono::steady_clock::time_point start;
  double seconds;
  bool passed() const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return seconds > 0 && elapsed.count() >= seconds;
  }
};

// How often a watched run is looked at, and an unwatched one checked for a
// stop request or its time limit, in milliseconds.
constexpr int kWatchInterval = 20;
constexpr int kCheckInterval = 100;

// Kills the run's group when mmbench is asked to stop or its time is up,
// reaping the watcher and noting why in `outcome`; false otherwise.
bool ended_early(pid_t pid, const Deadline& deadline, RunOutcome& outcome) {
  if (!stop_requested() && !deadline.passed()) return false;
  (stop_requested() ? outcome.interrupted : outcome.timed_out) = true;
  kill(-pid, SIGKILL);
  int ignored = 0;
  proc_wait(pid, -1.0, &ignored);
  return true;
}

// Reads the run's output until both streams are closed; false when it
// ended early.
bool capture(pid_t pid, const Deadline& deadline, const std::function<void(int)>& watch,
             const Pipe& out, const Pipe& err, RunOutcome& outcome) {
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    if (ended_early(pid, deadline, outcome)) return false;
    if (watch) watch(pid);
    pollfd fds[2] = {{out_open ? out.read_end() : -1, POLLIN, 0},
                     {err_open ? err.read_end() : -1, POLLIN, 0}};
    if (poll(fds, 2, watch ? kWatchInterval : kCheckInterval) > 0) {
      if (fds[0].revents != 0) out_open = drain(out.read_end(), outcome.out);
      if (fds[1].revents != 0) err_open = drain(err.read_end(), outcome.err);
    }
  }
  return true;
}

// Waits for the watcher, whose run has closed its output, to end; true
// with its `status` when it did, false when it ended early or its status
// was lost.
bool reap(pid_t pid, const Deadline& deadline, const std::function<void(int)>& watch,
          int& status, RunOutcome& outcome) {
  for (;;) {
    if (ended_early(pid, deadline, outcome)) return false;
    if (watch) watch(pid);
    const ProcWait state = proc_wait(pid, (watch ? kWatchInterval : kCheckInterval) / 1000.0, &status);
    if (state == PROC_ENDED) return true;
    if (state == PROC_LOST) {
      outcome.status_lost = true;
      return false;
    }
  }
}
}  // namespace

// The order of the tests matters: a run that was stopped or timed out still has exit_status -1 and
// signal 0, which must not be reported as its ending.
std::string RunOutcome::describe() const {
  if (!started) return "could not start: " + start_error;
  if (interrupted) return "interrupted";
  if (timed_out) return "timed out and was killed";
  if (status_lost) return "ended, but its exit status was lost (reaped by another waiter)";
  if (signal != 0)
    return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) +
           ")";
  std::string s = "exit status " + std::to_string(exit_status);
  // The first line that says something: launchers such as mpirun frame
  // their messages in lines of dashes.
  for (std::size_t start = 0; start < err.size();) {
    // min() turns npos into the size, so a last line without a newline is read too. With exit
    // status 1, "----\nno slots\n" gives "exit status 1: no slots".
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string line = err.substr(start, end - start);
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); })) {
      return s + ": " + line;
    }
    start = end + 1;
  }
  return s;
}

RunOutcome run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       double timeout_seconds, const std::string& workdir,
                       const std::function<void(int)>& watch) {
  RunOutcome outcome;
  Pipe out;
  Pipe err;
  const pid_t pid = start_watcher(argv, env, workdir, out, err, outcome);
  if (pid < 0) return outcome;
  out.close_write();
  err.close_write();
  const Deadline deadline{std::chrono::steady_clock::now(), timeout_seconds};
  int wait_status = 0;
  if (capture(pid, deadline, watch, out, err, outcome) && reap(pid, deadline, watch, wait_status, outcome)) {
    if (WIFEXITED(wait_status)) outcome.exit_status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
  }
  return outcome;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  // The <= admits an empty last entry, which means the current directory: "/bin:" has size 5, and
  // the second pass starts at 5 and tries ".". An unset PATH is searched the same way.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end == start ? "." : dirs.substr(start, end - start);
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace mmbench
