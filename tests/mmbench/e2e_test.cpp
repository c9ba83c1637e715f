// End-to-end tests of the mmbench executable: tiny sweeps over stand-in
// programs (and once over the real ones), validation catching bad runs, the
// reference line, the launcher, the subcommands, and the table of bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cpu.h"
#include "e2e_support.h"
#include "machine/build_info.hpp"
#include "plan/programs.hpp"
#include "process.h"
#include "verify/validate.hpp"

namespace {

namespace fs = std::filesystem;
using mmbench_e2e::CaseName;
using mmbench_e2e::count;
using mmbench_e2e::mmbench;
using mmbench_e2e::mmbench_with;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::TempDir;

// The lowest-numbered CPU this process may run on.
int first_usable_cpu() {
  std::int32_t cpu = 0;
  usable_cpu_list(&cpu, 1);
  return cpu;
}

class MmbenchSweep : public testing::Test {
 protected:
  // Each configuration with `runs` counted runs, written to `folder` (empty:
  // the fixture's own).
  std::vector<std::string> tiny(std::vector<std::string> extra = {}, const char* runs = "2",
                                const std::string& folder = "") const {
    return mmbench_e2e::tiny_sweep(folder.empty() ? out : folder, std::move(extra), runs);
  }
  std::string file(const std::string& name) const { return read_file(out + "/" + name); }
  // tiny() on one thread alone.
  std::vector<std::string> one_thread(std::vector<std::string> extra) const {
    std::vector<std::string> args = tiny(std::move(extra));
    *(std::find(args.begin(), args.end(), "--threads") + 1) = "1";
    return args;
  }

  TempDir dir;
  const std::string out = dir.path("out");
};

TEST_F(MmbenchSweep, WritesTablesRecordPlotsAndReport) {
  const ProcessResult r =
      mmbench(tiny(), {{"OMP_SCHEDULE", "static"}, {"GOMP_CPU_AFFINITY", "0-3"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The estimate before the runs, on standard error; the summary, then
  // where the report is, on standard output.
  EXPECT_NE(r.err.find("mmbench: 14 configurations and 12 check runs, about 0:0"),
            std::string::npos)
      << r.err;
  for (const char* line :
       {"\n     8  tilegrid                0.000205        2       2 ",
        "\nPeak rate (standin, separate multiplies and adds): 0.00100 GFLOP/s on 1 core, ",
        "\nAll 14 configurations ran as requested and all 12 check runs wrote a correct dump; 0 "
        "of 14 noisy"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(mmbench_e2e::last_line(r.out), "Report: " + out + "/report.md\n");
  EXPECT_EQ(count(r.err, "not passing GOMP_CPU_AFFINITY=0-3"), 1u) << r.err;

  const std::string csv = file("results.csv");
  EXPECT_EQ(csv.rfind("program,size,numblocks,threads,", 0), 0u);
  EXPECT_EQ(count(csv, "\n"), 15u);
  // The stand-ins report 0.01 s / team size, so two threads are twice as
  // fast; one thread reaches 10.24% of the stand-in probe's 0.001 GFLOP/s.
  EXPECT_NE(csv.find("\ntilegrid,8,4,1,1,2,0.01,0.01,0.01,,,0.0001024,10.24,1,1,ok,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\ntilegrid,8,4,2,2,2,0.005,0.005,0.005,,,0.0002048,"), std::string::npos)
      << csv;

  const auto json = nlohmann::json::parse(file("results.json"));
  for (const char* key : {"date", "host", "cpu_model", "cpus_usable", "memory", "kernel",
                          "compiler", "program_flags", "openmp_runtime", "tool", "commit"}) {
    EXPECT_TRUE(json["context"].contains(key)) << key;
  }
  EXPECT_EQ(json["context"]["inherited_openmp_variables"]["OMP_SCHEDULE"], "static");
#ifdef REFERENCE_BUILT
  EXPECT_NE(json["context"]["libraries"].value("openblas", ""), "") << json["context"];
#endif
  for (const char* key : {"vendor", "family", "model", "stepping"}) {
    EXPECT_TRUE(json["context"]["cpu"][key].is_string()) << key;
  }
  EXPECT_TRUE(json["context"]["cpu"]["vector_features"].is_array());
  // The stand-in tilepack does not name its kernel path.
  EXPECT_EQ(json["context"]["tilepack"]["kernel_path"], "not reported");
  ASSERT_EQ(json["configurations"].size(), 14u);
  EXPECT_EQ(json["configurations"][0]["times_s"].size(), 2u);
  EXPECT_EQ(json["validation"]["checks"].size(), 12u);

  // Two team sizes: an efficiency figure would repeat the speedup figure.
  EXPECT_FALSE(fs::exists(out + "/plots/efficiency-n8.png"));
  EXPECT_EQ(count(file("plots/plots.gp"), "title 'peak (standin mul + add, probe)'"), 1u);
  for (const char* stem : {"speedup-n8", "gflops-n8", "time-blocksize-n8"}) {
    const std::string png = file(std::string("plots/") + stem + ".png");
    const std::string svg = file(std::string("plots/") + stem + ".svg");
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << stem;
    EXPECT_NE(svg.find("<svg"), std::string::npos) << stem;
    EXPECT_NE(svg.find("</svg>"), std::string::npos) << stem;
  }
  const std::string report = file("report.md");
  EXPECT_EQ(report.find("# Matrix multiplication sweep\n\nStarted "), 0u) << report;
  EXPECT_LT(report.find("## Summary"), report.find("## Results"));
  EXPECT_NE(report.find("All 14 configurations ran as requested"), std::string::npos);
  EXPECT_NE(report.find("| tilestripe | 8 | 2 | 2 |"), std::string::npos);
  EXPECT_NE(report.find("(plots/speedup-n8.png)"), std::string::npos);

  // Only the finished folder is left: no staging folder, no check dumps.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(out + "/dumps"));
}

TEST_F(MmbenchSweep, WithoutGnuplotStillWritesTablesAndReport) {
  const ProcessResult r = mmbench(tiny(), {{"PATH", "/nonexistent"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(count(r.err, "gnuplot not found"), 1u) << r.err;
  for (const char* name : {"results.csv", "results.json", "report.md", "plots/plots.gp"}) {
    EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
  }
  EXPECT_FALSE(fs::exists(out + "/plots/speedup-n8.png"));
}

TEST_F(MmbenchSweep, RunsThroughALauncherTemplate) {
  const std::string log = dir.path("launch.log");
  const std::string launcher =
      std::string("'") + LAUNCHER_PATH + "' --tag 'job {program} n={size}' -c {threads} --";
  const ProcessResult r =
      mmbench(tiny({"--programs", "rowsweep", "--launcher", launcher, "--reference", "off"}),
              {{"LAUNCH_LOG", log}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string words = read_file(log);
  // One check run and two counted runs per team size, each logged as one
  // argument list.
  EXPECT_EQ(count(words, "--tag\njob rowsweep n=8\n-c\n2\n--\n" + std::string(STANDIN_DIR) +
                             "/rowsweep\n8\n"),
            3u)
      << words;
  EXPECT_EQ(count(words, "-c\n1\n"), 3u);
}

// A launcher that changes folder, as mpirun --wdir or srun --chdir do,
// still finds where the check runs write their dumps.
TEST_F(MmbenchSweep, ChecksPassThroughALauncherThatChangesFolder) {
  testing_support::RunOptions options;
  options.workdir = dir.root();
  const ProcessResult r = mmbench_e2e::mmbench_with(
      mmbench_e2e::tiny_sweep("relative", {"--launcher", "sh -c 'cd / && exec \"$@\"' sh"}),
      options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("all 12 check runs wrote a correct dump"), std::string::npos) << r.out;
}

// A failed run's whole standard error stays in the results folder; check
// runs that failed are said to have failed, not to have written a wrong dump.
TEST_F(MmbenchSweep, AFailedRunKeepsItsStandardErrorAndChecksSaySo) {
  const ProcessResult r = mmbench(tiny({"--programs", "tilestripe", "--reference", "off"}),
                                  {{"STANDIN_FAULT", "crash"}, {"STANDIN_FAULT_THREADS", "2"}});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  for (const char* name : {"tilestripe-n8-nb2-t2.stderr", "check-tilestripe-n8-nb4-t2.stderr"}) {
    EXPECT_EQ(file(std::string("failed-runs/") + name), "stand-in crashed on purpose\n") << name;
  }
  EXPECT_NE(r.out.find(" 2 of 4 check runs failed, 0 of 4 check runs wrote a wrong dump"),
            std::string::npos)
      << r.out;
}

struct RoundCase {
  const char* name;
  mmbench_e2e::Env env;
  const char* order;  // the runs, as program-threads, one a line
};

class MmbenchRounds : public MmbenchSweep, public testing::WithParamInterface<RoundCase> {};

// Every round gives one run to each configuration not yet finished, the
// warm-ups first, so the runs of one configuration are spread over the
// sweep; a failed run ends its configuration alone; the rows keep the
// plan's order.
TEST_P(MmbenchRounds, GiveEachUnfinishedConfigurationOneRun) {
  const std::string log = dir.path("launch.log");
  const std::string launcher = std::string("'") + LAUNCHER_PATH + "' run:{program}-{threads} --";
  mmbench_e2e::Env env = GetParam().env;
  env.emplace_back("LAUNCH_LOG", log);
  std::vector<std::string> args =
      tiny({"--programs", "rowsweep", "--launcher", launcher, "--validate", "off"});
  *(std::find(args.begin(), args.end(), "--warmup") + 1) = "1";
  const ProcessResult r = mmbench(args, env);
  std::string order;
  std::istringstream words(read_file(log));
  for (std::string word; std::getline(words, word);) {
    if (word.rfind("run:", 0) == 0) order += word.substr(4) + "\n";
  }
  EXPECT_EQ(order, GetParam().order) << r.err;
  const std::string csv = file("results.csv");
  std::vector<std::size_t> rows;
  for (const char* row :
       {"\nrowsweep,8,,1,", "\nrowsweep,8,,2,", "\nopenblas,8,,1,", "\nopenblas,8,,2,"}) {
    rows.push_back(csv.find(row));
    ASSERT_NE(rows.back(), std::string::npos) << row << "\n" << csv;
  }
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << csv;
}

// Between --repeat and --max-repeat, 6 uncounted pilot runs after the
// warm-up plan the counted ones: here the stand-in's steady 0.01 s runs
// need 25 for --min-time 0.25, cut to --max-repeat 8; the record keeps
// the 8 counted runs alone.
TEST_F(MmbenchSweep, PilotRunsPlanTheCountedRunsAndAreNotCounted) {
  const std::string log = dir.path("launch.log");
  const std::string launcher = std::string("'") + LAUNCHER_PATH + "' run:{program}-{threads} --";
  const ProcessResult r =
      mmbench({"--bin-dir",      STANDIN_DIR, "--programs", "rowsweep", "--sizes",      "8",
               "--threads",      "1",         "--repeat",   "2",        "--max-repeat", "8",
               "--warmup",       "1",         "--validate", "off",      "--reference",  "off",
               "--peak",         "off",       "--launcher", launcher,   "--out",        out,
               "--interference", "off"},
              {{"LAUNCH_LOG", log}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(count(read_file(log), "run:rowsweep-1\n"), 1u + 6u + 8u);
  const auto json = nlohmann::json::parse(file("results.json"));
  EXPECT_EQ(json.at("configurations").at(0).at("times_s").size(), 8u)
      << json.at("configurations").at(0);
}

struct StageCase {
  const char* name;
  const char* max_repeat;
  mmbench_e2e::Env noise;  // which runs the stand-in spreads (STANDIN_NOISY_FROM, _TO)
  std::size_t first_stage;  // runs the record keeps of a first stage a second replaced
  std::size_t reported;     // counted runs of the stage reported
  double confidence;
  bool budget_spent;
  bool noisy;
};

class MmbenchStages : public MmbenchSweep, public testing::WithParamInterface<StageCase> {};

// One configuration whose runs the stand-in spreads by up to 20% where the
// case says, else exact. After the warm-up (run 1) and a quiet pilot (runs
// 2-7), the first stage is the 7 runs of an interval at 97.5% (runs 8-14),
// with room for 7 more within --max-repeat; an exact first stage is the
// row; a spread one gets a second stage of the 33 runs left, reported on
// its own. Without that room the one stage is planned at 95% (6 runs).
TEST_P(MmbenchStages, ASpreadFirstStageGetsASecondWithinTheBudget) {
  const StageCase& c = GetParam();
  mmbench_e2e::Env env = c.noise;
  env.emplace_back("STANDIN_NOISE_FILE", dir.path("runs"));
  const ProcessResult r = mmbench(
      {"--bin-dir", STANDIN_DIR, "--programs", "rowsweep", "--sizes", "8", "--threads", "1",
       "--repeat", "6", "--max-repeat", c.max_repeat, "--min-time", "0", "--max-time", "0",
       "--warmup", "1", "--validate", "off", "--reference", "off", "--peak", "off", "--out", out,
       "--interference", "off"},
      env);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto row = nlohmann::json::parse(file("results.json")).at("configurations").at(0);
  EXPECT_EQ(row.at("stages").at("first_stage_s").size(), c.first_stage) << row;
  EXPECT_EQ(row.at("times_s").size(), c.reported) << row;
  EXPECT_EQ(row.at("stages").at("interval_confidence"), c.confidence) << row;
  EXPECT_EQ(row.at("stages").at("budget_spent"), c.budget_spent) << row;
  const auto& notes = row.at("notes");
  EXPECT_EQ(std::count(notes.begin(), notes.end(),
                       "budget spent: no room for more runs within --max-repeat and --max-time"),
            c.noisy ? 1 : 0)
      << row;
  EXPECT_EQ(r.out.find("1 of 1 noisy") != std::string::npos, c.noisy) << r.out;
  EXPECT_EQ(r.out.find("sweep those rows again with a larger --max-time") != std::string::npos,
            c.noisy)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Noise, MmbenchStages,
    testing::Values(
        StageCase{"QuietOneStage", "40", {{"STANDIN_NOISY_FROM", "100"}}, 0, 7, 0.975, false,
                  false},
        StageCase{"SpreadFirstStageQuietSecond",
                  "40",
                  {{"STANDIN_NOISY_FROM", "8"}, {"STANDIN_NOISY_TO", "14"}},
                  7,
                  33,
                  0.975,
                  true,
                  false},
        StageCase{"SpreadThroughout", "40", {{"STANDIN_NOISY_FROM", "8"}}, 7, 33, 0.975, true,
                  true},
        StageCase{"NoRoomForASecond", "12", {{"STANDIN_NOISY_FROM", "8"}}, 0, 6, 0.95, true,
                  true}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Runs, MmbenchRounds,
    testing::Values(RoundCase{"AllGoWell",
                              {},
                              "rowsweep-1\nrowsweep-2\nopenblas-1\nopenblas-2\n"
                              "rowsweep-1\nrowsweep-2\nopenblas-1\nopenblas-2\n"
                              "rowsweep-1\nrowsweep-2\nopenblas-1\nopenblas-2\n"},
                    RoundCase{"TwoThreadsCrash",
                              {{"STANDIN_FAULT", "crash"}, {"STANDIN_FAULT_THREADS", "2"}},
                              "rowsweep-1\nrowsweep-2\nopenblas-1\nopenblas-2\n"
                              "rowsweep-1\nopenblas-1\nrowsweep-1\nopenblas-1\n"}),
    CaseName());

TEST_F(MmbenchSweep, FindsTheRealProgramsInTheBuildTree) {
  // OpenBLAS caps its team at the CPUs it sees, so the reference is tried
  // on its own below, with one thread. Every CPU runs tilepack's baseline
  // path, which the record must name.
  const ProcessResult r = mmbench(
      {"--sizes", "16", "--numblocks", "2,4", "--threads", "1,2", "--repeat", "1", "--max-repeat",
       "1", "--warmup", "0", "--check-size", "16", "--reference", "off", "--out", out},
      {{"TILEPACK_KERNEL", "baseline"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto json = nlohmann::json::parse(file("results.json"));
  EXPECT_EQ(json["context"]["tilepack"],
            nlohmann::json({{"kernel_path", "baseline"}, {"chosen", "set by TILEPACK_KERNEL"}}));
  EXPECT_NE(
      file("report.md").find(" tilepack ran its baseline kernel path (set by TILEPACK_KERNEL).\n"),
      std::string::npos);
  ASSERT_EQ(json["validation"]["checks"].size(), 12u);
  for (const auto& check : json["validation"]["checks"]) EXPECT_TRUE(check["ok"]) << check;
  for (const auto& c : json["configurations"]) EXPECT_EQ(c["team_size"], c["threads"]) << c;
  // At size 16 tilepack multiplies on one thread of any team, and says so.
  for (const auto& c : json["configurations"]) {
    if (c["program"] != "tilepack") continue;
    EXPECT_EQ(c["threads_multiplied"], 1) << c;
    const bool team = c["threads"] == 2;
    EXPECT_EQ(c["team_choice"], team ? "below 2^20 multiply-adds, one thread" : "the whole team");
    const auto& notes = c["notes"];
    EXPECT_EQ(std::count(notes.begin(), notes.end(),
                         "tilepack multiplied on 1 of its 2 threads: below 2^20 multiply-adds, "
                         "one thread"),
              team ? 1 : 0)
        << c;
  }
}

struct RealReferenceCase {
  const char* name;
  const char* sizes;
  const char* threads;
  bool one_cpu;  // run on one CPU, so that a team of 2 is oversubscribed
  bool blis;     // BLIS's reference beside OpenBLAS's
  bool coretype = false;  // an OPENBLAS_CORETYPE inherited, which the runs do not get
};

class MmbenchRealReference : public MmbenchSweep,
                             public testing::WithParamInterface<RealReferenceCase> {};

// The libraries' own checks of their arguments hold at every admissible
// size, their banners are read as they print them, and a team capped at the
// CPUs they see is not a failure. The record names the kernels each library
// chose and the build its runs loaded, as the runs had them: an inherited
// OPENBLAS_CORETYPE, which they do not get, is not what they ran.
TEST_P(MmbenchRealReference, RunsAtEverySizeAndTeam) {
#ifndef REFERENCE_BUILT
  GTEST_SKIP() << "references/openblas_reference is not built (no OpenBLAS)";
#endif
  const RealReferenceCase& c = GetParam();
#ifndef BLIS_BUILT
  if (c.blis) GTEST_SKIP() << "references/blis_reference is not built (no BLIS)";
#endif
  testing_support::RunOptions options;
  if (c.one_cpu) options.cpus = {first_usable_cpu()};
  std::vector<std::string> args{
      "--programs",   "tilepack", "--sizes",  c.sizes, "--threads",  c.threads, "--repeat", "1",
      "--max-repeat", "1",        "--warmup", "0",     "--validate", "off",     "--out",    out};
  if (c.blis) args.insert(args.end(), {"--blis", "auto"});
  // A core this CPU would not choose: the one it chooses is not Prescott,
  // which has no AVX; on a CPU without it any other x86 core.
  if (c.coretype) options.env.emplace_back("OPENBLAS_CORETYPE", "Prescott");
  const ProcessResult r = mmbench_with(args, options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto json = nlohmann::json::parse(file("results.json"));
  int openblas = 0;
  int blis = 0;
  for (const auto& row : json["configurations"]) {
    EXPECT_TRUE(row["status"] == "ok" || row["status"] == "reference") << row;
    openblas += row["program"] == "openblas" ? 1 : 0;
    blis += row["program"] == "blis" ? 1 : 0;
  }
  EXPECT_EQ((c.blis ? 3 : 2) * openblas, static_cast<int>(json["configurations"].size()));
  EXPECT_EQ(blis, c.blis ? openblas : 0);
  EXPECT_NE(json["context"]["reference"]["core"], "");
  if (c.blis) {
    EXPECT_NE(json["context"]["blis"]["kernels"], "not reported") << json["context"]["blis"];
  }
  const auto& chosen = json["context"]["chosen_kernels"];
  EXPECT_EQ(chosen["openblas"]["kernels"], json["context"]["reference"]["core"]) << chosen;
  EXPECT_EQ(chosen["openblas"]["library"].get<std::string>().rfind("OpenBLAS ", 0), 0u) << chosen;
  EXPECT_EQ(chosen.contains("blis"), c.blis) << chosen;
  if (c.blis) {
    EXPECT_EQ(chosen["blis"]["kernels"], json["context"]["blis"]["kernels"]) << chosen;
    EXPECT_EQ(chosen["blis"]["library"].get<std::string>().rfind("BLIS ", 0), 0u) << chosen;
  }
  EXPECT_NE(chosen["tilepack"]["kernels"], "not reported") << chosen;
  if (c.coretype) {
    // What the library picks on its own, asked directly.
    const ProcessResult own = testing_support::run_program(
        {json["context"]["sweep"]["programs"]["openblas"].get<std::string>(), "8"});
    ASSERT_EQ(own.exit_status, 0) << own.err;
    const std::string core = own.out.substr(own.out.find("(core ") + 6);
    EXPECT_EQ(chosen["openblas"]["kernels"], core.substr(0, core.find(')'))) << own.out;
    EXPECT_NE(chosen["openblas"]["kernels"], "Prescott");
    EXPECT_NE(json["context"]["reference"]["removed_from_each_run"].dump().find(
                  "OPENBLAS_CORETYPE=Prescott"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MmbenchRealReference,
    testing::Values(RealReferenceCase{"SizesOneTwoThree", "1,2,3", "1", false, false},
                    RealReferenceCase{"Size16", "16", "1", false, false},
                    RealReferenceCase{"Oversubscribed", "1,16", "1,2", true, false},
                    RealReferenceCase{"BlisSizesOneTwoThree", "1,2,3", "1", false, true},
                    RealReferenceCase{"BlisOversubscribed", "1,16", "1,2", true, true},
                    RealReferenceCase{"InheritedCoretype", "16", "1", false, false, true}),
    CaseName());

// Installed, the programs are in bin/, the references in libexec/mmbench/
// and the docs in the doc folder, and mmbench finds its probe and its
// reference there, with no build tree to fall back on.
TEST(MmbenchInstalled, FindsTheProbeAndTheReferenceWhereTheyAreInstalled) {
  TempDir dir;
  const std::string prefix = dir.path("prefix");
  const ProcessResult install = testing_support::run_program(
      {CMAKE_COMMAND_PATH, "--install", BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  const std::string bin = prefix + "/bin";
  for (const char* file :
       {"bin/mmbench", "bin/rowsweep", "bin/peakrate", "share/doc/matmul_suite/README.md",
        "share/doc/matmul_suite/docs/design.md",
        "share/doc/matmul_suite/mmbench/results/results.schema.json"}) {
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  }
  EXPECT_FALSE(fs::exists(bin + "/openblas_reference"));
#ifdef HELP2MAN_FOUND
  // A section a subcommand, each with its own options.
  const std::string man = read_file(prefix + "/share/man/man1/mmbench.1");
  for (const char* sub : {"RUN", "CHECK", "COMPARE", "PLOT", "LIBRARIES"}) {
    EXPECT_NE(man.find(std::string(".SH \"MMBENCH ") + sub + "\""), std::string::npos) << sub;
  }
  const std::size_t run = man.find(".SH \"MMBENCH RUN\"");
  const std::size_t compare = man.find(".SH \"MMBENCH COMPARE\"");
  EXPECT_LT(run, man.find("\\fB\\-\\-programs\\fR LIST=")) << man;
  EXPECT_LT(compare, man.find("\\fB\\-\\-fail\\-on\\fR")) << man;
  EXPECT_GT(compare, man.find("\\fB\\-\\-min\\-time\\fR")) << man;
#endif
  const ProcessResult r = testing_support::run_program(
      {bin + "/mmbench", "--dry-run", "--sizes", "8", "--numblocks", "2", "--threads", "1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("Peak-rate probe: " + bin + "/peakrate\n"), std::string::npos) << r.out;
#ifdef REFERENCE_BUILT
  EXPECT_NE(r.out.find(prefix + "/libexec/mmbench/openblas_reference):\n"), std::string::npos)
      << r.out;
#endif
}

TEST_F(MmbenchSweep, DryRunPrintsThePlanAndWritesNothing) {
  const ProcessResult implicit = mmbench(tiny({"--dry-run", "--numblocks", "3"}));
  ASSERT_EQ(implicit.exit_status, 0) << implicit.err;
  std::vector<std::string> args = tiny({"--dry-run", "--numblocks", "3"});
  args.insert(args.begin(), "run");
  EXPECT_EQ(mmbench(args).out, implicit.out);
  EXPECT_NE(implicit.out.find("  tilegrid n=8 nb=4 t=2\n"), std::string::npos);
  EXPECT_NE(implicit.out.find("Skipped: numblocks 3 does not divide size 8\n"), std::string::npos);
  EXPECT_NE(implicit.out.find("Reference runs (2, each 0 warm-up + at least 2 counted runs, " +
                              std::string(STANDIN_DIR) +
                              "/openblas_reference):\n"
                              "  openblas n=8 t=1\n  openblas n=8 t=2\n"),
            std::string::npos)
      << implicit.out;
  EXPECT_NE(implicit.out.find("Total: at least 40 runs\n"), std::string::npos) << implicit.out;
  EXPECT_FALSE(fs::exists(out));
}

// ---- the reference line ------------------------------------------------

struct ReferenceCase {
  const char* name;
  std::vector<std::string> extra;
  bool hide_reference;  // run from a folder holding only the program
  bool used;
  const char* note;  // what report.md says about the reference
};

class MmbenchReference : public MmbenchSweep, public testing::WithParamInterface<ReferenceCase> {};

TEST_P(MmbenchReference, IsMeasuredAndDrawnOnlyWhenFoundAndWanted) {
  if (usable_cpu_count() < 2) {
    GTEST_SKIP() << "needs two usable CPUs: a team of two on one is oversubscribed, and noted so";
  }
  const ReferenceCase& c = GetParam();
  std::vector<std::string> extra{"--programs", "rowsweep"};
  extra.insert(extra.end(), c.extra.begin(), c.extra.end());
  std::vector<std::string> args = tiny(extra);
  if (c.hide_reference) {
    const std::string bin = dir.path("bin");
    fs::create_directory(bin);
    fs::create_symlink(std::string(STANDIN_DIR) + "/rowsweep", bin + "/rowsweep");
    *(std::find(args.begin(), args.end(), "--bin-dir") + 1) = bin;
  }
  // The stand-in reference refuses to run when these reach it.
  const ProcessResult r =
      mmbench(args, {{"OPENBLAS_CORETYPE", "Prescott"}, {"OPENBLAS_L2_SIZE", "262144"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(file("report.md").find(c.note), std::string::npos) << file("report.md");
  const std::string csv = file("results.csv");
  const std::string data = file("plots/threads-n8.dat");
  const auto context = nlohmann::json::parse(file("results.json"))["context"]["reference"];
  if (!c.used) {
    EXPECT_EQ(r.err.find("OPENBLAS"), std::string::npos) << r.err;
    EXPECT_EQ(csv.find("openblas"), std::string::npos) << csv;
    EXPECT_EQ(data.find("OpenBLAS"), std::string::npos) << data;
    EXPECT_FALSE(context["used"]);
    return;
  }
  EXPECT_EQ(count(r.err, "not passing OPENBLAS_CORETYPE=Prescott to the reference runs"), 1u)
      << r.err;
  // The stand-in reference reports 0.002 s / team size; no speedup for it.
  EXPECT_NE(csv.find("\nopenblas,8,,1,1,2,0.002,0.002,0.002,,,0.000512,51.2,,,reference,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\nopenblas,8,,2,2,2,0.001,0.001,0.001,,,0.001024,"), std::string::npos)
      << csv;
  EXPECT_NE(data.find("# OpenBLAS (reference)\n# threads gflops gflops_low gflops_high\n1 "
                      "0.000512 NaN NaN\n2 0.001024 NaN NaN\n"),
            std::string::npos)
      << data;
  // On the GFLOP/s figure only.
  EXPECT_EQ(count(file("plots/plots.gp"), "title 'OpenBLAS (reference)'"), 1u);
  EXPECT_TRUE(context["used"]);
  EXPECT_EQ(context["core"], "StandIn");
  EXPECT_EQ(context["removed_from_each_run"],
            nlohmann::json({"OPENBLAS_CORETYPE=Prescott", "OPENBLAS_L2_SIZE=262144"}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MmbenchReference,
    testing::Values(
        ReferenceCase{"Found", {}, false, true, "the `openblas` rows (status reference)"},
        ReferenceCase{
            "Off", {"--reference", "off"}, false, false, "Reference: not used (--reference off)."},
        ReferenceCase{
            "Missing", {}, true, false, "Reference: not used (openblas_reference not found"}),
    CaseName());

// ---- BLIS beside OpenBLAS -----------------------------------------------

struct BlisCase {
  const char* name;
  std::vector<std::string> extra;
  mmbench_e2e::Env env;
  bool hide_blis;         // run from a folder without blis_reference
  bool needs_avx512f;     // the case is about forcing its kernels, done only on such a CPU
  const char* kernels;    // what its rows' banners named; nullptr: not measured
  const char* in_report;  // what report.md says about it; nullptr: nothing
};

class MmbenchBlis : public MmbenchSweep, public testing::WithParamInterface<BlisCase> {};

// BLIS is measured as the reference is when asked for and found, with its
// own team variable, without an inherited BLIS_ARCH_TYPE (the stand-in
// refuses one), and its AVX-512 kernels forced where it detects generic ones
// on a CPU with AVX-512F; the forcing is recorded on every row and said.
TEST_P(MmbenchBlis, IsMeasuredBesideOpenBlasWhenAskedAndFound) {
  const BlisCase& c = GetParam();
  const bool avx512f = read_file("/proc/cpuinfo").find(" avx512f") != std::string::npos;
  if (c.needs_avx512f && !avx512f) GTEST_SKIP() << "BLIS's kernels are forced only on AVX-512F";
  std::vector<std::string> extra{"--programs", "rowsweep"};
  extra.insert(extra.end(), c.extra.begin(), c.extra.end());
  std::vector<std::string> args = one_thread(extra);
  if (c.hide_blis) {
    const std::string bin = dir.path("bin");
    fs::create_directory(bin);
    for (const char* program : {"rowsweep", "openblas_reference"})
      fs::create_symlink(std::string(STANDIN_DIR) + "/" + program, bin + "/" + program);
    *(std::find(args.begin(), args.end(), "--bin-dir") + 1) = bin;
  }
  mmbench_e2e::Env env = c.env;
  env.emplace_back("BLIS_ARCH_TYPE", "7");
  const ProcessResult r = mmbench(args, env);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto json = nlohmann::json::parse(file("results.json"));
  const auto& record = json["context"]["blis"];
  const std::string report = file("report.md");
  if (c.in_report != nullptr) {
    EXPECT_NE(report.find(c.in_report), std::string::npos) << report;
  }
  std::vector<nlohmann::json> rows;
  for (const auto& row : json["configurations"]) {
    if (row["program"] == "blis") rows.push_back(row);
  }
  if (c.kernels == nullptr) {
    EXPECT_FALSE(record["used"]) << record;
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(file("results.csv").find("\nblis,"), std::string::npos);
    return;
  }
  EXPECT_TRUE(record["used"]) << record;
  EXPECT_EQ(record["kernels"], c.kernels);
  EXPECT_EQ(record["removed_from_each_run"], nlohmann::json({"BLIS_ARCH_TYPE=7"}));
  EXPECT_EQ(count(r.err, "not passing BLIS_ARCH_TYPE=7 to the reference runs; BLIS picks"), 1u)
      << r.err;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "reference") << rows[0];
  EXPECT_EQ(rows[0]["team_size"], 1);
  EXPECT_EQ(rows[0]["timed_call"], "repeat");
  EXPECT_EQ(rows[0].contains("kernel_forced"), c.needs_avx512f) << rows[0];
  EXPECT_EQ(record.contains("kernel_forced"), c.needs_avx512f) << record;
  if (c.needs_avx512f) {
    EXPECT_EQ(rows[0]["kernel_forced"], "BLIS_ARCH_TYPE=0");
  }
  EXPECT_EQ(count(file("plots/plots.gp"), "title 'BLIS (reference)'"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MmbenchBlis,
    testing::Values(BlisCase{"OffByDefault", {}, {}, false, false, nullptr, nullptr},
                    BlisCase{"Found",
                             {"--blis", "auto"},
                             {},
                             false,
                             false,
                             "standin",
                             "with its standin kernels, which it picks for this CPU"},
                    BlisCase{
                        "ForcedWhereItDetectsGeneric",
                        {"--blis", "auto"},
                        {{"STANDIN_BLIS_GENERIC", "1"}},
                        false,
                        true,
                        "skx",
                        "forced with BLIS_ARCH_TYPE=0: it detects its generic kernels on this CPU"},
                    BlisCase{"Missing",
                             {"--blis", "auto"},
                             {},
                             true,
                             false,
                             nullptr,
                             "BLIS: not used (blis_reference not found"}),
    CaseName());

// ---- the timed call and tilepack's kernel paths as configurations -------

struct VariantCase {
  const char* name;
  std::vector<std::string> extra;
  // Per row, "program call forced seconds-at-one-thread", in plan order.
  std::vector<std::string> rows;
  const char* kernel_path;  // context.tilepack's record of them
};

class MmbenchVariants : public MmbenchSweep, public testing::WithParamInterface<VariantCase> {};

// Each call and path is a configuration of its own, which its runs get
// through their variables (the stand-ins' times show it), recorded per row
// and in the CSV's last columns.
TEST_P(MmbenchVariants, AreConfigurationsOfTheirOwn) {
  const VariantCase& c = GetParam();
  std::vector<std::string> extra{"--programs", "tilepack"};
  extra.insert(extra.end(), c.extra.begin(), c.extra.end());
  // Inherited choices do not reach the runs: each run gets its own.
  const ProcessResult r = mmbench(
      one_thread(extra), {{"TILEPACK_TIMED_CALL", "bogus"}, {"REFERENCE_TIMED_CALL", "bogus"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto json = nlohmann::json::parse(file("results.json"));
  std::vector<std::string> rows;
  for (const auto& row : json["configurations"]) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", row["median_s"].get<double>());
    rows.push_back(row["program"].get<std::string>() + " " + row.value("timed_call", "-") + " " +
                   row.value("kernel_forced", "-") + " " + seconds);
  }
  EXPECT_EQ(rows, c.rows);
  for (const auto& check : json["validation"]["checks"]) EXPECT_TRUE(check["ok"]) << check;
  EXPECT_EQ(json["validation"]["checks"].size(),
            std::count_if(c.rows.begin(), c.rows.end(),
                          [](const std::string& row) { return row.rfind("tilepack", 0) == 0; }));
  // The same columns whatever was swept, the last two each row's call and
  // forced kernel as the record has them.
  std::istringstream csv(file("results.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line.substr(line.rfind(",processes")), ",processes,timed_call,kernel_forced") << line;
  for (const auto& row : json["configurations"]) {
    ASSERT_TRUE(std::getline(csv, line));
    const std::string tail =
        "," + row.value("timed_call", "") + "," + row.value("kernel_forced", "");
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  }
  EXPECT_EQ(json["context"]["tilepack"]["kernel_path"], c.kernel_path);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MmbenchVariants,
    testing::Values(
        VariantCase{
            "Own", {}, {"tilepack first - 0.01", "openblas repeat - 0.002"}, "not reported"},
        VariantCase{"First",
                    {"--timed-call", "first"},
                    {"tilepack first - 0.01", "openblas first - 0.004"},
                    "not reported"},
        VariantCase{"Both",
                    {"--timed-call", "both"},
                    {"tilepack first - 0.01", "tilepack repeat - 0.005", "openblas first - 0.004",
                     "openblas repeat - 0.002"},
                    "not reported"},
        VariantCase{"ForcedPaths",
                    {"--tilepack-paths", "baseline,baseline", "--timed-call", "repeat"},
                    {"tilepack repeat TILEPACK_KERNEL=baseline 0.005", "openblas repeat - 0.002"},
                    "baseline"}),
    CaseName());

// The table of tilepack against the libraries, in report.md and from the
// libraries subcommand alike: the stand-ins' rates at every call, the
// team's peak, the ratio of tilepack's best to the faster library and the verdict.
TEST_F(MmbenchSweep, TablesTilepackAgainstTheLibraries) {
  const ProcessResult r =
      mmbench(one_thread({"--programs", "tilepack", "--blis", "auto", "--timed-call", "both"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string report = file("report.md");
  const ProcessResult table = mmbench({"libraries", out});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  const std::string rows =
      "| threads | size | call | peak | OpenBLAS | BLIS | tilepack | ratio | verdict |\n"
      "|--:|--:|---|--:|--:|--:|--:|--:|---|\n"
      "| 1 | 8 | first | 0.00100 | 0.000256 (0.000256–0.000256) | 0.000256 (0.000256–0.000256) | "
      "0.000102 (0.000102–0.000102) | 0.40 | behind 0.40 (0.40–0.40) |\n"
      "| 1 | 8 | repeat | 0.00100 | 0.000512 (0.000512–0.000512) | 0.000512 (0.000512–0.000512) | "
      "0.000205 (0.000205–0.000205) | 0.40 | behind 0.40 (0.40–0.40) |\n";
  EXPECT_NE(report.find("## tilepack against the libraries\n"), std::string::npos) << report;
  EXPECT_NE(report.find(rows), std::string::npos) << report;
  EXPECT_NE(table.out.find(rows), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("OpenBLAS ran its StandIn kernels"), std::string::npos) << table.out;

  // A sweep with nothing to set against each other has no such table.
  const std::string other = dir.path("other");
  ASSERT_EQ(mmbench(tiny({"--programs", "rowsweep", "--reference", "off"}, "2", other)).exit_status,
            0);
  EXPECT_EQ(read_file(other + "/report.md").find("against the libraries"), std::string::npos);
  const ProcessResult none = mmbench({"libraries", other});
  EXPECT_EQ(none.exit_status, 2);
  EXPECT_NE(none.err.find("has no tilepack rows beside rows of OpenBLAS or BLIS"),
            std::string::npos)
      << none.err;
}

// Teams larger than the CPUs are a condition of the measurement: noted alike
// for the programs and the reference (whose library caps its team), not a
// failure.
TEST_F(MmbenchSweep, OversubscribedTeamsAreNotedNotFailed) {
  testing_support::RunOptions options;
  options.cpus = {first_usable_cpu()};
  const ProcessResult r = mmbench_with(tiny({"--programs", "rowsweep"}, "6"), options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(count(r.err, "mmbench: note: team sizes 2 exceed the 1 usable CPUs"), 1u) << r.err;
  const std::string note = "oversubscribed: 2 threads on 1 usable CPUs";
  const std::string csv = file("results.csv");
  EXPECT_NE(csv.find("\nrowsweep,8,,1,1,6,0.01,0.01,0.01,0.01,0.01,0.0001024,10.24,1,1,ok,,,,\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\nrowsweep,8,,2,2,6,0.005,0.005,0.005,0.005,0.005,0.0002048,20.48,2,1,ok," +
                     note + ",,,\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(
      csv.find("\nopenblas,8,,2,1,6,0.001,0.001,0.001,0.001,0.001,0.001024,102.4,,,reference," +
               note + "; OpenBLAS ran 1 threads: it caps its team at the CPUs it sees,,repeat,\n"),
      std::string::npos)
      << csv;
  EXPECT_EQ(count(file("report.md"), note), 2u);
}

TEST_F(MmbenchSweep, ValidateOffSaysNothingWasChecked) {
  ASSERT_EQ(mmbench(tiny({"--validate", "off", "--programs", "rowsweep"})).exit_status, 0);
  const std::string report = file("report.md");
  EXPECT_NE(report.find("All 4 configurations ran as requested and nothing was validated "
                        "(--validate off)"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("every check passed"), std::string::npos);
}

// ---- progress in a log ----------------------------------------------------

struct ProgressCase {
  const char* name;
  const char* fault;        // of every run
  const char* runs;         // counted runs of each of the two configurations
  double run_seconds;       // the least any run takes
  std::size_t least_lines;  // what the rule must print at that pace
};

class MmbenchProgressLines : public MmbenchSweep,
                             public testing::WithParamInterface<ProgressCase> {};

// With standard error a file, progress comes as whole lines, a line when
// another tenth of the work is done and ten seconds have passed since the
// last: never more than one per ten seconds of the sweep, whatever the
// number of runs, and a share of the work no further than the runs allow.
TEST_P(MmbenchProgressLines, AreOccasionalAndTrue) {
  const ProgressCase& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r =
      mmbench(tiny({"--programs", "rowsweep", "--validate", "off", "--reference", "off"}, c.runs),
              {{"STANDIN_FAULT", c.fault}});
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a line redrawn in a log";

  const std::regex line(R"(mmbench: +(\d+)% rowsweep n=8 t=[12], (\d+):(\d\d) elapsed, )"
                        R"((~\d+:\d\d left|estimating|overrunning the estimate)\n)");
  const double total_runs = 2.0 * std::atof(c.runs);
  std::size_t lines = 0;
  int last_share = 0;
  for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line);
       it != std::sregex_iterator(); ++it, ++lines) {
    const int share = std::stoi((*it)[1]);
    const double elapsed = 60.0 * std::stoi((*it)[2]) + std::stoi((*it)[3]);
    EXPECT_GE(share, last_share) << r.err;
    // The runs so far took run_seconds each at least; elapsed is rounded.
    if (c.run_seconds > 0.0) {
      EXPECT_LE(share, 100.0 * (elapsed + 0.5) / c.run_seconds / total_runs + 0.5) << r.err;
    }
    last_share = share;
  }
  EXPECT_EQ(lines, count(r.err, " elapsed, ")) << "lines not in the expected form:\n" << r.err;
  EXPECT_GE(lines, c.least_lines) << r.err;
  EXPECT_LE(static_cast<double>(lines), wall / 10.0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Paces, MmbenchProgressLines,
                         // Sixteen runs of a second or more: the twelfth starts 11 s in at the
                         // earliest, past the first line's ten seconds. Four hundred quick runs
                         // would be four hundred lines if each run had one.
                         testing::Values(ProgressCase{"SlowRuns", "slow", "8", 1.0, 1},
                                         ProgressCase{"ManyQuickRuns", "", "200", 0.0, 0}),
                         CaseName());

// ---- runs that go wrong ------------------------------------------------

struct FaultCase {
  const char* name;
  const char* fault;
  std::vector<std::string> extra;
  const char* in_stderr;  // the configuration and what was wrong with it
  const char* in_csv;
};

class MmbenchFaults : public MmbenchSweep, public testing::WithParamInterface<FaultCase> {};

TEST_P(MmbenchFaults, AreReportedAfterTheResultsAreWritten) {
  const FaultCase& c = GetParam();
  const ProcessResult r =
      mmbench(tiny(c.extra), {{"STANDIN_FAULT", c.fault}, {"STANDIN_FAULT_THREADS", "2"}});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << r.err;
  EXPECT_NE(file("results.csv").find(c.in_csv), std::string::npos) << file("results.csv");
  EXPECT_NE(file("report.md").find("\n\nPROBLEMS: "), std::string::npos);
  EXPECT_NE(r.out.find("\nPROBLEMS: "), std::string::npos) << r.out;
  // Whatever went wrong, mmbench reads its own record back.
  const std::string json = out + "/results.json";
  const ProcessResult compared = mmbench({"compare", json, json});
  EXPECT_EQ(compared.exit_status, 0) << compared.err;
  const ProcessResult plotted = mmbench({"plot", json, "--out", dir.path("replot")});
  EXPECT_EQ(plotted.exit_status, 0) << plotted.err;
}

INSTANTIATE_TEST_SUITE_P(
    StandIns, MmbenchFaults,
    testing::Values(
        // n = 8: A*B[0007][0000] is line 64 + 64 + 57.
        FaultCase{"WrongDump",
                  "dump",
                  {},
                  "check tilegrid n=8 nb=4 t=2 failed: dump line 185 is 'A*B[0007][0000] = 961', "
                  "expected 'A*B[0007][0000] = 960'; dump differs from rowsweep n=8 t=1's at line "
                  "185",
                  "\ntilegrid,8,4,2,2,2,0.005,"},
        FaultCase{"TeamSizeMismatch",
                  "team",
                  {},
                  "check rowsweep n=8 t=2 failed: team size 3",
                  ",2,1,flagged,team size 3 reported for 2 requested"},
        FaultCase{
            "Crash",
            "crash",
            {},
            "stand-in crashed on purpose",
            "\ntilestripe,8,2,2,0,0,,,,,,,,,,failed,exit status 1: stand-in crashed on purpose"},
        FaultCase{"Timeout",
                  "hang",
                  {"--programs", "rowsweep", "--timeout", "0.3"},
                  "timed out",
                  "\nrowsweep,8,,2,0,0,,,,,,,,,,failed,timed out and was killed"},
        FaultCase{
            "InfiniteTime",
            "inf",
            {"--programs", "rowsweep"},
            "rowsweep n=8 t=2 failed: reported time inf is not a finite non-negative number of "
            "seconds",
            "\nrowsweep,8,,2,0,0,,,,,,,,,,failed,reported time inf is not a finite non-negative"},
        FaultCase{
            "NaNTime",
            "nan",
            {"--programs", "tilegrid"},
            "tilegrid n=8 nb=2 t=2 failed: reported time nan is not a finite non-negative",
            "\ntilegrid,8,2,2,0,0,,,,,,,,,,failed,reported time nan is not a finite non-negative"},
        // A finite time no run could have taken.
        FaultCase{"HugeTime",
                  "huge",
                  {"--programs", "rowsweep"},
                  "rowsweep n=8 t=2 failed: reported time 1e+308 s is longer than the whole run, ",
                  "\nrowsweep,8,,2,0,0,,,,,,,,,,failed,\"reported time 1e+308 s is longer than"},
        FaultCase{"NegativeTime",
                  "negative",
                  {"--programs", "tilepack"},
                  "tilepack n=8 t=2 failed: reported time -1 is not a finite non-negative number "
                  "of seconds",
                  "\ntilepack,8,,2,0,0,,,,,,,,,,failed,reported time -1 is not a finite"}),
    CaseName());

// Runs that all report 0 s, below the clock's resolution: the rows are
// noted and left out of the figures, and the sweep's folder ends final.
TEST_F(MmbenchSweep, RunsOfZeroSecondsAreNotedAndNotDrawn) {
  const ProcessResult r =
      mmbench(tiny({"--programs", "rowsweep", "--reference", "off"}), {{"STANDIN_FAULT", "zero"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(fs::exists(out + "/INCOMPLETE"));
  EXPECT_NE(r.err.find("no successful configuration with a time above 0 s to plot"),
            std::string::npos)
      << r.err;
  const std::string note = "median time 0 s, below the resolution of the program's clock";
  EXPECT_EQ(count(file("results.csv"), ",ok,\"" + note), 2u) << file("results.csv");
  EXPECT_NE(file("report.md").find(note), std::string::npos);
}

struct TextCase {
  const char* name;
  mmbench_e2e::Env env;
  std::vector<std::string> options;  // each with its value, @dir/ for the test's folder
  int exit_status;
  const char* recorded;  // in results.json, U+FFFD for each byte that is not UTF-8
};

class MmbenchForeignBytes : public MmbenchSweep, public testing::WithParamInterface<TextCase> {};

// A byte that is not UTF-8, wherever it comes from, does not cost the
// sweep its record: results.json holds U+FFFD for it and says so.
TEST_P(MmbenchForeignBytes, AreRecordedAsReplacementCharacters) {
  const TextCase& c = GetParam();
  fs::create_directory_symlink(STANDIN_DIR, dir.path("bin-\xff"));
  std::vector<std::string> args =
      mmbench_e2e::tiny_sweep("", {"--programs", "rowsweep", "--reference", "off"});
  args.insert(args.end(), {"--out", out});
  for (std::size_t i = 0; i + 1 < c.options.size(); i += 2) {
    const std::string& value = c.options[i + 1];
    const auto given = std::find(args.begin(), args.end(), c.options[i]);
    if (given == args.end()) args.insert(args.end(), {c.options[i], ""});
    *(std::find(args.begin(), args.end(), c.options[i]) + 1) =
        value.rfind("@dir/", 0) == 0 ? dir.path(value.substr(5)) : value;
  }
  const std::string folder = *(std::find(args.begin(), args.end(), "--out") + 1);
  const ProcessResult r = mmbench(args, c.env);
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  EXPECT_NE(r.err.find("mmbench: note: in results.json, "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(folder + "/INCOMPLETE"));
  const std::string json = read_file(folder + "/results.json");
  EXPECT_NE(json.find(c.recorded), std::string::npos) << json;
  EXPECT_NE(json.find("\"replaced_text\": \""), std::string::npos);
  EXPECT_EQ(mmbench({"compare", folder, folder}).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MmbenchForeignBytes,
    testing::Values(
        TextCase{"InheritedVariable",
                 {{"GOMP_CPU_AFFINITY", "0\xff"}},
                 {},
                 0,
                 "\"GOMP_CPU_AFFINITY\": \"0\xEF\xBF\xBD\""},
        TextCase{"OutputFolderName", {}, {"--out", "@dir/out-\xff"}, 0, "out-\xEF\xBF\xBD"},
        // The stand-ins reached through a link whose name is not UTF-8.
        TextCase{"ProgramFolderName", {}, {"--bin-dir", "@dir/bin-\xff"}, 0, "bin-\xEF\xBF\xBD/"},
        // A run that fails with a message in Latin-1, its line feed a CR LF.
        TextCase{"RunMessage",
                 {},
                 {"--launcher", "sh -c 'printf \"\\351chec\\r\\n\" >&2; exit 1'"},
                 1,
                 "exit status 1: \xEF\xBF\xBD"
                 "chec\xEF\xBF\xBD\""}),
    CaseName());

// ---- bad input -----------------------------------------------------------

struct BadInputCase {
  const char* name;
  std::vector<std::string> args;
  const char* in_stderr;
};

class MmbenchBadInput : public mmbench_e2e::CasesInTempDir<BadInputCase> {};

TEST_P(MmbenchBadInput, OneLineExitTwoNothingWritten) {
  std::vector<std::string> args = GetParam().args;
  const std::string full = dir.path("full");
  fs::create_directory(full);
  std::ofstream(full + "/earlier.txt") << "an earlier result\n";
  std::ofstream(dir.path("file")) << "a file\n";
  for (std::string& a : args) {
    if (a == "@empty") a = dir.path("empty");
    if (a == "@full") a = full;
    if (a == "@file") a = dir.path("file");
  }
  fs::create_directory(dir.path("empty"));
  const std::string out = dir.path("out");
  if (std::find(args.begin(), args.end(), "--out") == args.end()) {
    args.insert(args.end(), {"--out", out});
  }
  if (std::find(args.begin(), args.end(), "--bin-dir") == args.end()) {
    args.insert(args.end(), {"--bin-dir", STANDIN_DIR});
  }
  const ProcessResult r = mmbench(args);
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  EXPECT_NE(r.err.find(GetParam().in_stderr), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(dir.path("file")), "a file\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MmbenchBadInput,
    testing::Values(
        BadInputCase{"UnknownOption", {"--frobnicate"}, "--frobnicate"},
        BadInputCase{"MistypedOption",
                     {"--size", "256"},
                     "mmbench: not expected: --size 256 (did you mean --sizes?) (see mmbench "
                     "--help)\n"},
        BadInputCase{"MistypedSubcommand",
                     {"comapre", "a"},
                     "mmbench: no subcommand comapre (did you mean compare?); not expected: "
                     "comapre a (see mmbench --help)\n"},
        BadInputCase{"SizeZero", {"--sizes", "0"}, "--sizes: 0 is below the minimum of 1"},
        BadInputCase{"SizeNegative", {"--sizes", "8,-4"}, "--sizes: -4 is below the minimum of 1"},
        BadInputCase{"SizeNotANumber", {"--sizes", "abc"}, "--sizes: 'abc' is not a whole number"},
        BadInputCase{"SizeWithJunk", {"--sizes", "12x"}, "--sizes: '12x' is not a whole number"},
        BadInputCase{"SizeTooLarge", {"--sizes", "46341"}, "above the maximum of 46340"},
        BadInputCase{"ThreadsZero", {"--threads", "0"}, "--threads: 0 is below the minimum"},
        BadInputCase{"RepeatZero", {"--repeat", "0"}, "--repeat: 0 is below the minimum of 1"},
        BadInputCase{"EmptySizeItem", {"--sizes", "64,,128"}, "--sizes: empty item in '64,,128'"},
        BadInputCase{"TrailingComma", {"--threads", "1,"}, "--threads: empty item in '1,'"},
        BadInputCase{"EmptyProgramItem", {"--programs", ",rowsweep"}, "--programs: empty item"},
        BadInputCase{"TimeoutNotANumber", {"--timeout", "soon"}, "--timeout: 'soon'"},
        BadInputCase{"TimeoutInfinite", {"--timeout", "inf"}, "--timeout: 'inf' is not a number"},
        BadInputCase{"TimeoutHexadecimal", {"--timeout", "0x10"}, "--timeout: '0x10' is not"},
        BadInputCase{"TimeoutLeadingBlank", {"--timeout", " 5"}, "--timeout: ' 5' is not"},
        BadInputCase{"TimeoutExponent", {"--timeout", "1e3"}, "--timeout: '1e3' is not"},
        BadInputCase{"TimeoutNegative", {"--timeout", "-1"}, "--timeout: '-1' is not"},
        BadInputCase{"TimeoutBareFraction", {"--timeout", "5."}, "--timeout: '5.' is not"},
        BadInputCase{"TimeoutPastTheMaximum",
                     {"--timeout", "9300000000"},
                     "--timeout: 9300000000 is above the maximum of 1000000000"},
        BadInputCase{"OutputNotEmpty", {"--out", "@full"}, "already exists and is not empty"},
        BadInputCase{"OutputIsAFile", {"--out", "@file"}, "exists and is not a folder"},
        BadInputCase{"OutputNameEmpty", {"--out", ""}, "--out: the folder name is empty"},
        BadInputCase{"UnknownBinding", {"--bind", "tight"}, "--bind"},
        BadInputCase{"UnknownReferenceMode", {"--reference", "on"}, "--reference"},
        BadInputCase{"UnknownBlisMode", {"--blis", "on"}, "--blis"},
        BadInputCase{"UnknownTimedCall", {"--timed-call", "second"}, "--timed-call"},
        BadInputCase{"UnknownKernelPath",
                     {"--tilepack-paths", "baseline,sse9"},
                     "unknown kernel path 'sse9' (this build has baseline"},
        BadInputCase{"UnknownProgram", {"--programs", "nosuch"}, "unknown program 'nosuch'"},
        BadInputCase{"MissingProgram", {"--bin-dir", "@empty"}, "program 'rowsweep' not found"},
        BadInputCase{"UnterminatedQuote", {"--launcher", "srun 'oops"}, "unterminated ' quote"},
        BadInputCase{"UnknownPlaceholder", {"--launcher", "srun -N {nodes}"}, "{nodes}"},
        BadInputCase{"RanksOutsideTheRankLauncher",
                     {"--launcher", "srun -n {ranks}"},
                     "--launcher: {ranks} is for --rank-launcher"},
        BadInputCase{"RankfileOutsideTheRankLauncher",
                     {"--launcher", "wrap --map={rankfile}"},
                     "--launcher: {rankfile} is for --rank-launcher"},
        BadInputCase{"NothingToRun",
                     {"--programs", "tilegrid", "--sizes", "8", "--numblocks", "3"},
                     "nothing to run"},
        BadInputCase{"UnwritableOutput", {"--out", "/proc/mmbench/out"}, "cannot create output"},
        // 65536 x 65536 cores wrap an int round to 0, which no CPU count is below.
        BadInputCase{"RanksWrappingRound",
                     {"--programs", "tilemesh", "--ranks", "65536x65536", "--dry-run"},
                     "--ranks: 65536x65536 asks for 4294967296 cores, above the most of 1000000"},
        BadInputCase{"RanksBeyondAnyJob",
                     {"--programs", "tilemesh", "--ranks", "1000x1001", "--ranks-beyond-cpus"},
                     "--ranks: 1000x1001 asks for 1001000 cores, above the most of 1000000"}),
    CaseName());

// The bash completion, sourced and asked as bash asks it: what it offers
// for the last word typed.
struct CompletionCase {
  const char* name;
  std::string words;  // after mmbench, the last one being completed
  const char* offered;
};

class MmbenchCompletion : public testing::TestWithParam<CompletionCase> {};

TEST_P(MmbenchCompletion, OffersWhatMmbenchTakes) {
  const ProcessResult r = testing_support::run_program(
      {"/bin/bash", "-c",
       "source \"$0\" && COMP_WORDS=(\"$1\" $2) && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
       "[[ $2 == *' ' ]] && COMP_WORDS+=('') && COMP_CWORD=$((COMP_CWORD + 1)); _mmbench; "
       "echo \"${COMPREPLY[*]}\"",
       COMPLETION_PATH, MMBENCH_PATH, GetParam().words});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(GetParam().offered) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Words, MmbenchCompletion,
    testing::Values(
        CompletionCase{"Subcommand", "comp", "compare"},
        CompletionCase{"Option", "--siz", "--sizes"},
        CompletionCase{"ChoiceOfAnOption", "--bind ", "close spread none"},
        CompletionCase{"LastProgramOfAList", "--programs rowsweep,tilep", "rowsweep,tilepack"},
        CompletionCase{"OptionOfASubcommand", "compare --fail", "--fail-on"},
        CompletionCase{"OnlyTheTypedSubcommandsOptions", "plot --", "--help --help-all --out"},
        CompletionCase{"NotAnotherSubcommandsOption", "compare --bin", ""},
        CompletionCase{"RunsOptionsWithoutASubcommand", "--fail", ""}),
    CaseName());

// ---- the other subcommands ---------------------------------------------

// Into a pipe, help is wrapped to 80 columns; --list-programs gives every
// program --programs takes, first on its line, and --version the commit.
TEST(MmbenchCommandLine, HelpFitsAPipeAndTheListsAreComplete) {
  const ProcessResult help = testing_support::run_program({MMBENCH_PATH, "--help"});
  ASSERT_EQ(help.exit_status, 0) << help.err;
  std::istringstream lines(help.out);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;

  const ProcessResult list = testing_support::run_program({MMBENCH_PATH, "--list-programs"});
  ASSERT_EQ(list.exit_status, 0) << list.err;
  for (const mmbench::ProgramInfo& p : mmbench::program_table()) {
    EXPECT_NE(("\n" + list.out).find("\n" + p.name + " "), std::string::npos) << p.name;
  }
  EXPECT_EQ(count(list.out, "\n"), mmbench::program_table().size()) << list.out;

  const ProcessResult version = testing_support::run_program({MMBENCH_PATH, "--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_NE(version.out.find("mmbench " + std::string(mmbench::build_info::version) + " (commit " +
                             mmbench::build_info::commit),
            std::string::npos)
      << version.out;
}

struct CheckCase {
  const char* name;
  bool wrong;  // one product element changed
  bool piped;  // read from a pipe, as `mmbench check <(cat dump)` does
  int exit_status;
  const char* in_stdout;
};

class MmbenchCheckCommand : public mmbench_e2e::CasesInTempDir<CheckCase> {};

TEST_P(MmbenchCheckCommand, VerifiesOneDumpFileOrStream) {
  const CheckCase& c = GetParam();
  std::string dump;
  for (std::int64_t k = 0; k < 3 * 5 * 5; ++k) dump += mmbench::expected_dump_line(5, k);
  if (c.wrong) dump.replace(dump.find("A*B[0002][0002] = "), 22, "A*B[0002][0002] = 1\n");
  const std::string path = dir.path("dump");
  std::ofstream(path) << dump;
  const ProcessResult r =
      c.piped ? testing_support::run_program(
                    {"/bin/bash", "-c", "\"$0\" check <(cat \"$1\")", MMBENCH_PATH, path})
              : mmbench({"check", path});
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  EXPECT_NE(r.out.find(c.in_stdout), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, MmbenchCheckCommand,
    testing::Values(CheckCase{"CorrectFile", false, false, 0, ": correct dump of size 5\n"},
                    CheckCase{"CorrectFromAPipe", false, true, 0, ": correct dump of size 5\n"},
                    CheckCase{"WrongFile", true, false, 1,
                              "line 63: 'A*B[0002][0002] = 1', expected 'A*B[0002][0002] = "},
                    CheckCase{"WrongFromAPipe", true, true, 1,
                              "line 63: 'A*B[0002][0002] = 1', expected 'A*B[0002][0002] = "}),
    CaseName());

// A path that names no file, or a folder, is bad input saying why.
TEST(MmbenchCheckUnreadable, IsBadInputSayingWhy) {
  TempDir dir;
  for (const auto& [path, reason] :
       {std::pair<std::string, std::string>{"/nonexistent/dump", "No such file or directory"},
        {dir.root(), "Is a directory"}}) {
    const ProcessResult r = mmbench({"check", path});
    EXPECT_EQ(r.exit_status, 2) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(r.err, "mmbench: cannot read " + path + ": " + reason + "\n");
  }
}

// "-" is standard input, whatever it is (here a pipe from the shell).
TEST(MmbenchCheckStandardInput, ReadsTheDumpFromIt) {
  std::string dump;
  for (std::int64_t k = 0; k < 3 * 4 * 4; ++k) dump += mmbench::expected_dump_line(4, k);
  TempDir dir;
  const std::string path = dir.path("dump");
  std::ofstream(path) << dump;
  const ProcessResult r = testing_support::run_program(
      {"/bin/bash", "-c", "cat \"$1\" | \"$0\" check -", MMBENCH_PATH, path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "standard input: correct dump of size 4\n");
}

TEST_F(MmbenchSweep, CompareMarksOnlyTheChangesTheTestSupports) {
  // Six runs a configuration: with two sweeps' times all apart, the U test
  // gives p = 2/924 = 0.0022 for each such row, counted exactly with every
  // run of a sweep tied (the normal approximation would say 0.0013).
  const std::vector<std::string> grid{"--programs", "tilegrid"};
  ASSERT_EQ(mmbench(tiny(grid, "6")).exit_status, 0);
  const std::string slowed = dir.path("slowed");
  ASSERT_EQ(mmbench(tiny(grid, "6", slowed), {{"STANDIN_FAULT", "double"}}).exit_status, 0);
  const std::string two_slowed = dir.path("two-slowed");
  ASSERT_EQ(mmbench(tiny(grid, "6", two_slowed),
                    {{"STANDIN_FAULT", "double"}, {"STANDIN_FAULT_THREADS", "2"}})
                .exit_status,
            0);

  // A folder or its results.json; identical times are no change.
  const ProcessResult same = mmbench({"compare", "--explain", out, out + "/results.json"});
  EXPECT_EQ(same.exit_status, 0) << same.err;
  EXPECT_NE(same.out.find("tilegrid nb=4 n=8 t=2"), std::string::npos) << same.out;
  EXPECT_EQ(count(same.out, "   1.000 "), 6u) << same.out;
  EXPECT_EQ(count(same.out, "*"), 1u) << same.out;  // the legend's alone
  EXPECT_NE(same.out.find("6 configurations in both; 0 slower, 0 faster. The 95% interval is of "
                          "the ratio: the Hodges-Lehmann interval of the shift between the "
                          "logarithms of the two sets of times, from the Mann-Whitney "
                          "distribution, unadjusted. * marks a change that passes all three "
                          "of:\n- the Mann-Whitney U test"),
            std::string::npos)
      << same.out;

  // Every run of tilegrid and of the reference took twice as long.
  const ProcessResult changed = mmbench({"compare", "--explain", out, slowed});
  EXPECT_EQ(changed.exit_status, 0) << changed.err;
  EXPECT_EQ(count(changed.out, "   2.000    [2.00, 2.00]   1.00     0.0022     0.0022  * slower\n"),
            6u)
      << changed.out;
  EXPECT_NE(changed.out.find("6 configurations in both; 6 slower, 0 faster."), std::string::npos)
      << changed.out;
  EXPECT_NE(changed.out.find("\nWith one sweep on a side, the machine's drift"), std::string::npos)
      << changed.out;

  // Only the two-thread runs: half of each program's configurations, which
  // one sweep a side cannot tell from the machine's drift.
  const ProcessResult half = mmbench({"compare", out, two_slowed});
  EXPECT_NE(half.out.find("6 configurations in both; 0 slower, 0 faster."), std::string::npos)
      << half.out;

  // A folder of results folders is several sweeps, each one sample (not
  // their runs pooled); two a side measure the drift between sweeps, and
  // each configuration stands alone.
  const auto twice = [this](const std::string& sweep, const std::string& name) {
    const std::string side = dir.path(name);
    fs::create_directories(side);
    fs::copy(sweep, side + "/first", fs::copy_options::recursive);
    fs::copy(sweep, side + "/second", fs::copy_options::recursive);
    return side;
  };
  const ProcessResult pooled =
      mmbench({"compare", "--explain", twice(out, "twice"), twice(two_slowed, "two-slowed-twice")});
  EXPECT_EQ(pooled.exit_status, 0) << pooled.err;
  // After the head that names the sides and what differs.
  const std::string table = pooled.out.substr(pooled.out.find("\n\n") + 2);
  EXPECT_EQ(table.rfind("old: 2 sweeps, new: 2 sweeps; each sweep one sample, its median; a "
                        "side's median is the geometric mean of its sweeps' medians\n",
                        0),
            0u)
      << pooled.out;
  EXPECT_NE(pooled.out.find("- Welch's t-test of the logarithms of the sweeps' medians"),
            std::string::npos)
      << pooled.out;
  EXPECT_NE(pooled.out.find("tilegrid nb=4 n=8 t=2           12/12          5.00"),
            std::string::npos)
      << pooled.out;
  EXPECT_NE(pooled.out.find("6 configurations in both; 3 slower, 0 faster. The 95% interval is of "
                            "the ratio: Welch's interval of the difference of the logarithms of "
                            "the sweeps' medians, unadjusted. * marks a change that passes both "
                            "of:"),
            std::string::npos)
      << pooled.out;
  EXPECT_EQ(pooled.out.find("With one sweep"), std::string::npos) << pooled.out;
  const std::string empty = dir.path("empty");
  fs::create_directories(empty);
  const ProcessResult none = mmbench({"compare", empty, slowed});
  EXPECT_EQ(none.exit_status, 2);
  EXPECT_NE(none.err.find("no results.json in " + empty), std::string::npos) << none.err;

  const std::string other = dir.path("other");
  ASSERT_EQ(mmbench(tiny({"--programs", "rowsweep", "--reference", "off"}, "2", other)).exit_status,
            0);
  const ProcessResult disjoint = mmbench({"compare", out, other});
  EXPECT_EQ(disjoint.exit_status, 2);
  EXPECT_EQ(disjoint.out, "");
  EXPECT_NE(disjoint.err.find("no configuration in common between"), std::string::npos)
      << disjoint.err;
}

// The summary and the comparison for other tools: with - the export alone
// on standard output (the text for a person on standard error), to a file
// beside it; one standard output for one export; a file that cannot be
// written fails the command, the rest written.
TEST_F(MmbenchSweep, ExportsGoToStandardOutputOrAFile) {
  const ProcessResult run = mmbench(tiny({"--programs", "tilegrid", "--export-json", "-"}, "6"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto summary = nlohmann::json::parse(run.out);
  EXPECT_EQ(summary["best"][0]["program"], "tilegrid");
  EXPECT_EQ(summary["best"].size(), 2u) << summary;  // tilegrid and the reference
  EXPECT_EQ(summary["results"], out + "/results.json");
  EXPECT_NE(run.err.find("\nReport: " + out + "/report.md\n"), std::string::npos) << run.err;

  const std::string csv_file = dir.path("rows.csv");
  const ProcessResult compared =
      mmbench({"compare", out, out, "--programs", "tilegrid", "--sizes", "8", "--export-csv", "-",
               "--export-markdown", csv_file + ".md"});
  ASSERT_EQ(compared.exit_status, 0) << compared.err;
  EXPECT_EQ(compared.out.substr(0, compared.out.find('\n')),
            "program,timed_call,kernel_forced,size,numblocks,threads,processes,old_runs,new_runs,"
            "old_median_s,new_median_s,ratio,ratio_ci_low,ratio_ci_high,noise,p,adjusted_p,mark,"
            "old,new");
  EXPECT_EQ(count(compared.out, "\ntilegrid,,,8,"), 4u) << compared.out;
  EXPECT_EQ(count(compared.out, "\nopenblas"), 0u) << compared.out;
  EXPECT_NE(compared.err.find("4 configurations in both"), std::string::npos) << compared.err;
  EXPECT_NE(
      read_file(csv_file + ".md").find("| tilegrid nb=2 n=8 t=1 | 6/6 | 10.0 | 10.0 | 1.00 |"),
      std::string::npos)
      << read_file(csv_file + ".md");

  const ProcessResult twice =
      mmbench({"compare", out, out, "--export-csv", "-", "--export-json", "-"});
  EXPECT_EQ(twice.exit_status, 2);
  EXPECT_NE(
      twice.err.find("only one of --export-json, --export-csv and --export-markdown can be -"),
      std::string::npos)
      << twice.err;
  const ProcessResult unwritable =
      mmbench({"compare", out, out, "--export-json", "/proc/mmbench/rows.json"});
  EXPECT_EQ(unwritable.exit_status, 1);
  EXPECT_NE(unwritable.out.find("configurations in both"), std::string::npos) << unwritable.out;
  EXPECT_NE(unwritable.err.find("cannot write /proc/mmbench/rows.json"), std::string::npos)
      << unwritable.err;
}

// A configuration that ran before and now fails is not dropped from the
// comparison: it has its line with the reason and is counted, the other
// way round too, and sweeps of different plans say what each side lacks.
// compare begins with a line per side and what differs between them: the
// same sweep twice differs in nothing; another build or host is named, and a
// side with disturbed rows is warned of.
struct SidesCase {
  const char* name;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> new_context;  // keys changed on the new side
  bool new_disturbed;
  const char* differs;
};

class MmbenchCompareSides : public mmbench_e2e::CasesInTempDir<SidesCase> {};

TEST_P(MmbenchCompareSides, NameBothAndWhatDiffers) {
  const SidesCase& c = GetParam();
  const std::string old_side = dir.path("old");
  ASSERT_EQ(mmbench(mmbench_e2e::tiny_sweep(old_side)).exit_status, 0);
  auto doc = nlohmann::ordered_json::parse(read_file(old_side + "/results.json"));
  for (const auto& [key, value] : c.new_context) doc["context"][key] = value;
  if (c.new_disturbed) {
    doc["configurations"][0]["interference"] = {{"cpus", "0-1"},
                                                {"other_work_share", 0.5},
                                                {"steal_share", 0.0},
                                                {"runs_rerun", 6},
                                                {"disturbed", "CPUs 0-1 busy with other work 50% "
                                                              "of the time"}};
  }
  const std::string new_side = dir.path("new.json");
  std::ofstream(new_side) << doc.dump(2);
  const ProcessResult r = mmbench({"compare", old_side, new_side});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto old_doc = nlohmann::ordered_json::parse(read_file(old_side + "/results.json"));
  const std::string old_line = "old: " + old_doc["context"]["commit"].get<std::string>();
  EXPECT_EQ(r.out.rfind(old_line, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nnew: " + doc["context"]["commit"].get<std::string>()), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string("\ndiffers: ") + c.differs + "\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("WARNING: the new side was disturbed: 1 row disturbed by other work (CPUs "
                       "0-1 busy with other work 50% of the time)") != std::string::npos,
            c.new_disturbed)
      << r.out;
  EXPECT_EQ(r.out.find("WARNING: the old side"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sides, MmbenchCompareSides,
    testing::Values(SidesCase{"SameSweep", {}, false, "nothing"},
                    SidesCase{"AnotherBuildAndHost",
                              {{"commit", "0123abc"}, {"host", "elsewhere"}},
                              false,
                              "commit, host"},
                    SidesCase{"AnotherCompilerDisturbed",
                              {{"compiler", "clang 99"}},
                              true,
                              "compiler"},
                    SidesCase{"AnotherLibraryBuildAndKernels",
                              {{"chosen_kernels",
                                {{"openblas",
                                  {{"kernels", "Haswell"},
                                   {"library", "OpenBLAS 0.3.99 Haswell, threads by OpenMP"}}}}}},
                              false,
                              "openblas kernels (old StandIn, new Haswell)"}),
    CaseName{});

// Inside a job whose end is near (SLURM_JOB_END_TIME), mmbench warns that
// its estimate passes the end, starts no run it could not finish with time
// to write, and keeps what finished, marked partial, before the end.
TEST_F(MmbenchSweep, StopsInTimeBeforeTheJobsEnd) {
  const auto now = std::chrono::system_clock::now();
  const long end =
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch())
                            .count()) +
      15;
  std::vector<std::string> args = tiny({"--validate", "off", "--reference", "off", "--peak", "off"},
                                       "200");
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r =
      mmbench(args, {{"SLURM_JOB_ID", "7"}, {"SLURM_JOB_END_TIME", std::to_string(end)}});
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_LT(took, 15.0);
  EXPECT_NE(r.err.find("passes the job's end at "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("mmbench: stopped by the job's time limit; every run that finished is kept"),
            std::string::npos)
      << r.err;
  const auto record = nlohmann::json::parse(file("results.json"));
  EXPECT_EQ(record.at("context").at("partial").at("stopped_by"), "the job's time limit");
  EXPECT_FALSE(record.at("configurations").at(0).at("times_s").empty());
  EXPECT_TRUE(fs::exists(out + "/INCOMPLETE"));
}

TEST_F(MmbenchSweep, CompareCountsWhatNowFailsAndWhatOneSideLacks) {
  ASSERT_EQ(mmbench(tiny({"--programs", "tilegrid"})).exit_status, 0);
  const std::string crashed = dir.path("crashed");
  ASSERT_EQ(mmbench(tiny({"--programs", "tilegrid"}, "2", crashed),
                    {{"STANDIN_FAULT", "crash"}, {"STANDIN_FAULT_THREADS", "2"}})
                .exit_status,
            1);
  const std::string failure = "* now fails: exit status 1: stand-in crashed on purpose\n";
  const ProcessResult now_fails = mmbench({"compare", "--explain", out, crashed});
  EXPECT_EQ(now_fails.exit_status, 0) << now_fails.err;
  EXPECT_EQ(count(now_fails.out, failure), 3u) << now_fails.out;  // nb=2, nb=4, the reference
  EXPECT_NE(
      now_fails.out.find("\ntilegrid nb=4 n=8 t=2               -             -             -"),
      std::string::npos)
      << now_fails.out;
  EXPECT_NE(now_fails.out.find("3 configurations in both; 0 slower, 0 faster, 3 now fail, 0 now "
                               "run. The 95% interval"),
            std::string::npos)
      << now_fails.out;
  EXPECT_NE(now_fails.out.find("\n* now fails marks a configuration"), std::string::npos);
  const ProcessResult now_runs = mmbench({"compare", crashed, out});
  EXPECT_EQ(count(now_runs.out, "* now runs; old: exit status 1: stand-in crashed"), 3u)
      << now_runs.out;

  // Every run failed: the runs are to blame, not the plans.
  const std::string all_crashed = dir.path("all-crashed");
  ASSERT_EQ(
      mmbench(tiny({"--programs", "tilegrid"}, "2", all_crashed), {{"STANDIN_FAULT", "crash"}})
          .exit_status,
      1);
  const ProcessResult all_fail = mmbench({"compare", out, all_crashed});
  EXPECT_EQ(all_fail.exit_status, 0) << all_fail.err;
  EXPECT_NE(all_fail.out.find("0 configurations in both; 0 slower, 0 faster, 6 now fail, 0 now "
                              "run."),
            std::string::npos)
      << all_fail.out;

  const std::string wider = dir.path("wider");
  ASSERT_EQ(mmbench(tiny({"--programs", "tilegrid,rowsweep"}, "2", wider)).exit_status, 0);
  const ProcessResult plans = mmbench({"compare", out, wider});
  EXPECT_EQ(plans.exit_status, 0) << plans.err;
  EXPECT_EQ(count(plans.out, "  old: not in the sweep\n"), 2u) << plans.out;
  EXPECT_NE(plans.out.find("The sweeps are of different plans: the old side has 0 configurations "
                           "the new one lacks, the new side 2 configurations the old one lacks."),
            std::string::npos)
      << plans.out;
}

// --fail-on turns a marked change into status 1 for a gate in CI; without
// it the status does not depend on what changed. Planted sweeps: the same
// one twice, one whose programs took twice as long, one whose two-thread
// runs crash, each compared both ways.
TEST_F(MmbenchSweep, CompareFailsOnAMarkedChangeWhenAsked) {
  const std::vector<std::string> grid{"--programs", "tilegrid"};
  ASSERT_EQ(mmbench(tiny(grid, "6")).exit_status, 0);
  const std::string slowed = dir.path("slowed");
  ASSERT_EQ(mmbench(tiny(grid, "6", slowed), {{"STANDIN_FAULT", "double"}}).exit_status, 0);
  const std::string crashed = dir.path("crashed");
  ASSERT_EQ(mmbench(tiny(grid, "6", crashed),
                    {{"STANDIN_FAULT", "crash"}, {"STANDIN_FAULT_THREADS", "2"}})
                .exit_status,
            1);
  // Sweeps a gate must not pass: every two-thread row flagged (its banner
  // names another team), every two-thread check run's dump wrong, the
  // configurations of 4 blocks left out.
  const std::string flagged = dir.path("flagged");
  ASSERT_EQ(mmbench(tiny(grid, "6", flagged),
                    {{"STANDIN_FAULT", "team"}, {"STANDIN_FAULT_THREADS", "2"}})
                .exit_status,
            1);
  const std::string wrong = dir.path("wrong");
  ASSERT_EQ(mmbench(tiny(grid, "6", wrong),
                    {{"STANDIN_FAULT", "dump"}, {"STANDIN_FAULT_THREADS", "2"}})
                .exit_status,
            1);
  const std::string fewer = dir.path("fewer");
  std::vector<std::string> two_blocks = tiny(grid, "6", fewer);
  *(std::find(two_blocks.begin(), two_blocks.end(), "--numblocks") + 1) = "2";
  ASSERT_EQ(mmbench(two_blocks).exit_status, 0);
  struct Gate {
    std::string old_side, new_side;
    std::vector<std::string> option;
    int status;
  };
  const std::vector<Gate> gates{
      {out, out, {}, 0},
      {out, out, {"--fail-on", "change"}, 0},
      {out, out, {"--fail-on", "slowdown"}, 0},
      {out, slowed, {}, 0},
      {out, slowed, {"--fail-on", "change"}, 1},
      {out, slowed, {"--fail-on", "slowdown"}, 1},
      {slowed, out, {"--fail-on", "change"}, 1},  // faster
      {slowed, out, {"--fail-on", "slowdown"}, 0},
      {out, crashed, {}, 0},
      {out, crashed, {"--fail-on", "change"}, 1},
      {out, crashed, {"--fail-on", "slowdown"}, 1},
      {crashed, out, {"--fail-on", "change"}, 1},  // now runs
      {crashed, out, {"--fail-on", "slowdown"}, 0},
      {out, out, {"--fail-on", "sometimes"}, 2},
      {out, flagged, {}, 0},
      {out, flagged, {"--fail-on", "change"}, 1},
      {out, flagged, {"--fail-on", "slowdown"}, 1},
      {out, wrong, {}, 0},
      {out, wrong, {"--fail-on", "change"}, 1},
      {out, wrong, {"--fail-on", "slowdown"}, 1},
      {wrong, out, {"--fail-on", "slowdown"}, 0},  // the old side's checks are not the gate's
      {out, fewer, {}, 0},
      {out, fewer, {"--fail-on", "change"}, 1},
      {out, fewer, {"--fail-on", "slowdown"}, 1},
      {out, fewer, {"--fail-on", "slowdown", "--allow-missing"}, 0},
      {fewer, out, {"--fail-on", "slowdown"}, 0},  // the new side has more
  };
  for (const Gate& g : gates) {
    std::vector<std::string> args{"compare", g.old_side, g.new_side};
    args.insert(args.end(), g.option.begin(), g.option.end());
    const ProcessResult r = mmbench(args);
    const std::string what = fs::path(g.old_side).filename().string() + " to " +
                             fs::path(g.new_side).filename().string() + " " +
                             (g.option.empty() ? "" : g.option.back());
    EXPECT_EQ(r.exit_status, g.status) << what << "\n" << r.err;
    if (g.status != 2) {
      EXPECT_NE(r.out.find("configurations in both"), std::string::npos) << what;
    }
  }
  const ProcessResult slower = mmbench({"compare", out, slowed, "--fail-on", "slowdown"});
  EXPECT_NE(slower.err.find("mmbench: compare: 6 configurations slower or now failing, and "
                            "--fail-on slowdown makes that a failure\n"),
            std::string::npos)
      << slower.err;
  const ProcessResult now_flagged = mmbench({"compare", out, flagged, "--fail-on", "slowdown"});
  EXPECT_NE(now_flagged.out.find("  * now fails: flagged, team size 3 reported for 2 requested\n"),
            std::string::npos)
      << now_flagged.out;
  const ProcessResult wrong_dumps = mmbench({"compare", out, wrong, "--fail-on", "change"});
  EXPECT_NE(wrong_dumps.err.find("mmbench: compare: 2 of the new side's check runs failed or "
                                 "wrote a wrong dump, and --fail-on change makes that a failure\n"),
            std::string::npos)
      << wrong_dumps.err;
  EXPECT_NE(wrong_dumps.out.find("The new side's check runs: 2 failed or wrote a wrong dump; "
                                 "first tilegrid n=8 nb=2 t=2: dump line 185 is "),
            std::string::npos)
      << wrong_dumps.out;
  const ProcessResult missing = mmbench({"compare", out, fewer, "--fail-on", "slowdown"});
  EXPECT_NE(missing.err.find("mmbench: compare: the new side lacks 2 configurations of the old "
                             "one, and --fail-on slowdown makes that a failure (--allow-missing"),
            std::string::npos)
      << missing.err;
  const ProcessResult fails = mmbench({"compare", out, crashed, "--fail-on", "change"});
  EXPECT_NE(fails.err.find("mmbench: compare: 3 configurations changed, and --fail-on change"),
            std::string::npos)
      << fails.err;
}

struct CraftCase {
  const char* name;
  const char* pointer;  // of one row or of the context
  nlohmann::json value;
  const char* in_stderr;
};

class MmbenchCraftedRecord : public MmbenchSweep, public testing::WithParamInterface<CraftCase> {};

// A results folder from elsewhere that would run commands through the
// plots' script, or overflow a count, is refused before anything is drawn.
TEST_P(MmbenchCraftedRecord, IsRefusedByPlotAndCompare) {
  const CraftCase& c = GetParam();
  ASSERT_EQ(mmbench(tiny({"--programs", "rowsweep", "--validate", "off"})).exit_status, 0);
  auto doc = nlohmann::json::parse(file("results.json"));
  doc[nlohmann::json::json_pointer(c.pointer)] = c.value;
  const std::string crafted = dir.path("crafted");
  fs::create_directory(crafted);
  std::ofstream(crafted + "/results.json") << doc.dump();
  const ProcessResult plot = mmbench({"plot", crafted});
  EXPECT_EQ(plot.exit_status, 2);
  EXPECT_NE(plot.err.find(c.in_stderr), std::string::npos) << plot.err;
  EXPECT_FALSE(fs::exists(crafted + "/plots"));
  const ProcessResult compared = mmbench({"compare", out, crafted});
  EXPECT_EQ(compared.exit_status, 2);
  EXPECT_NE(compared.err.find(c.in_stderr), std::string::npos) << compared.err;
}

INSTANTIATE_TEST_SUITE_P(
    Records, MmbenchCraftedRecord,
    testing::Values(CraftCase{"CommandInProgram", "/configurations/0/program",
                              "rowsweep\nsystem \"touch pwned\"\n#",
                              "configurations/0/program holds a control character"},
                    CraftCase{"CommandInPeakUnit",
                              "/context/peak",
                              {{"used", true},
                               {"unit", "avx\nsystem \"touch pwned\"\n#"},
                               {"one_core_gflops", 1.0},
                               {"all_cores_gflops", 2.0},
                               {"cores", 2}},
                              "context/peak/unit holds a control character"},
                    // Row 1 has 2 threads: with 2^30 processes, 2^31 cores.
                    CraftCase{"CoresPastInt", "/configurations/1/processes", 1073741824,
                              "1073741824 processes of 2 threads are above"}),
    CaseName());

TEST_F(MmbenchSweep, PlotRedrawsFromAResultsFile) {
  ASSERT_EQ(mmbench(tiny({"--programs", "tilegrid"})).exit_status, 0);
  const std::string json = out + "/results.json";
  fs::remove_all(out + "/plots");
  const ProcessResult plot = mmbench({"plot", json});
  EXPECT_EQ(plot.exit_status, 0) << plot.err;
  EXPECT_TRUE(fs::exists(out + "/plots/speedup-n8.png"));
  EXPECT_NE(file("plots/threads-n8.dat").find("# OpenBLAS (reference)"), std::string::npos);
  EXPECT_EQ(mmbench({"plot", dir.path("nothing.json")}).exit_status, 2);
}

}  // namespace
