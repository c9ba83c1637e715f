// Waiting for a child process: until it ends or a time limit passes,
// sleeping in the kernel meanwhile rather than asking again and again.
#pragma once

#include <sys/types.h>

enum ProcWait {
  PROC_ENDED,      // reaped; *status holds its wait status
  PROC_TIMED_OUT,  // still running (or ended and not yet reaped) when the limit passed
  PROC_LOST,       // not a child to wait for: another waiter, or an ignored SIGCHLD, reaped it
};

// Waits for the child `pid` to end, for at most `seconds` (negative: no
// limit), and reaps it. Interrupting signals do not end the wait early.
// Sleeps on a pidfd; where the kernel has none, it checks every millisecond.
ProcWait proc_wait(pid_t pid, double seconds, int* status);
