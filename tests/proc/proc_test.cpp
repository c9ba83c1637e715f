// The shared process runner: what fails to start is said and reaped, output
// of any size is read whole while the child runs, a timeout reaches the
// child's whole process group, and a guard ends as its program ended.
#include "proc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The child leads a group of its own, with or without the guard between it
// and this process.
void set_group(ProcRequest& request, bool guarded) {
  request.own_group = true;
  request.group_ends_with_parent = guarded;
}

struct StartCase {
  const char* name;
  ProcRequest request;
  const char* error;
};

ProcRequest spec_of(std::vector<std::string> argv) {
  ProcRequest request;
  request.argv = std::move(argv);
  return request;
}

StartCase missing_on_path() {
  ProcRequest request = spec_of({"no-such-program-anywhere"});
  request.search_path = true;
  return {"NotOnPath", request, "no-such-program-anywhere: No such file or directory"};
}

StartCase missing_workdir() {
  ProcRequest request = spec_of({"/bin/true"});
  request.workdir = "/nonexistent/folder";
  return {"MissingWorkdir", request, "/bin/true: No such file or directory"};
}

StartCase unwritable_output() {
  ProcRequest request = spec_of({"/bin/true"});
  request.out = {ProcStream::TO_FILE, "/nonexistent/folder/out"};
  return {"UnwritableOutput", request, "/bin/true: No such file or directory"};
}

StartCase not_executable() {
  return {"NotExecutable", spec_of({"/etc/passwd"}), "/etc/passwd: Permission denied"};
}

class ProcStartFailure : public testing::TestWithParam<std::tuple<StartCase, bool>> {};

// Whatever step fails, in the child or in the guard, the caller gets the
// reason and no child is left behind.
TEST_P(ProcStartFailure, SaysWhyAndLeavesNoChild) {
  const auto& [c, guarded] = GetParam();
  ProcRequest request = c.request;
  if (guarded) set_group(request, true);
  const ProcChild child = proc_start(request);
  EXPECT_EQ(child.pid, -1);
  EXPECT_EQ(child.error, c.error);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(Steps, ProcStartFailure,
                         testing::Combine(testing::Values(StartCase{"Missing",
                                                                    spec_of({"/nonexistent/program"}),
                                                                    "/nonexistent/program: No such "
                                                                    "file or directory"},
                                                          missing_on_path(), missing_workdir(),
                                                          unwritable_output(), not_executable()),
                                          testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "Guarded" : "");
                         });

// Prints `bytes` copies of `c` on `stream` (1 or 2).
std::string print(std::size_t bytes, char c, int stream) {
  return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' " + c +
         (stream == 2 ? " >&2" : "") + "; ";
}

struct CaptureCase {
  const char* name;
  std::size_t limit;  // 0: none
  std::size_t kept;   // of each stream
};

class ProcCapture : public testing::TestWithParam<CaptureCase> {};

// Standard error fills its pipe many times over before the program writes
// to standard output: the runner reads both as they come, and past its
// limit reads on and drops, so the program never blocks.
TEST_P(ProcCapture, ReadsBothStreamsWhileTheProgramRuns) {
  constexpr std::size_t kBytes = std::size_t{1} << 21;
  ProcRequest request = spec_of({"/bin/sh", "-c", print(kBytes, 'e', 2) + print(kBytes, 'o', 1)});
  request.out.kind = ProcStream::CAPTURE;
  request.err.kind = ProcStream::CAPTURE;
  const ProcChild child = proc_start(request);
  ASSERT_GT(child.pid, 0) << child.error;
  ProcPlan plan;
  plan.timeout_seconds = 60.0;
  if (GetParam().limit != 0) plan.capture_limit = GetParam().limit;
  const ProcEnding ending = proc_finish(child, plan);
  ASSERT_EQ(ending.state, PROC_ENDED);
  EXPECT_FALSE(ending.timed_out);
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0);
  EXPECT_EQ(ending.err, std::string(GetParam().kept, 'e'));
  EXPECT_EQ(ending.out, std::string(GetParam().kept, 'o'));
}

INSTANTIATE_TEST_SUITE_P(Limits, ProcCapture,
                         testing::Values(CaptureCase{"Whole", 0, std::size_t{1} << 21},
                                         CaptureCase{"UpToTheLimit", 1000, 1000}),
                         [](const auto& param) { return std::string(param.param.name); });

class ProcTimeout : public testing::TestWithParam<bool> {};

// The shell's own child outlives a kill of the shell alone. Both hold the
// write end of a pipe, which reads as closed once neither runs.
TEST_P(ProcTimeout, EndsTheWholeGroup) {
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  ProcRequest request = spec_of({"/bin/sh", "-c", "sleep 60 & wait"});
  set_group(request, GetParam());
  const ProcChild child = proc_start(request);
  ::close(held[1]);
  ASSERT_GT(child.pid, 0) << child.error;
  ProcPlan plan;
  plan.timeout_seconds = 0.5;
  plan.group = true;
  const ProcEnding ending = proc_finish(child, plan);
  EXPECT_TRUE(ending.timed_out);
  ASSERT_EQ(ending.state, PROC_ENDED);
  EXPECT_TRUE(WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGKILL);
  pollfd closed{held[0], POLLIN, 0};
  EXPECT_EQ(::poll(&closed, 1, 10000), 1) << "the shell's sleep outlived the timeout";
  ::close(held[0]);
}

INSTANTIATE_TEST_SUITE_P(Groups, ProcTimeout, testing::Bool(),
                         [](const auto& param) { return param.param ? "Guarded" : "Plain"; });

struct EndCase {
  const char* name;
  const char* script;
  int exit_status;  // -1: ended by `signal`
  int signal;
};

class ProcEnds : public testing::TestWithParam<std::tuple<EndCase, bool>> {};

// The guard ends as its program did, so that callers see the program's
// own status.
TEST_P(ProcEnds, AsTheProgramEnded) {
  const auto& [c, guarded] = GetParam();
  ProcRequest request = spec_of({"/bin/sh", "-c", c.script});
  set_group(request, guarded);
  const ProcChild child = proc_start(request);
  ASSERT_GT(child.pid, 0) << child.error;
  const ProcEnding ending = proc_finish(child, ProcPlan{});
  ASSERT_EQ(ending.state, PROC_ENDED);
  if (c.exit_status >= 0) {
    ASSERT_TRUE(WIFEXITED(ending.status));
    EXPECT_EQ(WEXITSTATUS(ending.status), c.exit_status);
  } else {
    ASSERT_TRUE(WIFSIGNALED(ending.status));
    EXPECT_EQ(WTERMSIG(ending.status), c.signal);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ProcEnds,
                         testing::Combine(testing::Values(EndCase{"Exit3", "exit 3", 3, 0},
                                                          EndCase{"Killed", "kill -USR2 $$", -1,
                                                                  SIGUSR2}),
                                          testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "Guarded" : "");
                         });

}  // namespace
