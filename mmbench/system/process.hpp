// Starting one benchmark run as a child process, with no shell in between.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "system/stop.hpp"

namespace mmbench {

struct RunOutcome {
  bool started = false;
  bool timed_out = false;
  bool interrupted = false;  // stopped because mmbench itself was asked to stop
  bool status_lost = false;  // the child was reaped by someone else (SIGCHLD ignored)
  int exit_status = -1;      // valid when the child exited normally
  int signal = 0;            // the signal that ended the child, if any
  double cpu_seconds = 0.0;  // user and system time of the child and what it waited for
  std::string out;
  std::string err;
  std::string start_error;  // why the child could not be started

  bool succeeded() const {
    return started && !timed_out && !interrupted && !status_lost && signal == 0 && exit_status == 0;
  }
  // One line saying how the run ended, for reports: with an exit status,
  // the first line of standard error that has a letter in it.
  std::string describe() const;
};

// Runs argv[0] (searched in PATH when it has no slash) with `env`, standard
// input from /dev/null, and both output streams captured. The child gets a
// process group of its own; past `timeout_seconds` (0: no limit) the whole
// group is killed. Also kills it when stop_requested() turns true. A
// non-empty `workdir` is the child's working directory. While the child
// runs, `watch` (when given) is called with its process id every 20 ms or so.
// Should mmbench be killed outright, the child's group is ended too.
RunOutcome run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       double timeout_seconds, const std::string& workdir = "",
                       const std::function<void(int)>& watch = nullptr);

// Whether `name` is an executable file in one of PATH's directories.
bool on_path(const std::string& name);

// The inherited environment as NAME=value entries.
std::vector<std::string> current_environment();

}  // namespace mmbench
