/*
 * Checks how static_partition splits n items among the threads of a team. ranges_of asks for the
 * share of each thread in turn and keeps the answers in thread order. The table test compares
 * these lists with exact values, while the property test walks them and checks coverage, order and
 * balance for larger inputs.
 */
#include "partition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;  // (first, count) per thread

Ranges ranges_of(int64_t n, int32_t team) {
  Ranges ranges;
  for (int32_t t = 0; t < team; ++t) {
    // Starting from -1 makes an output that was never stored stand out, since no expected range
    // contains it.
    int64_t first = -1;
    int64_t count = -1;
    static_partition(n, team, t, &first, &count);
    ranges.emplace_back(first, count);
  }
  return ranges;
}

// The worked table of the header, including the block-index split of a
// 3 x 3 block grid over two threads.
TEST(StaticPartition, WorkedTable) {
  // 10 over 3 leaves a remainder of 1, which goes to the first thread: counts 4, 3, 3 and starts
  // 0, 4, 7.
  EXPECT_EQ(ranges_of(10, 3), (Ranges{{0, 4}, {4, 3}, {7, 3}}));
  EXPECT_EQ(ranges_of(9, 2), (Ranges{{0, 5}, {5, 4}}));
  // Threads without work get a count of 0 and start at n, here 2.
  EXPECT_EQ(ranges_of(2, 8),
            (Ranges{{0, 1}, {1, 1}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}}));
  EXPECT_EQ(ranges_of(0, 4), (Ranges{{0, 0}, {0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(ranges_of(4, 4), (Ranges{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

class StaticPartitionProperties : public testing::TestWithParam<std::pair<int64_t, int32_t>> {};

// Disjoint, covering, ascending with the thread number, loads within one.
TEST_P(StaticPartitionProperties, CoversInOrderAndBalances) {
  const auto [n, team] = GetParam();
  const Ranges ranges = ranges_of(n, team);
  int64_t next = 0;
  int64_t smallest = INT64_MAX;
  int64_t largest = 0;
  for (const auto& [first, count] : ranges) {
    // Empty shares count towards the balance: 1 item over 16 threads gives loads of 1 and 0.
    smallest = std::min(smallest, count);
    largest = std::max(largest, count);
    if (count > 0) {
      // A gap or an overlap between two shares breaks this equality.
      EXPECT_EQ(first, next);
      next = first + count;
    }
  }
  EXPECT_EQ(next, n);
  EXPECT_LE(largest - smallest, 1);
}

// 2^40 becomes 0 when cut to 32 bits, so the last case needs 64-bit arithmetic throughout.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaticPartitionProperties,
    testing::Values(std::pair<int64_t, int32_t>{1, 1}, std::pair<int64_t, int32_t>{1, 16},
                    std::pair<int64_t, int32_t>{7, 3}, std::pair<int64_t, int32_t>{16, 4},
                    std::pair<int64_t, int32_t>{17, 5}, std::pair<int64_t, int32_t>{100, 15},
                    std::pair<int64_t, int32_t>{46340, 7},
                    std::pair<int64_t, int32_t>{int64_t{46340} * 46340, 13},
                    std::pair<int64_t, int32_t>{int64_t{1} << 40, 3}),
    [](const testing::TestParamInfo<std::pair<int64_t, int32_t>>& param_info) {
      return std::to_string(param_info.param.first) + "_rows_" +
             std::to_string(param_info.param.second) + "_parts";
    });

TEST(StaticPartition, OutsideTheTeamIsEmpty) {
  int64_t first = -1;
  int64_t count = -1;
  // Thread numbers of a team of 2 are 0 and 1. For calls outside the valid range only the count is
  // checked, not the start.
  static_partition(10, 2, 2, &first, &count);
  EXPECT_EQ(count, 0);
  static_partition(10, 0, 0, &first, &count);
  EXPECT_EQ(count, 0);
  static_partition(-5, 2, 0, &first, &count);
  EXPECT_EQ(count, 0);
}

}  // namespace
