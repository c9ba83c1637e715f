// scripts/nodes/emulated-mpirun: jobs of 2 and 4 emulated nodes of this
// machine, over shared memory within a node or TCP for every message. The
// job sees the nodes (a node communicator each, a shared-memory folder each,
// removed afterwards), tilemesh's dumps across them are tilegrid's byte for
// byte with both kernels and equal or unequal teams, and a launch whose
// daemon did not start is tried again, saying so.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testing_support::file_exists;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::TempDir;

const std::string launcher = std::string(SOURCE_DIR) + "/scripts/nodes/emulated-mpirun";

enum class Transport { shared_memory, tcp };

struct Job {
  int nodes;
  int per_node;  // processes on each node
  Transport transport;
};

std::string job_name(const Job& job) {
  return std::to_string(job.nodes) + "nodes_" + std::to_string(job.per_node) + "each_" +
         (job.transport == Transport::tcp ? "tcp" : "shm");
}

// The processes of a job and their threads share the test's CPUs: waiting
// ones yield instead of spinning.
RunOptions job_options() {
  RunOptions options;
  options.env = {{"OMP_WAIT_POLICY", "passive"},
                 {"OMPI_MCA_mpi_yield_when_idle", "1"},
                 {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                 {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};
  options.timeout_seconds = 180.0;
  return options;
}

// emulated-mpirun's options for `job`, then mpirun's -q; the program follows.
std::vector<std::string> job_command(const Job& job, const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv{launcher, "--nodes", std::to_string(job.nodes)};
  if (job.transport == Transport::tcp) {
    argv.push_back("--tcp");
  }
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("-q");
  return argv;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// tilegrid's dump of `size` in `numblocks` blocks, made once per pair.
const std::string& tilegrid_dump(int size, int numblocks) {
  static std::map<std::pair<int, int>, std::string> dumps;
  std::string& dump = dumps[{size, numblocks}];
  if (dump.empty()) {
    TempDir dir;
    const ProcessResult made = testing_support::run_program(
        {TILEGRID_PATH, std::to_string(size), std::to_string(numblocks), dir.path("grid.txt")});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    dump = read_file(dir.path("grid.txt"));
  }
  return dump;
}

class EmulatedNodesView : public testing::TestWithParam<Job> {};

// Every process sees its own node's processes as the node's (Open MPI's
// local size) and its node's shared-memory folder, which no other node
// shares and which is gone once the job has ended. Each process outlives its
// line a little: Open MPI's daemon (4.1) now and then dies of a segmentation
// fault forwarding the output of a process that has already ended.
TEST_P(EmulatedNodesView, EachNodeItsOwnProcessesAndFolder) {
  const Job job = GetParam();
  std::vector<std::string> argv = job_command(job);
  argv.insert(argv.end(), {"-np", std::to_string(job.nodes * job.per_node), "sh", "-c",
                           "echo $OMPI_COMM_WORLD_RANK $OMPI_COMM_WORLD_LOCAL_SIZE "
                           "$OMPI_MCA_btl_vader_backing_directory; sleep 0.5"});
  const ProcessResult result = testing_support::run_program(argv, job_options());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::map<int, std::string> folder_of_rank;
  for (const std::string& line : lines_of(result.out)) {
    std::istringstream fields(line);
    int rank = -1;
    int local_size = 0;
    std::string folder;
    fields >> rank >> local_size >> folder;
    EXPECT_EQ(local_size, job.per_node) << line;
    folder_of_rank[rank] = folder;
  }
  ASSERT_EQ(folder_of_rank.size(), static_cast<std::size_t>(job.nodes * job.per_node))
      << result.out;
  std::set<std::string> folders;
  for (const auto& [rank, folder] : folder_of_rank) {
    // mpirun fills the nodes in turn, a node's slots with consecutive ranks.
    EXPECT_EQ(folder, folder_of_rank[rank - rank % job.per_node]) << "rank " << rank;
    EXPECT_FALSE(file_exists(folder)) << folder << " outlived the job";
    folders.insert(folder);
  }
  EXPECT_EQ(folders.size(), static_cast<std::size_t>(job.nodes));
}

INSTANTIATE_TEST_SUITE_P(Launcher, EmulatedNodesView,
                         testing::Values(Job{2, 1, Transport::shared_memory},
                                         Job{2, 3, Transport::tcp},
                                         Job{4, 2, Transport::shared_memory}),
                         [](const testing::TestParamInfo<Job>& param_info) {
                           return job_name(param_info.param);
                         });

// --bind core gives every process CPUs of its own, none shared with another
// process of the job.
TEST(EmulatedNodesBinding, NoTwoProcessesShareACpu) {
  const Job job{2, 2, Transport::shared_memory};
  if (usable_cpus() < job.nodes * job.per_node) {
    GTEST_SKIP() << "needs " << job.nodes * job.per_node << " CPUs to bind, this test may use "
                 << usable_cpus();
  }
  std::vector<std::string> argv = job_command(job, {"--bind", "core"});
  argv.insert(argv.end(), {"-np", std::to_string(job.nodes * job.per_node), "sh", "-c",
                           "taskset -cp $$ | sed 's/.*: //'"});
  const ProcessResult result = testing_support::run_program(argv, job_options());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> lists = lines_of(result.out);
  ASSERT_EQ(lists.size(), static_cast<std::size_t>(job.nodes * job.per_node)) << result.out;
  std::set<std::string> cpus;
  std::size_t taken = 0;
  for (const std::string& list : lists) {
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
      const std::size_t dash = part.find('-');
      const int first = std::stoi(part.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
      for (int cpu = first; cpu <= last; ++cpu) {
        cpus.insert(std::to_string(cpu));
        ++taken;
      }
    }
  }
  EXPECT_EQ(cpus.size(), taken) << "a CPU is bound to two processes:\n" << result.out;
}

class EmulatedNodesDump : public testing::TestWithParam<Job> {};

struct DumpCase {
  int size;
  int numblocks;
  int threads;
  const char* kernel;
};

// One job through the test driver (tests/tilemesh/mesh_dump_driver.cpp),
// which runs tilemesh's whole run once a case: the grid's rows or columns
// cross the nodes, with size 6 in 1 block most processes hold none, and at
// 264 a node of whole grid rows forms its C in two chunks of columns, the
// second's rows of B received during the first.
TEST_P(EmulatedNodesDump, SameBytesAsTilegrid) {
  const Job job = GetParam();
  std::vector<DumpCase> cases;
  for (const auto& [size, numblocks] :
       {std::pair{48, 4}, std::pair{30, 5}, std::pair{6, 1}, std::pair{264, 3}}) {
    for (const int threads : {1, 2}) {
      for (const char* kernel : {"plain", "packed"}) {
        cases.push_back({size, numblocks, threads, kernel});
      }
    }
  }
  auto name = [](const DumpCase& c, const std::string& between) {
    return std::to_string(c.size) + between + std::to_string(c.numblocks) + between +
           std::to_string(c.threads) + between + c.kernel;
  };
  TempDir dir;
  std::vector<std::string> argv = job_command(job);
  argv.insert(argv.end(),
              {"-np", std::to_string(job.nodes * job.per_node), MESH_DUMP_DRIVER_PATH, dir.root()});
  for (const DumpCase& c : cases) {
    argv.push_back(name(c, ":"));
  }
  const ProcessResult result = testing_support::run_program(argv, job_options());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  for (const DumpCase& c : cases) {
    EXPECT_EQ(read_file(dir.path(name(c, "-") + ".txt")), tilegrid_dump(c.size, c.numblocks))
        << "size:numblocks:threads:kernel " << name(c, ":");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, EmulatedNodesDump,
    testing::Values(Job{2, 1, Transport::shared_memory}, Job{2, 1, Transport::tcp},
                    Job{2, 2, Transport::shared_memory}, Job{2, 2, Transport::tcp},
                    Job{4, 1, Transport::shared_memory}, Job{4, 1, Transport::tcp},
                    Job{4, 2, Transport::shared_memory}, Job{4, 2, Transport::tcp},
                    // 3 x 2 processes: node 0's are not a rectangle of the
                    // grid, so each process forms its own C.
                    Job{2, 3, Transport::shared_memory}),
    [](const testing::TestParamInfo<Job>& param_info) { return job_name(param_info.param); });

class EmulatedNodesTeams : public testing::TestWithParam<Job> {};

// The first process runs one thread and every other two, so node 0's team
// differs from the others' (and, with several a node, within node 0 too).
TEST_P(EmulatedNodesTeams, UnequalTeamsGiveTilegridsDump) {
  const Job job = GetParam();
  for (const char* kernel : {"plain", "packed"}) {
    TempDir dir;
    const std::string out = dir.path("mesh.txt");
    std::vector<std::string> argv = job_command(job);
    argv.insert(argv.end(), {"-np", "1", "-x", "OMP_NUM_THREADS=1", TILEMESH_PATH, "240", "3", out,
                             ":", "-np", std::to_string(job.nodes * job.per_node - 1), "-x",
                             "OMP_NUM_THREADS=2", TILEMESH_PATH, "240", "3", out});
    RunOptions options = job_options();
    options.env.emplace_back("TILEMESH_KERNEL", kernel);
    const ProcessResult result = testing_support::run_program(argv, options);
    ASSERT_EQ(result.exit_status, 0) << kernel << ": " << result.err;
    EXPECT_EQ(read_file(out), tilegrid_dump(240, 3)) << kernel;
  }
}

INSTANTIATE_TEST_SUITE_P(Launcher, EmulatedNodesTeams,
                         testing::Values(Job{2, 1, Transport::shared_memory},
                                         Job{2, 2, Transport::tcp},
                                         Job{4, 2, Transport::shared_memory}),
                         [](const testing::TestParamInfo<Job>& param_info) {
                           return job_name(param_info.param);
                         });

// Nodes joined by a rate-limited link (--link): each node in a network
// namespace of its own, so the dump's rows and the strips cross a veth
// pair and a bridge; the namespaces are gone afterwards. Making network
// namespaces needs root.
TEST(EmulatedNodesLink, DumpAcrossALimitedLinkIsTilegrids) {
  TempDir dir;
  const std::string out = dir.path("mesh.txt");
  std::vector<std::string> argv =
      job_command({2, 2, Transport::shared_memory}, {"--link", "10gbit"});
  argv.insert(argv.end(), {"-np", "4", TILEMESH_PATH, "240", "3", out});
  RunOptions options = job_options();
  options.env.emplace_back("TILEMESH_KERNEL", "packed");
  options.env.emplace_back("OMP_NUM_THREADS", "1");
  const ProcessResult result = testing_support::run_program(argv, options);
  if (result.exit_status == 1 &&
      result.err.find("the network namespaces of --link could not be made") != std::string::npos) {
    GTEST_SKIP() << "this machine refuses network namespaces here: " << result.err;
  }
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(out), tilegrid_dump(240, 3));
  const ProcessResult left = testing_support::run_program({"ip", "netns", "list"});
  EXPECT_EQ(left.out.find("emulated-"), std::string::npos) << left.out;
}

// The retries, tried with an mpirun of the test's own first on PATH that
// fails its first `failures` launches with `message` and then prints
// where the nodes' folders were.
struct RetryCase {
  const char* name;
  int failures;
  const char* message;
  int retries;
  int status;    // the launcher's
  int launches;  // mpirun's starts
};

class EmulatedNodesRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(EmulatedNodesRetry, OnlyADaemonThatDidNotStartIsRetried) {
  const RetryCase c = GetParam();
  TempDir dir;
  const std::string fake = dir.path("mpirun");
  {
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "n=$(cat '" << dir.path("launches") << "' 2>/dev/null || echo 0)\n"
           << "n=$((n + 1))\n"
           << "echo $n > '" << dir.path("launches") << "'\n"
           << "if [ $n -le " << c.failures << " ]; then echo '" << c.message
           << "' >&2; exit 1; fi\n"
           << "echo \"$EMULATED_NODES_FOLDER\"\n";
    std::ofstream(fake) << script.str();
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  }
  RunOptions options = job_options();
  options.env.emplace_back("PATH", dir.root() + ":" + std::string(std::getenv("PATH")));
  const ProcessResult result = testing_support::run_program(
      {launcher, "--retries", std::to_string(c.retries), "-np", "2", "true"}, options);
  EXPECT_EQ(result.exit_status, c.status) << result.err;
  EXPECT_EQ(read_file(dir.path("launches")), std::to_string(c.launches) + "\n");
  int notices = 0;
  for (const std::string& line : lines_of(result.err)) {
    notices += line.rfind("emulated-mpirun: an emulated node's daemon did not start", 0) == 0;
  }
  EXPECT_EQ(notices, c.launches - 1) << result.err;
  if (c.status != 0) {
    // The last launch's own message is passed on.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  } else {
    EXPECT_FALSE(file_exists(lines_of(result.out).at(0))) << "the nodes' folders outlived the job";
  }
}

constexpr const char* route_failure =
    "ORTE does not know how to route a message to the specified daemon";

INSTANTIATE_TEST_SUITE_P(
    Launcher, EmulatedNodesRetry,
    testing::Values(RetryCase{"RouteFailureOnceThenRuns", 1, route_failure, 3, 0, 2},
                    RetryCase{"RouteFailureEveryTime", 5, route_failure, 2, 1, 2},
                    RetryCase{"OtherFailureNotRetried", 1, "mpirun was unable to launch", 3, 1, 1}),
    [](const testing::TestParamInfo<RetryCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class EmulatedNodesRefusal : public testing::TestWithParam<RefusalCase> {};

// A bad option ends the launcher with status 2 and one line before mpirun starts.
TEST_P(EmulatedNodesRefusal, StatusTwoOneLine) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> argv{launcher};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const ProcessResult result = testing_support::run_program(argv, job_options());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string("emulated-mpirun: ") + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, EmulatedNodesRefusal,
    testing::Values(
        RefusalCase{
            "NoNodes", {"--nodes", "0", "-np", "2", "true"}, "--nodes 0: not a count of 1 or more"},
        RefusalCase{"NotACpuList",
                    {"--cpus", "2-x", "-np", "2", "true"},
                    "--cpus 2-x: not a CPU list such as 2-5 or 2,4,6"},
        RefusalCase{"ProcessesNotShared",
                    {"--nodes", "2", "--cpus", "0", "--bind", "core", "-np", "3", "true"},
                    "--bind core: 3 processes (the sum of -np) do not share out over 2 nodes"},
        RefusalCase{"NoProgram", {"--nodes", "2"}, "no mpirun arguments (the program to run)"}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
