// tilepack as a user runs it: it fails exactly as rowsweep does, reports
// like it, and dumps the same bytes for every size and team size, on every
// kernel path the CPU runs and on an emulated CPU of the architecture's
// baseline; a path the CPU lacks is refused before any file is touched.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "expected_dump.h"
#include "kernel_paths_table.h"
#include "programs.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using tilepack_testing::kernel_paths;
using tilepack_testing::KernelPath;

const std::string tilepack = TILEPACK_PATH;
// Empty when the build found no qemu-x86_64 or does not target x86-64.
const std::string qemu = QEMU_X86_64_PATH;

struct FailureCase {
  std::string label;
  std::vector<std::string> args;  // "@" stands for a fresh path in a temp folder
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.label; }

struct Outcome {
  testing_support::ProcessResult result;
  bool file_exists;
  std::string file;
};

// Runs `program` on the case's arguments, the path in its own temp folder,
// and reports messages with the program's path and the temp path put back
// as placeholders, so two programs' outcomes compare directly.
Outcome run_case(const std::string& program, const FailureCase& c) {
  TempDir dir;
  const std::string path = dir.path("dump.txt");
  std::vector<std::string> args;
  for (const auto& arg : c.args) {
    args.push_back(arg == "@" ? path : arg);
  }
  Outcome outcome{e2e::run(program, args), false, ""};
  for (std::string* text : {&outcome.result.out, &outcome.result.err}) {
    *text = e2e::replace_all(e2e::replace_all(*text, program, "<program>"), path, "<path>");
  }
  outcome.file_exists = file_exists(path);
  if (outcome.file_exists) {
    outcome.file = read_file(path);
  }
  return outcome;
}

class TilepackFailure : public testing::TestWithParam<FailureCase> {};

// rowsweep's own tests fix the exact lines; here tilepack must match it.
TEST_P(TilepackFailure, FailsExactlyAsRowsweepDoes) {
  const Outcome expected = run_case(e2e::rowsweep, GetParam());
  const Outcome actual = run_case(tilepack, GetParam());
  EXPECT_EQ(expected.result.exit_status, 1);
  EXPECT_EQ(actual.result.exit_status, expected.result.exit_status);
  EXPECT_EQ(actual.result.out, expected.result.out);
  EXPECT_EQ(actual.result.err, expected.result.err);
  EXPECT_EQ(actual.file_exists, expected.file_exists);
  EXPECT_EQ(actual.file, expected.file);
}

INSTANTIATE_TEST_SUITE_P(
    E2E, TilepackFailure,
    testing::Values(FailureCase{"no_argument", {}}, FailureCase{"trailing_letter", {"12x"}},
                    FailureCase{"trailing_blank", {"12 "}}, FailureCase{"hex", {"0x10"}},
                    FailureCase{"help_word", {"--help"}}, FailureCase{"zero", {"0"}},
                    FailureCase{"negative", {"-4"}}, FailureCase{"empty", {""}},
                    FailureCase{"bad_size_before_bad_path", {"x", "/nonexistent/dir/out"}},
                    FailureCase{"missing_folder", {"2", "/nonexistent/dir/out"}},
                    FailureCase{"empty_path", {"2", ""}},
                    FailureCase{"folder_as_path", {"2", "/tmp"}},
                    FailureCase{"size_past_32_bits", {"4294967297", "@"}},
                    FailureCase{"size_saturated", {"99999999999999999999", "@"}},
                    FailureCase{"dump_to_full_device", {"3", "/dev/full"}}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.label; });

TEST(Tilepack, ReportToFullStandardOutputFailsAsRowsweepDoes) {
  testing_support::RunOptions options;
  options.stdout_path = "/dev/full";
  const auto expected = testing_support::run_program({e2e::rowsweep, "2"}, options);
  const auto actual = testing_support::run_program({tilepack, "2"}, options);
  EXPECT_EQ(actual.exit_status, 1);
  EXPECT_EQ(actual.err, expected.err);
}

TEST(Tilepack, ReportLines) {
  for (const int threads : {1, 3, 8}) {
    const auto result = e2e::run(tilepack, {"2", "extra"}, threads);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(e2e::matches(
        result.out, "Packed-tile program, parallel with " + std::to_string(threads) +
                        " threads\nSize = 2, time for multiplication = " + e2e::seconds_pattern +
                        "\n"))
        << result.out;
  }
}

// Sizes on no tile multiple, and one past a full row block of one thread;
// with the team rule, which runs the small ones on one thread, and without
// it, which runs them on the whole team.
class TilepackDump : public testing::TestWithParam<int> {};

TEST_P(TilepackDump, SameBytesAsRowsweepForEveryTeamSize) {
  const int size = GetParam();
  TempDir dir;
  ASSERT_EQ(e2e::run(e2e::rowsweep, {std::to_string(size), dir.path("rowsweep")}).exit_status, 0);
  const std::string expected = read_file(dir.path("rowsweep"));
  EXPECT_EQ(expected, testing_support::expected_dump(size));
  for (const int threads : {1, 2, 3, 8}) {
    for (const std::string rule : {"", "off"}) {
      const std::string path = dir.path("tilepack" + std::to_string(threads) + rule);
      testing_support::RunOptions options;
      options.env = {{"OMP_NUM_THREADS", std::to_string(threads)}, {"TILEPACK_TEAM_RULE", rule}};
      const auto result =
          testing_support::run_program({tilepack, std::to_string(size), path}, options);
      ASSERT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(read_file(path), expected) << "threads " << threads << ", rule " << rule;
      EXPECT_TRUE(e2e::matches(result.out, "Packed-tile program, parallel with " +
                                               std::to_string(threads) + " threads\n.*\n"))
          << result.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, TilepackDump, testing::Values(1, 7, 65, 217),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return "size_" + std::to_string(param_info.param);
                         });

// tilepack with TILEPACK_KERNEL set to `kernel` (empty: the default), under
// qemu-user emulating `qemu_cpu` when that is not empty. qemu's warnings
// about host features its emulator lacks are dropped from standard error.
testing_support::ProcessResult run_tilepack(const std::vector<std::string>& args,
                                            const std::string& kernel,
                                            const std::string& qemu_cpu = "") {
  std::vector<std::string> argv;
  if (!qemu_cpu.empty()) {
    argv = {qemu, "-cpu", qemu_cpu};
  }
  argv.push_back(tilepack);
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::RunOptions options;
  options.env.emplace_back("OMP_NUM_THREADS", "3");
  options.env.emplace_back("TILEPACK_KERNEL", kernel);
  auto result = testing_support::run_program(argv, options);
  std::istringstream lines(result.err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("qemu-x86_64: warning:", 0) != 0) {
      kept += line + "\n";
    }
  }
  result.err = kept;
  return result;
}

// What a refused path must give: one line naming the paths the CPU runs,
// status 1, nothing on standard output and no dump file.
void expect_refused(const testing_support::ProcessResult& result, const std::string& dump_path,
                    const std::string& expected_err) {
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, expected_err);
  EXPECT_FALSE(file_exists(dump_path));
}

class TilepackPath : public testing::TestWithParam<KernelPath> {};

TEST_P(TilepackPath, PathTheCpuRunsDumpsRowsweepsBytes) {
  const std::string why_not = tilepack_testing::why_cpu_cannot_run(GetParam());
  if (!why_not.empty()) {
    GTEST_SKIP() << why_not;
  }
  for (const int size : {65, 217}) {
    TempDir dir;
    const auto result = run_tilepack({std::to_string(size), dir.path("dump")}, GetParam().name);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("dump")), testing_support::expected_dump(size)) << size;
  }
}

TEST_P(TilepackPath, PathTheCpuLacksIsRefusedBeforeAnyFile) {
  if (tilepack_testing::cpu_runs(GetParam())) {
    GTEST_SKIP() << "this CPU runs the " << GetParam().name
                 << " path; refusals are tried on an emulated CPU below";
  }
  TempDir dir;
  const auto result = run_tilepack({"65", dir.path("dump")}, GetParam().name);
  expect_refused(result, dir.path("dump"),
                 "TILEPACK_KERNEL=" + GetParam().name + ": this CPU cannot run it; it runs" +
                     tilepack_testing::runnable_path_list() + "\n");
}

INSTANTIATE_TEST_SUITE_P(E2E, TilepackPath, testing::ValuesIn(kernel_paths),
                         [](const testing::TestParamInfo<KernelPath>& param_info) {
                           return param_info.param.name;
                         });

// Asked with TILEPACK_REPORT_KERNEL=1, a run that succeeded names the path
// that ran and the threads that multiplied, each with why, on standard error
// after its report (whose lines stay rowsweep's); not asked, or failing, it
// writes nothing more.
struct KernelReportCase {
  std::string name;
  std::string kernel;                 // TILEPACK_KERNEL; empty: the default
  std::optional<std::string> report;  // TILEPACK_REPORT_KERNEL; nullopt: unset
  std::string err;                    // "<widest>" stands for the widest path the CPU runs
};

std::ostream& operator<<(std::ostream& os, const KernelReportCase& c) { return os << c.name; }

class TilepackKernelReport : public testing::TestWithParam<KernelReportCase> {};

TEST_P(TilepackKernelReport, NamesThePathThatRanOnlyWhenAsked) {
  const KernelReportCase& c = GetParam();
  std::string widest;
  for (const KernelPath& path : kernel_paths) {
    if (tilepack_testing::cpu_runs(path)) widest = path.name;
  }
  testing_support::RunOptions options;
  options.env = {{"OMP_NUM_THREADS", "2"},
                 {"TILEPACK_KERNEL", c.kernel},
                 {"TILEPACK_REPORT_KERNEL", c.report}};
  const auto result = testing_support::run_program({tilepack, "7"}, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(e2e::matches(result.out,
                           "Packed-tile program, parallel with 2 threads\nSize = 7, "
                           "time for multiplication = " +
                               e2e::seconds_pattern + "\n"))
      << result.out;
  EXPECT_EQ(result.err, e2e::replace_all(c.err, "<widest>", widest));

  const auto failed =
      testing_support::run_program({tilepack, "7", "/nonexistent/dir/out"}, options);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err.find("kernel path"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("threads multiplied"), std::string::npos) << failed.err;
}

INSTANTIATE_TEST_SUITE_P(
    E2E, TilepackKernelReport,
    testing::Values(KernelReportCase{"Forced", "baseline", "1",
                                     "tilepack kernel path: baseline (set by TILEPACK_KERNEL)\n"
                                     "tilepack team: 1 of 2 threads multiplied (below 2^20 "
                                     "multiply-adds, one thread)\n"},
                    KernelReportCase{"Widest", "", "1",
                                     "tilepack kernel path: <widest> (the widest this CPU runs)\n"
                                     "tilepack team: 1 of 2 threads multiplied (below 2^20 "
                                     "multiply-adds, one thread)\n"},
                    KernelReportCase{"NotAsked", "baseline", std::nullopt, ""},
                    KernelReportCase{"AskedWithAnotherValue", "baseline", "yes", ""}),
    [](const testing::TestParamInfo<KernelReportCase>& report_case) {
      return report_case.param.name;
    });

// Names are taken exactly; an empty value is the same as none.
TEST(Tilepack, UnknownKernelNamesAreRefusedBeforeAnyFile) {
  for (const std::string name : {"sse9", "AVX2", "avx512f", " avx2"}) {
    TempDir dir;
    const auto result = run_tilepack({"65", dir.path("dump")}, name);
    expect_refused(
        result, dir.path("dump"),
        "TILEPACK_KERNEL=" + name + ": not a kernel path; the paths are baseline avx2 avx512\n");
  }
  TempDir dir;
  const auto result = run_tilepack({"65", dir.path("dump")}, "");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path("dump")), testing_support::expected_dump(65));
}

// A repeated product overwrites C with the same bytes; the variable is
// read exactly, and another value is refused before any file is touched.
TEST(Tilepack, TimedCallIsFirstOrRepeat) {
  const auto run_with_call = [](const std::string& call, const std::string& dump) {
    testing_support::RunOptions options;
    options.env.emplace_back("OMP_NUM_THREADS", "3");
    options.env.emplace_back("TILEPACK_TIMED_CALL", call);
    return testing_support::run_program({tilepack, "65", dump}, options);
  };
  for (const std::string call : {"first", "repeat", ""}) {
    TempDir dir;
    const auto result = run_with_call(call, dir.path("dump"));
    ASSERT_EQ(result.exit_status, 0) << call << ": " << result.err;
    EXPECT_EQ(read_file(dir.path("dump")), testing_support::expected_dump(65)) << call;
  }
  for (const std::string call : {"second", "Repeat", "repeat "}) {
    TempDir dir;
    expect_refused(run_with_call(call, dir.path("dump")), dir.path("dump"),
                   "TILEPACK_TIMED_CALL=" + call + ": the timed call is first or repeat\n");
  }
}

// The team rule is on or off, and a run asked to report says how many
// threads multiplied and why; another value is refused before any file is
// touched.
TEST(Tilepack, TeamRuleIsOnOrOff) {
  const struct {
    const char* rule;
    const char* size;
    const char* team_line;
  } cases[] = {
      {"on", "7",
       "tilepack team: 1 of 3 threads multiplied (below 2^20 multiply-adds, one thread)\n"},
      {"", "102", "tilepack team: 3 of 3 threads multiplied (the whole team)\n"},
      {"off", "7", "tilepack team: 3 of 3 threads multiplied (TILEPACK_TEAM_RULE=off)\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing_support::RunOptions options;
    options.env = {{"OMP_NUM_THREADS", "3"},
                   {"TILEPACK_TEAM_RULE", c.rule},
                   {"TILEPACK_REPORT_KERNEL", "1"}};
    const auto result = testing_support::run_program({tilepack, c.size, dir.path("dump")}, options);
    ASSERT_EQ(result.exit_status, 0) << c.rule << ": " << result.err;
    EXPECT_EQ(read_file(dir.path("dump")), testing_support::expected_dump(std::stoi(c.size)))
        << c.rule;
    EXPECT_NE(result.err.find(c.team_line), std::string::npos) << c.rule << ": " << result.err;
  }
  for (const std::string rule : {"0", "Off", "off "}) {
    TempDir dir;
    testing_support::RunOptions options;
    options.env = {{"OMP_NUM_THREADS", "3"}, {"TILEPACK_TEAM_RULE", rule}};
    expect_refused(testing_support::run_program({tilepack, "7", dir.path("dump")}, options),
                   dir.path("dump"),
                   "TILEPACK_TEAM_RULE=" + rule + ": the team rule is on or off\n");
  }
}

// The release binary on emulated CPUs older or other than the build
// machine: the default on a CPU of the x86-64 baseline, each wider path on
// a model that has it, and a refusal where the model lacks the path.
struct EmulatedCase {
  std::string label;
  std::string cpu;            // qemu's CPU model
  std::string kernel;         // TILEPACK_KERNEL; empty: the default
  std::string refusal_paths;  // empty: must dump; else the paths the refusal must list
};

std::ostream& operator<<(std::ostream& os, const EmulatedCase& c) { return os << c.label; }

#if defined(__has_feature)
#define TILEPACK_TEST_HAS_FEATURE(x) __has_feature(x)
#else
#define TILEPACK_TEST_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    TILEPACK_TEST_HAS_FEATURE(address_sanitizer) || TILEPACK_TEST_HAS_FEATURE(thread_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

class TilepackEmulated : public testing::TestWithParam<EmulatedCase> {};

TEST_P(TilepackEmulated, DumpsRowsweepsBytesOrRefusesCleanly) {
  if (qemu.empty()) {
    GTEST_SKIP() << "no qemu-x86_64 (Debian package qemu-user) for an x86-64 build";
  }
  if (sanitized_build) {
    GTEST_SKIP() << "a sanitized tilepack reserves terabytes of shadow memory, which qemu-user's "
                    "emulated address space does not survive (the run is killed)";
  }
  const EmulatedCase& c = GetParam();
  TempDir dir;
  const auto result = run_tilepack({"217", dir.path("dump")}, c.kernel, c.cpu);
  if (c.refusal_paths.empty()) {
    if (result.exit_status == 1 && result.err.find("this CPU cannot run it") != std::string::npos) {
      GTEST_SKIP() << "qemu " << c.cpu << " does not offer " << c.kernel
                   << " to the program (its TCG emulator lacks the instructions): " << result.err;
    }
    ASSERT_EQ(result.exit_status, 0) << result.err << " signal " << result.signal;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("dump")), testing_support::expected_dump(217));
  } else {
    expect_refused(result, dir.path("dump"),
                   "TILEPACK_KERNEL=" + c.kernel + ": this CPU cannot run it; it runs" +
                       c.refusal_paths + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    E2E, TilepackEmulated,
    testing::Values(EmulatedCase{"nehalem_default", "Nehalem", "", ""},
                    EmulatedCase{"nehalem_refuses_avx2", "Nehalem", "avx2", " baseline"},
                    EmulatedCase{"nehalem_refuses_avx512", "Nehalem", "avx512", " baseline"},
                    EmulatedCase{"haswell_avx2", "Haswell", "avx2", ""},
                    EmulatedCase{"skylake_server_avx512", "Skylake-Server", "avx512", ""}),
    [](const testing::TestParamInfo<EmulatedCase>& param_info) { return param_info.param.label; });

}  // namespace
