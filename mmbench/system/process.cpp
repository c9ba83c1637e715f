/*
 * Runs a program as a child in its own process group and turns the way it ended into a RunOutcome.
 * run_process starts the child, publishes its group for the Ctrl-Z handler, and hands limits and
 * callbacks to proc_finish, whose result it sorts into flags, exit status or signal. The published
 * group is a single process-wide value, so runs must follow one another and not overlap.
 */
#include "system/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "proc.h"

extern char** environ;

namespace mmbench {

namespace {

// Output beyond this is dropped: a well-behaved run prints two short lines,
// and a runaway one must not exhaust memory.
constexpr std::size_t kCaptureLimit = 1 << 20;

// How often a watched run is looked at, and an unwatched one checked for a
// stop request or its time limit, in seconds.
constexpr double kWatchInterval = 0.02;
constexpr double kCheckInterval = 0.1;

}  // namespace

// The flags are tested before the exit status because a run that was stopped, timed out or lost
// still has exit_status -1, which would otherwise be reported as if the child had returned it.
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
    // For "-----\nNo slots\n" the first pass ends at 5 and finds no letter, the second takes 6 to
    // 14 and returns "No slots". Without a final line feed, min turns npos into the text's length.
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
  ProcRequest request;
  request.argv = argv;
  request.search_path = true;
  request.inherit_env = false;
  request.env = env;
  request.in.kind = ProcStream::NULL_DEVICE;
  request.out.kind = ProcStream::CAPTURE;
  request.err.kind = ProcStream::CAPTURE;
  request.workdir = workdir;
  request.own_group = true;
  request.group_ends_with_parent = true;
  RunOutcome outcome;
  const ProcChild child = proc_start(request);
  if (child.pid < 0) {
    outcome.start_error = child.error;
    return outcome;
  }
  outcome.started = true;
  set_run_group(child.pid);
  ProcPlan plan;
  plan.timeout_seconds = timeout_seconds > 0 ? timeout_seconds : -1.0;
  plan.group = true;
  plan.interval_seconds = watch ? kWatchInterval : kCheckInterval;
  plan.stop = stop_requested;
  if (watch) plan.watch = [&watch](pid_t pid) { watch(static_cast<int>(pid)); };
  plan.capture_limit = kCaptureLimit;
  plan.stopped_seconds = stopped_seconds;
  ProcEnding ending = proc_finish(child, plan);
  // Once the child is reaped, the system may reuse its number, so a later Ctrl-Z must not signal
  // that group.
  set_run_group(0);
  outcome.out = std::move(ending.out);
  outcome.err = std::move(ending.err);
  outcome.interrupted = ending.stopped;
  outcome.timed_out = ending.timed_out;
  outcome.cpu_seconds = ending.cpu_seconds;
  // The signal that ended such a run is left out of the outcome, as the flag already tells why it
  // ended.
  if (ending.stopped || ending.timed_out) return outcome;
  outcome.status_lost = ending.state == PROC_LOST;
  if (ending.state == PROC_ENDED && WIFEXITED(ending.status))
    outcome.exit_status = WEXITSTATUS(ending.status);
  if (ending.state == PROC_ENDED && WIFSIGNALED(ending.status))
    outcome.signal = WTERMSIG(ending.status);
  return outcome;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  // With <= an empty last entry still counts: "/bin:" has length 5, so start = 5 gives one more
  // pass, which looks in ".". An unset PATH gets that single pass too.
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
