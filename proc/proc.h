// Waiting for a child process: until it ends or a time limit passes,
// asleep in the kernel meanwhile rather than asking again and again.
#pragma once

#include <sys/types.h>

// Sleeps until the child `pid` has ended or `seconds` have passed
// (negative: no limit), without reaping it; whether it ended. A child that
// is no longer there to wait for (reaped elsewhere) counts as ended.
// Interrupting signals do not end the wait early. Sleeps on a pidfd; where
// the kernel has none (before Linux 5.3), it looks every millisecond.
bool proc_ended_within(pid_t pid, double seconds);

enum ProcWait {
  PROC_ENDED,      // reaped; *status holds its wait status
  PROC_TIMED_OUT,  // still running when the limit passed
  PROC_LOST,       // not a child to wait for: another waiter, or an ignored SIGCHLD, reaped it
};

// proc_ended_within, then reaps the child that ended.
ProcWait proc_wait(pid_t pid, double seconds, int* status);
