// Executing one run: core placement, what else ran on its CPUs, launcher
// templates and the run environment.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "case_names.h"
#include "execute/environment.hpp"
#include "execute/interference.hpp"
#include "execute/launcher.hpp"
#include "execute/placement.hpp"
#include "unit_support.h"

namespace mmbench {
namespace {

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

// The threads' wait for a CPU in the product marks a run only where other
// work alone can have caused it (wait_judged), with the counters or without
// them; a run that did not say adds nothing to a row's sum.
struct WaitCase {
  const char* name;
  bool counters;       // the counters read: the CPUs busy 98% with other work
  double waited;       // seconds the threads waited
  double thread_time;  // the product's span times the team
  bool judged;
  std::string cause;
};

class MmbenchThreadWait : public testing::TestWithParam<WaitCase> {};

TEST_P(MmbenchThreadWait, MarksARunOnlyWhereOtherWorkAloneCanCauseIt) {
  const WaitCase& c = GetParam();
  Interference seen = c.counters ? interference_between(CpuClock{100.0, 5.0, true},
                                                        CpuClock{102.0, 5.0, true}, 0.04, 1.0, 2)
                                 : Interference{};
  seen.waited = c.waited;
  seen.thread_time = c.thread_time;
  seen.wait_known = true;
  seen.wait_judged = c.judged;
  Interference row;
  row += seen;
  row += Interference{};
  EXPECT_EQ(disturbance_text(row, {0, 1}), c.cause);
  EXPECT_EQ(is_disturbed(row), !c.cause.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MmbenchThreadWait,
    testing::Values(
        WaitCase{"Quiet", false, 0.05, 1.0, true, ""},
        WaitCase{"HalfTheProduct", false, 0.5, 1.0, true,
                 "its threads waited for a CPU 50% of the product's time"},
        WaitCase{"ItsOwnTeamOrALibrarysThreads", false, 0.5, 1.0, false, ""},
        WaitCase{"WithOtherWork", true, 0.9, 2.0, true,
                 "CPUs 0-1 busy with other work 98% of the time, and its threads waited for a "
                 "CPU 45% of the product's time"},
        WaitCase{"OtherWorkAlone", true, 0.9, 2.0, false,
                 "CPUs 0-1 busy with other work 98% of the time"}),
    CaseName{});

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
                                                   "OMP_PLACES=cores", "OMP_PROC_BIND=close",
                                                   "REPORT_THREAD_WAIT=1"}));
  EXPECT_EQ(env.removed,
            (std::vector<std::string>{"GOMP_CPU_AFFINITY=0-3", "KMP_AFFINITY=compact"}));
  const RunEnvironment unbound = run_environment({"OMP_PLACES=threads"}, 1, Bind::None);
  EXPECT_EQ(unbound.entries, (std::vector<std::string>{"OMP_DYNAMIC=false", "OMP_NUM_THREADS=1",
                                                       "OMP_PROC_BIND=false",
                                                       "REPORT_THREAD_WAIT=1"}));
  const RunEnvironment reference =
      reference_environment({"OPENBLAS_CORETYPE=Haswell", "OPENBLAS_NUM_THREADS=9", "PATH=/bin",
                             "OPENBLAS_L2_SIZE=1024", "OPENBLAS_VERBOSE=2"},
                            2, Bind::None);
  EXPECT_EQ(reference.entries,
            (std::vector<std::string>{"PATH=/bin", "OPENBLAS_VERBOSE=2", "OMP_DYNAMIC=false",
                                      "OMP_NUM_THREADS=2", "OMP_PROC_BIND=false",
                                      "REPORT_THREAD_WAIT=1", "OPENBLAS_NUM_THREADS=2",
                                      "REFERENCE_REPORT_LIBRARY=1"}));
  EXPECT_EQ(reference.removed,
            (std::vector<std::string>{"OPENBLAS_CORETYPE=Haswell", "OPENBLAS_L2_SIZE=1024"}));
}

}  // namespace
}  // namespace mmbench
