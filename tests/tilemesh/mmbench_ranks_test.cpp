// mmbench sweeping tilemesh over process shapes with the real program and
// the real mpirun: the rows and the figure of each shape, launchers that
// start other shapes than asked, stack the processes on one core or change
// folder, a launch refused as root, mmbench killed under mpirun, and shapes
// larger than the machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cpu.h"
#include "process.h"

namespace {

using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::TempDir;

// mpiexec as the tests start it, with `np` for the process count.
std::string rank_launcher(const std::string& np) {
  return std::string(MPIEXEC_PATH) + " " + MPIEXEC_FLAGS + " -np " + np;
}

testing_support::RunOptions mesh_environment() {
  testing_support::RunOptions options;
  options.env = {{"OMPI_ALLOW_RUN_AS_ROOT", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};
  if (!std::string(SUITE_LSAN_OPTIONS).empty()) {
    options.env.emplace_back("LSAN_OPTIONS", SUITE_LSAN_OPTIONS);
  }
  return options;
}

ProcessResult mmbench(std::vector<std::string> args) {
  args.insert(args.begin(), MMBENCH_PATH);
  return testing_support::run_program(args, mesh_environment());
}

// The first two CPUs this process may run on (fewer when it has fewer).
std::vector<int> first_two_cpus() {
  std::int32_t cpus[2] = {0, 0};
  const std::int32_t count = usable_cpu_list(cpus, 2);
  return std::vector<int>(cpus, cpus + (count < 2 ? count : 2));
}

// Size 32 with 4 blocks, tilegrid with 2 threads, two counted runs each, the
// programs found in the build tree; other work on the CPUs not measured, so
// that the tests beside these leave the counts and notes alone.
std::vector<std::string> sweep(const std::string& out, const std::string& ranks,
                               const std::string& launcher) {
  return {"--programs",      "tilegrid,tilemesh",
          "--sizes",         "32",
          "--numblocks",     "4",
          "--threads",       "2",
          "--ranks",         ranks,
          "--rank-launcher", launcher,
          "--repeat",        "2",
          "--max-repeat",    "2",
          "--warmup",        "0",
          "--check-size",    "8",
          "--reference",     "off",
          "--peak",          "off",
          "--interference",  "off",
          "--out",           out};
}

// The launcher lists the folder of the dumps before each run: one that does
// not name {rankfile} gets none written for it.
TEST(MmbenchTilemesh, EachShapeIsMeasuredCheckedAndDrawn) {
  TempDir dir;
  const std::string out = dir.path("out");
  const std::string listing = dir.path("listing");
  // The test launcher binds nothing, so neither may OpenMP (see below).
  std::vector<std::string> args =
      sweep(out, "1x2,2x1",
            "sh -c 'ls \"$1\" >> \"$2\"; shift 2; exec \"$@\"' sh " + out + "/dumps " + listing +
                " " + rank_launcher("{ranks}"));
  args.insert(args.end(), {"--bind", "none"});
  const ProcessResult r = mmbench(args);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_NE(read_file(listing).find("tilegrid-n8-nb4-t2.txt"), std::string::npos)
      << read_file(listing);
  EXPECT_EQ(read_file(listing).find("rankfile"), std::string::npos) << read_file(listing);
  const std::string csv = read_file(out + "/results.csv");
  // Threads, team size, runs first; processes in the column its header names
  // (none of these rows' fields holds a comma).
  const auto fields = [](const std::string& line) {
    std::vector<std::string> cells(1);
    for (const char c : line) {
      if (c == ',') {
        cells.emplace_back();
      } else {
        cells.back().push_back(c);
      }
    }
    return cells;
  };
  const std::vector<std::string> header = fields(csv.substr(0, csv.find('\n')));
  const auto column = std::find(header.begin(), header.end(), "processes");
  ASSERT_NE(column, header.end()) << csv;
  for (const auto& [start, processes] : std::vector<std::pair<std::string, std::string>>{
           {"\ntilemesh,32,4,2,2,2,", "1"}, {"\ntilemesh,32,4,1,1,2,", "2"}}) {
    const std::size_t row = csv.find(start);
    ASSERT_NE(row, std::string::npos) << start << "\n" << csv;
    const std::vector<std::string> cells = fields(csv.substr(row + 1, csv.find('\n', row + 1) - row - 1));
    ASSERT_EQ(cells.size(), header.size()) << csv;
    EXPECT_EQ(cells[static_cast<std::size_t>(column - header.begin())], processes) << csv;
  }
  const std::string report = read_file(out + "/report.md");
  EXPECT_NE(report.find("| tilemesh | 32 | 4 | 2x1 |"), std::string::npos) << report;
  EXPECT_NE(report.find("3 of 3 check runs wrote a correct dump"), std::string::npos) << report;
  const std::string data = read_file(out + "/plots/ranks-n32.dat");
  EXPECT_NE(data.find("# tilemesh nb=4, 2 cores\n# processes median_s low_s high_s\n1 "),
            std::string::npos)
      << data;
  EXPECT_NE(data.find("# tilegrid nb=4, 2 threads\n"), std::string::npos) << data;
}

// Before the runs, each process count's job is started once and the time
// it takes beyond its work goes into the estimate: a launcher that waits a
// second before mpiexec is measured as at least that.
TEST(MmbenchTilemesh, TheEstimateHasTheMeasuredStartOfAJob) {
  TempDir dir;
  const std::string out = dir.path("out");
  std::vector<std::string> args =
      sweep(out, "1x2,2x1", "sh -c 'sleep 1; exec \"$0\" \"$@\"' " + rank_launcher("{ranks}"));
  // The test launcher binds nothing, so neither may OpenMP.
  args.insert(args.end(), {"--bind", "none"});
  const ProcessResult r = mmbench(args);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  const std::string said = " s measured to start each distributed run\n";
  const std::size_t end = r.err.find(said);
  ASSERT_NE(end, std::string::npos) << r.err;
  const std::size_t start = r.err.rfind(' ', end - 1) + 1;
  // "low-high" or one figure; the lower is the one to bound.
  EXPECT_GE(std::stod(r.err.substr(start, end - start)), 1.0) << r.err;
  // 2 shapes of 2 counted runs and 3 check runs, each a second at least.
  const std::size_t about = r.err.find("about 0:");
  ASSERT_NE(about, std::string::npos) << r.err;
  EXPECT_GE(std::stoi(r.err.substr(about + 8, 2)), 7) << r.err;
}

// The packed variant is swept, checked and split like tilemesh, and
// ScaLAPACK's rows stand beside them when its reference is built.
TEST(MmbenchTilemesh, PackedVariantAndTheDistributedReference) {
  TempDir dir;
  const std::string out = dir.path("out");
  std::vector<std::string> args = sweep(out, "2x1", rank_launcher("{ranks}"));
  args[1] = "tilegrid,tilemesh,tilemesh-packed";
  *(std::find(args.begin(), args.end(), "--reference") + 1) = "auto";
  // The test launcher binds nothing, so neither may OpenMP.
  args.insert(args.end(), {"--bind", "none"});
  // Leaks are not looked for here: under a sanitized build on a loaded
  // machine the OpenBLAS reference on two threads has reported a leak at exit
  // that no run alone repeats. The distributed programs' leaks are checked by
  // the tilemesh_leaks runs, mmbench's by its own suites.
  testing_support::RunOptions options = mesh_environment();
  for (auto& [name, value] : options.env) {
    if (name == "LSAN_OPTIONS") *value += ":detect_leaks=0";
  }
  args.insert(args.begin(), MMBENCH_PATH);
  const ProcessResult r = testing_support::run_program(args, options);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  const std::string report = read_file(out + "/report.md");
  EXPECT_NE(report.find("3 of 3 check runs wrote a correct dump"), std::string::npos) << report;
  const std::string distributed = report.substr(report.find("## Distributed runs"));
  for (const std::string program : {"tilemesh", "tilemesh-packed"}) {
    EXPECT_NE(distributed.find("| " + program + " | 32 | 4 | 2x1 | "), std::string::npos)
        << distributed;
  }
  // Two counted runs, each with its slowest process's three figures.
  const std::string json = read_file(out + "/results.json");
  std::size_t splits = 0;
  for (std::size_t at = json.find("\"slowest_process_split\""); at != std::string::npos;
       at = json.find("\"slowest_process_split\"", at + 1)) {
    ++splits;
  }
  EXPECT_EQ(splits, 2u) << json;
  if (!SCALAPACK_REFERENCE_BUILT) {
    GTEST_SKIP() << "scalapack_reference is not built (ScaLAPACK or OpenBLAS not found)";
  }
  EXPECT_NE(report.find("| scalapack | 32 | – | 2x1 | 2 |"), std::string::npos) << report;
  EXPECT_EQ(distributed.find("| – |\n"), std::string::npos)
      << "a distributed row without its ScaLAPACK ratio\n"
      << distributed;
}

// A launcher that drops the variant's variable runs the plain kernel: the
// banner gives it away, and the run is not taken as the packed one's.
TEST(MmbenchTilemesh, ALauncherThatDropsTheKernelIsCaught) {
  TempDir dir;
  std::vector<std::string> args =
      sweep(dir.path("out"), "2x1", "env -u TILEMESH_KERNEL " + rank_launcher("{ranks}"));
  args[1] = "tilemesh-packed";
  args.insert(args.end(), {"--bind", "none"});
  const ProcessResult r = mmbench(args);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("report lines not recognised: 'Distributed block program, 2 processes"),
            std::string::npos)
      << r.err;
}

// A launcher that gives one process a team of its own: the banner gives the
// range of the teams, and the run is not taken as the shape asked for.
TEST(MmbenchTilemesh, UnequalTeamsAreFlagged) {
  // On one CPU the processes' shared core is flagged first.
  if (first_two_cpus().size() < 2) GTEST_SKIP() << "needs two usable CPUs";
  TempDir dir;
  std::vector<std::string> args =
      sweep(dir.path("out"), "2x2",
            rank_launcher("{ranks}") +
                " sh -c 'if [ \"$OMPI_COMM_WORLD_RANK\" = 1 ]; then OMP_NUM_THREADS=1; fi; "
                "export OMP_NUM_THREADS; exec \"$@\"' sh");
  // Four cores whatever this machine has: the test launcher binds nothing.
  args.insert(args.end(), {"--bind", "none", "--validate", "off", "--ranks-beyond-cpus"});
  const ProcessResult r = mmbench(args);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("tilemesh n=32 nb=4 t=2x2 flagged: team sizes 1-2 reported for 2 requested"),
            std::string::npos)
      << r.err;
}

// The default launcher binds the processes through a rankfile per shape
// among the CPUs mmbench may use (two here), and leaves no rankfile behind.
TEST(MmbenchTilemesh, DefaultLauncherRunsOnTheUsableCpus) {
  TempDir dir;
  const std::string out = dir.path("out");
  std::vector<std::string> args = sweep(out, "1x2,2x1", "");
  const auto launcher = std::find(args.begin(), args.end(), "--rank-launcher");
  args.erase(launcher, launcher + 2);
  args.insert(args.begin(), MMBENCH_PATH);
  testing_support::RunOptions options = mesh_environment();
  options.cpus = first_two_cpus();
  if (options.cpus.size() < 2) GTEST_SKIP() << "needs two usable CPUs";
  const ProcessResult r = testing_support::run_program(args, options);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_NE(read_file(out + "/report.md").find("3 of 3 check runs wrote a correct dump"),
            std::string::npos);
  EXPECT_FALSE(testing_support::file_exists(out + "/dumps"));
}

// A launcher that starts one process whatever the shape: the banner gives
// it away, and the configuration is flagged rather than taken as measured.
TEST(MmbenchTilemesh, AShapeOtherThanAskedIsFlagged) {
  TempDir dir;
  const ProcessResult r = mmbench(sweep(dir.path("out"), "2x1", rank_launcher("1")));
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("1 processes reported for 2 requested"), std::string::npos) << r.err;
}

// A launcher that leaves every process the whole CPU mask, while OpenMP
// binds each one's first thread to the first core of it: the processes
// are stacked on one core, and their times must not pass as clean.
TEST(MmbenchTilemesh, ProcessesStackedOnOneCoreAreFlagged) {
  TempDir dir;
  const std::string out = dir.path("out");
  const ProcessResult r = mmbench(sweep(out, "2x1", rank_launcher("{ranks}")));
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("tilemesh n=32 nb=4 t=2x1 flagged: its 2 processes were bound to 1 CPU"),
            std::string::npos)
      << r.err;
  EXPECT_NE(read_file(out + "/results.csv").find(",flagged,\"its 2 processes were bound to 1 CPU"),
            std::string::npos);
}

// Dumps and rankfiles are named by absolute paths, so a launcher that starts
// the processes in another folder still finds them.
TEST(MmbenchTilemesh, ALauncherThatChangesFolderFindsTheFiles) {
  TempDir dir;
  std::vector<std::string> args = sweep("out", "2x1", "");
  const auto launcher = std::find(args.begin(), args.end(), "--rank-launcher");
  *(launcher + 1) = std::string(MPIEXEC_PATH) +
                    " -q --wdir / -np {ranks} --rankfile {rankfile} -x OMP_NUM_THREADS "
                    "-x OMP_DYNAMIC -x OMP_PROC_BIND -x OMP_PLACES";
  args.insert(args.begin(), MMBENCH_PATH);
  testing_support::RunOptions options = mesh_environment();
  options.workdir = dir.root();
  options.cpus = first_two_cpus();
  if (options.cpus.size() < 2) GTEST_SKIP() << "needs two usable CPUs";
  const ProcessResult r = testing_support::run_program(args, options);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_NE(read_file(dir.path("out/report.md")).find("2 of 2 check runs wrote a correct dump"),
            std::string::npos);
}

// mpirun refuses root without its two variables: the failure is described
// by its first line with words, not its frame of dashes, says which
// variables to set, and keeps mpirun's whole message; the check runs are
// labelled by their shape.
TEST(MmbenchTilemesh, AFailedLaunchAsRootSaysWhatToSet) {
  if (::geteuid() != 0) GTEST_SKIP() << "mpirun refuses only root";
  TempDir dir;
  const std::string out = dir.path("out");
  std::vector<std::string> args = sweep(out, "2x1", rank_launcher("{ranks}"));
  args.erase(args.begin(), args.begin() + 2);
  args.insert(args.begin(), {MMBENCH_PATH, "--programs", "tilemesh"});
  testing_support::RunOptions options;
  options.env = {{"OMPI_ALLOW_RUN_AS_ROOT", std::nullopt},
                 {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", std::nullopt}};
  const ProcessResult r = testing_support::run_program(args, options);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const std::string report = read_file(out + "/report.md");
  // mpiexec names itself as it was called.
  EXPECT_NE(report.find("- tilemesh size 8 numblocks 4 processes x threads 2x1: exit status 1: "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(" has detected an attempt to run as root.; as root, Open MPI's mpirun "
                        "needs OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 set"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("## More plots"), std::string::npos) << report;
  const std::string kept = read_file(out + "/failed-runs/check-tilemesh-n8-nb4-p2-t1.stderr");
  EXPECT_EQ(kept.rfind("-----", 0), 0u) << kept;
  EXPECT_NE(kept.find(" has detected an attempt to run as root.\n"), std::string::npos) << kept;
}

// mmbench killed outright (SIGKILL, the OOM killer) while mpirun runs takes
// mpirun's ranks with it: ranks that write their process ids, then sleep.
TEST(MmbenchTilemesh, KilledOutrightItTakesTheRanksWithIt) {
  TempDir dir;
  const std::string pids = dir.path("pids");
  std::vector<std::string> args = sweep(dir.path("out"), "2x1", "");
  args.erase(args.begin(), args.begin() + 2);
  args.insert(args.begin(), {MMBENCH_PATH, "--programs", "tilemesh", "--validate", "off"});
  *(std::find(args.begin(), args.end(), "--rank-launcher") + 1) =
      rank_launcher("{ranks}") + " sh -c 'echo $$ >> " + pids + "; exec sleep 60' sh";
  testing_support::StartedProgram sweep_run(args, mesh_environment());
  std::vector<int> ranks;
  for (int i = 0; i < 3000 && ranks.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(pids);
    ranks.clear();
    for (int pid = 0; in >> pid;) ranks.push_back(pid);
  }
  ASSERT_EQ(ranks.size(), 2u) << "the ranks did not start";
  ASSERT_EQ(::kill(sweep_run.pid(), SIGKILL), 0);
  sweep_run.wait();
  for (const int rank : ranks) {
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
      gone = testing_support::process_ended(rank);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "rank " << rank << " outlived mmbench";
  }
}

TEST(MmbenchTilemesh, MoreCoresThanTheMachineOnlyWhenAsked) {
  TempDir dir;
  std::vector<std::string> args = sweep(dir.path("out"), "100000x1", rank_launcher("{ranks}"));
  const ProcessResult refused = mmbench(args);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("--ranks: 100000x1 asks for 100000 cores, more than the "),
            std::string::npos)
      << refused.err;
  args.insert(args.end(), {"--ranks-beyond-cpus", "--dry-run"});
  const ProcessResult planned = mmbench(args);
  EXPECT_EQ(planned.exit_status, 0) << planned.err;
  EXPECT_NE(planned.out.find("tilemesh n=32 nb=4 p=100000 t=1"), std::string::npos) << planned.out;
}

}  // namespace
