// tilemesh as a user starts it, under mpiexec with 1 to 4 processes and
// alone: the dump is tilegrid's byte for byte, every failure of the block
// programs ends every process with one report of it, and a process that
// dies ends the job instead of leaving the others waiting.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "block_failures.h"
#include "expected_dump.h"
#include "programs.h"

namespace {

using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::TempDir;

const std::string tilemesh = TILEMESH_PATH;
constexpr int alone = 0;  // a process count that means: started without mpiexec

std::string processes_name(int processes) {
  return processes == alone ? std::string("alone") : "np" + std::to_string(processes);
}

// mpiexec with the tests' flags and the count, before the program's path.
std::vector<std::string> launcher(int processes) {
  std::vector<std::string> argv{MPIEXEC_PATH};
  std::istringstream flags(MPIEXEC_FLAGS);
  for (std::string flag; flags >> flag;) {
    argv.push_back(flag);
  }
  argv.insert(argv.end(), {"-np", std::to_string(processes)});
  return argv;
}

RunOptions mesh_options(int threads) {
  RunOptions options;
  // The processes and their threads share the test's few CPUs: waiting
  // threads and processes yield instead of spinning, or the job of many
  // small cases takes minutes on an oversubscribed machine. Once a process
  // has failed, mpirun waits a second after each of SIGCONT and SIGTERM
  // before SIGKILL even where the others have ended already: 2.4 s a
  // failing job of 2 processes against 0.4 s without the waits.
  options.env = {{"OMP_NUM_THREADS", std::to_string(threads)},
                 {"OMP_WAIT_POLICY", "passive"},
                 {"OMPI_MCA_mpi_yield_when_idle", "1"},
                 {"OMPI_MCA_odls_base_sigkill_timeout", "0"},
                 {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                 {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};
  if (std::string(SUITE_LSAN_OPTIONS).empty() == false) {
    options.env.emplace_back("LSAN_OPTIONS", SUITE_LSAN_OPTIONS);
  }
  return options;
}

std::vector<std::string> mesh_command(int processes, const std::vector<std::string>& args) {
  std::vector<std::string> argv =
      processes == alone ? std::vector<std::string>{} : launcher(processes);
  argv.push_back(tilemesh);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult run_mesh(int processes, const std::vector<std::string>& args, int threads = 2) {
  return testing_support::run_program(mesh_command(processes, args), mesh_options(threads));
}

std::vector<int> divisors(int n) {
  std::vector<int> found;
  for (int d = 1; d <= n; ++d) {
    if (n % d == 0) {
      found.push_back(d);
    }
  }
  return found;
}

struct DumpCase {
  int size;
  int numblocks;
  int threads;
  std::string kernel;
};

// Every divisor block count of `size` with 1 to 3 threads a process and
// each kernel.
std::vector<DumpCase> dump_cases(int size) {
  std::vector<DumpCase> cases;
  for (const int numblocks : divisors(size)) {
    for (const int threads : {1, 2, 3}) {
      for (const char* kernel : {"plain", "packed"}) {
        cases.push_back({size, numblocks, threads, kernel});
      }
    }
  }
  return cases;
}

// Runs `cases` in one job of `processes` processes of the test driver, which
// goes through the program's whole run once a case (mesh_dump_driver.cpp),
// and expects each dump to be tilegrid's.
void expect_dumps_of_tilegrid(int processes, const std::vector<DumpCase>& cases) {
  TempDir dir;
  std::vector<std::string> argv = launcher(processes);
  argv.insert(argv.end(), {MESH_DUMP_DRIVER_PATH, dir.path("")});
  // The driver's argument and, with '-' for ':' and ".txt", its dump's name.
  auto name = [](const DumpCase& c, const std::string& between) {
    return std::to_string(c.size) + between + std::to_string(c.numblocks) + between +
           std::to_string(c.threads) + between + c.kernel;
  };
  for (const DumpCase& c : cases) {
    argv.push_back(name(c, ":"));
  }
  // Up to 48 runs in one job: on a machine loaded with other work, 4
  // processes took 80 s for size 30 when each row was a message.
  RunOptions options = mesh_options(1);
  options.timeout_seconds = 600.0;
  const auto result = testing_support::run_program(argv, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;

  std::map<std::pair<int, int>, std::string> expected;
  for (const DumpCase& c : cases) {
    auto& grid = expected[{c.size, c.numblocks}];
    if (grid.empty()) {
      const std::string path = dir.path("grid");
      ASSERT_EQ(e2e::run(e2e::tilegrid, {std::to_string(c.size), std::to_string(c.numblocks), path})
                    .exit_status,
                0);
      grid = read_file(path);
    }
    EXPECT_EQ(read_file(dir.path(name(c, "-") + ".txt")), grid)
        << "size:numblocks:threads:kernel " << name(c, ":");
  }
}

class MeshDump : public testing::TestWithParam<std::tuple<int, int>> {};

// With size 1, or with few blocks on 3 or 4 processes, some processes hold
// no block.
TEST_P(MeshDump, SameBytesAsTilegrid) {
  const auto [processes, size] = GetParam();
  expect_dumps_of_tilegrid(processes, dump_cases(size));
}

INSTANTIATE_TEST_SUITE_P(E2E, MeshDump,
                         testing::Combine(testing::Values(1, 2, 3, 4), testing::Values(1, 12, 30)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& param_info) {
                           return processes_name(std::get<0>(param_info.param)) + "_size" +
                                  std::to_string(std::get<1>(param_info.param));
                         });

class MeshDumpBands : public testing::TestWithParam<int> {};

// The dump goes to process 0 a band of rows at a time, about 1 MiB, each
// process's part of a band one message: at size 384 a band is 341 rows of
// the one block row (numblocks 1), one block row (2), or two or three
// whole block rows with a shorter band last (3, 4), so that a process's
// part is one or more of its block rows or part of one.
TEST_P(MeshDumpBands, SameBytesAsTilegrid) {
  std::vector<DumpCase> cases;
  for (const int numblocks : {1, 2, 3, 4}) {
    for (const char* kernel : {"plain", "packed"}) {
      cases.push_back({384, numblocks, 1, kernel});
    }
  }
  expect_dumps_of_tilegrid(GetParam(), cases);
}

INSTANTIATE_TEST_SUITE_P(E2E, MeshDumpBands, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return processes_name(param_info.param);
                         });

// Processes of one machine whose teams differ in size cannot share one
// schedule of the packed kernel: they form their own C instead, and the
// dump is still tilegrid's.
TEST(MeshTeams, UnequalTeamsGiveTilegridsDump) {
  TempDir dir;
  std::vector<std::string> argv = launcher(1);
  argv.insert(argv.end(),
              {"-x", "OMP_NUM_THREADS=1", tilemesh, "240", "3", dir.path("mesh.txt"), ":", "-np",
               "2", "-x", "OMP_NUM_THREADS=2", tilemesh, "240", "3", dir.path("mesh.txt")});
  RunOptions options = mesh_options(1);
  options.env.emplace_back("TILEMESH_KERNEL", "packed");
  options.timeout_seconds = 120.0;
  const auto result = testing_support::run_program(argv, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  ASSERT_EQ(e2e::run(e2e::tilegrid, {"240", "3", dir.path("grid.txt")}).exit_status, 0);
  EXPECT_EQ(read_file(dir.path("mesh.txt")), read_file(dir.path("grid.txt")));
}

struct TeamsCase {
  std::vector<int> teams;  // OMP_NUM_THREADS of each process, in rank order
  std::string threads;     // what the banner says of them
};

std::ostream& operator<<(std::ostream& os, const TeamsCase& c) {
  for (const int team : c.teams) {
    os << team << ' ';
  }
  return os << "-> " << c.threads;
}

class MeshTeamsBanner : public testing::TestWithParam<TeamsCase> {};

// The banner gives the one team size when every process runs it, and the
// range, fewest to most, when the teams differ; the middle process's team
// need not be either end.
TEST_P(MeshTeamsBanner, SaysTheRangeWhenTeamsDiffer) {
  const TeamsCase& c = GetParam();
  for (const std::string kernel : {"plain", "packed"}) {
    std::vector<std::string> argv = launcher(1);
    for (std::size_t q = 0; q < c.teams.size(); ++q) {
      if (q > 0) {
        argv.insert(argv.end(), {":", "-np", "1"});
      }
      argv.insert(argv.end(),
                  {"-x", "OMP_NUM_THREADS=" + std::to_string(c.teams[q]), tilemesh, "12", "3"});
    }
    RunOptions options = mesh_options(1);
    options.env.emplace_back("TILEMESH_KERNEL", kernel);
    const auto result = testing_support::run_program(argv, options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string named = kernel == "packed" ? R"( \(packed\))" : "";
    EXPECT_TRUE(e2e::matches(
        result.out, "Distributed block program" + named + ", " + std::to_string(c.teams.size()) +
                        " processes with " + c.threads +
                        " threads each\n"
                        "Size = 12, numblocks = 3, time for multiplication = " +
                        e2e::seconds_pattern + "\n"))
        << kernel << ":\n"
        << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, MeshTeamsBanner,
                         testing::Values(TeamsCase{{2, 2}, "2"}, TeamsCase{{1, 2, 2}, "1-2"},
                                         TeamsCase{{2, 3, 1}, "1-3"}, TeamsCase{{3, 1}, "1-3"}));

class MeshReport : public testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(MeshReport, BannerAndSizesLine) {
  const auto& [processes, kernel] = GetParam();
  RunOptions options = mesh_options(2);
  options.env.emplace_back("TILEMESH_KERNEL", kernel);
  const auto result = testing_support::run_program(mesh_command(processes, {"6", "3"}), options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const int shown = processes == alone ? 1 : processes;
  const std::string named = kernel == "packed" ? R"( \(packed\))" : "";
  EXPECT_TRUE(e2e::matches(result.out, "Distributed block program" + named + ", " +
                                           std::to_string(shown) +
                                           " processes with 2 threads each\n"
                                           "Size = 6, numblocks = 3, time for multiplication = " +
                                           e2e::seconds_pattern + "\n"))
      << result.out;
}

// An empty TILEMESH_KERNEL is the plain kernel, as when it is not set.
INSTANTIATE_TEST_SUITE_P(
    E2E, MeshReport,
    testing::Combine(testing::Values(alone, 1, 2, 3, 4), testing::Values("", "plain", "packed")),
    [](const testing::TestParamInfo<std::tuple<int, std::string>>& param_info) {
      const std::string& kernel = std::get<1>(param_info.param);
      return processes_name(std::get<0>(param_info.param)) + "_" +
             (kernel.empty() ? "unset" : kernel);
    });

class MeshBreakdown : public testing::TestWithParam<std::tuple<int, std::string>> {};

// Asked for, process 0 alone adds the summary and, with "each", a line a
// process in rank order; empty or 0, standard error stays empty.
TEST_P(MeshBreakdown, LinesAsAsked) {
  const auto& [processes, kernel] = GetParam();
  const int shown = processes == alone ? 1 : processes;
  const std::string s = e2e::seconds_pattern;
  const std::string split =
      "broadcasts " + s + " s, waits " + s + " s, block products " + s + " s\n";
  const std::string summary = "Communication: " + s + " s slowest process, " + s +
                              " s mean; block products: " + s + " s slowest process, " + s +
                              " s mean\nSlowest process [0-" + std::to_string(shown - 1) +
                              "]: " + split;
  std::string each;
  for (int q = 0; q < shown; ++q) {
    each += "Process " + std::to_string(q) + ": " + split;
  }
  for (const auto& [asked, expected] : {std::pair<std::string, std::string>{"", ""},
                                        {"0", ""},
                                        {"1", summary},
                                        {"each", summary + each}}) {
    RunOptions options = mesh_options(2);
    options.env.emplace_back("TILEMESH_KERNEL", kernel);
    options.env.emplace_back("TILEMESH_BREAKDOWN", asked);
    const auto result = testing_support::run_program(mesh_command(processes, {"24", "4"}), options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(e2e::matches(result.err, expected)) << "asked " << asked << ":\n" << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    E2E, MeshBreakdown,
    testing::Combine(testing::Values(alone, 1, 3), testing::Values("plain", "packed")),
    [](const testing::TestParamInfo<std::tuple<int, std::string>>& param_info) {
      return processes_name(std::get<0>(param_info.param)) + "_" + std::get<1>(param_info.param);
    });

class MeshKernelName : public testing::TestWithParam<int> {};

// A kernel name that is not one is refused once, by every process, before
// the dump file is made; so is a name with the right beginning.
TEST_P(MeshKernelName, OtherNamesAreRefused) {
  for (const std::string name : {"fast", "packed2", "Plain"}) {
    TempDir dir;
    RunOptions options = mesh_options(2);
    options.env.emplace_back("TILEMESH_KERNEL", name);
    const auto result = testing_support::run_program(
        mesh_command(GetParam(), {"6", "3", dir.path("dump.txt")}), options);
    EXPECT_EQ(result.exit_status, 1) << name;
    EXPECT_EQ(result.out, "") << name;
    EXPECT_EQ(result.err,
              "TILEMESH_KERNEL=" + name + ": not a kernel; the kernels are plain packed\n");
    EXPECT_FALSE(testing_support::file_exists(dir.path("dump.txt"))) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, MeshKernelName, testing::Values(alone, 3),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return processes_name(param_info.param);
                         });

class MeshBreakdownValue : public testing::TestWithParam<int> {};

// A breakdown value that is not 0, 1 or each is refused as a kernel name
// is, rather than read as a request for the summary: "no" and "0" would
// otherwise turn it on.
TEST_P(MeshBreakdownValue, OtherValuesAreRefused) {
  for (const std::string value : {"no", "EACH", "yes", "2"}) {
    TempDir dir;
    RunOptions options = mesh_options(2);
    options.env.emplace_back("TILEMESH_BREAKDOWN", value);
    const auto result = testing_support::run_program(
        mesh_command(GetParam(), {"6", "3", dir.path("dump.txt")}), options);
    EXPECT_EQ(result.exit_status, 1) << value;
    EXPECT_EQ(result.out, "") << value;
    EXPECT_EQ(result.err,
              "TILEMESH_BREAKDOWN=" + value + ": not a breakdown; the values are 0 1 each\n");
    EXPECT_FALSE(testing_support::file_exists(dir.path("dump.txt"))) << value;
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, MeshBreakdownValue, testing::Values(alone, 3),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return processes_name(param_info.param);
                         });

class MeshFailure : public testing::TestWithParam<std::tuple<int, e2e::FailureCase>> {};

TEST_P(MeshFailure, OneReportEveryProcessEndsWithStatusOne) {
  const auto& [processes, c] = GetParam();
  e2e::expect_block_failure(c, e2e::block_usage(tilemesh),
                            [processes = processes](const std::vector<std::string>& args) {
                              return run_mesh(processes, args);
                            });
}

INSTANTIATE_TEST_SUITE_P(
    E2E, MeshFailure,
    testing::Combine(testing::Values(alone, 1, 2, 3, 4),
                     testing::ValuesIn(e2e::block_failure_cases)),
    [](const testing::TestParamInfo<std::tuple<int, e2e::FailureCase>>& param_info) {
      return processes_name(std::get<0>(param_info.param)) + "_" +
             std::get<1>(param_info.param).label;
    });

class MeshMemory : public testing::TestWithParam<int> {};

// 3 * 100000^2 doubles are 240 GB: more than this machine's memory and swap
// together, refused by the processes of the node together, before any
// allocation.
TEST_P(MeshMemory, MoreThanTheNodeHoldsIsRefused) {
  TempDir dir;
  const auto result = run_mesh(GetParam(), {"100000", "4", dir.path("dump.txt")});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "unable to allocate space for matrices of size 100000\n");
  EXPECT_EQ(read_file(dir.path("dump.txt")), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, MeshMemory, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return processes_name(param_info.param);
                         });

class MeshTeamRefused : public testing::TestWithParam<int> {};

// A team no process can start (the runtime's records of 100000 threads
// overrun the stack): said once, by process 0, and every process ends.
TEST_P(MeshTeamRefused, SaidOnceEveryProcessEnds) {
  TempDir dir;
  const auto result = run_mesh(GetParam(), {"16", "2", dir.path("dump.txt")}, 100000);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "cannot start a team of 100000 threads\n");
  EXPECT_EQ(read_file(dir.path("dump.txt")), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, MeshTeamRefused, testing::Values(alone, 1, 3),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return processes_name(param_info.param);
                         });

class MeshOneRefused : public testing::TestWithParam<int> {};

// The last process alone runs under an address-space limit that MPI's start
// fits in but its share of three 20000 x 20000 matrices does not: every
// process must learn of it, and process 0 report it. With the packed kernel
// all of it is one shared-memory window that the process cannot map.
TEST_P(MeshOneRefused, EndsThemAll) {
#ifdef SUITE_SANITIZED
  GTEST_SKIP() << "sanitized programs cannot run under an address-space limit";
#endif
  const int processes = GetParam();
  TempDir dir;
  for (const std::string kernel : {"plain", "packed"}) {
    SCOPED_TRACE(kernel);
    auto command = [&](const std::string& size, const std::string& path) {
      std::vector<std::string> argv = launcher(processes - 1);
      argv.insert(argv.end(), {tilemesh, size, "2", path, ":", "-np", "1", "/usr/bin/prlimit",
                               "--as=" + std::to_string(512 << 20), tilemesh, size, "2", path});
      RunOptions options = mesh_options(2);
      options.env.emplace_back("TILEMESH_KERNEL", kernel);
      return testing_support::run_program(argv, options);
    };
    const auto refused = command("20000", dir.path("dump.txt"));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "unable to allocate space for matrices of size 20000\n");
    EXPECT_EQ(read_file(dir.path("dump.txt")), "");

    // The same limit leaves room for a small run: the failure above is the size's.
    const auto ran = command("8", dir.path("small.txt"));
    EXPECT_EQ(ran.exit_status, 0) << ran.err;
    EXPECT_EQ(read_file(dir.path("small.txt")), testing_support::expected_dump(8));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, MeshOneRefused, testing::Values(2, 3, 4),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return processes_name(param_info.param);
                         });

struct SmallShmCase {
  std::string label;
  std::string shm_size;    // of the private /dev/shm the job runs on
  std::vector<int> teams;  // OMP_NUM_THREADS of each process, in rank order
  std::string size;
  std::string numblocks;
  bool fits;  // the shared-memory windows of the run fit that /dev/shm
};

std::ostream& operator<<(std::ostream& os, const SmallShmCase& c) { return os << c.label; }

class MeshSmallSharedMemory : public testing::TestWithParam<SmallShmCase> {};

// A container's /dev/shm holds Open MPI's own segments and the files behind
// the shared-memory windows of the packed kernel: the pool's where the
// teams are alike, the strips' where they differ. A window that does not
// fit is refused like memory, by every process together, instead of one
// process leaving the window's collective with an error while the others
// wait in it for ever; a run whose windows fit still runs.
TEST_P(MeshSmallSharedMemory, RefusedByEveryProcessOrRun) {
  const SmallShmCase& c = GetParam();
  const std::string mount = "mount -t tmpfs -o size=" + c.shm_size + " tmpfs /dev/shm";
  const auto probe =
      testing_support::run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c", mount}, {});
  if (probe.exit_status != 0) {
    GTEST_SKIP() << "a private mount namespace with its own /dev/shm is refused here: "
                 << probe.err;
  }
  TempDir dir;
  std::vector<std::string> argv{"/usr/bin/unshare",        "-m", "/bin/sh", "-c",
                                mount + " && exec \"$@\"", "sh"};
  const std::vector<std::string> job = launcher(1);
  argv.insert(argv.end(), job.begin(), job.end());
  for (std::size_t q = 0; q < c.teams.size(); ++q) {
    if (q > 0) {
      argv.insert(argv.end(), {":", "-np", "1"});
    }
    argv.insert(argv.end(), {"-x", "OMP_NUM_THREADS=" + std::to_string(c.teams[q]), tilemesh,
                             c.size, c.numblocks, dir.path("dump.txt")});
  }
  RunOptions options = mesh_options(1);
  options.env.emplace_back("TILEMESH_KERNEL", "packed");
  // A refusal takes a second or two; the hang it replaces never ends.
  options.timeout_seconds = 60.0;
  const auto result = testing_support::run_program(argv, options);
  ASSERT_FALSE(result.timed_out) << "the job was still running after 60 s";
  if (!c.fits) {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "unable to allocate space for matrices of size " + c.size + "\n");
    EXPECT_EQ(read_file(dir.path("dump.txt")), "");
    return;
  }
  EXPECT_EQ(result.exit_status, 0) << result.err;
  ASSERT_EQ(e2e::run(e2e::tilegrid, {c.size, c.numblocks, dir.path("grid.txt")}).exit_status, 0);
  EXPECT_EQ(read_file(dir.path("dump.txt")), read_file(dir.path("grid.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MeshSmallSharedMemory,
    testing::Values(SmallShmCase{"pool_np2_2048", "64m", {1, 1}, "2048", "8", false},
                    SmallShmCase{"pool_np3_1500", "64m", {1, 1, 1}, "1500", "10", false},
                    SmallShmCase{"strips_unequal_teams_4096", "16m", {1, 2, 2}, "4096", "8", false},
                    SmallShmCase{"pool_np2_fits", "64m", {1, 1}, "240", "4", true},
                    SmallShmCase{"strips_unequal_teams_fit", "16m", {1, 2, 2}, "240", "4", true}),
    [](const testing::TestParamInfo<SmallShmCase>& param_info) { return param_info.param.label; });

// Started alone, process 0's standard output is the program's own, and a
// report that cannot be written fails the run (under mpiexec it is mpiexec
// that writes it).
TEST(MeshFaults, ReportToAFullStandardOutputAlone) {
  TempDir dir;
  RunOptions options = mesh_options(2);
  options.stdout_path = "/dev/full";
  const auto result =
      testing_support::run_program(mesh_command(alone, {"4", "2", dir.path("dump.txt")}), options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Cannot write report to standard output\n");
  EXPECT_EQ(read_file(dir.path("dump.txt")), testing_support::expected_dump(4));
}

// The pid of the process started by `parent` whose rank in the job is
// `rank`, or 0 while there is none.
pid_t find_rank(pid_t parent, int rank) {
  const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  DIR* proc = ::opendir("/proc");
  pid_t found = 0;
  while (dirent* entry = proc == nullptr ? nullptr : ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) {
      continue;
    }
    const std::string base = "/proc/" + std::to_string(pid);
    std::istringstream stat(read_file(base + "/stat"));
    std::string skip;
    pid_t ppid = 0;
    // pid (comm) state ppid; comm is the program's name, without blanks here.
    stat >> skip >> skip >> skip >> ppid;
    if (ppid != parent) {
      continue;
    }
    const std::string environment = read_file(base + "/environ");
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = environment.find('\0', at);
      if (environment.compare(at, end - at, wanted) == 0) {
        found = pid;
      }
      at = end == std::string::npos ? environment.size() : end + 1;
    }
  }
  if (proc != nullptr) {
    ::closedir(proc);
  }
  return found;
}

struct DeathCase {
  int processes;
  int victim;
};

std::ostream& operator<<(std::ostream& os, const DeathCase& c) {
  return os << "rank " << c.victim << " of " << c.processes;
}

class MeshProcessDeath : public testing::TestWithParam<DeathCase> {};

// One process is killed (SIGKILL) in the middle of a product that takes
// seconds; mpiexec must end the others and the job, with a status that is
// not 0, well within the bound.
TEST_P(MeshProcessDeath, JobEndsNonZeroWithoutHanging) {
  const auto [processes, victim] = GetParam();
  constexpr auto bound = std::chrono::seconds(120);
  testing_support::StartedProgram job(mesh_command(processes, {"2000", "4"}), mesh_options(1));

  // Looks without reaping, so that job.wait() collects the outcome.
  auto ended = [&job] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(job.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == job.pid();
  };
  const auto started = std::chrono::steady_clock::now();
  pid_t target = 0;
  while (!ended() && std::chrono::steady_clock::now() - started < bound) {
    if (target == 0) {
      target = find_rank(job.pid(), victim);
      if (target != 0) {
        // Past start-up and into the product, which runs for seconds.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::kill(target, SIGKILL);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended()) {
    for (int rank = 0; rank < processes; ++rank) {
      if (const pid_t left = find_rank(job.pid(), rank); left != 0) {
        ::kill(left, SIGKILL);
      }
    }
    ::kill(job.pid(), SIGKILL);
    job.wait();
    FAIL() << "the job was still running " << bound.count() << " s after its start";
  }
  const ProcessResult result = job.wait();
  ASSERT_NE(target, 0) << "the job ended before rank " << victim << " could be found";
  EXPECT_TRUE(result.exit_status > 0 || result.signal != 0) << result.err;
  EXPECT_EQ(result.out, "") << "a report despite a dead process";
}

INSTANTIATE_TEST_SUITE_P(Faults, MeshProcessDeath,
                         testing::Values(DeathCase{2, 1}, DeathCase{3, 0}, DeathCase{4, 2}),
                         [](const testing::TestParamInfo<DeathCase>& param_info) {
                           return "rank" + std::to_string(param_info.param.victim) + "_of_" +
                                  std::to_string(param_info.param.processes);
                         });

// The seconds of CPU that process `pid` has used so far (user and system).
double cpu_seconds(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the name: state (3) ... utime (14), stime (15).
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0.0;
  for (int f = 3; f <= 15 && fields >> field; ++f) {
    if (f >= 14) {
      ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Process 0 writes the dump into a pipe that the test stops reading, so
// that it waits in write() while the other processes wait for their turn
// to send: they must wait asleep. Spinning in MPI, they took the CPUs that
// process 0 needed wherever the processes outnumbered them, and the dump
// was 10-40 times slower than the product.
TEST(MeshDumpWait, WaitingProcessesSleep) {
  TempDir dir;
  const std::string fifo = dir.path("dump.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened first, without waiting for a writer, so that process 0's open
  // finds a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RunOptions options = mesh_options(1);
  options.timeout_seconds = 120.0;
  testing_support::StartedProgram job(mesh_command(2, {"480", "4", fifo}), options);

  // The dump has begun once the pipe holds something; the pipe and process
  // 0's buffer then fill, since nothing more is read.
  pollfd ready{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "no dump within 60 s";
  pid_t waiting = 0;
  for (int tries = 0; waiting == 0 && tries < 100; ++tries) {
    waiting = find_rank(job.pid(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(waiting, 0) << "rank 1 not found";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double before = cpu_seconds(waiting);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double used = cpu_seconds(waiting) - before;
  // Asleep, it tests its request about a thousand times a second: a few
  // milliseconds of CPU. Spinning, it takes a whole CPU for the 1.5 s.
  EXPECT_LT(used, 0.3) << "rank 1 used " << used << " s of CPU in 1.5 s of waiting";

  std::string dump;
  const int flags = ::fcntl(reader, F_GETFL);
  ::fcntl(reader, F_SETFL, flags & ~O_NONBLOCK);
  char chunk[65536];
  for (ssize_t got = 0; (got = ::read(reader, chunk, sizeof chunk)) > 0;) {
    dump.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(reader);
  const ProcessResult result = job.wait();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  ASSERT_EQ(e2e::run(e2e::tilegrid, {"480", "4", dir.path("grid.txt")}).exit_status, 0);
  EXPECT_EQ(dump, read_file(dir.path("grid.txt")));
}

}  // namespace
