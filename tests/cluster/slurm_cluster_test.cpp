// The README's cluster examples, scripts/cluster/sweep.sh under salloc and
// scripts/cluster/sweep.sbatch under sbatch, run through the one-node Slurm
// cluster of scripts/cluster/one-node-slurm.sh that each test starts for
// itself in a temporary folder, stopped when the test ends, however it ends.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using testing_support::file_exists;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::StartedProgram;
using testing_support::TempDir;

constexpr int kNodeCpus = 2;  // the node offers two cores, for shapes 1x2 and 2x1
// The script's three daemons, each given 20 s to start.
constexpr auto kClusterStart = std::chrono::seconds(70);
constexpr const char* kCommandSeconds = "120";  // bound of one salloc or sbatch, with its sweep

// The path of `name` on PATH or in the system folders (daemons live in sbin), or "" when absent.
std::string find_program(const std::string& name) {
  std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
  folders += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::istringstream in(folders);
  for (std::string folder; std::getline(in, folder, ':');) {
    const std::string path = folder + "/" + name;
    if (!folder.empty() && ::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return "";
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// The cluster of scripts/cluster/one-node-slurm.sh, the one the README
// gives users, in a folder of the test's own: started when made, stopped
// (its jobs cancelled, its daemons ended) when it goes.
class Cluster {
 public:
  Cluster() { refusal_ = start(); }
  ~Cluster() {
    if (script_) script_->stop(SIGTERM, std::chrono::seconds(20));
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Why the cluster could not be started; empty when it runs.
  const std::string& refusal() const { return refusal_; }
  std::string path(const std::string& name) const { return dir_.path(name); }
  const std::string& root() const { return dir_.root(); }

  // Runs Slurm's `command` (a name on PATH) with `args` against this cluster from `workdir`,
  // killed if it outlasts `seconds`.
  ProcessResult run(const std::string& command, const std::vector<std::string>& args,
                    const std::string& workdir, const char* seconds = "10") const;

 private:
  std::string start();
  testing_support::RunOptions options(const std::string& workdir) const;

  TempDir dir_;
  std::string refusal_;
  std::unique_ptr<StartedProgram> script_;
};

testing_support::RunOptions Cluster::options(const std::string& workdir) const {
  testing_support::RunOptions o;
  // TMPDIR carries into the jobs, so Open MPI's session folders stay in the cluster's folder; the
  // script and the commands end with this process even when it is killed on a timeout.
  // Open MPI's root switches are removed: processes srun starts must not need them.
  o.env = {{"SLURM_CONF", path("slurm/slurm.conf")},
           {"TMPDIR", path("slurm/tmp")},
           {"MMBENCH", MMBENCH_PATH},
           {"OMPI_ALLOW_RUN_AS_ROOT", std::nullopt},
           {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", std::nullopt}};
  o.workdir = workdir;
  o.parent_death_signal = SIGTERM;
  return o;
}

ProcessResult Cluster::run(const std::string& command, const std::vector<std::string>& args,
                           const std::string& workdir, const char* seconds) const {
  std::vector<std::string> argv{find_program("timeout"), "-k", "5", seconds, find_program(command)};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::run_program(argv, options(workdir));
}

// Starts the script and waits for its cluster's node to be idle; "" or the
// script's reason for refusing (status 77) or failing.
std::string Cluster::start() {
  // munged wants every folder above its socket open to all.
  if (::chmod(root().c_str(), 0755) != 0) return "cannot open " + root() + " to all for munged";
  script_ = std::make_unique<StartedProgram>(
      std::vector<std::string>{SOURCE_DIR "/scripts/cluster/one-node-slurm.sh", path("slurm"),
                               std::to_string(kNodeCpus)},
      options(root()));
  const auto deadline = std::chrono::steady_clock::now() + kClusterStart;
  while (!script_->ended() && std::chrono::steady_clock::now() < deadline) {
    if (file_exists(path("slurm/ready"))) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const bool ended = script_->ended();
  const ProcessResult r = script_->stop(SIGTERM, std::chrono::seconds(20));
  script_.reset();
  if (ended && r.exit_status == 77) return r.err;
  return "scripts/cluster/one-node-slurm.sh " +
         (ended ? "ended with status " + std::to_string(r.exit_status)
                : "had no idle node within " + std::to_string(kClusterStart.count()) + " s") +
         ":\n" + r.err;
}

// mmbench's options for a sweep that takes seconds: size 64 in 4 blocks, one
// counted run of each shape and a check run of each at size 8, the references
// as by default.
std::vector<std::string> small_sweep() {
  return {"--sizes",    "64", "--numblocks",  "4", "--ranks",  "1x2,2x1",
          "--repeat",   "1",  "--max-repeat", "1", "--warmup", "0",
          "--min-time", "0",  "--check-size", "8", "--peak",   "off"};
}

void expect_both_shapes_measured_and_checked(const std::string& out) {
  const std::string report = read_file(out + "/report.md");
  for (const char* row : {"| tilemesh | 64 | 4 | 1x2 |", "| tilemesh | 64 | 4 | 2x1 |"}) {
    EXPECT_NE(report.find(row), std::string::npos) << row << "\n" << report;
  }
  EXPECT_NE(report.find("2 of 2 check runs wrote a correct dump"), std::string::npos) << report;
  EXPECT_FALSE(file_exists(out + "/INCOMPLETE"));
  // ScaLAPACK's pdgemm, the reference of the distributed programs, goes through srun too.
  if (SCALAPACK_BUILT) {
    for (const char* row : {"| scalapack | 64 | – | 1x2 |", "| scalapack | 64 | – | 2x1 |"}) {
      EXPECT_NE(report.find(row), std::string::npos) << row << "\n" << report;
    }
  }
}

// salloc with `command` and the small sweep's options; salloc runs the
// command on this host, as on a login node.
std::vector<std::string> salloc_sweep(std::vector<std::string> command, const std::string& out) {
  std::vector<std::string> args{"--nodes=1", "--ntasks=2"};
  args.insert(args.end(), command.begin(), command.end());
  for (const std::string& option : small_sweep()) args.push_back(option);
  args.insert(args.end(), {"--out", out});
  return args;
}

TEST(SlurmCluster, SallocSweepOfTwoShapes) {
  Cluster cluster;
  if (!cluster.refusal().empty()) GTEST_SKIP() << cluster.refusal();
  const std::string out = cluster.path("sweep");
  const ProcessResult r =
      cluster.run("salloc", salloc_sweep({SOURCE_DIR "/scripts/cluster/sweep.sh"}, out),
                  cluster.root(), kCommandSeconds);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_NE(r.err.find("salloc: Granted job allocation"), std::string::npos) << r.err;
  expect_both_shapes_measured_and_checked(out);
}

// srun without --mpi=pmix starts Debian's Open MPI without its PMIx peers:
// every run fails in MPI_Init, and mmbench says so with Open MPI's words,
// which the README's troubleshooting quotes.
TEST(SlurmCluster, WithoutPmixEveryRunFailsWithTheReason) {
  Cluster cluster;
  if (!cluster.refusal().empty()) GTEST_SKIP() << cluster.refusal();
  const std::vector<std::string> mmbench{
      MMBENCH_PATH,      "--programs",
      "tilemesh",        "--ranks-beyond-cpus",
      "--rank-launcher", "srun --ntasks={ranks} --cpus-per-task={threads} --exact"};
  const ProcessResult r = cluster.run("salloc", salloc_sweep(mmbench, cluster.path("sweep")),
                                      cluster.root(), kCommandSeconds);
  EXPECT_EQ(r.exit_status, 1) << r.err << r.out;
  const std::string failed = "tilemesh n=64 nb=4 t=2x1 failed: exit status 1: [" + host_name();
  EXPECT_NE(r.err.find(failed), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("] OPAL ERROR: Unreachable in file ext3x_client.c"), std::string::npos)
      << r.err;
}

// The rank launcher scripts/cluster/sweep.sh gives mmbench, split into words
// as mmbench splits it; empty when the script has none.
std::vector<std::string> sweep_launcher() {
  const std::string script = read_file(SOURCE_DIR "/scripts/cluster/sweep.sh");
  const std::string key = "--rank-launcher '";
  const std::size_t start = script.find(key);
  const std::size_t end =
      start == std::string::npos ? std::string::npos : script.find('\'', start + key.size());
  std::vector<std::string> words;
  if (end == std::string::npos) return words;
  std::istringstream in(script.substr(start + key.size(), end - start - key.size()));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string filled(std::string word, const std::string& field, int value) {
  for (std::size_t at = word.find(field); at != std::string::npos; at = word.find(field, at)) {
    word.replace(at, field.size(), std::to_string(value));
  }
  return word;
}

// The launcher as the script has it, on an allocation of one CPU a task, gives
// every process the cores of its threads (which a step no longer takes from
// the allocation since Slurm 22.05) and cores of its own.
TEST(SlurmCluster, TheSweepsLauncherGivesEachProcessItsThreadsCores) {
  Cluster cluster;
  if (!cluster.refusal().empty()) GTEST_SKIP() << cluster.refusal();
  const std::vector<std::string> launcher = sweep_launcher();
  ASSERT_FALSE(launcher.empty()) << "no --rank-launcher '...' in scripts/cluster/sweep.sh";
  struct Shape {
    int processes;
    int threads;
  };
  for (const Shape shape : {Shape{1, 2}, Shape{2, 1}}) {
    std::vector<std::string> args{"--nodes=1", "--ntasks=2"};
    for (const std::string& word : launcher) {
      args.push_back(filled(filled(word, "{ranks}", shape.processes), "{threads}", shape.threads));
    }
    args.insert(args.end(), {"/bin/sh", "-c",
                             "echo $(nproc) $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "
                             "/proc/self/status)"});
    const ProcessResult r = cluster.run("salloc", args, cluster.root(), kCommandSeconds);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    std::vector<std::string> cpu_lists;
    std::istringstream lines(r.out);
    for (std::string count, list; lines >> count >> list;) {
      EXPECT_EQ(count, std::to_string(shape.threads)) << r.out;
      cpu_lists.push_back(list);
    }
    std::sort(cpu_lists.begin(), cpu_lists.end());
    EXPECT_EQ(cpu_lists.size(), static_cast<std::size_t>(shape.processes)) << r.out;
    EXPECT_EQ(std::adjacent_find(cpu_lists.begin(), cpu_lists.end()), cpu_lists.end())
        << "processes on the same cores:\n"
        << r.out;
  }
}

// The batch script is submitted as the README says, from the results' folder,
// with sbatch's options shrinking the allocation to the test's node and the
// script's arguments the sweep; the job's output names the report it wrote.
TEST(SlurmCluster, SbatchJobWritesItsSweep) {
  Cluster cluster;
  if (!cluster.refusal().empty()) GTEST_SKIP() << cluster.refusal();
  std::vector<std::string> args{"--wait",
                                "--parsable",
                                "--nodes=1",
                                "--ntasks-per-node=2",
                                "--cpus-per-task=1",
                                "--time=5",
                                "--chdir=" SOURCE_DIR,
                                "--output=" + cluster.path("job.out"),
                                SOURCE_DIR "/scripts/cluster/sweep.sbatch"};
  for (const std::string& option : small_sweep()) args.push_back(option);
  const ProcessResult r = cluster.run("sbatch", args, cluster.root(), kCommandSeconds);
  const std::string job_output = read_file(cluster.path("job.out"));
  ASSERT_EQ(r.exit_status, 0) << r.err << job_output;
  const std::string job = r.out.substr(0, r.out.find_first_of(";\n"));
  const std::string out = cluster.path("mmbench-results/tilemesh-" + job);
  EXPECT_NE(job_output.find("Report: " + out + "/report.md\n"), std::string::npos) << job_output;
  expect_both_shapes_measured_and_checked(out);
}

// A job whose time limit ends mid-sweep: mmbench, reading the job's end,
// stops in time to keep what finished (status 1, the folder partial), and a
// second job resumes the sweep to its end. A minute is the least limit
// Slurm takes; each run takes 2 s in the first job (its launcher sleeps for
// RUN_SLEEP), so that the 40 runs pass the job's end, and none in the second.
TEST(SlurmCluster, AJobsTimeLimitStopsASweepThatTheNextJobResumes) {
  Cluster cluster;
  if (!cluster.refusal().empty()) GTEST_SKIP() << cluster.refusal();
  const std::string script = cluster.path("job.sh");
  std::ofstream(script) << "#!/bin/sh\nexec \"$MMBENCH\" \"$@\"\n";
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const std::string out = cluster.path("sweep");
  const auto job = [&](const std::vector<std::string>& limits, std::vector<std::string> args) {
    std::vector<std::string> sbatch{"--wait", "--nodes=1", "--ntasks=1",
                                    "--output=" + cluster.path("job.out")};
    sbatch.insert(sbatch.end(), limits.begin(), limits.end());
    sbatch.push_back(script);
    sbatch.insert(sbatch.end(), args.begin(), args.end());
    return cluster.run("sbatch", sbatch, cluster.root(), kCommandSeconds);
  };
  const ProcessResult stopped =
      job({"--time=1", "--export=ALL,RUN_SLEEP=2"},
          {"--bin-dir", STANDIN_DIR, "--programs", "rowsweep", "--sizes", "8", "--threads", "1",
           "--repeat", "40", "--max-repeat", "40", "--warmup", "0", "--validate", "off",
           "--reference", "off", "--peak", "off", "--interference", "off", "--launcher",
           "sh -c 'sleep \"$RUN_SLEEP\"; exec \"$@\"' sh", "--out", out});
  const std::string stopped_output = read_file(cluster.path("job.out"));
  ASSERT_EQ(stopped.exit_status, 1) << stopped.err << stopped_output;
  EXPECT_NE(stopped_output.find("mmbench: stopped by the job's time limit; every run that "
                                "finished is kept"),
            std::string::npos)
      << stopped_output;
  EXPECT_TRUE(file_exists(out + "/INCOMPLETE"));
  const std::string partial = read_file(out + "/results.json");
  EXPECT_NE(partial.find("\"stopped_by\": \"the job's time limit\""), std::string::npos);

  const ProcessResult resumed = job({"--time=5", "--export=ALL,RUN_SLEEP=0"}, {"run", "--resume", out});
  const std::string resumed_output = read_file(cluster.path("job.out"));
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err << resumed_output;
  EXPECT_FALSE(file_exists(out + "/INCOMPLETE"));
  const std::string report = read_file(out + "/report.md");
  EXPECT_NE(report.find("| rowsweep | 8 | – | 1 | 40 |"), std::string::npos) << report;
}

// The README gives the scripts' own usage lines and sweep.sh's launcher as
// they stand in the scripts, so that what it tells a user to type is what
// these tests run.
TEST(ClusterScripts, TheReadmeGivesTheirCommandsAsTheyAre) {
  const std::string readme = read_file(SOURCE_DIR "/README.md");
  for (const char* script : {"/scripts/cluster/sweep.sh", "/scripts/cluster/sweep.sbatch"}) {
    std::istringstream text(read_file(SOURCE_DIR + std::string(script)));
    int usage_lines = 0;
    for (std::string line; std::getline(text, line);) {
      const std::size_t command = line.find_first_not_of("# ");
      if (line.rfind("#   ", 0) != 0 || command == std::string::npos) continue;
      if (line.compare(command, 6, "salloc") != 0 && line.compare(command, 6, "sbatch") != 0)
        continue;
      ++usage_lines;
      EXPECT_NE(readme.find("\n" + line.substr(command) + "\n"), std::string::npos)
          << "README.md does not give " << script << "'s usage line: " << line.substr(command);
    }
    EXPECT_EQ(usage_lines, 1) << script << " should give its usage in its header";
  }
  const std::string sweep = read_file(SOURCE_DIR "/scripts/cluster/sweep.sh");
  const std::size_t open = sweep.find("--rank-launcher '");
  ASSERT_NE(open, std::string::npos);
  const std::size_t from = open + std::string("--rank-launcher '").size();
  const std::string launcher = sweep.substr(from, sweep.find('\'', from) - from);
  EXPECT_NE(readme.find("\n" + launcher + "\n"), std::string::npos)
      << "README.md does not give sweep.sh's launcher: " << launcher;
}

}  // namespace
