// Running a program: the record of the machine, core placement, launcher templates, the
// run environment, the process runner and the stopping rule.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_names.h"
#include "process.h"
#include "run/context.hpp"
#include "run/interference.hpp"
#include "run/placement.hpp"
#include "run/rounds.hpp"
#include "run/runner.hpp"
#include "run/sweep.hpp"
#include "unit_support.h"

namespace mmbench {
namespace {

// What the context records of a CPU, from /proc/cpuinfo texts of either
// kind: the first processor's lines only, and of its features the vector
// ones (not x86's smep, which only looks like Arm's SME).
TEST(MmbenchContext, CpuFamilyModelAndVectorFeatures) {
  const std::string x86 =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 33\n"
      "model name\t: AMD Ryzen 9 5950X 16-Core Processor\nstepping\t: 0\n"
      "flags\t\t: fpu sse sse2 ssse3 fma sse4_1 avx smep avx2 avx512f amx_tile\n\n"
      "processor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n";
  EXPECT_EQ(cpu_record(x86).dump(),
            R"({"vendor":"AuthenticAMD","family":"25","model":"33","stepping":"0",)"
            R"("vector_features":["sse","sse2","ssse3","fma","sse4_1","avx","avx2","avx512f",)"
            R"("amx_tile"]})");
  const std::string arm =
      "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd sve sve2 sme atomics\n"
      "CPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: 0x1\nCPU part\t: 0xd40\n";
  EXPECT_EQ(cpu_record(arm).dump(),
            R"({"vendor":"0x41","family":"8","model":"0xd40","stepping":"0x1",)"
            R"("vector_features":["asimd","sve","sve2","sme"]})");
  EXPECT_EQ(cpu_record("").dump(),
            R"({"vendor":"unknown","family":"unknown","model":"unknown","stepping":"unknown",)"
            R"("vector_features":[]})");
}

// Each process binds to cores of its own among the usable ones, in order,
// and only a shape larger than the CPUs shares them.
TEST(MmbenchPlacement, ReadsCpuListsAsTheKernelWritesThem) {
  EXPECT_EQ(parse_cpu_list("2"), (std::vector<int>{2}));
  EXPECT_EQ(parse_cpu_list("0-3,8,10-11"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
  for (const char* bad : {"", "a", "3-1", "1,,2", "-1", "1-"}) {
    EXPECT_TRUE(parse_cpu_list(bad).empty()) << bad;
  }
}

// A run's CPU time beyond its own is other work's, and only a share past
// the threshold names a cause; steal is told apart.
struct InterferenceCase {
  const char* name;
  double busy;   // seconds the CPUs were busy over the run
  double steal;  // seconds stolen
  double own;    // the run's own CPU seconds
  double wall;
  std::vector<int> cpus;
  std::string cause;  // disturbance_text, empty for none
};

class MmbenchInterference : public testing::TestWithParam<InterferenceCase> {};

TEST_P(MmbenchInterference, OtherWorkIsBusyTimeBeyondTheRunsOwn) {
  const InterferenceCase& c = GetParam();
  const CpuClock before{100.0, 5.0, true};
  const CpuClock after{100.0 + c.busy, 5.0 + c.steal, true};
  const Interference seen = interference_between(before, after, c.own, c.wall, c.cpus.size());
  EXPECT_EQ(disturbance_text(seen, c.cpus), c.cause);
  EXPECT_EQ(is_disturbed(seen), !c.cause.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MmbenchInterference,
    testing::Values(
        InterferenceCase{"Idle", 0.0, 0.0, 0.0, 1.0, {0, 1}, ""},
        InterferenceCase{"OwnWorkAlone", 2.0, 0.0, 2.0, 1.0, {0, 1}, ""},
        // Own time counted on CPUs outside the set is not negative other work.
        InterferenceCase{"OwnBeyondTheCpus", 1.0, 0.0, 3.0, 1.0, {0, 1}, ""},
        InterferenceCase{"JustBelowTheThreshold", 1.19, 0.0, 1.0, 1.0, {0, 1}, ""},
        InterferenceCase{"BusyLoopsOnBoth", 2.0, 0.0, 0.04, 1.0, {0, 1},
                         "CPUs 0-1 busy with other work 98% of the time"},
        InterferenceCase{"OneCpu", 1.0, 0.0, 0.5, 1.0, {3},
                         "CPU 3 busy with other work 50% of the time"},
        InterferenceCase{"StolenBelowTheThreshold", 0.5, 0.4, 0.5, 1.0, {0, 2, 4, 5, 6}, ""},
        InterferenceCase{"Stolen", 0.5, 1.0, 0.5, 1.0, {0, 2, 4, 5, 6},
                         "the hypervisor took 20% of the time of CPUs 0,2,4-6"},
        InterferenceCase{"BusyAndStolen", 2.0, 0.5, 0.5, 1.0, {7, 8},
                         "CPUs 7-8 busy with other work 75% of the time, and the hypervisor "
                         "took 25% of the time of CPUs 7-8"}),
    CaseName{});

// Counters that could not be read measure nothing, and mark nothing.
TEST(MmbenchInterference, UnreadCountersMarkNothing) {
  const Interference seen =
      interference_between(CpuClock{}, CpuClock{50.0, 0.0, true}, 0.0, 1.0, 2);
  EXPECT_FALSE(seen.known);
  EXPECT_FALSE(is_disturbed(seen));
  EXPECT_EQ(disturbance_text(seen, {0, 1}), "");
}

struct SharingCase {
  const char* name;
  std::vector<std::vector<int>> cpus;  // each process's
  bool shared;
};

class MmbenchSharedCores : public testing::TestWithParam<SharingCase> {};

// Processes share cores when there are fewer CPUs among them than processes.
TEST_P(MmbenchSharedCores, WhenFewerCpusThanProcesses) {
  const std::string problem = shared_cores(GetParam().cpus);
  EXPECT_EQ(!problem.empty(), GetParam().shared) << problem;
}

INSTANTIATE_TEST_SUITE_P(Masks, MmbenchSharedCores,
                         testing::Values(SharingCase{"OneProcess", {{2}}, false},
                                         SharingCase{"EachItsOwn", {{2}, {3}, {4}}, false},
                                         SharingCase{"AllOnOne", {{2}, {2}, {2}}, true},
                                         SharingCase{"ThreeOnTwo", {{2}, {3}, {2, 3}}, true},
                                         SharingCase{
                                             "WholeMaskEach", {{0, 1, 2, 3}, {0, 1, 2, 3}}, false}),
                         CaseName());

struct WordsCase {
  const char* text;
  std::vector<std::string> words;
};

class MmbenchSplitWords : public testing::TestWithParam<WordsCase> {};

TEST_P(MmbenchSplitWords, QuotesGroupWords) {
  EXPECT_EQ(split_words(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, MmbenchSplitWords,
    testing::Values(WordsCase{"", {}},
                    WordsCase{"  srun  -c {threads} ", {"srun", "-c", "{threads}"}},
                    WordsCase{"run 'a b' \"c d\"", {"run", "a b", "c d"}},
                    WordsCase{"x'a b'y", {"xa by"}}, WordsCase{"a\\ b", {"a b"}},
                    WordsCase{"\"say \\\"hi\\\" \\\\ $HOME\"", {"say \"hi\" \\ $HOME"}},
                    WordsCase{"''", {""}}),
    [](const testing::TestParamInfo<WordsCase>& param_info) {
      return testing_support::spelled_case_name(param_info.param.text, param_info.index);
    });

TEST(MmbenchSplitWords, RefusesUnterminatedQuotes) {
  for (const char* bad : {"'open", "\"open", "trailing\\"}) {
    EXPECT_THROW(split_words(bad), std::invalid_argument) << bad;
  }
}

TEST(MmbenchExpandLauncher, SubstitutesWithinWordsWithoutAddingWords) {
  EXPECT_EQ(expand_launcher({"srun", "-c", "{threads}", "--job-name=mm {program} {size}"}, 4,
                            "tilegrid", 512),
            (std::vector<std::string>{"srun", "-c", "4", "--job-name=mm tilegrid 512"}));
  EXPECT_EQ(expand_launcher({"mpirun", "-np", "{ranks}", "--rankfile", "{rankfile}", "{threads}"},
                            3, "tilemesh", 64, 4, "/tmp/rf"),
            (std::vector<std::string>{"mpirun", "-np", "4", "--rankfile", "/tmp/rf", "3"}));
  for (const char* bad : {"{thread}", "{threads", "threads}"}) {
    EXPECT_THROW(expand_launcher({bad}, 1, "p", 1), std::invalid_argument) << bad;
  }
}

TEST(MmbenchRunEnvironment, SetsTheControlsAndDropsAffinityLists) {
  const RunEnvironment env =
      run_environment({"PATH=/bin", "OMP_NUM_THREADS=7", "OMP_PLACES=threads",
                       "GOMP_CPU_AFFINITY=0-3", "KMP_AFFINITY=compact", "OMP_SCHEDULE=dynamic"},
                      3, Bind::Close);
  EXPECT_EQ(env.entries, (std::vector<std::string>{"PATH=/bin", "OMP_SCHEDULE=dynamic",
                                                   "OMP_DYNAMIC=false", "OMP_NUM_THREADS=3",
                                                   "OMP_PLACES=cores", "OMP_PROC_BIND=close"}));
  EXPECT_EQ(env.removed,
            (std::vector<std::string>{"GOMP_CPU_AFFINITY=0-3", "KMP_AFFINITY=compact"}));
  const RunEnvironment unbound = run_environment({"OMP_PLACES=threads"}, 1, Bind::None);
  EXPECT_EQ(unbound.entries, (std::vector<std::string>{"OMP_DYNAMIC=false", "OMP_NUM_THREADS=1",
                                                       "OMP_PROC_BIND=false"}));
  const RunEnvironment reference =
      reference_environment({"OPENBLAS_CORETYPE=Haswell", "OPENBLAS_NUM_THREADS=9", "PATH=/bin",
                             "OPENBLAS_L2_SIZE=1024", "OPENBLAS_VERBOSE=2"},
                            2, Bind::None);
  EXPECT_EQ(reference.entries,
            (std::vector<std::string>{"PATH=/bin", "OPENBLAS_VERBOSE=2", "OMP_DYNAMIC=false",
                                      "OMP_NUM_THREADS=2", "OMP_PROC_BIND=false",
                                      "OPENBLAS_NUM_THREADS=2"}));
  EXPECT_EQ(reference.removed,
            (std::vector<std::string>{"OPENBLAS_CORETYPE=Haswell", "OPENBLAS_L2_SIZE=1024"}));
}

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

// The settings become the bounds of the planned count as they are.
TEST(MmbenchRunLimits, AreTheRepeatsAndTimesOfTheSettings) {
  SweepSettings settings;
  settings.repeat = 6;
  settings.min_time = 0.6;
  settings.max_repeat = 10;
  settings.max_time = 2.0;
  const RunLimits limits = run_limits(settings);
  EXPECT_EQ(limits.fewest, 6u);
  EXPECT_EQ(limits.most, 10u);
  EXPECT_EQ(limits.min_seconds, 0.6);
  EXPECT_EQ(limits.max_seconds, 2.0);
}

}  // namespace
}  // namespace mmbench
