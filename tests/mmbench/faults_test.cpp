// End-to-end tests of mmbench under hostile conditions, each tried for
// real: spellings of the output folder, two sweeps at once, signals at
// every stage, inherited signal settings, a full or closed standard output,
// a disk that fills up while the results are written, and a failing gnuplot.
// What was reported finished is never lost; what failed never exits 0.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "process.h"
#include "verify/validate.hpp"

namespace {

namespace fs = std::filesystem;
using mmbench_e2e::CaseName;
using mmbench_e2e::count;
using mmbench_e2e::mmbench;
using mmbench_e2e::mmbench_with;
using mmbench_e2e::last_line;
using mmbench_e2e::tiny_sweep;
using mmbench_e2e::with_mmbench;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::StartedProgram;
using testing_support::TempDir;

constexpr const char* kMarker = "INCOMPLETE";

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A finished sweep's folder: its files there, no marker.
void expect_final(const fs::path& folder) {
  for (const char* name : {"results.csv", "results.json", "report.md", "plots/plots.gp"}) {
    EXPECT_TRUE(fs::exists(folder / name)) << folder / name;
  }
  EXPECT_FALSE(fs::exists(folder / kMarker)) << folder;
}

// Waits up to 30 s for `path` to appear.
bool appears(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The gnuplot stand-in first on PATH: it creates `mark`, waits `delay`
// seconds, then runs `then` (a real gnuplot, false or true).
mmbench_e2e::Env slow_gnuplot(const std::string& mark, const char* delay, const std::string& then) {
  return {{"PATH", std::string(GNUPLOT_STANDIN_DIR) + ":" + std::getenv("PATH")},
          {"GNUPLOT_MARK", mark},
          {"GNUPLOT_DELAY", delay},
          {"REAL_GNUPLOT", then}};
}

// A tmpfs mounted for one test and lazily unmounted after it.
class Tmpfs {
 public:
  Tmpfs(const std::string& path, std::uint64_t bytes) : path_(path) {
    fs::create_directories(path);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      refusal_ = std::string("mounting a tmpfs was refused (") + std::strerror(errno) +
                 "): it needs root or CAP_SYS_ADMIN";
    }
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& refusal() const { return refusal_; }
  bool make_read_only() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string refusal_;
};

// ---- where the results go -----------------------------------------------

struct Placement {
  std::string out;      // the --out argument
  std::string workdir;  // where mmbench runs; "" for the test's own
  std::string results;  // the folder that must receive the results
  std::string shown;    // the folder the Report line names
};

struct FolderCase {
  const char* name;
  Placement (*prepare)(const std::string& root);
};

class MmbenchOutputFolder : public mmbench_e2e::CasesInTempDir<FolderCase> {};

TEST_P(MmbenchOutputFolder, ReceivesTheResultsAndIsMadeFinal) {
  const Placement p = GetParam().prepare(dir.root());
  RunOptions options;
  options.workdir = p.workdir;
  const ProcessResult r = mmbench_with(tiny_sweep(p.out), options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), "Report: " + p.shown + "/report.md\n");
  expect_final(p.results);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, MmbenchOutputFolder,
    testing::Values(
        FolderCase{"NewWithTrailingSlash",
                   [](const std::string& root) {
                     return Placement{root + "/res/", "", root + "/res", root + "/res"};
                   }},
        FolderCase{"NewWithParents",
                   [](const std::string& root) {
                     return Placement{root + "/a/b/res", "", root + "/a/b/res", root + "/a/b/res"};
                   }},
        FolderCase{"ExistingEmpty",
                   [](const std::string& root) {
                     fs::create_directory(root + "/res");
                     return Placement{root + "/res//", "", root + "/res", root + "/res"};
                   }},
        FolderCase{"WorkingFolder",
                   [](const std::string& root) {
                     fs::create_directory(root + "/here");
                     return Placement{".", root + "/here", root + "/here", "."};
                   }},
        FolderCase{"SymlinkToEmptyFolder",
                   [](const std::string& root) {
                     fs::create_directory(root + "/target");
                     fs::create_directory_symlink(root + "/target", root + "/link");
                     return Placement{root + "/link", "", root + "/target", root + "/link"};
                   }}),
    CaseName());

TEST(MmbenchOutputFolderMount, EmptyMountPointUnderAReadOnlyParent) {
  TempDir dir;
  const std::string parent = dir.path("parent");
  Tmpfs parent_fs(parent, 1 << 20);
  if (!parent_fs.mounted()) GTEST_SKIP() << parent_fs.refusal();
  const std::string out = parent + "/out";
  fs::create_directory(out);
  Tmpfs out_fs(out, 16 << 20);
  ASSERT_TRUE(out_fs.mounted());
  ASSERT_TRUE(parent_fs.make_read_only());
  ASSERT_NE(::mkdir((parent + "/probe").c_str(), 0777), 0);  // even root may not write there

  const ProcessResult r = mmbench(tiny_sweep(out));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), "Report: " + out + "/report.md\n");
  expect_final(out);
}

// ---- two sweeps at once --------------------------------------------------

TEST(MmbenchClaim, ASecondSweepIntoTheSameFolderIsRefusedAtOnce) {
  TempDir dir;
  const std::string out = dir.path("out");
  const std::string mark = dir.path("hanging");
  RunOptions options;
  options.env = {{"STANDIN_FAULT", "hang"}, {"STANDIN_FAULT_THREADS", "2"}, {"STANDIN_MARK", mark}};
  // Its run at two threads hangs until the timeout kills it.
  StartedProgram first(with_mmbench(tiny_sweep(out, {"--programs", "rowsweep", "--validate", "off",
                                                     "--reference", "off", "--timeout", "2"})),
                       options);
  ASSERT_TRUE(appears(mark));

  const ProcessResult second = mmbench(tiny_sweep(out, {"--programs", "rowsweep"}));
  EXPECT_EQ(second.exit_status, 2) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("holds INCOMPLETE: another sweep is writing it"), std::string::npos)
      << second.err;

  const ProcessResult r = first.wait();
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("rowsweep n=8 t=2 failed: timed out"), std::string::npos) << r.err;
  EXPECT_EQ(last_line(r.out), "Report: " + out + "/report.md\n");
  expect_final(out);
}

std::string local_name(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

TEST(MmbenchClaim, DefaultFoldersNeverCollide) {
  TempDir dir;
  // The plain names of the coming seconds are taken, by folders with a file.
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> taken;
  for (int s = 0; s < 30; ++s) {
    taken.push_back(fs::path(dir.root()) / "mmbench-results" / local_name(now + s));
    fs::create_directories(taken.back());
    std::ofstream(taken.back() / "earlier.txt") << "an earlier sweep\n";
  }
  RunOptions options;
  options.workdir = dir.root();
  StartedProgram a(with_mmbench(tiny_sweep("")), options);
  StartedProgram b(with_mmbench(tiny_sweep("")), options);
  const ProcessResult ra = a.wait();
  const ProcessResult rb = b.wait();
  ASSERT_EQ(ra.exit_status, 0) << ra.err;
  ASSERT_EQ(rb.exit_status, 0) << rb.err;
  EXPECT_NE(ra.out, rb.out);
  for (const std::string& line : {last_line(ra.out), last_line(rb.out)}) {
    ASSERT_EQ(line.rfind("Report: mmbench-results/", 0), 0u) << line;
    const fs::path folder = dir.root() / fs::path(line.substr(8, line.size() - 9)).parent_path();
    EXPECT_NE(folder.filename().string().find('-', 9), std::string::npos) << folder;
    expect_final(folder);
  }
  for (const fs::path& t : taken) EXPECT_EQ(entries(t), 1u) << t;
}

// ---- interruptions -------------------------------------------------------

struct InterruptCase {
  const char* name;
  int signal;
  bool while_drawing;    // else while a run hangs
  bool existing_folder;  // --out names an empty folder made beforehand
};

class MmbenchInterrupt : public mmbench_e2e::CasesInTempDir<InterruptCase> {};

// The status is 128 and the signal's number, as a shell gives for a process
// the signal ended: 130 for Ctrl-C, 143 for SIGTERM, 129 and 131 for SIGHUP
// and SIGQUIT. What finished is kept and the folder keeps its marker: stopped
// during a run, the record, table and report of the runs so far, marked
// partial (the first configuration had one of its two runs, every one is
// unfinished); stopped while drawing, every result of the whole sweep.
TEST_P(MmbenchInterrupt, ExitsWith128AndTheSignalAndKeepsWhatFinished) {
  const InterruptCase& c = GetParam();
  const std::string out = dir.path("out");
  const std::string mark = dir.path("mark");
  if (c.existing_folder) fs::create_directory(out);
  RunOptions options;
  options.env = c.while_drawing ? slow_gnuplot(mark, "30", "/bin/false")
                                : mmbench_e2e::Env{{"STANDIN_FAULT", "hang"},
                                                   {"STANDIN_FAULT_THREADS", "2"},
                                                   {"STANDIN_MARK", mark}};
  std::vector<std::string> extra;
  if (!c.while_drawing) extra = {"--validate", "off"};
  StartedProgram sweep(with_mmbench(tiny_sweep(out, extra)), options);
  ASSERT_TRUE(appears(mark));
  ASSERT_EQ(::kill(sweep.pid(), c.signal), 0);
  const ProcessResult r = sweep.wait();
  EXPECT_EQ(r.exit_status, 128 + c.signal) << r.err;
  const std::string name = std::string("SIG") + sigabbrev_np(c.signal);
  EXPECT_NE(r.err.find("mmbench: stopped by " + name + "; "), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out + "/INCOMPLETE"));
  const auto record = nlohmann::json::parse(read_file(out + "/results.json"));
  EXPECT_TRUE(fs::exists(out + "/results.csv"));
  const auto& rows = record.at("configurations");
  if (c.while_drawing) {
    EXPECT_FALSE(record.at("context").contains("partial"));
    for (const auto& row : rows) EXPECT_EQ(row.at("times_s").size(), 2u) << row;
    return;
  }
  EXPECT_EQ(record.at("context").at("partial").at("stopped_by"), name);
  EXPECT_EQ(record.at("context").at("partial").at("configurations_unfinished"), rows.size());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.at(0).at("times_s").size(), 1u) << rows.at(0);
  for (const auto& row : rows) EXPECT_TRUE(row.value("unfinished", false)) << row;
  const std::string partial = "PARTIAL: stopped by " + name + " with " +
                              std::to_string(rows.size()) + " of " + std::to_string(rows.size()) +
                              " configurations unfinished";
  EXPECT_NE(read_file(out + "/report.md").find(partial), std::string::npos);
  EXPECT_NE(r.out.find(partial), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Moments, MmbenchInterrupt,
                         testing::Values(InterruptCase{"IntDuringARun", SIGINT, false, false},
                                         InterruptCase{"TermDuringARun", SIGTERM, false, false},
                                         InterruptCase{"IntWhileDrawing", SIGINT, true, false},
                                         InterruptCase{"TermWhileDrawing", SIGTERM, true, false},
                                         InterruptCase{"IntWhileDrawingIntoAnEmptyFolder", SIGINT,
                                                       true, true},
                                         // A closed terminal or ssh session, and the quit key.
                                         InterruptCase{"HupDuringARun", SIGHUP, false, false},
                                         InterruptCase{"QuitDuringARun", SIGQUIT, false, false},
                                         InterruptCase{"HupWhileDrawing", SIGHUP, true, true}),
                         CaseName());

struct OthersFilesCase {
  const char* name;
  bool existing_folder;  // --out names an empty folder made beforehand
};

class MmbenchInterruptAmongOthersFiles : public mmbench_e2e::CasesInTempDir<OthersFilesCase> {};

// Files put into the folder while the sweep runs are not the sweep's: they
// stay beside what it keeps.
TEST_P(MmbenchInterruptAmongOthersFiles, KeepsOthersFilesBesideItsOwn) {
  const std::string out = dir.path("out");
  const std::string mark = dir.path("mark");
  if (GetParam().existing_folder) fs::create_directory(out);
  RunOptions options;
  options.env = {{"STANDIN_FAULT", "hang"}, {"STANDIN_FAULT_THREADS", "2"}, {"STANDIN_MARK", mark}};
  StartedProgram sweep(with_mmbench(tiny_sweep(out)), options);
  ASSERT_TRUE(appears(mark));
  std::ofstream(out + "/my-notes.txt") << "my notes\n";
  fs::create_directories(out + "/colleague/data");
  std::ofstream(out + "/colleague/data/x.csv") << "precious\n";
  ASSERT_EQ(::kill(sweep.pid(), SIGTERM), 0);
  const ProcessResult r = sweep.wait();
  EXPECT_EQ(r.exit_status, 143) << r.err;
  EXPECT_EQ(read_file(out + "/my-notes.txt"), "my notes\n");
  EXPECT_EQ(read_file(out + "/colleague/data/x.csv"), "precious\n");
  EXPECT_TRUE(fs::exists(out + "/results.json"));
}

INSTANTIATE_TEST_SUITE_P(Folders, MmbenchInterruptAmongOthersFiles,
                         testing::Values(OthersFilesCase{"MadeByTheSweep", false},
                                         OthersFilesCase{"FoundEmpty", true}),
                         CaseName());

// Waits up to 10 s for process `pid` to end.
bool ends(int pid) {
  for (int i = 0; i < 1000; ++i) {
    if (testing_support::process_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// mmbench killed outright (SIGKILL, the OOM killer) takes its run with it:
// a launcher that writes its process id and then becomes the run.
TEST(MmbenchKilledOutright, TakesItsRunWithIt) {
  TempDir dir;
  const std::string pid_file = dir.path("run.pid");
  const std::string mark = dir.path("mark");
  RunOptions options;
  options.env = {{"STANDIN_FAULT", "hang"}, {"STANDIN_FAULT_THREADS", "2"}, {"STANDIN_MARK", mark}};
  StartedProgram sweep(
      with_mmbench(
          tiny_sweep(dir.path("out"), {"--programs", "rowsweep", "--launcher",
                                       "sh -c 'echo $$ > " + pid_file + "; exec \"$@\"' sh"})),
      options);
  ASSERT_TRUE(appears(mark));
  const int run = std::stoi(read_file(pid_file));
  ASSERT_FALSE(testing_support::process_ended(run));
  ASSERT_EQ(::kill(sweep.pid(), SIGKILL), 0);
  sweep.wait();
  EXPECT_TRUE(ends(run)) << "the run " << run << " outlived mmbench";
}

// The state letter of process `pid` in /proc (R, S, T for stopped, ...).
char process_state(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Waits up to 10 s for process `pid` to be in `state`.
bool reaches_state(int pid, char state) {
  for (int i = 0; i < 1000; ++i) {
    if (process_state(pid) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ctrl-Z stops the run (in a process group of its own, which the terminal
// does not reach) with mmbench, and continues it with mmbench; the time
// stopped is not the run's, so a run that ends in time is not timed out.
TEST(MmbenchTerminalStop, TakesTheRunAlongAndDoesNotCountTheStop) {
  TempDir dir;
  const std::string pid_file = dir.path("run.pid");
  const std::string mark = dir.path("mark");
  RunOptions options;
  // Each run at two threads marks its start, then sleeps 3 s: long enough
  // for the test to stop it on a loaded machine, well within the timeout.
  options.env = {{"STANDIN_FAULT", "slow"},
                 {"STANDIN_FAULT_THREADS", "2"},
                 {"STANDIN_SLOW_SECONDS", "3"},
                 {"STANDIN_MARK", mark}};
  const std::string out = dir.path("out");
  StartedProgram sweep(
      with_mmbench(tiny_sweep(out, {"--programs", "rowsweep", "--validate", "off", "--reference",
                                    "off", "--timeout", "6", "--launcher",
                                    "sh -c 'echo $$ > " + pid_file + "; exec \"$@\"' sh"})),
      options);
  ASSERT_TRUE(appears(mark));
  const int run = std::stoi(read_file(pid_file));
  ASSERT_EQ(::kill(sweep.pid(), SIGTSTP), 0);
  EXPECT_TRUE(reaches_state(sweep.pid(), 'T')) << "mmbench did not stop";
  EXPECT_TRUE(reaches_state(run, 'T')) << "its run " << run << " did not stop";
  std::this_thread::sleep_for(std::chrono::seconds(7));  // past the run's timeout
  ASSERT_EQ(::kill(sweep.pid(), SIGCONT), 0);
  const ProcessResult r = sweep.wait();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("timed out"), std::string::npos) << r.err;
  expect_final(out);
}

// However early `mmbench plot` is stopped, every picture in the folder is
// whole: each is drawn beside and renamed into place.
TEST(MmbenchPlotInterrupted, LeavesNoPartialPicture) {
  TempDir dir;
  const std::string out = dir.path("out");
  ASSERT_EQ(mmbench(tiny_sweep(out)).exit_status, 0);
  if (!fs::exists(out + "/plots/speedup-n8.png")) GTEST_SKIP() << "gnuplot is not installed";
  for (const int delay_ms : {10, 30, 60, 100, 150, 250}) {
    const std::string plots = dir.path("plots-" + std::to_string(delay_ms));
    StartedProgram plot(with_mmbench({"plot", out + "/results.json", "--out", plots}), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(plot.pid(), SIGTERM);
    plot.wait();
    if (!fs::exists(plots)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(plots)) {
      const std::string name = e.path().filename().string();
      const std::string text = read_file(e.path().string());
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
        EXPECT_EQ(text.size() >= 8 ? text.substr(text.size() - 8) : text,
                  std::string("IEND\xae\x42\x60\x82", 8))
            << name << " after " << delay_ms << " ms";
      } else {
        EXPECT_TRUE(name == "plots.gp" || name.find(".dat") != std::string::npos ||
                    text.find("</svg>") != std::string::npos)
            << name << " after " << delay_ms << " ms";
      }
    }
  }
}

// ---- records from elsewhere -------------------------------------------------

struct RecordTextCase {
  const char* name;
  std::string text;       // the whole results.json
  const char* in_stderr;  // after "PATH is not a results file: "
};

std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// One tilepack row (`times` its times) and one reference row, so that
// libraries has its table, then `rows`; `extra` after the list.
std::string record_with(const std::string& extra, const std::string& times = "0.01",
                        const std::string& rows = "") {
  return R"({"configurations": [)"
         R"({"program": "tilepack", "size": 8, "numblocks": null, "threads": 1, "times_s": [)" +
         times + R"(], "status": "ok"},)"
         R"({"program": "openblas", "size": 8, "numblocks": null, "threads": 1, "times_s": [0.01],)"
         R"( "status": "reference"})" +
         rows + "]" + extra + "}";
}

class MmbenchRecordText : public mmbench_e2e::CasesInTempDir<RecordTextCase> {};

// A record crafted to break its reader (nested far deeper than any record,
// a number past a double) or that is not one sweep's (a configuration
// twice) is refused by every command that reads one, with
// status 2 and the file named, never a crash or the JSON library's words.
TEST_P(MmbenchRecordText, IsRefusedNamingTheFile) {
  const RecordTextCase& c = GetParam();
  const std::string path = dir.path("results.json");
  std::ofstream(path) << c.text;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"compare", path, path}, {"plot", path}, {"libraries", path}}) {
    const ProcessResult r = mmbench(args);
    EXPECT_EQ(r.exit_status, 2) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("mmbench: " + path + " is not a results file: " + c.in_stderr),
              std::string::npos)
        << args[0] << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.path("plots")));
}

INSTANTIATE_TEST_SUITE_P(
    Records, MmbenchRecordText,
    testing::Values(
        RecordTextCase{"DeepArrays", record_with(", \"later\": " + nested("[", "", "]", 20000)),
                       "it nests deeper than 64 levels"},
        RecordTextCase{"DeepContext",
                       record_with(", \"context\": " + nested("{\"a\": ", "1", "}", 20000)),
                       "it nests deeper than 64 levels"},
        RecordTextCase{"NumberPastADouble", record_with("", "1e400"), "number overflow"},
        // libraries prints the date and the host as texts.
        RecordTextCase{"ContextDateANumber", record_with(R"(, "context": {"date": 5})"),
                       "context/date is 5, not a text"},
        // Compare would take the first copy, plot draw both.
        RecordTextCase{"ConfigurationTwice",
                       record_with("", "0.01",
                                   R"(, {"program": "tilepack", "size": 8, "numblocks": null,)"
                                   R"( "threads": 1, "times_s": [0.03], "status": "ok"})"),
                       "configuration tilepack n=8 t=1 is listed twice (rows 0 and 2"}),
    CaseName());

// A folder that still holds its marker is of a sweep that did not finish
// writing it, or is writing it now: read all the same, with a warning.
TEST(MmbenchIncompleteFolder, IsReadWithAWarning) {
  TempDir dir;
  const std::string out = dir.path("out");
  ASSERT_EQ(mmbench(tiny_sweep(out, {"--validate", "off"})).exit_status, 0);
  std::ofstream(out + "/" + kMarker) << "a sweep was stopped\n";
  const std::string warning =
      "mmbench: warning: " + out + "/INCOMPLETE is there: the sweep did not finish writing";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"compare", out, out}, {"plot", out}, {"libraries", out}}) {
    const ProcessResult r = mmbench(args);
    EXPECT_EQ(r.exit_status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(count(r.err, warning), args[0] == "compare" ? 2u : 1u) << args[0] << ": " << r.err;
  }
}

// ---- dumps that never end a line -------------------------------------------

struct EndlessCase {
  const char* name;
  std::string input;  // a file, or "" for a dump followed by a megabyte without a line feed
  std::string in_stdout;
};

class MmbenchCheckEndless : public mmbench_e2e::CasesInTempDir<EndlessCase> {};

// An input that never ends a line (/dev/zero) is read a bounded line at a
// time: check ends at once, in bounded memory, calling it no dump.
TEST_P(MmbenchCheckEndless, EndsAtTheFirstOverlongLine) {
  const EndlessCase& c = GetParam();
  std::string input = c.input;
  if (input.empty()) {
    input = dir.path("dump");
    std::string text;
    for (std::int64_t k = 0; k < 3 * 2 * 2; ++k) text += mmbench::expected_dump_line(2, k);
    std::ofstream(input) << text << std::string(1 << 20, 'x');
  }
  RunOptions options;
  options.timeout_seconds = 20.0;
#ifndef SUITE_SANITIZED
  // Bounded memory, should the reading not be.
  options.address_space_limit = std::uint64_t{1} << 30;
#endif
  const ProcessResult r = mmbench_with({"check", input}, options);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.out.find(c.in_stdout), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MmbenchCheckEndless,
    testing::Values(EndlessCase{"Zeros", "/dev/zero", "/dev/zero: not a dump file"},
                    EndlessCase{"DumpThenALongLine", "",
                                "line 13: '" + std::string(63, 'x') +
                                    "... (longer than any line of a dump)', expected '(end of "
                                    "file)'\n"}),
    CaseName());

// ---- where plot writes --------------------------------------------------

struct PlotFolderCase {
  const char* name;
  // Plants what the case needs in the finished sweep `out` beside the user's
  // file `victim`; returns the plot folder to give (empty: the default).
  std::string (*prepare)(const std::string& out, const std::string& victim);
  int status;
  const char* in_stderr;  // "" for none
};

class MmbenchPlotFolder : public mmbench_e2e::CasesInTempDir<PlotFolderCase> {};

// A received sweep's plots/, or a folder given with --out, may hold links
// to the user's files, or the user's own files under the plots' names:
// none of them is written through or overwritten.
TEST_P(MmbenchPlotFolder, NeverWritesThroughALinkOrOverAUsersFile) {
  const PlotFolderCase& c = GetParam();
  const std::string out = dir.path("out");
  ASSERT_EQ(mmbench(tiny_sweep(out, {"--validate", "off"})).exit_status, 0);
  const std::string victim = dir.path("victim");
  std::ofstream(victim) << "precious\n";
  const std::string plots = c.prepare(out, victim);
  std::vector<std::string> args{"plot", out};
  if (!plots.empty()) args.insert(args.end(), {"--out", plots});
  const ProcessResult r = mmbench(args, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << r.err;
  EXPECT_EQ(read_file(victim), "precious\n");
}

INSTANTIATE_TEST_SUITE_P(
    Plantings, MmbenchPlotFolder,
    testing::Values(
        PlotFolderCase{"DataFileLinked",
                       [](const std::string& out, const std::string& victim) {
                         fs::remove(out + "/plots/threads-n8.dat");
                         fs::create_symlink(victim, out + "/plots/threads-n8.dat");
                         return std::string();
                       },
                       2, "plots holds a symbolic link, threads-n8.dat; refusing to write there"},
        PlotFolderCase{"ScriptLinked",
                       [](const std::string& out, const std::string& victim) {
                         fs::remove(out + "/plots/plots.gp");
                         fs::create_symlink(victim, out + "/plots/plots.gp");
                         return std::string();
                       },
                       2, "holds a symbolic link, plots.gp"},
        PlotFolderCase{"PicturePartLinked",
                       [](const std::string& out, const std::string& victim) {
                         fs::create_symlink(victim, out + "/plots/speedup-n8.svg.part");
                         return std::string();
                       },
                       2, "holds a symbolic link, speedup-n8.svg.part"},
        PlotFolderCase{"FolderLinked",
                       [](const std::string& out, const std::string& victim) {
                         fs::remove_all(out + "/plots");
                         const std::string elsewhere = fs::path(victim).parent_path() / "elsewhere";
                         fs::create_directory(elsewhere);
                         fs::create_symlink(victim, elsewhere + "/threads-n8.dat");
                         fs::create_directory_symlink(elsewhere, out + "/plots");
                         return std::string();
                       },
                       2, "plots is a symbolic link; refusing to write there"},
        PlotFolderCase{"OutHoldsALink",
                       [](const std::string& out, const std::string& victim) {
                         const std::string mine = out + "/../mine";
                         fs::create_directory(mine);
                         fs::create_symlink(victim, mine + "/plots.gp");
                         return mine;
                       },
                       2, "is not empty and is not the plots/ of "},
        PlotFolderCase{"OutHoldsUsersFiles",
                       [](const std::string& out, const std::string& victim) {
                         const std::string mine = out + "/../mine";
                         fs::create_directory(mine);
                         fs::copy_file(victim, mine + "/plots.gp");
                         fs::rename(victim, victim + ".moved");
                         fs::create_symlink(mine + "/plots.gp", victim);
                         return mine;
                       },
                       2, "is not empty and is not the plots/ of "},
        PlotFolderCase{"OutEmpty",
                       [](const std::string& out, const std::string&) {
                         fs::create_directory(out + "/../mine");
                         return out + "/../mine";
                       },
                       1, "gnuplot not found on PATH"},
        PlotFolderCase{"OutIsTheSweepsOwnPlots",
                       [](const std::string& out, const std::string&) {
                         return out + "/plots/";
                       },
                       1, "gnuplot not found on PATH"}),
    CaseName());

class MmbenchIgnoredSignal : public testing::TestWithParam<int> {};

// A background job of a script starts with the signal ignored: a Ctrl-C
// meant for the foreground job must not end it.
TEST_P(MmbenchIgnoredSignal, StaysIgnored) {
  TempDir dir;
  const std::string out = dir.path("out");
  const std::string mark = dir.path("mark");
  RunOptions options;
  options.ignored_signals = {GetParam()};
  options.env = {{"STANDIN_FAULT", "slow"}, {"STANDIN_FAULT_THREADS", "2"}, {"STANDIN_MARK", mark}};
  StartedProgram sweep(with_mmbench(tiny_sweep(out, {"--programs", "rowsweep", "--validate", "off",
                                                     "--reference", "off"})),
                       options);
  ASSERT_TRUE(appears(mark));
  ASSERT_EQ(::kill(sweep.pid(), GetParam()), 0);
  const ProcessResult r = sweep.wait();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), "Report: " + out + "/report.md\n");
  expect_final(out);
}

INSTANTIATE_TEST_SUITE_P(Signals, MmbenchIgnoredSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string("Sig") + sigabbrev_np(param.param);
                         });

// ---- inherited SIGCHLD and long timeouts ---------------------------------

struct TimeoutCase {
  const char* name;
  const char* timeout;
  bool child_signal_ignored;  // SIGCHLD inherited as ignored
};

class MmbenchTimeouts : public mmbench_e2e::CasesInTempDir<TimeoutCase> {};

TEST_P(MmbenchTimeouts, EveryRunSucceeds) {
  const std::string out = dir.path("out");
  RunOptions options;
  if (GetParam().child_signal_ignored) options.ignored_signals = {SIGCHLD};
  const ProcessResult r = mmbench_with(tiny_sweep(out, {"--timeout", GetParam().timeout}), options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(count(read_file(out + "/results.csv"), ",ok,"), 12u);
  expect_final(out);
}

INSTANTIATE_TEST_SUITE_P(Limits, MmbenchTimeouts,
                         testing::Values(TimeoutCase{"NoLimit", "0", false},
                                         TimeoutCase{"Largest", "1000000000", false},
                                         TimeoutCase{"Fractional", "600.25", false},
                                         TimeoutCase{"ChildSignalIgnored", "600", true},
                                         TimeoutCase{"ChildSignalIgnoredNoLimit", "0", true}),
                         CaseName());

// ---- standard output that cannot be written ------------------------------

struct StdoutCase {
  std::string name;
  std::vector<std::string> args;  // @out, @dump and @json are filled in
  bool closed;                    // else /dev/full
  bool sweeps;                    // writes a sweep's results
};

class MmbenchStandardOutput : public mmbench_e2e::CasesInTempDir<StdoutCase> {};

TEST_P(MmbenchStandardOutput, LostOutputIsAFailure) {
  const StdoutCase& c = GetParam();
  std::string dump;
  for (const char* line : {"A[0000][0000] = 3\n", "B[0000][0000] = 5\n", "A*B[0000][0000] = 15\n"})
    dump += line;
  std::ofstream(dir.path("dump")) << dump;
  // One configuration, so that compare has a row to print.
  std::ofstream(dir.path("results.json"))
      << R"({"configurations": [{"program": "rowsweep", "size": 8, "numblocks": null,)"
      << R"( "threads": 1, "times_s": [0.01], "status": "ok"}]})";
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "@out") a = dir.path("out");
    if (a == "@dump") a = dir.path("dump");
    if (a == "@json") a = dir.path("results.json");
  }
  RunOptions options;
  options.close_stdout = c.closed;
  options.stdout_path = "/dev/full";
  const ProcessResult r = mmbench_with(args, options);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("mmbench: cannot write to standard output"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("it is closed") != std::string::npos, c.closed) << r.err;
  // A sweep's results are complete all the same.
  if (c.sweeps) expect_final(dir.path("out"));
}

std::vector<StdoutCase> stdout_cases() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"RunReportLine", tiny_sweep("@out")},
      {"DryRun", tiny_sweep("@out", {"--dry-run"})},
      {"Check", {"check", "@dump"}},
      {"Compare", {"compare", "@json", "@json"}},
      {"Help", {"--help"}},
      {"Version", {"--version"}}};
  std::vector<StdoutCase> cases;
  for (const auto& [name, args] : commands) {
    for (const bool closed : {false, true}) {
      cases.push_back({name + (closed ? "Closed" : "Full"), args, closed, name == "RunReportLine"});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, MmbenchStandardOutput, testing::ValuesIn(stdout_cases()),
                         CaseName());

class MmbenchBrokenPipe : public mmbench_e2e::CasesInTempDir<StdoutCase> {};

// Standard output a pipe whose reader has gone (mmbench ... | true): the
// lost output is a failure told on standard error, status 1, and a sweep's
// folder is final all the same; SIGPIPE does not end mmbench with 141.
TEST_P(MmbenchBrokenPipe, IsAFailureNotASignal) {
  const StdoutCase& c = GetParam();
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "@out") a = dir.path("out");
  }
  // The reader, true, has long ended when mmbench starts.
  std::vector<std::string> argv{
      "/bin/bash", "-c",
      "(sleep 0.5; exec \"$0\" \"$@\") | true; echo \"status ${PIPESTATUS[0]}\" >&2",
      MMBENCH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = testing_support::run_program(argv);
  EXPECT_NE(r.err.find("mmbench: cannot write to standard output"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("status 1\n"), std::string::npos) << r.err;
  if (c.sweeps) expect_final(dir.path("out"));
}

INSTANTIATE_TEST_SUITE_P(Commands, MmbenchBrokenPipe,
                         testing::Values(StdoutCase{"Run", tiny_sweep("@out"), false, true},
                                         StdoutCase{"Version", {"--version"}, false, false}),
                         CaseName());

// ---- a disk that fills up ------------------------------------------------

constexpr std::uint64_t kPage = 4096;

// The files of a finished tiny sweep in the order mmbench writes them, the
// marker first, with the pages of tmpfs each takes.
std::vector<std::pair<std::string, std::uint64_t>> writing_order(const fs::path& folder) {
  std::vector<std::string> names{
      kMarker,         "results.json", "results.csv", "plots/threads-n8.dat", "plots/blocks-n8.dat",
      "plots/plots.gp"};
  for (const char* figure : {"speedup", "gflops", "efficiency", "time-blocksize"}) {
    for (const char* format : {".svg", ".png"}) {
      names.push_back(std::string("plots/") + figure + "-n8" + format);
    }
  }
  names.push_back("report.md");
  std::vector<std::pair<std::string, std::uint64_t>> order;
  for (const std::string& name : names) {
    const fs::path p = folder / name;
    const std::uint64_t bytes = name == kMarker ? 1 : fs::exists(p) ? fs::file_size(p) : 0;
    if (name == kMarker || fs::exists(p)) order.emplace_back(name, (bytes + kPage - 1) / kPage);
  }
  return order;
}

struct DiskCase {
  const char* name;
  const char* fails;  // the file whose writing finds the disk full; "" for none
};

class MmbenchFullDisk : public mmbench_e2e::CasesInTempDir<DiskCase> {};

std::uint64_t pages_of(const fs::path& folder) {
  std::uint64_t pages = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) pages += (e.file_size() + kPage - 1) / kPage;
  }
  return pages;
}

// The disk is sized to fill up in the middle of one file: that file is
// named, the folder keeps its marker, and every other file is still tried,
// the summary and the problems still told. With a page to spare the same
// sweep succeeds, which shows the sizes are right.
TEST_P(MmbenchFullDisk, NamesTheFileAndLeavesTheFolderIncomplete) {
  const DiskCase& c = GetParam();
  // The same path length in both runs, so the record has the same size.
  const std::vector<std::string> extra{"--validate", "off"};
  const std::string sized = dir.path("sized/disk");
  ASSERT_EQ(mmbench(tiny_sweep(sized + "/out", extra)).exit_status, 0);
  std::uint64_t pages = 0;
  bool found = std::string(c.fails).empty();
  for (const auto& [name, size] : writing_order(sized + "/out")) {
    if (name == c.fails) {
      pages += size / 2;  // half of it fits
      found = true;
      break;
    }
    pages += size;
  }
  if (!found) GTEST_SKIP() << c.fails << " was not written: gnuplot is not installed";
  if (std::string(c.fails).empty()) pages += 1;

  const std::string disk = dir.path("small/disk");
  Tmpfs tmpfs(disk, pages * kPage);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.refusal();
  const std::string out = disk + "/out";
  const ProcessResult r = mmbench(tiny_sweep(out, extra));
  if (std::string(c.fails).empty()) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    expect_final(out);
    return;
  }
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.out.find("All 14 configurations ran as requested"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("mmbench: cannot write " + out + "/" + c.fails + ": "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(out + " is left incomplete (INCOMPLETE stays in it)\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(out + "/" + kMarker));
  // The file that did not fit is not left half written.
  EXPECT_FALSE(fs::exists(out + "/" + c.fails));
  // The record, written first, is whole whenever a later file failed.
  if (std::string(c.fails) != "results.json") {
    EXPECT_EQ(nlohmann::json::parse(read_file(out + "/results.json"))["configurations"].size(), 14u);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MmbenchFullDisk,
                         testing::Values(DiskCase{"Table", "results.csv"},
                                         DiskCase{"Record", "results.json"},
                                         DiskCase{"PlotScript", "plots/plots.gp"},
                                         DiskCase{"Picture", "plots/gflops-n8.png"},
                                         DiskCase{"Report", "report.md"},
                                         DiskCase{"RoomToSpare", ""}),
                         CaseName());

// A disk with room for the results but not for a check run's dump: the
// check runs fail, their dumps go as soon as they are read, and every
// measurement is kept.
TEST(MmbenchNearlyFullDisk, KeepsEveryMeasurementWhenTheChecksCannotWrite) {
  TempDir dir;
  // At size 96 a dump takes about 150 pages, several times the results.
  auto sweep = [](const std::string& out) {
    std::vector<std::string> args = tiny_sweep(out);
    *(std::find(args.begin(), args.end(), "--check-size") + 1) = "96";
    return args;
  };
  const std::string sized = dir.path("sized/disk");
  ASSERT_EQ(mmbench(sweep(sized + "/out")).exit_status, 0);
  // Room beside for the failed runs' standard error, a page each, and the longer record.
  const std::uint64_t pages = pages_of(sized + "/out") + 40;
  ASSERT_LT(pages * kPage, 3u * 96 * 96 * 20);

  const std::string disk = dir.path("small/disk");
  Tmpfs tmpfs(disk, pages * kPage);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.refusal();
  const std::string out = disk + "/out";
  const ProcessResult r = mmbench(sweep(out));
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("mmbench: check rowsweep n=96 t=1 failed: exit status 1: Cannot write outfile "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("PROBLEMS: 0 of 14 configurations failed"), std::string::npos) << r.out;
  expect_final(out);
  EXPECT_FALSE(fs::exists(out + "/dumps"));
  EXPECT_EQ(nlohmann::json::parse(read_file(out + "/results.json"))["configurations"].size(), 14u);
}

// Under a file-size limit (ulimit -f) the record that does not fit is a
// failed write like any other, not SIGXFSZ ending mmbench with no word.
TEST(MmbenchFileSizeLimit, NamesTheFileAndLeavesTheFolderIncomplete) {
  TempDir dir;
  const std::string out = dir.path("out");
  std::vector<std::string> argv{"/usr/bin/prlimit", "--fsize=4096", MMBENCH_PATH};
  for (const std::string& a : tiny_sweep(out, {"--validate", "off"})) argv.push_back(a);
  const ProcessResult r = testing_support::run_program(argv);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("mmbench: cannot write " + out + "/results.json: File too large\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("All 14 configurations ran as requested"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(out + "/" + kMarker));
}

// ---- gnuplot that fails ---------------------------------------------------

struct PlotFailureCase {
  const char* name;
  const char* then;  // what the gnuplot stand-in runs
  const char* in_stderr;
};

class MmbenchPlotFailure : public mmbench_e2e::CasesInTempDir<PlotFailureCase> {};

// The figures come last: the summary, every problem and report.md are
// there whatever gnuplot did, and its failure is one more problem.
TEST_P(MmbenchPlotFailure, FailsTheSweepAndThePlotCommand) {
  const PlotFailureCase& c = GetParam();
  const std::string out = dir.path("out");
  const mmbench_e2e::Env env = slow_gnuplot(dir.path("mark"), "0", c.then);
  const ProcessResult sweep = mmbench(tiny_sweep(out), env);
  EXPECT_EQ(sweep.exit_status, 1) << sweep.err;
  EXPECT_NE(sweep.out.find("All 14 configurations ran as requested"), std::string::npos)
      << sweep.out;
  EXPECT_EQ(last_line(sweep.out), "Report: " + out + "/report.md\n");
  EXPECT_NE(sweep.err.find(c.in_stderr), std::string::npos) << sweep.err;
  EXPECT_NE(read_file(out + "/report.md").find("No plots: "), std::string::npos);
  EXPECT_TRUE(fs::exists(out + "/" + kMarker));

  // The record is whole, so the plot command can try again, and fails alike.
  const ProcessResult plot = mmbench({"plot", out + "/results.json"}, env);
  EXPECT_EQ(plot.exit_status, 1) << plot.err;
  EXPECT_NE(plot.err.find(c.in_stderr), std::string::npos) << plot.err;
}

// A failed check run is told beside gnuplot's failure.
TEST(MmbenchPlotFailureWithWrongDump, TellsBoth) {
  TempDir dir;
  const std::string out = dir.path("out");
  mmbench_e2e::Env env = slow_gnuplot(dir.path("mark"), "0", "/bin/false");
  env.insert(env.end(), {{"STANDIN_FAULT", "dump"}, {"STANDIN_FAULT_THREADS", "2"}});
  const ProcessResult r = mmbench(tiny_sweep(out), env);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("mmbench: check rowsweep n=8 t=2 failed: dump line "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("gnuplot failed to draw "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("PROBLEMS: "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Gnuplots, MmbenchPlotFailure,
    testing::Values(PlotFailureCase{"ExitsNonZero", "/bin/false", "gnuplot failed to draw "},
                    PlotFailureCase{
                        "DrawsNothing", "/bin/true",
                        "/plots/speedup-n8.svg: gnuplot left it missing or incomplete"}),
    CaseName());

}  // namespace
