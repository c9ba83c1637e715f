// The three programs under several team sizes, including every CPU. Under
// the ThreadSanitizer build a data race shows here as a report on standard
// error and a non-zero status; in every build the dump must be the exact
// product whatever the team.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cpu.h"
#include "expected_dump.h"
#include "programs.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// What nproc reports: the CPUs this process may run on.
int available_cpus() { return usable_cpu_count(); }

// Enough rows and blocks that every thread of a large team has work:
// tilestripe gets 16 block rows, tilegrid 64 blocks.
struct Run {
  std::string program;
  std::vector<std::string> args;
};

// Named, so that test names are the same on every machine.
struct Team {
  std::string name;
  int threads;
};

std::ostream& operator<<(std::ostream& os, const Run& run) { return os << run.program; }
std::ostream& operator<<(std::ostream& os, const Team& team) {
  return os << team.threads << " threads";
}

class TeamSizes : public testing::TestWithParam<std::tuple<Run, Team>> {};

TEST_P(TeamSizes, CleanRunAndExactDump) {
  const auto& [run, team] = GetParam();
  TempDir dir;
  std::vector<std::string> args = run.args;
  args.push_back(dir.path("dump.txt"));
  const auto result = e2e::run(run.program, args, team.threads);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(dir.path("dump.txt")), testing_support::expected_dump(32));
}

INSTANTIATE_TEST_SUITE_P(
    Threads, TeamSizes,
    testing::Combine(testing::Values(Run{e2e::rowsweep, {"32"}}, Run{e2e::tilestripe, {"32", "16"}},
                                     Run{e2e::tilegrid, {"32", "8"}}),
                     testing::Values(Team{"2_threads", 2}, Team{"4_threads", 4},
                                     Team{"all_cpus", available_cpus()})),
    [](const testing::TestParamInfo<std::tuple<Run, Team>>& param_info) {
      const std::string& program = std::get<0>(param_info.param).program;
      return program.substr(program.rfind('/') + 1) + "_" + std::get<1>(param_info.param).name;
    });

}  // namespace
