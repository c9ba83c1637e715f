// Starting one benchmark run as a child process, with no shell in between.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mmbench {

// Splits a launcher template into words: blanks separate words, '...' is
// literal, "..." is literal except for \" and \\, and a backslash outside
// quotes escapes the next character. Throws std::invalid_argument on an
// unterminated quote or a trailing backslash.
std::vector<std::string> split_words(const std::string& text);

// The launcher's words with {threads}, {program}, {size}, {ranks} (the
// processes of a distributed run, 1 for the others) and {rankfile} (the
// path of its rankfile) replaced. Substitution happens after splitting, so
// a value never adds words. Throws std::invalid_argument on any other
// {name} or an unmatched brace.
std::vector<std::string> expand_launcher(const std::vector<std::string>& words, int threads,
                                         const std::string& program, int size, int ranks = 1,
                                         const std::string& rankfile = "");

enum class Bind { Close, Spread, None };

struct RunEnvironment {
  std::vector<std::string> entries;  // NAME=value, ready for exec
  std::vector<std::string> removed;  // inherited variables that were dropped
};

// The inherited environment `base` (NAME=value entries) with the OpenMP
// controls for a team of `threads` set and inherited affinity lists removed.
RunEnvironment run_environment(const std::vector<std::string>& base, int threads, Bind bind);

// The variables run_environment sets, for the record of a sweep.
std::map<std::string, std::string> controls_set(int threads, Bind bind);

// Inherited settings that would make the reference library use kernels
// chosen for another machine (or cache size) instead of the ones it picks
// for this one: they are removed from its runs.
inline constexpr const char* kReferenceUnset[] = {"OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"};

// run_environment for a run of the reference library, which takes its team
// size from OPENBLAS_NUM_THREADS as well and gets none of kReferenceUnset.
RunEnvironment reference_environment(const std::vector<std::string>& base, int threads, Bind bind);

struct RunOutcome {
  bool started = false;
  bool timed_out = false;
  bool interrupted = false;  // stopped because mmbench itself was asked to stop
  bool status_lost = false;  // the child was reaped by someone else (SIGCHLD ignored)
  int exit_status = -1;      // valid when the child exited normally
  int signal = 0;            // the signal that ended the child, if any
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

// Set from the handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT installed by
// install_stop_handlers().
bool stop_requested();
// The signal that set it (the first of several), 0 while none came.
int stop_signal();
// Installs that handler for those signals, except for one inherited as
// ignored, which stays ignored.
void install_stop_handlers();

// Sets SIGCHLD to its default action, so that an inherited "ignore" does
// not make the system reap the runs before their status is read.
void reset_child_signal();

// Runs `commit` with those signals held back, so a stop request comes
// either before it (then `commit` is not run and the result is false) or
// after it has finished. Exceptions from `commit` pass through.
bool commit_unless_stopped(const std::function<void()>& commit);

// The inherited environment as NAME=value entries.
std::vector<std::string> current_environment();

}  // namespace mmbench
