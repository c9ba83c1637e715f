#include "proc.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>

double proc_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

namespace {

// The poll timeout left before `deadline` (negative: none), in
// milliseconds, rounded up so that a wait never ends just short of it.
int milliseconds_left(double deadline) {
  if (deadline < 0.0) return -1;
  const double left = deadline - proc_now();
  if (left <= 0.0) return 0;
  return static_cast<int>(std::fmin(std::ceil(left * 1000.0), 1e9));
}

// Whether `pid` has ended (or is gone), leaving it to be reaped.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  int got = 0;
  while ((got = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  return got < 0 || info.si_pid == pid;
}

// Looks every millisecond, for a kernel without pidfds.
bool ended_by_looking(pid_t pid, double deadline) {
  while (!has_ended(pid)) {
    if (milliseconds_left(deadline) == 0) return false;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace

bool proc_ended_within(pid_t pid, double seconds) {
  const double deadline = seconds < 0.0 ? -1.0 : proc_now() + seconds;
  // Readable once the process has ended, so poll() sleeps until then.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH || ended_by_looking(pid, deadline);
  pollfd ended{pidfd, POLLIN, 0};
  int ready = -1;
  do {
    ready = poll(&ended, 1, milliseconds_left(deadline));
  } while (ready < 0 && errno == EINTR);
  close(pidfd);
  return ready != 0;
}

ProcWait proc_wait(pid_t pid, double seconds, int* status, double* cpu_seconds) {
  if (!proc_ended_within(pid, seconds)) return PROC_TIMED_OUT;
  pid_t done = -1;
  rusage usage{};
  while ((done = wait4(pid, status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (cpu_seconds != nullptr) {
    *cpu_seconds = done != pid ? 0.0
                               : static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                     1e-6 * static_cast<double>(usage.ru_utime.tv_usec +
                                                                usage.ru_stime.tv_usec);
  }
  return done == pid ? PROC_ENDED : PROC_LOST;
}

ProcWait proc_end(pid_t pid, int signal, double grace_seconds, bool group, int* status,
                  double* cpu_seconds) {
  const pid_t target = group ? -pid : pid;
  ::kill(target, signal);
  if (signal != SIGKILL && !proc_ended_within(pid, grace_seconds)) ::kill(target, SIGKILL);
  return proc_wait(pid, -1.0, status, cpu_seconds);
}
