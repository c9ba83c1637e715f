// Starting a program (or a piece of code) in a child process, and waiting
// for it with a time limit, asleep in the kernel meanwhile rather than
// asking again and again. The one place that forks, for mmbench's runner
// and the tests' one.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- waiting --------------------------------------------------------------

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

// proc_ended_within, then reaps the child that ended. With `cpu_seconds`,
// the user and system time of the child and of the descendants it waited
// for goes there (wait4's resource usage), 0 when it was lost.
ProcWait proc_wait(pid_t pid, double seconds, int* status, double* cpu_seconds = nullptr);

// Sends `signal` to the child `pid` (to its process group `pid` with
// `group`), kills it (or the group) with SIGKILL unless it ended within
// `grace_seconds`, and reaps it: PROC_ENDED or PROC_LOST. `cpu_seconds` as
// for proc_wait.
ProcWait proc_end(pid_t pid, int signal, double grace_seconds, bool group, int* status,
                  double* cpu_seconds = nullptr);

// ---- starting -------------------------------------------------------------

// Where one of the child's standard streams goes.
struct ProcStream {
  enum Kind {
    INHERIT,  // this process's
    NULL_DEVICE,
    CLOSED,
    TO_FILE,  // `path`, created or emptied (mode 0600)
    CAPTURE,  // a pipe that proc_finish reads
  };
  Kind kind = INHERIT;
  std::string path;
};

// What to start, and how the child is set up before it starts it.
struct ProcRequest {
  // The program and its arguments. argv[0] is a path, or with `search_path`
  // a name looked for in PATH when it has no slash.
  std::vector<std::string> argv;
  bool search_path = false;
  // The program's whole environment as NAME=value entries; this process's
  // when `inherit_env` is set.
  bool inherit_env = true;
  std::vector<std::string> env;
  ProcStream in;  // INHERIT or NULL_DEVICE
  ProcStream out;
  ProcStream err;
  std::string workdir;               // when not empty, the child's working directory
  std::vector<int> ignored_signals;  // set to be ignored, as a shell's background job has them
  std::vector<int> cpus;             // when not empty, the CPUs the child may run on
  int parent_death_signal = 0;       // when non-zero, sent to the child when its parent dies
  std::uint64_t address_space_limit = 0;  // when non-zero, RLIMIT_AS in bytes
  // The child leads a process group of its own, so that proc_end and
  // proc_finish reach whatever it starts in turn.
  bool own_group = false;
  // With own_group: the group does not outlive this process. The child is
  // then a guard that starts the program, ends as it ends (with its exit
  // status, or by its signal), and should this process die, even by
  // SIGKILL, sends the group SIGTERM and after 2 s SIGKILL.
  bool group_ends_with_parent = false;
  // When set, the child runs this instead of a program (argv[0] only names
  // it in messages) and exits with status 0 when it returns.
  std::function<void()> body;
};

// A started child. `pid` is -1 when it could not be started; `error` then
// says why, as "argv[0]: reason".
struct ProcChild {
  pid_t pid = -1;
  std::string error;
  int out_fd = -1;  // read ends of the CAPTURE streams, for proc_finish
  int err_fd = -1;
  double started = 0.0;  // on the monotonic clock, in seconds
};

// Starts `request`, returning once the program runs (its exec succeeded) or
// has failed to start; a child that failed is reaped here. Its CAPTURE
// streams must be read (proc_finish) for it not to block on a full pipe.
ProcChild proc_start(const ProcRequest& request);

// ---- finishing ------------------------------------------------------------

// How a started child is waited for.
struct ProcPlan {
  // Seconds from its start after which it is ended (negative: no limit).
  double timeout_seconds = -1.0;
  // How it is ended on its timeout or on `stop`: as proc_end does with
  // these (on the child's process group with `group`).
  int end_signal = SIGKILL;
  double grace_seconds = 0.0;
  bool group = false;
  // While it runs, before each sleep (one of at most `interval_seconds`; 0:
  // until it prints or ends), `stop` is asked whether to end it now, and
  // then `watch` is called with its process id.
  double interval_seconds = 0.0;
  std::function<bool()> stop;
  std::function<void(pid_t)> watch;
  // CAPTURE output past this many bytes a stream is read and dropped.
  std::size_t capture_limit = static_cast<std::size_t>(-1);
  // When set, the seconds the waiting process has spent stopped so far: what
  // passes of them while the child runs is not counted against its timeout.
  std::function<double()> stopped_seconds;
};

// How a waited-for child ended.
struct ProcEnding {
  ProcWait state = PROC_LOST;  // PROC_ENDED (with `status`) or PROC_LOST
  int status = 0;
  bool timed_out = false;  // ended past its timeout
  bool stopped = false;    // ended because `stop` said so
  double cpu_seconds = 0.0;  // user and system time of the child and what it waited for
  std::string out;         // the CAPTURE streams' text
  std::string err;
};

// Reads the child's CAPTURE streams until both are closed (they are closed
// here), then reaps it; ends it meanwhile as `plan` says.
ProcEnding proc_finish(const ProcChild& child, const ProcPlan& plan);

// Seconds on the monotonic clock, as ProcChild::started counts them.
double proc_now();
