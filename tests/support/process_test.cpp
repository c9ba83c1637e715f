// The tests' process runner: a hung or lost child fails the test that
// started it, with a message that says which, instead of hanging it.
#include "process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

namespace {

using testing_support::ProcessResult;
using testing_support::RunOptions;

TEST(ProcessRunner, ReportsStatusAndOutput) {
  const ProcessResult r =
      testing_support::run_program({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.timed_out);
}

TEST(ProcessRunner, KillsAChildPastItsTimeoutAndFailsTheTest) {
  RunOptions options;
  options.timeout_seconds = 0.2;
  ProcessResult r;
  EXPECT_NONFATAL_FAILURE(r = testing_support::run_program({"/bin/sleep", "60"}, options),
                          "/bin/sleep was still running 0.2 s after its start and was killed");
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGTERM);
}

TEST(ProcessRunner, KillsAStartedProgramPastItsTimeout) {
  RunOptions options;
  options.timeout_seconds = 0.2;
  // A child that ignores SIGTERM is killed outright.
  options.ignored_signals = {SIGTERM};
  testing_support::StartedProgram sleeper({"/bin/sleep", "60"}, options);
  ProcessResult r;
  EXPECT_NONFATAL_FAILURE(r = sleeper.wait(), "/bin/sleep was still running 0.2 s");
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

// A program that cannot start ends as a shell reports it; one meant to be
// left running throws rather than hand out a process id to signal.
TEST(ProcessRunner, ReportsAProgramThatCannotStart) {
  const ProcessResult r = testing_support::run_program({"/nonexistent/program"});
  EXPECT_EQ(r.exit_status, 127);
  EXPECT_EQ(r.err, "/nonexistent/program: No such file or directory\n");
  EXPECT_THROW(testing_support::StartedProgram({"/nonexistent/program"}, {}), std::runtime_error);
}

// With SIGCHLD ignored the system reaps the child itself; its status is
// gone, and the runner says so instead of waiting for it forever.
TEST(ProcessRunner, FailsWhenTheChildIsReapedElsewhere) {
  const auto previous = std::signal(SIGCHLD, SIG_IGN);
  ProcessResult r;
  EXPECT_NONFATAL_FAILURE(r = testing_support::run_program({"/bin/true"}),
                          "the exit status of /bin/true was lost");
  std::signal(SIGCHLD, previous);
  EXPECT_EQ(r.exit_status, -1);
}

}  // namespace
