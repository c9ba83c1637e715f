// The process runner: exit statuses, time limits, start failures and how a
// failed run is described.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "process.h"
#include "system/process.hpp"
#include "unit_support.h"

namespace mmbench {
namespace {

TEST(MmbenchRunProcess, ReportsExitStatusTimeoutAndStartFailure) {
  const auto env = current_environment();
  const RunOutcome ok = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, env, 0);
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exit_status, 3);
  EXPECT_EQ(ok.out, "out\n");
  EXPECT_EQ(ok.err, "err\n");
  // The shell's child keeps the pipes open: the whole process group must go.
  const RunOutcome slow = run_process({"/bin/sh", "-c", "sleep 30; true"}, env, 0.2);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.succeeded());
  const RunOutcome missing = run_process({"/nonexistent/program"}, env, 0);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.describe().find("/nonexistent/program"), std::string::npos);
}

struct DescribeCase {
  const char* name;
  const char* script;  // run by /bin/sh -c
  const char* description;
};

class MmbenchRunDescription : public testing::TestWithParam<DescribeCase> {};

// A failed run is described by the first line of its standard error that
// says something: mpirun frames its messages in lines of dashes.
TEST_P(MmbenchRunDescription, KeepsTheFirstLineWithWords) {
  const RunOutcome r = run_process({"/bin/sh", "-c", GetParam().script}, current_environment(), 0);
  EXPECT_EQ(r.describe(), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MmbenchRunDescription,
    testing::Values(
        DescribeCase{"PlainMessage", "echo 'cannot open' >&2; exit 1",
                     "exit status 1: cannot open"},
        DescribeCase{"FramedInDashes",
                     "printf -- '-----\\n\\n  mpirun was unable to launch\\n-----\\n' >&2; exit 2",
                     "exit status 2:   mpirun was unable to launch"},
        DescribeCase{"OnlyDashes", "printf -- '-----\\n=====\\n' >&2; exit 1", "exit status 1"},
        DescribeCase{"Nothing", "exit 3", "exit status 3"}),
    CaseName());

// An inherited "ignore" on SIGCHLD makes the system reap the child before
// its status is read: the run must end as a failure, not wait for ever.
TEST(MmbenchRunProcess, EndsWhenTheChildIsReapedElsewhere) {
  const testing_support::ProcessResult child = testing_support::run_in_child([] {
    std::signal(SIGCHLD, SIG_IGN);
    const RunOutcome gone = run_process({"/bin/true"}, current_environment(), 0);
    std::printf("%d %s\n", gone.succeeded() ? 1 : 0, gone.describe().c_str());
  });
  EXPECT_EQ(child.exit_status, 0) << child.err;
  EXPECT_EQ(child.out, "0 ended, but its exit status was lost (reaped by another waiter)\n");
}

}  // namespace
}  // namespace mmbench
