#pragma once
// Running code and programs in a child process and capturing what they
// print, for tests of code that ends the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exit_status = -1;    // -1 when the child did not exit normally
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // killed for running past its time (the test has failed then)
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables set (or, with a null value, removed) on top of this process's environment, from
  // which the variables that steer teams, libraries and Slurm (OMP_*, OPENBLAS_*, SLURM_*, ...) are
  // removed first.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // When set, standard output goes to this path (for example /dev/full) and is not captured.
  std::string stdout_path;
  // When non-zero, the child's address space is limited to this many bytes.
  std::uint64_t address_space_limit = 0;
  // Standard output closed instead (stdout_path is then ignored).
  bool close_stdout = false;
  // When not empty, the child's working directory.
  std::string workdir;
  // Signals the child starts with set to be ignored, as a shell's background job does.
  std::vector<int> ignored_signals;
  // When not empty, the CPUs the child may run on.
  std::vector<int> cpus;
  // When non-zero, the signal the child gets when this process dies, so that a daemon a test
  // started does not outlive a test killed on its timeout.
  int parent_death_signal = 0;
  // Seconds from its start after which a child still waited for is killed and the running test
  // fails saying so: inside ctest's own limit (300 s), so that a hang names the program instead
  // of the test, and past what one MPI job of many cases takes under ThreadSanitizer.
  double timeout_seconds = 240.0;
};

// Runs `argv` (argv[0] is the program's path) and waits for it, at most options.timeout_seconds.
// A program that cannot be started ends with status 127 and the reason on standard error.
ProcessResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program started by start_program and not yet waited for.
class StartedProgram {
 public:
  // Throws std::runtime_error, saying why, when the program cannot be started.
  StartedProgram(const std::vector<std::string>& argv, const RunOptions& options);
  ~StartedProgram();  // kills and reaps the child if wait() was not called
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  int pid() const { return pid_; }
  // Waits for the child to end (killing it past its timeout) and returns what it printed.
  ProcessResult wait();
  // Whether the child has ended; it is then reaped, and wait() returns at once.
  bool ended();
  // Sends `signal`, waits up to `grace` for the child to end, kills it if it has not, and
  // returns what it printed.
  ProcessResult stop(int signal, std::chrono::milliseconds grace);

 private:
  std::string dir_;
  std::string program_;
  int pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  bool status_lost_ = false;
  bool timed_out_ = false;
  bool stdout_captured_ = true;
  double limit_seconds_ = 0.0;
  double started_ = 0.0;  // on proc's monotonic clock, in seconds
};

// Runs `body` in a forked child; a body that returns exits with status 0. The child is killed,
// and the running test fails, past RunOptions' default timeout.
ProcessResult run_in_child(const std::function<void()>& body);

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Whether process `pid` (not necessarily a child) has ended: gone, or a
// zombie nobody has reaped yet.
bool process_ended(int pid);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace testing_support
