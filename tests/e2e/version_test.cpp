// --version as the first argument: the same two lines from every program,
// before anything else is read (tilemesh's before MPI starts), and a
// standard output that cannot take them is a failure.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace {

struct VersionCase {
  const char* name;
  std::string path;
};

class ProgramVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(ProgramVersion, GivesTheCommitTheCompilerAndTheBuildType) {
  const VersionCase& c = GetParam();
  const auto r = testing_support::run_program({c.path, "--version"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex(std::string(c.name) +
                 R"( [0-9.]+ \(commit ([0-9a-f]+|unknown)(, modified)?\)\nbuilt by .+, .*\n)")))
      << r.out;

  testing_support::RunOptions full;
  full.stdout_path = "/dev/full";
  const auto lost = testing_support::run_program({c.path, "--version"}, full);
  EXPECT_EQ(lost.exit_status, 1);
  EXPECT_EQ(lost.err, "Cannot write the version to standard output\n");
}

std::vector<VersionCase> programs() {
  std::vector<VersionCase> cases{{"rowsweep", ROWSWEEP_PATH},
                                 {"tilestripe", TILESTRIPE_PATH},
                                 {"tilegrid", TILEGRID_PATH},
                                 {"tilepack", TILEPACK_PATH},
                                 {"peakrate", PEAKRATE_PATH}};
#ifdef TILEMESH_PATH
  cases.push_back({"tilemesh", TILEMESH_PATH});
#endif
  return cases;
}

std::string case_name(const testing::TestParamInfo<VersionCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Programs, ProgramVersion, testing::ValuesIn(programs()), case_name);

}  // namespace
