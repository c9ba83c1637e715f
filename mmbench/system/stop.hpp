// Stopping a sweep on request: the signals that ask for it, and the
// moments that must not be cut in half.
#pragma once

#include <functional>

namespace mmbench {

// Set from the handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT installed by
// install_stop_handlers().
bool stop_requested();
// The signal that set it (the first of several), 0 while none came, and
// kTimeLimitStop when stop_for_time_limit() set it.
int stop_signal();

// What stop_signal() says when the sweep stopped itself before a time limit.
constexpr int kTimeLimitStop = -1;

// Sets the stop request, as a signal would, because the time left is too
// short for another run: a job's end is near. A signal before it wins.
void stop_for_time_limit();
// Installs that handler for those signals, except for one inherited as
// ignored, which stays ignored; and one for SIGTSTP (Ctrl-Z), unless
// ignored, that stops the group set_run_group names along with mmbench and
// continues it when mmbench is continued.
void install_stop_handlers();

// The process group of the run under way (0: none), for Ctrl-Z.
void set_run_group(int group);

// Seconds mmbench has spent stopped by Ctrl-Z so far: not the runs' time.
double stopped_seconds();

// Sets SIGCHLD to its default action, so that an inherited "ignore" does
// not make the system reap the runs before their status is read.
void reset_child_signal();

// Runs `commit` with those signals held back, so a stop request comes
// either before it (then `commit` is not run and the result is false) or
// after it has finished. Exceptions from `commit` pass through.
bool commit_unless_stopped(const std::function<void()>& commit);

}  // namespace mmbench
