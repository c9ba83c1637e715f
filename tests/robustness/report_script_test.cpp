// scripts/robustness_report.sh --splice puts the table into
// docs/robustness.md only after whole test runs: a run of a part (ctest -R)
// would count a part of every row. Tried on a tree of its own, with a
// preset of two tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::RunOptions;
using testing_support::TempDir;

constexpr const char* kDoc = "before\n<!-- robustness:begin -->\nold table\n<!-- robustness:end -->\nafter\n";

struct SpliceCase {
  const char* name;
  int cases_run;  // of the preset's two tests, in its JUnit file
  int status;
  const char* in_stderr;  // "" for none
};

class RobustnessSplice : public testing::TestWithParam<SpliceCase> {};

TEST_P(RobustnessSplice, OnlyAWholeRunIsSpliced) {
  const SpliceCase& c = GetParam();
  TempDir tree;
  for (const char* folder : {"scripts", "build/release", "docs", "fuzz/corpus"}) {
    fs::create_directories(tree.path(folder));
  }
  fs::copy_file(REPORT_SCRIPT, tree.path("scripts/robustness_report.sh"));
  fs::copy_file(PRESETS_FILE, tree.path("CMakePresets.json"));
  std::ofstream(tree.path("build/release/CTestTestfile.cmake"))
      << "add_test(first /bin/true)\nadd_test(second /bin/true)\n";
  std::string junit = "<testsuite tests=\"" + std::to_string(c.cases_run) + "\">\n";
  for (int i = 0; i < c.cases_run; ++i) {
    junit += "<testcase name=\"Case" + std::to_string(i) + "\" status=\"run\"></testcase>\n";
  }
  std::ofstream(tree.path("build/release/junit.xml")) << junit << "</testsuite>\n";
  std::ofstream(tree.path("docs/robustness.md")) << kDoc;

  RunOptions options;
  options.workdir = tree.root();
  const auto r = run_program({"/bin/bash", "scripts/robustness_report.sh", "--splice"}, options);
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << r.err;
  const std::string doc = read_file(tree.path("docs/robustness.md"));
  EXPECT_EQ(doc == kDoc, c.status != 0) << doc;
  // Counting the preset's tests leaves its results as they were.
  EXPECT_EQ(read_file(tree.path("build/release/junit.xml")), junit + "</testsuite>\n");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RobustnessSplice,
    testing::Values(SpliceCase{"Whole", 2, 0, ""},
                    SpliceCase{"OneOfTwo", 1, 1, "release: 1 of 2"},
                    SpliceCase{"NoneOfTwo", 0, 1, "release: 0 of 2"}),
    [](const testing::TestParamInfo<SpliceCase>& param) { return std::string(param.param.name); });

}  // namespace
