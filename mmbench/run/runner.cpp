#include "run/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace mmbench {

namespace {

volatile std::sig_atomic_t g_stop = 0;

// The first stop signal is the one the exit status tells.
void on_stop_signal(int sig) {
  if (g_stop == 0) g_stop = sig;
}

// What asks mmbench to stop: Ctrl-C, kill, a closed terminal or ssh
// session, and the quit key.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Output beyond this is dropped: a well-behaved run prints two short lines,
// and a runaway one must not exhaust memory.
constexpr std::size_t kCaptureLimit = 1 << 20;

const char* const kControlled[] = {"OMP_NUM_THREADS", "OMP_PROC_BIND", "OMP_PLACES", "OMP_DYNAMIC"};
const char* const kAffinityLists[] = {"GOMP_CPU_AFFINITY", "KMP_AFFINITY"};

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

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
constexpr long kGraceMilliseconds = 2000;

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
    for (long waited_ms = 0; waited_ms < kGraceMilliseconds; waited_ms += 10) {
      if (waitpid(run, &status, WNOHANG) == run) break;
      const timespec pause{0, 10000000};
      nanosleep(&pause, nullptr);
    }
    ::kill(0, SIGKILL);
    _exit(1);
  }
}
}  // namespace

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) throw std::invalid_argument("unterminated ' quote");
      word += text.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) throw std::invalid_argument("unterminated \" quote");
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
          ++i;
        word += text[i];
      }
    } else if (c == '\\') {
      if (++i >= text.size()) throw std::invalid_argument("trailing backslash");
      word += text[i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::vector<std::string> expand_launcher(const std::vector<std::string>& words, int threads,
                                         const std::string& program, int size, int ranks,
                                         const std::string& rankfile) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    std::string e;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '}') throw std::invalid_argument("unmatched } in launcher word '" + w + "'");
      if (w[i] != '{') {
        e += w[i];
        continue;
      }
      const std::size_t end = w.find('}', i);
      if (end == std::string::npos)
        throw std::invalid_argument("unmatched { in launcher word '" + w + "'");
      const std::string name = w.substr(i + 1, end - i - 1);
      if (name == "threads") {
        e += std::to_string(threads);
      } else if (name == "program") {
        e += program;
      } else if (name == "size") {
        e += std::to_string(size);
      } else if (name == "ranks") {
        e += std::to_string(ranks);
      } else if (name == "rankfile") {
        e += rankfile;
      } else {
        throw std::invalid_argument(
            "unknown placeholder {" + name +
            "} in launcher (known: {threads} {program} {size} {ranks} {rankfile})");
      }
      i = end;
    }
    out.push_back(e);
  }
  return out;
}

std::map<std::string, std::string> controls_set(int threads, Bind bind) {
  std::map<std::string, std::string> vars{{"OMP_NUM_THREADS", std::to_string(threads)},
                                          {"OMP_DYNAMIC", "false"}};
  switch (bind) {
    case Bind::Close:
      vars["OMP_PROC_BIND"] = "close";
      vars["OMP_PLACES"] = "cores";
      break;
    case Bind::Spread:
      vars["OMP_PROC_BIND"] = "spread";
      vars["OMP_PLACES"] = "cores";
      break;
    case Bind::None:
      vars["OMP_PROC_BIND"] = "false";
      break;
  }
  return vars;
}

RunEnvironment run_environment(const std::vector<std::string>& base, int threads, Bind bind) {
  RunEnvironment env;
  for (const std::string& entry : base) {
    const std::string name = name_of(entry);
    auto is = [&name](const char* n) { return name == n; };
    if (std::any_of(std::begin(kAffinityLists), std::end(kAffinityLists), is)) {
      env.removed.push_back(entry);
    } else if (std::none_of(std::begin(kControlled), std::end(kControlled), is)) {
      env.entries.push_back(entry);
    }
  }
  for (const auto& [name, value] : controls_set(threads, bind))
    env.entries.push_back(name + "=" + value);
  return env;
}

RunEnvironment reference_environment(const std::vector<std::string>& base, int threads, Bind bind) {
  RunEnvironment env = run_environment(base, threads, bind);
  std::vector<std::string> kept;
  for (std::string& entry : env.entries) {
    const std::string name = name_of(entry);
    auto is = [&name](const char* n) { return name == n; };
    if (std::any_of(std::begin(kReferenceUnset), std::end(kReferenceUnset), is)) {
      env.removed.push_back(entry);
    } else if (name != "OPENBLAS_NUM_THREADS") {
      kept.push_back(std::move(entry));
    }
  }
  kept.push_back("OPENBLAS_NUM_THREADS=" + std::to_string(threads));
  env.entries = std::move(kept);
  return env;
}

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
  Pipe exec_error;

  Launch launch = make_launch(argv, env, workdir);
  launch.out_fd = out.write_end();
  launch.err_fd = err.write_end();
  launch.error_fd = exec_error.write_end();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    outcome.start_error = argv[0] + ": fork: " + std::strerror(errno);
    return outcome;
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
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    outcome.start_error = argv[0] + ": " + std::strerror(child_errno);
    return outcome;
  }
  outcome.started = true;
  out.close_write();
  err.close_write();

  // Elapsed time is compared in seconds as a double: converting a long
  // timeout to the clock's integer ticks could overflow.
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&started] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  bool out_open = true;
  bool err_open = true;
  int wait_status = 0;
  for (;;) {
    if (g_stop != 0 || (timeout_seconds > 0 && elapsed() >= timeout_seconds)) {
      (g_stop != 0 ? outcome.interrupted : outcome.timed_out) = true;
      kill(-pid, SIGKILL);
      while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (watch) watch(pid);
    if (out_open || err_open) {
      pollfd fds[2] = {{out_open ? out.read_end() : -1, POLLIN, 0},
                       {err_open ? err.read_end() : -1, POLLIN, 0}};
      if (poll(fds, 2, watch ? 20 : 100) > 0) {
        if (fds[0].revents != 0) out_open = drain(out.read_end(), outcome.out);
        if (fds[1].revents != 0) err_open = drain(err.read_end(), outcome.err);
      }
      continue;
    }
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno == ECHILD) {
      outcome.status_lost = true;
      break;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  if (!outcome.timed_out && !outcome.interrupted && !outcome.status_lost) {
    if (WIFEXITED(wait_status)) outcome.exit_status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
  }
  return outcome;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end == start ? "." : dirs.substr(start, end - start);
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool stop_requested() { return g_stop != 0; }

int stop_signal() { return g_stop; }

void install_stop_handlers() {
  for (const int sig : kStopSignals) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    // An ignored signal was ignored on purpose, as for a background job of a
    // script: a Ctrl-C meant for the foreground must not end the sweep.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

void reset_child_signal() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
}

bool commit_unless_stopped(const std::function<void()>& commit) {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : kStopSignals) sigaddset(&stops, sig);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &stops, &previous);
  const bool go = g_stop == 0;
  if (go) {
    try {
      commit();
    } catch (...) {
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return go;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace mmbench
