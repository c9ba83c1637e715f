// End-to-end tests of `mmbench run --resume DIR`: a sweep stopped by a real
// signal part way through keeps what finished, and the resumed sweep runs
// only what is missing and ends with the folder an uninterrupted sweep of
// the same plan leaves; a folder whose plan, programs or machine differ,
// or that is no partial sweep, is refused and left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using mmbench_e2e::CaseName;
using mmbench_e2e::Env;
using mmbench_e2e::mmbench;
using mmbench_e2e::with_mmbench;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::StartedProgram;
using testing_support::TempDir;

// A launcher that notes each run it starts as a line of $RUN_LOG (the
// program, its team and how many arguments it got, a check run's dump among
// them) and, at each line number listed in $HANG_AT, creates $STANDIN_MARK
// and hangs in the run's place: the sweep is then in the middle of a known
// run when it is stopped. (No braces: they are the template's fields.)
constexpr const char* kCountingLauncher =
    "sh -c 'echo \"$(basename \"$1\") $OMP_NUM_THREADS $OPENBLAS_NUM_THREADS $#\" >> "
    "\"$RUN_LOG\"; case \" $HANG_AT \" in *\" $(wc -l < \"$RUN_LOG\") \"*) : > "
    "\"$STANDIN_MARK\"; exec sleep 1000;; esac; exec \"$@\"' sh";

// Two programs, two teams and the reference's two rows at size 8, through
// the counting launcher: four check runs, then six configurations of a
// warm-up, six pilot runs and the four counted runs the pilots plan (the
// stand-ins' times are exact, so every sweep of this plan plans the same).
// Other work on the CPUs is not measured, so no run is run again.
std::vector<std::string> plan_args(const std::string& bin_dir) {
  return {"--bin-dir",  bin_dir,    "--programs",     "rowsweep,tilegrid",
          "--sizes",    "8",        "--numblocks",    "2",
          "--threads",  "1,2",      "--repeat",       "2",
          "--max-repeat", "4",      "--warmup",       "1",
          "--check-size", "8",      "--interference", "off",
          "--peak",     "off",      "--launcher",     kCountingLauncher};
}

// Waits up to 30 s for `path` to appear.
bool appears(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The runs a folder's record kept, counted runs of every row.
std::size_t counted_runs(const std::string& folder) {
  const auto record = nlohmann::json::parse(read_file(folder + "/results.json"));
  std::size_t runs = 0;
  for (const auto& row : record.at("configurations")) runs += row.at("times_s").size();
  return runs;
}

// The names under `folder`, its plots' and dumps' too.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file under `folder` with its bytes, to tell that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    files[fs::relative(e.path(), folder).string()] =
        e.is_regular_file() ? read_file(e.path().string()) : "(folder)";
  }
  return files;
}

// The validator's verdict on one results.json: its status and its lines.
ProcessResult validate(const std::string& results) {
  return testing_support::run_program({PYTHON3_PATH, VALIDATOR_PATH, SCHEMA_PATH, results});
}

// Why the schema cannot be checked here, or empty when it can.
std::string validator_missing() {
  if (std::string(PYTHON3_PATH).empty()) return "python3 was not found when CMake configured";
  const ProcessResult r = testing_support::run_program({PYTHON3_PATH, "-c", "import jsonschema"});
  if (r.exit_status == 0) return "";
  return "python3 cannot import jsonschema (Debian: python3-jsonschema): " + r.err;
}

// A folder for one test, and sweeps in it through the launcher: its log
// and the hang's mark are in the folder.
class Sweeps {
 public:
  std::string path(const std::string& name) const { return dir_.path(name); }
  RunOptions options(const std::string& log, const std::string& hang_at) const {
    RunOptions o;
    o.env = {{"RUN_LOG", log}, {"HANG_AT", hang_at}, {"STANDIN_MARK", path("mark")}};
    return o;
  }
  // Runs `args` until the run numbered `hang_at` hangs, then sends `signal`.
  ProcessResult stopped(const std::vector<std::string>& args, const std::string& log,
                        int hang_at, int signal) const {
    fs::remove(path("mark"));
    StartedProgram sweep(with_mmbench(args), options(log, std::to_string(hang_at)));
    if (!appears(path("mark"))) return sweep.stop(SIGKILL, std::chrono::seconds(5));
    ::kill(sweep.pid(), signal);
    return sweep.wait();
  }
  ProcessResult finished(const std::vector<std::string>& args, const std::string& log) const {
    return testing_support::run_program(with_mmbench(args), options(log, ""));
  }
  // The lines of the launcher's log.
  std::vector<std::string> runs(const std::string& log) const {
    std::vector<std::string> lines;
    std::istringstream text(read_file(log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ---- stopped, then resumed ------------------------------------------------

struct ResumeCase {
  const char* name;
  int signal;
  std::vector<int> hang_at;             // the runs stopped, one a sweep and resumed sweep
  std::vector<std::string> resume_args;  // besides --resume DIR
  const char* left;                      // what the last resume says it has still to run
};

class MmbenchResume : public testing::TestWithParam<ResumeCase> {
 protected:
  Sweeps sweeps;
};

// Each stop keeps what finished (the partial record holds no fewer counted
// runs than the one before it), and the last resume ends the sweep: the
// same files as an uninterrupted sweep of the plan, the same table to the
// byte (the stand-ins' times are exact), a record the schema takes, no
// change for compare; and the runs of all the parts, less those each stop
// cut short, are the uninterrupted sweep's in its order: no check run,
// warm-up, pilot or counted run that had finished was run again, and the
// round a stop cut short was ended as the sweep would have ended it.
TEST_P(MmbenchResume, FinishesWhatTheStopLeftAsAnUninterruptedSweep) {
  const ResumeCase& c = GetParam();
  const std::string whole = sweeps.path("whole");
  const ProcessResult w = sweeps.finished(with(plan_args(STANDIN_DIR), {"--out", whole}),
                                          sweeps.path("whole-runs"));
  ASSERT_EQ(w.exit_status, 0) << w.err;

  const std::string out = sweeps.path("out");
  const std::string log = sweeps.path("runs");
  std::vector<std::string> args = with(plan_args(STANDIN_DIR), {"--out", out});
  std::size_t kept = 0;
  for (const int hang_at : c.hang_at) {
    const ProcessResult r = sweeps.stopped(args, log, hang_at, c.signal);
    ASSERT_EQ(r.exit_status, 128 + c.signal) << "stopped at run " << hang_at << ": " << r.err;
    EXPECT_TRUE(fs::exists(out + "/INCOMPLETE"));
    const auto record = nlohmann::json::parse(read_file(out + "/results.json"));
    EXPECT_TRUE(record.at("context").contains("partial")) << record.at("context");
    EXPECT_GE(counted_runs(out), kept);
    kept = counted_runs(out);
    args = with({"run", "--resume", out}, c.resume_args);
  }
  const ProcessResult r = sweeps.finished(args, log);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(mmbench_e2e::last_line(r.out), "Report: " + out + "/report.md\n") << r.out;
  EXPECT_NE(r.err.find("mmbench: resuming the sweep started "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::string("mmbench: ") + c.left + ", about "), std::string::npos) << r.err;

  EXPECT_EQ(entries(out), entries(whole));
  EXPECT_EQ(read_file(out + "/results.csv"), read_file(whole + "/results.csv"));
  EXPECT_EQ(read_file(out + "/report.md").find("PARTIAL"), std::string::npos);
  const auto record = nlohmann::json::parse(read_file(out + "/results.json"));
  EXPECT_FALSE(record.at("context").contains("partial"));
  // The record says how the sweep was asked for, not how it was resumed.
  const std::string asked = record.at("context").at("sweep").at("command_line");
  EXPECT_NE(asked.find("--out " + out), std::string::npos) << asked;
  EXPECT_EQ(asked.find("--resume"), std::string::npos) << asked;
  // The runs of the parts, those the stops cut short left out, are those of
  // the whole sweep in its order.
  std::vector<std::string> runs = sweeps.runs(log);
  for (auto cut = c.hang_at.rbegin(); cut != c.hang_at.rend(); ++cut) {
    ASSERT_LT(*cut - 1, static_cast<int>(runs.size()));
    runs.erase(runs.begin() + (*cut - 1));
  }
  EXPECT_EQ(runs, sweeps.runs(sweeps.path("whole-runs")));

  const ProcessResult compared = mmbench({"compare", "--fail-on", "change", whole, out});
  EXPECT_EQ(compared.exit_status, 0) << compared.out << compared.err;
  EXPECT_NE(compared.out.find("6 configurations in both; 0 slower, 0 faster."), std::string::npos)
      << compared.out;

  const std::string missing = validator_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const ProcessResult checked = validate(out + "/results.json");
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
}

// Run 3 is the third check run; run 14 the fourth configuration's first
// pilot run (4 checks and 6 warm-ups before them); run 50 a counted run.
// Counted from the first sweep's runs on, so a resumed sweep's first run
// is one past the run its stop cut short.
INSTANTIATE_TEST_SUITE_P(
    Signals, MmbenchResume,
    testing::Values(
        ResumeCase{"TermDuringThePilots", SIGTERM, {14}, {}, "6 configurations and 0 check runs"},
        ResumeCase{"IntDuringThePilots", SIGINT, {14}, {}, "6 configurations and 0 check runs"},
        ResumeCase{"HupDuringThePilots", SIGHUP, {14}, {}, "6 configurations and 0 check runs"},
        ResumeCase{"TermDuringTheChecks", SIGTERM, {3}, {}, "6 configurations and 2 check runs"},
        ResumeCase{"IntDuringTheCountedRuns", SIGINT, {50}, {},
                   "6 configurations and 0 check runs"},
        // The resumed sweep stopped in its turn keeps the work of both.
        ResumeCase{"TermTwice", SIGTERM, {14, 65}, {}, "6 configurations and 0 check runs"},
        // Options that say what the saved plan says are taken.
        ResumeCase{"HupWithTheSavedOptions",
                   SIGHUP,
                   {14},
                   {"--sizes", "8", "--threads", "1,2", "--warmup", "1"},
                   "6 configurations and 0 check runs"}),
    CaseName());

// Two resumes of one folder at once (two jobs given the same folder) would
// write each other's runs: the second is refused while the first runs, and
// the first, stopped in its turn, leaves the folder to be resumed again.
TEST(MmbenchResumeAtOnce, ASecondResumeIsRefusedWhileTheFirstRuns) {
  Sweeps sweeps;
  const std::string out = sweeps.path("out");
  const std::string log = sweeps.path("runs");
  const ProcessResult s =
      sweeps.stopped(with(plan_args(STANDIN_DIR), {"--out", out}), log, 14, SIGTERM);
  ASSERT_EQ(s.exit_status, 143) << s.err;
  fs::remove(sweeps.path("mark"));
  StartedProgram first(with_mmbench({"run", "--resume", out}), sweeps.options(log, "20"));
  ASSERT_TRUE(appears(sweeps.path("mark")));
  const ProcessResult second =
      testing_support::run_program(with_mmbench({"run", "--resume", out}), sweeps.options(log, ""));
  EXPECT_EQ(second.exit_status, 2) << second.err;
  EXPECT_NE(second.err.find("another mmbench is resuming " + out), std::string::npos) << second.err;
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait().exit_status, 143);
  const ProcessResult last = sweeps.finished({"run", "--resume", out}, log);
  EXPECT_EQ(last.exit_status, 0) << last.err;
  EXPECT_FALSE(fs::exists(out + "/INCOMPLETE"));
}

// ---- refused ---------------------------------------------------------------

struct RefusalCase {
  const char* name;
  // Changes what the resume finds; returns the folder to give --resume.
  std::string (*prepare)(const std::string& partial, const std::string& bin_dir,
                         const std::string& finished);
  std::vector<std::string> args;  // besides --resume DIR
  const char* says;
};

// A copy of the partial folder with its record's context field `key` set to `value`.
std::string record_edited(const std::string& partial, const char* key, const char* value) {
  const std::string copy = partial + "-copy";
  fs::copy(partial, copy, fs::copy_options::recursive);
  auto record = nlohmann::ordered_json::parse(read_file(copy + "/results.json"));
  record["context"][key] = value;
  std::ofstream(copy + "/results.json") << record.dump(2) << "\n";
  return copy;
}

class MmbenchResumeRefused : public testing::TestWithParam<RefusalCase> {
 protected:
  Sweeps sweeps;
};

// Refused with status 2 and the reason before anything runs: the folder (and
// everything in it) is as it was.
TEST_P(MmbenchResumeRefused, SaysWhyAndLeavesTheFolder) {
  const RefusalCase& c = GetParam();
  const std::string bin_dir = sweeps.path("bin");
  fs::copy(STANDIN_DIR, bin_dir, fs::copy_options::recursive);
  const std::string partial = sweeps.path("partial");
  const ProcessResult s = sweeps.stopped(with(plan_args(bin_dir), {"--out", partial}),
                                         sweeps.path("count"), 14, SIGTERM);
  ASSERT_EQ(s.exit_status, 143) << s.err;
  const std::string finished = sweeps.path("finished");
  const ProcessResult f =
      sweeps.finished(with(plan_args(bin_dir), {"--out", finished}), sweeps.path("count2"));
  ASSERT_EQ(f.exit_status, 0) << f.err;

  const std::string folder = c.prepare(partial, bin_dir, finished);
  const auto before = snapshot(folder);
  const ProcessResult r =
      sweeps.finished(with({"run", "--resume", folder}, c.args), sweeps.path("count3"));
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(sweeps.path("count3"))) << "a run was started";
  EXPECT_EQ(snapshot(folder), before);
}

INSTANTIATE_TEST_SUITE_P(
    Differences, MmbenchResumeRefused,
    testing::Values(
        RefusalCase{"AnOptionOfThePlan",
                    [](const std::string& p, const std::string&, const std::string&) { return p; },
                    {"--sizes", "8,16"},
                    "the plan differs: --sizes 8,16 given, 8 saved"},
        RefusalCase{"AnOptionTheSavedPlanLeftAtItsDefault",
                    [](const std::string& p, const std::string&, const std::string&) { return p; },
                    {"--bind", "spread"},
                    "the plan differs: --bind spread given, close saved"},
        RefusalCase{"AnotherOutputFolder",
                    [](const std::string& p, const std::string&, const std::string&) { return p; },
                    {"--out", "elsewhere"},
                    "--out is not taken with --resume"},
        RefusalCase{"AProgramsBinary",
                    [](const std::string& p, const std::string& bin, const std::string&) {
                      std::ofstream(bin + "/tilegrid", std::ios::app) << "rebuilt";
                      return p;
                    },
                    {},
                    "tilegrid's binary differs (sha256 "},
        RefusalCase{"TheReferenceNoLongerFound",
                    [](const std::string& p, const std::string& bin, const std::string&) {
                      fs::remove(bin + "/openblas_reference");
                      return p;
                    },
                    {},
                    "the plan differs: it lacks openblas n=8 t=1"},
        RefusalCase{"AnotherHost",
                    [](const std::string& p, const std::string&, const std::string&) {
                      return record_edited(p, "host", "elsewhere");
                    },
                    {},
                    "another machine: the sweep ran on host elsewhere"},
        RefusalCase{"AnotherCpu",
                    [](const std::string& p, const std::string&, const std::string&) {
                      return record_edited(p, "cpu_model", "Some Other CPU");
                    },
                    {},
                    "CPU Some Other CPU"},
        RefusalCase{"AFinishedSweep",
                    [](const std::string&, const std::string&, const std::string& f) { return f; },
                    {},
                    "is a finished sweep, not a partial one"},
        RefusalCase{"NoResultsFolder",
                    [](const std::string& p, const std::string&, const std::string&) {
                      fs::create_directory(p + "-empty");
                      return p + "-empty";
                    },
                    {},
                    "is not a results folder"},
        RefusalCase{"NoFolder",
                    [](const std::string& p, const std::string&, const std::string&) {
                      return p + "-missing";
                    },
                    {},
                    "is not a results folder"}),
    CaseName());

}  // namespace
