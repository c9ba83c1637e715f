// Sweeps on CPUs that other work shares: busy loops planted on real
// processes on the sweep's CPUs mark every row with the cause, and the
// summary says that the machine was busy; the same sweep on idle CPUs marks
// nothing. The stand-ins sleep through their runs, so what is measured is
// the loops' time, whatever the machine's speed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cpu.h"
#include "e2e_support.h"
#include "process.h"

namespace {

using mmbench_e2e::CaseName;
using mmbench_e2e::count;
using testing_support::read_file;
using testing_support::StartedProgram;
using testing_support::TempDir;

// The CPUs this process may run on.
std::vector<int> allowed_cpus() {
  std::vector<std::int32_t> cpus(static_cast<std::size_t>(usable_cpu_count()));
  cpus.resize(static_cast<std::size_t>(
      usable_cpu_list(cpus.data(), static_cast<std::int32_t>(cpus.size()))));
  return {cpus.begin(), cpus.end()};
}

// Busy seconds of `cpus` from /proc/stat (user, nice, system, irq, softirq).
double busy_seconds(const std::vector<int>& cpus) {
  std::ifstream in("/proc/stat");
  double busy = 0.0;
  for (std::string line; std::getline(in, line);) {
    int cpu = -1;
    unsigned long long f[7] = {};
    if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu", &cpu, &f[0], &f[1],
                    &f[2], &f[3], &f[4], &f[5], &f[6]) < 8)
      continue;
    for (const int c : cpus) {
      if (c == cpu) busy += static_cast<double>(f[0] + f[1] + f[2] + f[5] + f[6]);
    }
  }
  return busy / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User and system seconds of this process's reaped children.
double children_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// "a-b" for two CPUs in a row, "a,b" otherwise, as the rows name them.
std::string list_text(const std::vector<int>& cpus) {
  if (cpus.size() == 2 && cpus[1] == cpus[0] + 1)
    return std::to_string(cpus[0]) + "-" + std::to_string(cpus[1]);
  std::string text;
  for (const int c : cpus) text += (text.empty() ? "" : ",") + std::to_string(c);
  return text;
}

struct LoadCase {
  const char* name;
  int sweep_cpus;     // the CPUs the sweep is given, of the allowed ones
  int loaded_cpus;  // the first of them with a busy loop each
};

class MmbenchLoad : public mmbench_e2e::CasesInTempDir<LoadCase> {};

TEST_P(MmbenchLoad, MarksEveryRowOfABusyMachineAndNothingOnAnIdleOne) {
  const LoadCase& c = GetParam();
  const std::vector<int> allowed = allowed_cpus();
  if (allowed.size() < 2) GTEST_SKIP() << "needs two usable CPUs, to keep one aside for the test";
  const std::vector<int> cpus(allowed.end() - c.sweep_cpus, allowed.end());
  std::vector<std::unique_ptr<StartedProgram>> loops;
  for (int i = 0; i < c.loaded_cpus; ++i) {
    testing_support::RunOptions loop;
    loop.cpus = {cpus[static_cast<std::size_t>(i)]};
    loop.parent_death_signal = SIGKILL;
    loops.push_back(std::make_unique<StartedProgram>(
        std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"}, loop));
  }
  const std::string out = dir.path("out");
  testing_support::RunOptions options;
  options.cpus = cpus;
  const double busy_before = busy_seconds(cpus) - children_seconds();
  const auto start = std::chrono::steady_clock::now();
  const auto r = mmbench_e2e::mmbench_with(
      {"--bin-dir", STANDIN_DIR, "--programs", "rowsweep,tilegrid", "--sizes", "8",
       "--numblocks", "2", "--threads", c.sweep_cpus == 1 ? "1" : "1,2", "--repeat", "3",
       "--max-repeat", "3", "--warmup", "0", "--validate", "off", "--reference", "off", "--peak",
       "off", "--out", out},
      options);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // What other work the CPUs did during the sweep, as the test sees it: the
  // loops, or whatever else this machine runs there.
  const double busy_share =
      (busy_seconds(cpus) - children_seconds() - busy_before) / (wall * c.sweep_cpus);
  loops.clear();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  if (c.loaded_cpus == 0 && busy_share > 0.05) {
    GTEST_SKIP() << "CPUs " << list_text(cpus) << " were " << 100.0 * busy_share
                 << "% busy with other work during the idle sweep: not idle";
  }
  const auto record = nlohmann::json::parse(read_file(out + "/results.json"));
  const std::string named = c.sweep_cpus == 1
                                ? "CPU " + std::to_string(cpus[0])
                                : "CPUs " + list_text(cpus);
  const std::string cause = named + " busy with other work ";
  const bool loaded = c.loaded_cpus > 0;
  for (const auto& row : record.at("configurations")) {
    const auto& seen = row.at("interference");
    const std::string what = row.at("program").get<std::string>() + " t=" +
                             std::to_string(row.at("threads").get<int>());
    EXPECT_EQ(seen.at("disturbed").get<std::string>().rfind(cause, 0) == 0, loaded)
        << what << ": " << seen.dump();
    EXPECT_EQ(row.at("times_s").size(), 3u) << what;
    if (loaded) {
      // Every run was disturbed: the allowed reruns were spent, the rest counted and marked.
      EXPECT_GT(seen.at("runs_rerun").get<int>(), 0) << what;
      EXPECT_EQ(count(row.at("notes").dump(), "disturbed: " + cause), 1u) << what;
    }
  }
  const bool says_busy = r.out.find("The machine was busy: " + cause) != std::string::npos;
  EXPECT_EQ(says_busy, loaded) << r.out;
  EXPECT_EQ(record.at("context").at("machine_state").at("busy").get<bool>(), loaded);
  // The report's table of every row, and its summary of the best.
  const std::size_t rows = record.at("configurations").size();
  const std::size_t marks = count(read_file(out + "/report.md"), "disturbed: " + cause);
  EXPECT_EQ(marks, loaded ? rows + 2 : 0u);
  // The plots' key names the disturbed lines.
  EXPECT_EQ(read_file(out + "/plots/plots.gp").find("(disturbed runs)") != std::string::npos,
            loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, MmbenchLoad,
    testing::Values(LoadCase{"BusyLoopOnEachOfTwoCpus", 2, 2}, LoadCase{"BusyLoopOnTheOnlyCpu", 1, 1},
                    LoadCase{"TwoIdleCpus", 2, 0}, LoadCase{"OneIdleCpu", 1, 0}),
    CaseName{});

// The real tilepack beside a busy loop on the sweep's only CPU: its thread
// waits for the CPU about half of each product, which its row records and
// names among the causes. Its product at 1024 on one thread outlasts the
// scheduler's slices on any machine, so the share does not hang on the
// machine's speed. rowsweep's row, which reads no variable of its own, has
// no share.
TEST(MmbenchThreadWait, RealRunsBesideABusyLoopSayTheirThreadsWaited) {
  const std::vector<int> allowed = allowed_cpus();
  if (allowed.size() < 2) GTEST_SKIP() << "needs two usable CPUs, to keep one aside for the test";
  const std::vector<int> cpus{allowed.back()};
  testing_support::RunOptions loop;
  loop.cpus = cpus;
  loop.parent_death_signal = SIGKILL;
  StartedProgram busy({"/bin/sh", "-c", "while :; do :; done"}, loop);
  TempDir dir;
  testing_support::RunOptions options;
  options.cpus = cpus;
  // The interference record of a two-run sweep of `program` at `size`.
  const auto interference_of = [&](const char* program, const char* size) {
    const std::string out = dir.path(program);
    const auto r = mmbench_e2e::mmbench_with(
        {"--programs", program, "--sizes", size, "--threads", "1", "--repeat", "2",
         "--max-repeat", "2", "--warmup", "0", "--validate", "off", "--reference", "off",
         "--peak", "off", "--out", out},
        options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return nlohmann::json::parse(read_file(out + "/results.json"))
        .at("configurations")
        .at(0)
        .at("interference");
  };
  const auto seen = interference_of("tilepack", "1024");
  EXPECT_GT(seen.at("wait_share").get<double>(), 0.25) << seen.dump();
  EXPECT_LT(seen.at("wait_share").get<double>(), 1.0) << seen.dump();
  EXPECT_NE(seen.at("disturbed").get<std::string>().find("its threads waited for a CPU "),
            std::string::npos)
      << seen.dump();
  const auto plain = interference_of("rowsweep", "32");
  EXPECT_TRUE(plain.at("wait_share").is_null()) << plain.dump();
}

// A team of two put on one CPU by its launcher, on CPUs nothing else uses:
// tilepack's threads wait for each other through its product at 1024, on
// any machine long enough for the scheduler to share the CPU between them,
// which is not other work's doing, so the row is not disturbed but says
// that its threads shared CPUs.
TEST(MmbenchThreadWait, ATeamOnFewerCpusIsNotedNotDisturbed) {
  const std::vector<int> allowed = allowed_cpus();
  if (allowed.size() < 3) GTEST_SKIP() << "needs three usable CPUs, to keep one aside for the test";
  const std::vector<int> cpus(allowed.end() - 2, allowed.end());
  TempDir dir;
  const std::string out = dir.path("out");
  testing_support::RunOptions options;
  options.cpus = cpus;
  const auto r = mmbench_e2e::mmbench_with(
      {"--programs", "tilepack", "--sizes", "1024", "--threads", "2", "--repeat", "2",
       "--max-repeat", "2", "--warmup", "0", "--validate", "off", "--reference", "off", "--peak",
       "off", "--launcher", "taskset -c " + std::to_string(cpus.back()), "--out", out},
      options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto record = nlohmann::json::parse(read_file(out + "/results.json"));
  const auto& row = record.at("configurations").at(0);
  const auto& seen = row.at("interference");
  if (seen.at("other_work_share").is_number() && seen.at("other_work_share").get<double>() > 0.05)
    GTEST_SKIP() << "CPU " << cpus.back() << " was busy with other work: " << seen.dump();
  EXPECT_GT(seen.at("wait_share").get<double>(), 0.25) << seen.dump();
  EXPECT_EQ(seen.at("disturbed"), "") << seen.dump();
  EXPECT_EQ(count(row.at("notes").dump(), "threads sharing CPUs: they waited for a CPU "), 1u)
      << row.at("notes");
}

}  // namespace
