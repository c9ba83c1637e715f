// Faults injected from outside the programs: an address-space limit that
// makes allocation fail, a full standard output, and an output file the
// user may not write. Each must end with status 1 and its line on standard
// error, never with a report of success.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "expected_dump.h"
#include "programs.h"

namespace {

using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::TempDir;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Arguments before the outfile: the block programs get numblocks 2.
std::vector<std::string> command(const std::string& program, int size) {
  std::vector<std::string> argv{program, std::to_string(size)};
  if (program != e2e::rowsweep) {
    argv.push_back("2");
  }
  return argv;
}

std::string usage_line(const std::string& program) {
  return program == e2e::rowsweep ? e2e::row_usage : e2e::block_usage(program);
}

std::string program_name(const std::string& program) {
  return program.substr(program.rfind('/') + 1);
}

struct MemoryCase {
  std::string label;
  int size;
  std::uint64_t limit;
};

std::ostream& operator<<(std::ostream& os, const MemoryCase& c) { return os << c.label; }

class AllocationFailure : public testing::TestWithParam<std::tuple<std::string, MemoryCase>> {};

// The programs start no thread before they allocate and need a few MB
// besides the matrices, so these limits decide which request fails: the
// first (3.2 GB a matrix) or only the third (134 MB a matrix, two fit).
TEST_P(AllocationFailure, AllocationLineEmptyFileNothingOnStdout) {
#ifdef SUITE_SANITIZED
  GTEST_SKIP() << "sanitized programs cannot run under an address-space limit";
#endif
  const auto& [program, c] = GetParam();
  RunOptions options;
  options.env.emplace_back("OMP_NUM_THREADS", "2");
  options.address_space_limit = c.limit;
  TempDir dir;

  auto argv = command(program, c.size);
  argv.push_back(dir.path("dump.txt"));
  const auto refused = testing_support::run_program(argv, options);
  EXPECT_EQ(refused.signal, 0);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "unable to allocate space for matrices of size " + std::to_string(c.size) + "\n");
  EXPECT_EQ(read_file(dir.path("dump.txt")), "");

  // The same limit leaves room for a small run: the failure above is the size's.
  auto small = command(program, 8);
  small.push_back(dir.path("small.txt"));
  const auto ran = testing_support::run_program(small, options);
  EXPECT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(read_file(dir.path("small.txt")), testing_support::expected_dump(8));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AllocationFailure,
    testing::Combine(testing::Values(e2e::rowsweep, e2e::tilestripe, e2e::tilegrid),
                     testing::Values(MemoryCase{"first_request", 20000, 512 * MiB},
                                     MemoryCase{"third_request", 4096, 320 * MiB})),
    [](const testing::TestParamInfo<std::tuple<std::string, MemoryCase>>& param_info) {
      return program_name(std::get<0>(param_info.param)) + "_" +
             std::get<1>(param_info.param).label;
    });

// Every OpenMP program and the arguments of a small run of it, after which
// an outfile may follow ("" for the probe, which takes none).
struct OpenmpProgram {
  std::string path;
  std::vector<std::string> args;
  bool dumps;
};

std::ostream& operator<<(std::ostream& os, const OpenmpProgram& p) {
  return os << program_name(p.path);
}

const std::vector<OpenmpProgram> openmp_programs = {{e2e::rowsweep, {"16"}, true},
                                                     {e2e::tilestripe, {"16", "2"}, true},
                                                     {e2e::tilegrid, {"16", "2"}, true},
                                                     {TILEPACK_PATH, {"16"}, true},
                                                     {PEAKRATE_PATH, {}, false}};

struct TeamCase {
  std::string label;
  int threads;
  std::uint64_t limit;  // address space, 0 for none
};

std::ostream& operator<<(std::ostream& os, const TeamCase& c) { return os << c.label; }

class TeamCannotStart : public testing::TestWithParam<std::tuple<OpenmpProgram, TeamCase>> {};

// A team the system cannot give: beyond what the starting thread's stack
// holds the runtime's records for (libgomp ran off its end, a segfault with
// no word), or whose threads' stacks do not fit the address space. Either
// is said before anything is reported, with status 1.
TEST_P(TeamCannotStart, SaysSoWithStatusOne) {
  const auto& [program, c] = GetParam();
#ifdef SUITE_SANITIZED
  if (c.limit != 0) {
    GTEST_SKIP() << "sanitized programs cannot run under an address-space limit";
  }
#endif
  TempDir dir;
  std::vector<std::string> argv{program.path};
  argv.insert(argv.end(), program.args.begin(), program.args.end());
  if (program.dumps) {
    argv.push_back(dir.path("dump.txt"));
  }
  RunOptions options;
  options.env.emplace_back("OMP_NUM_THREADS", std::to_string(c.threads));
  options.env.emplace_back("OMP_DYNAMIC", "false");
  options.address_space_limit = c.limit;
  const auto result = testing_support::run_program(argv, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "cannot start a team of " + std::to_string(c.threads) + " threads\n");
  if (program.dumps) {
    EXPECT_EQ(read_file(dir.path("dump.txt")), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TeamCannotStart,
    testing::Combine(testing::ValuesIn(openmp_programs),
                     testing::Values(TeamCase{"past_the_stack", 100000, 0},
                                     // 63 thread stacks of 8 MiB do not fit in 256 MiB.
                                     TeamCase{"past_the_address_space", 64, 256 * MiB})),
    [](const testing::TestParamInfo<std::tuple<OpenmpProgram, TeamCase>>& param_info) {
      return program_name(std::get<0>(param_info.param).path) + "_" +
             std::get<1>(param_info.param).label;
    });

class FileSizeLimit : public testing::TestWithParam<OpenmpProgram> {};

// Under a file-size limit (ulimit -f) the dump fails as on a full disk,
// rather than SIGXFSZ ending the program with no word.
TEST_P(FileSizeLimit, DumpPastItCannotBeWritten) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "under ThreadSanitizer with LLVM's OpenMP runtime a team of two dies of SIGBUS "
                  "inside the sanitizer under any file-size limit, dump or none";
#endif
#endif
  const OpenmpProgram& program = GetParam();
  TempDir dir;
  const std::string path = dir.path("dump.txt");
  std::vector<std::string> argv{"/usr/bin/prlimit", "--fsize=4096", program.path};
  argv.insert(argv.end(), program.args.begin(), program.args.end());
  argv.push_back(path);
  RunOptions options;
  options.env.emplace_back("OMP_NUM_THREADS", "2");
  const auto result = testing_support::run_program(argv, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Cannot write outfile " + path + "\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, FileSizeLimit,
                         testing::ValuesIn(openmp_programs.begin(), openmp_programs.end() - 1),
                         [](const testing::TestParamInfo<OpenmpProgram>& param_info) {
                           return program_name(param_info.param.path);
                         });

class FullStandardOutput : public testing::TestWithParam<std::string> {};

TEST_P(FullStandardOutput, ReportFailsAfterACompleteDump) {
  RunOptions options;
  options.env.emplace_back("OMP_NUM_THREADS", "2");
  options.stdout_path = "/dev/full";
  TempDir dir;
  auto argv = command(GetParam(), 4);
  argv.push_back(dir.path("dump.txt"));
  const auto result = testing_support::run_program(argv, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Cannot write report to standard output\n");
  // The dump was written before the report and is complete.
  EXPECT_EQ(read_file(dir.path("dump.txt")), testing_support::expected_dump(4));
}

INSTANTIATE_TEST_SUITE_P(Faults, FullStandardOutput,
                         testing::Values(e2e::tilestripe, e2e::tilegrid),
                         [](const testing::TestParamInfo<std::string>& param_info) {
                           return program_name(param_info.param);
                         });

class UnwritableFile : public testing::TestWithParam<std::string> {};

// A file without write permission. Root writes it regardless, so when the
// tests run as root the program is started as the unprivileged user nobody
// (setpriv), for whom the permission holds.
TEST_P(UnwritableFile, CannotOpenAndLeftUntouched) {
  const std::string program = GetParam();
  TempDir dir;
  const std::string path = dir.path("readonly.txt");
  const std::string previous = "an earlier dump\n";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(previous.c_str(), f);
  std::fclose(f);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (::access(setpriv.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "running as root and " << setpriv << " is missing: root may write any file";
    }
    ASSERT_EQ(::chmod(dir.root().c_str(), 0755), 0);
    argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  const auto program_argv = command(program, 4);
  argv.insert(argv.end(), program_argv.begin(), program_argv.end());
  argv.push_back(path);
  RunOptions options;
  options.env.emplace_back("OMP_NUM_THREADS", "2");
  const auto result = testing_support::run_program(argv, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Cannot open outfile " + path + "\n" + usage_line(program));
  EXPECT_EQ(read_file(path), previous);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnwritableFile,
                         testing::Values(e2e::rowsweep, e2e::tilestripe, e2e::tilegrid),
                         [](const testing::TestParamInfo<std::string>& param_info) {
                           return program_name(param_info.param);
                         });

}  // namespace
