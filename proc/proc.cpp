#include "proc.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace {

// Seconds on the monotonic clock.
double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The poll timeout, in milliseconds, left before `deadline` (-1: none),
// rounded up so that a wait never returns just short of it.
int milliseconds_left(double deadline) {
  if (deadline < 0.0) return -1;
  const double left = deadline - now_seconds();
  if (left <= 0.0) return 0;
  return static_cast<int>(std::fmin(std::ceil(left * 1000.0), 1e9));
}

// Reaps `pid` if it has ended; PROC_TIMED_OUT while it runs.
ProcWait try_reap(pid_t pid, int* status) {
  for (;;) {
    const pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return PROC_ENDED;
    if (done == 0) return PROC_TIMED_OUT;
    if (errno != EINTR) return PROC_LOST;
  }
}

}  // namespace

ProcWait proc_wait(pid_t pid, double seconds, int* status) {
  const double deadline = seconds < 0.0 ? -1.0 : now_seconds() + seconds;
  // Readable once the process has ended, so poll() sleeps until then.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ProcWait state = try_reap(pid, status);
  while (state == PROC_TIMED_OUT) {
    const int left = milliseconds_left(deadline);
    if (left == 0) break;
    pollfd ended{pidfd, POLLIN, 0};
    if (pidfd >= 0) {
      poll(&ended, 1, left);
    } else {
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    state = try_reap(pid, status);
  }
  if (pidfd >= 0) close(pidfd);
  return state;
}
