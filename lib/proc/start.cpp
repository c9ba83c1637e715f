#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "proc.h"

extern char** environ;

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose ends are closed on exec; both -1 when it could not be made.
struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close() {
    close_fd(read);
    close_fd(write);
  }
};

// What the child needs, made before the fork so that it only makes system
// calls (a body aside).
struct Launch {
  const ProcRequest* request = nullptr;
  std::vector<char*> args;
  std::vector<char*> envp;
  int capture_fd[3] = {-1, -1, -1};  // the write ends of the CAPTURE streams, by stream
  int error_fd = -1;  // close-on-exec; gets errno when the program cannot be started
  sigset_t mask{};    // this process's signal mask, for the program
  cpu_set_t cpus{};
  rlimit address_space{};
  pid_t parent = -1;
};

Launch make_launch(const ProcRequest& request) {
  Launch l;
  l.request = &request;
  for (const std::string& a : request.argv) l.args.push_back(const_cast<char*>(a.c_str()));
  l.args.push_back(nullptr);
  for (const std::string& e : request.env) l.envp.push_back(const_cast<char*>(e.c_str()));
  l.envp.push_back(nullptr);
  sigprocmask(SIG_SETMASK, nullptr, &l.mask);
  CPU_ZERO(&l.cpus);
  for (const int cpu : request.cpus) CPU_SET(static_cast<std::size_t>(cpu), &l.cpus);
  l.address_space = {request.address_space_limit, request.address_space_limit};
  l.parent = ::getpid();
  return l;
}

[[noreturn]] void fail_start(int error_fd) {
  const int error = errno;
  while (::write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Makes `fd` the stream `n`, kept open across exec.
bool place(int fd, int n) {
  if (fd == n) return ::fcntl(n, F_SETFD, 0) == 0;
  return ::dup2(fd, n) == n;
}

// Points the stream `n` where `stream` says.
bool set_stream(const ProcStream& stream, int n, int capture_fd, int null_fd) {
  switch (stream.kind) {
    case ProcStream::INHERIT:
      return true;
    case ProcStream::NULL_DEVICE:
      return place(null_fd, n);
    case ProcStream::CLOSED:
      ::close(n);
      return true;
    case ProcStream::TO_FILE: {
      const int fd = ::open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const bool placed = fd >= 0 && place(fd, n);
      if (fd >= 0 && fd != n) ::close(fd);
      return placed;
    }
    case ProcStream::CAPTURE:
      return place(capture_fd, n);
  }
  return false;
}

// The program itself, with its streams and folder already set.
[[noreturn]] void start_program(const Launch& l) {
  const ProcRequest& s = *l.request;
  sigprocmask(SIG_SETMASK, &l.mask, nullptr);
  for (const int sig : s.ignored_signals) std::signal(sig, SIG_IGN);
  if ((s.parent_death_signal != 0 && ::prctl(PR_SET_PDEATHSIG, s.parent_death_signal) != 0) ||
      (!s.cpus.empty() && ::sched_setaffinity(0, sizeof l.cpus, &l.cpus) != 0) ||
      (s.address_space_limit != 0 && ::setrlimit(RLIMIT_AS, &l.address_space) != 0)) {
    fail_start(l.error_fd);
  }
  if (s.body) {
    ::close(l.error_fd);
    s.body();
    std::fflush(nullptr);
    _exit(0);
  }
  const bool search = s.search_path && s.argv[0].find('/') == std::string::npos;
  if (s.inherit_env) {
    search ? ::execvp(l.args[0], l.args.data()) : ::execv(l.args[0], l.args.data());
  } else {
    search ? ::execvpe(l.args[0], l.args.data(), l.envp.data())
           : ::execve(l.args[0], l.args.data(), l.envp.data());
  }
  fail_start(l.error_fd);
}

// Sent to the guard by the kernel when its parent dies (PR_SET_PDEATHSIG).
constexpr int kParentGone = SIGUSR1;
// How long the group may take to end on SIGTERM once the parent is gone: a
// launcher such as mpirun uses it to stop the processes it placed.
constexpr double kGraceSeconds = 2.0;

// The signals the guard waits for.
sigset_t guard_signals() {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, kParentGone);
  return waited;
}

// Readies the guard, the leader of the group, to learn of its parent's death.
void become_guard(pid_t parent) {
  // An ignored SIGCHLD would never be delivered, nor the program's status kept.
  std::signal(SIGCHLD, SIG_DFL);
  const sigset_t waited = guard_signals();
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  ::prctl(PR_SET_PDEATHSIG, kParentGone);
  if (::getppid() != parent) ::kill(0, SIGKILL);
}

// Ends as the program ended: with its exit status, or by its signal
// (without a core file of the guard).
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::signal(sig, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::kill(::getpid(), sig);
  _exit(128 + sig);
}

// The guard, once it has started the program `run`: it holds none of the
// program's streams, and waits for the program to end or its parent to die.
[[noreturn]] void guard(const Launch& l, pid_t run, int null_fd) {
  for (int n = 0; n < 3; ++n) ::dup2(null_fd, n);
  ::close(l.error_fd);
  const sigset_t waited = guard_signals();
  for (;;) {
    siginfo_t info;
    if (sigwaitinfo(&waited, &info) < 0) continue;
    int status = 0;
    if (info.si_signo == SIGCHLD) {
      if (waitpid(run, &status, WNOHANG) == run) end_like(status);
      continue;
    }
    std::signal(SIGTERM, SIG_IGN);
    ::kill(0, SIGTERM);
    proc_wait(run, kGraceSeconds, &status);
    ::kill(0, SIGKILL);
    _exit(1);
  }
}

// The forked child: its group, streams and folder, then the program, or
// the guard, which starts the program in its place.
[[noreturn]] void child(const Launch& l) {
  const ProcRequest& s = *l.request;
  if (s.own_group) ::setpgid(0, 0);
  const bool guarded = s.own_group && s.group_ends_with_parent;
  if (guarded) become_guard(l.parent);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0 || !set_stream(s.in, 0, -1, null_fd) ||
      !set_stream(s.out, 1, l.capture_fd[1], null_fd) ||
      !set_stream(s.err, 2, l.capture_fd[2], null_fd) ||
      (!s.workdir.empty() && ::chdir(s.workdir.c_str()) != 0)) {
    fail_start(l.error_fd);
  }
  if (!guarded) start_program(l);
  const pid_t run = ::fork();
  if (run < 0) fail_start(l.error_fd);
  if (run == 0) start_program(l);
  guard(l, run, null_fd);
}

}  // namespace

ProcChild proc_start(const ProcRequest& request) {
  ProcChild started;
  const std::string name = request.argv.empty() ? "" : request.argv[0];
  Pipe out;
  Pipe err;
  Pipe exec_error;
  if ((request.out.kind == ProcStream::CAPTURE && !out.open()) ||
      (request.err.kind == ProcStream::CAPTURE && !err.open()) || !exec_error.open()) {
    started.error = name + ": pipe: " + std::strerror(errno);
    out.close();
    err.close();
    exec_error.close();
    return started;
  }
  Launch launch = make_launch(request);
  launch.capture_fd[1] = out.write;
  launch.capture_fd[2] = err.write;
  launch.error_fd = exec_error.write;
  // The child flushes stdio once its body returns: what this process has
  // buffered must not be printed twice.
  if (request.body) std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) child(launch);
  const int fork_error = errno;
  close_fd(out.write);
  close_fd(err.write);
  close_fd(exec_error.write);
  if (pid < 0) {
    started.error = name + ": fork: " + std::strerror(fork_error);
    out.close();
    err.close();
    exec_error.close();
    return started;
  }
  int child_errno = 0;
  ssize_t got = 0;
  while ((got = ::read(exec_error.read, &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  exec_error.close();
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int ignored = 0;
    proc_wait(pid, -1.0, &ignored);
    started.error = name + ": " + std::strerror(child_errno);
    out.close();
    err.close();
    return started;
  }
  started.pid = pid;
  started.out_fd = out.read;
  started.err_fd = err.read;
  started.started = proc_now();
  return started;
}
