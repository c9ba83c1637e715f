// tilepack, asked with REPORT_THREAD_WAIT=1, ends a run that succeeded with
// the time its threads waited for a CPU during the product on standard
// error, its report unchanged; a busy loop on the run's only CPU shows there
// as about half of the product's time. rowsweep, tilestripe and tilegrid
// read no variable of their own: asked the same, they say nothing more.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "programs.h"

namespace {

using testing_support::RunOptions;
using testing_support::StartedProgram;

const std::string wait_line = "threads waited for a CPU: " + e2e::seconds_pattern + " s in " +
                              e2e::seconds_pattern + " s\n";

struct WaitCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  bool reports;  // whether the program reads REPORT_THREAD_WAIT
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) { return os << c.name; }

// The wait and the product's span of a line that matched wait_line.
std::pair<double, double> wait_of(const std::string& err) {
  double waited = -1.0;
  double span = -1.0;
  std::sscanf(err.c_str(), "threads waited for a CPU: %lf s in %lf s", &waited, &span);
  return {waited, span};
}

class ThreadWait : public testing::TestWithParam<WaitCase> {};

TEST_P(ThreadWait, LineAfterAnUnchangedReport) {
  const WaitCase& c = GetParam();
  std::vector<std::string> argv{c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  RunOptions options;
  options.env = {{"OMP_NUM_THREADS", "2"}, {"REPORT_THREAD_WAIT", "1"}};
  const auto asked = testing_support::run_program(argv, options);
  options.env.pop_back();
  const auto plain = testing_support::run_program(argv, options);
  ASSERT_EQ(asked.exit_status, 0) << asked.err;
  EXPECT_EQ(plain.err, "");
  const std::string banner = plain.out.substr(0, plain.out.find('\n') + 1);
  EXPECT_EQ(asked.out.substr(0, asked.out.find('\n') + 1), banner);
  if (!c.reports) {
    EXPECT_EQ(asked.err, "");
    return;
  }
  ASSERT_TRUE(e2e::matches(asked.err, wait_line)) << asked.err;
  const auto [waited, span] = wait_of(asked.err);
  EXPECT_GE(waited, 0.0);
  EXPECT_GT(span, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    E2E, ThreadWait,
    testing::Values(WaitCase{"rowsweep", e2e::rowsweep, {"16"}, false},
                    WaitCase{"tilestripe", e2e::tilestripe, {"16", "4"}, false},
                    WaitCase{"tilegrid", e2e::tilegrid, {"16", "4"}, false},
                    WaitCase{"tilepack", TILEPACK_PATH, {"16"}, true}),
    [](const testing::TestParamInfo<WaitCase>& param_info) {
      return std::string(param_info.param.name);
    });

// tilepack's product on one thread at 1024 (two billion multiply-adds) takes
// long enough on any machine for the scheduler to share the CPU with the
// loop: each has it about half the time.
TEST(ThreadWait, BusyLoopOnTheOnlyCpuIsAboutHalfTheProduct) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::size_t cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  RunOptions loop_options;
  loop_options.cpus = {static_cast<int>(cpu)};
  loop_options.parent_death_signal = SIGKILL;
  StartedProgram loop({"/bin/sh", "-c", "while :; do :; done"}, loop_options);
  RunOptions options;
  options.cpus = {static_cast<int>(cpu)};
  options.env = {{"OMP_NUM_THREADS", "1"}, {"REPORT_THREAD_WAIT", "1"}};
  const auto run = testing_support::run_program({TILEPACK_PATH, "1024"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_TRUE(e2e::matches(run.err, wait_line)) << run.err;
  const auto [waited, span] = wait_of(run.err);
  EXPECT_GT(waited, 0.25 * span) << run.err;
  EXPECT_LT(waited, span) << run.err;
}

}  // namespace
