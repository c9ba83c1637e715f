// Sizes and block counts at and past the limits of 32-bit dimensions and
// 64-bit byte counts. Each is refused with the allocation line (or the
// reader's line) for the value as read, before anything is allocated, or
// runs for that very size; none may crash or quietly run another size.

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "programs.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::TempDir;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

std::string refused(const std::string& size) {
  return "unable to allocate space for matrices of size " + size + "\n";
}

struct LimitCase {
  std::string label;
  std::vector<std::string> args;  // before the outfile, which is always given
  std::string expected_err;       // "%u" stands for the usage line
  bool file_opened;               // refused after the output file was created
  // A size whose matrices could be allocated on a large machine is refused
  // here by an address-space limit instead, so the case means the same
  // everywhere.
  std::uint64_t address_space_limit = 0;
};

std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.label; }

std::string usage_line(const std::string& program) {
  return program == e2e::rowsweep ? e2e::row_usage : e2e::block_usage(program);
}

void expect_refused(const std::string& program, const LimitCase& c) {
#ifdef SUITE_SANITIZED
  if (c.address_space_limit != 0) {
    GTEST_SKIP() << "sanitized programs cannot run under an address-space limit";
  }
#endif
  TempDir dir;
  const std::string path = dir.path("dump.txt");
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.push_back(path);
  RunOptions options;
  options.env.emplace_back("OMP_NUM_THREADS", "2");
  options.address_space_limit = c.address_space_limit;
  const auto result = testing_support::run_program(argv, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  std::string expected = c.expected_err;
  if (const auto at = expected.find("%u"); at != std::string::npos) {
    expected.replace(at, 2, usage_line(program));
  }
  EXPECT_EQ(result.err, expected);
  if (c.file_opened) {
    EXPECT_EQ(read_file(path), "");
  } else {
    EXPECT_FALSE(file_exists(path));
  }
}

// Sizes, for every program; the block programs get numblocks 1, which
// divides every size.
class SizeLimits : public testing::TestWithParam<std::tuple<std::string, LimitCase>> {};

TEST_P(SizeLimits, RefusedAsRead) {
  const auto& [program, c] = GetParam();
  LimitCase with_blocks = c;
  if (program != e2e::rowsweep) {
    with_blocks.args.push_back("1");
  }
  expect_refused(program, with_blocks);
}

std::string case_name(const std::string& program, const std::string& label) {
  return program.substr(program.rfind('/') + 1) + "_" + label;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimits,
    testing::Combine(
        testing::Values(e2e::rowsweep, e2e::tilestripe, e2e::tilegrid),
        testing::Values(
            // 46341^2 passes 2^31 elements. The request is 17 GB a matrix,
            // which a 2 GiB limit refuses on any machine.
            LimitCase{"just_past_46340", {"46341"}, refused("46341"), true, 2 * GiB},
            LimitCase{"int32_max", {"2147483647"}, refused("2147483647"), true},
            LimitCase{"two_to_the_31", {"2147483648"}, refused("2147483648"), true},
            // 1518500250^2 * 8 is 2^64 plus a little: a wrapped byte count
            // would be a few hundred MB.
            LimitCase{"byte_count_wraps_64_bits", {"1518500250"}, refused("1518500250"), true},
            // 2^64 saturates to 2^63 - 1; wrapped it would read as 0.
            LimitCase{
                "two_to_the_64", {"18446744073709551616"}, refused("9223372036854775807"), true},
            LimitCase{"negative_past_64_bits",
                      {"-18446744073709551617"},
                      "size must be at least 1\n%u",
                      false})),
    [](const testing::TestParamInfo<std::tuple<std::string, LimitCase>>& param_info) {
      return case_name(std::get<0>(param_info.param), std::get<1>(param_info.param).label);
    });

// numblocks at the same limits, for both block programs. A numblocks that
// divides size is never larger than it, so past 32 bits it is the size that
// gets refused.
class BlockCountLimits : public testing::TestWithParam<std::tuple<std::string, LimitCase>> {};

TEST_P(BlockCountLimits, RefusedAsRead) {
  const auto& [program, c] = GetParam();
  expect_refused(program, c);
}

const std::string divide = "numblocks must evenly divide size\n";

INSTANTIATE_TEST_SUITE_P(
    Limits, BlockCountLimits,
    testing::Combine(
        testing::Values(e2e::tilestripe, e2e::tilegrid),
        testing::Values(
            LimitCase{"equal_to_size_46341", {"46341", "46341"}, refused("46341"), true, 2 * GiB},
            LimitCase{"equal_to_size_two_to_the_31",
                      {"2147483648", "2147483648"},
                      refused("2147483648"),
                      true},
            LimitCase{"equal_to_size_two_to_the_32",
                      {"4294967296", "4294967296"},
                      refused("4294967296"),
                      true},
            LimitCase{"saturated", {"8", "18446744073709551616"}, divide, false},
            LimitCase{"negative_past_64_bits",
                      {"8", "-18446744073709551617"},
                      "numblocks must be at least 1\n%u",
                      false})),
    [](const testing::TestParamInfo<std::tuple<std::string, LimitCase>>& param_info) {
      return case_name(std::get<0>(param_info.param), std::get<1>(param_info.param).label);
    });

// Three matrices larger together than memory and swap would be granted under
// overcommit, and the process then killed while filling them: they are
// refused like a failed allocation, with no limit set.
TEST(MemoryLimit, MatricesLargerThanTheMachineAreRefused) {
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  const double memory =
      (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) * info.mem_unit;
  const std::string size = std::to_string(static_cast<int64_t>(std::sqrt(memory / 24.0)) + 1);
  expect_refused(e2e::rowsweep, LimitCase{"rowsweep", {size}, refused(size), true});
  expect_refused(e2e::tilestripe, LimitCase{"tilestripe", {size, "1"}, refused(size), true});
  expect_refused(e2e::tilegrid, LimitCase{"tilegrid", {size, "1"}, refused(size), true});
}

}  // namespace
