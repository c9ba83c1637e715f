// The units that the processes of one node take from each other: together
// they cover a process's C exactly once, at the shapes of the measured runs
// (bands, slabs and the parts of the last slab) and at their edges.

#include "mesh_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <vector>

namespace {

struct UnitCase {
  int32_t rows;
  int32_t cols;
};

std::ostream& operator<<(std::ostream& os, const UnitCase& c) {
  return os << c.rows << "x" << c.cols;
}

class PoolUnits : public testing::TestWithParam<UnitCase> {};

TEST_P(PoolUnits, CoverTheCOnce) {
  const UnitCase& c = GetParam();
  std::vector<int> covered(static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols), 0);
  const int32_t count = pool_unit_count(c.rows, c.cols);
  for (int32_t piece = 0; piece < count; ++piece) {
    const pool_unit unit = pool_unit_at(c.rows, c.cols, piece);
    ASSERT_GT(unit.rows, 0) << piece;
    ASSERT_GT(unit.cols, 0) << piece;
    ASSERT_LE(unit.cols, mesh_chunk_cols) << piece;
    ASSERT_GE(unit.first_row, 0) << piece;
    ASSERT_GE(unit.first_col, 0) << piece;
    ASSERT_LE(unit.first_row + unit.rows, c.rows) << piece;
    ASSERT_LE(unit.first_col + unit.cols, c.cols) << piece;
    for (int32_t i = unit.first_row; i < unit.first_row + unit.rows; ++i) {
      for (int32_t j = unit.first_col; j < unit.first_col + unit.cols; ++j) {
        ++covered[static_cast<std::size_t>(i) * static_cast<std::size_t>(c.cols) +
                  static_cast<std::size_t>(j)];
      }
    }
  }
  for (std::size_t e = 0; e < covered.size(); ++e) {
    ASSERT_EQ(covered[e], 1) << "element " << e / static_cast<std::size_t>(c.cols) << ", "
                             << e % static_cast<std::size_t>(c.cols);
  }
}

// One process of 8 x 1 at 2048 and 4096; bands of unequal rows (1000 in 2,
// 1025 in 3); a C narrower than the smallest slab, and one wider than the
// kernel's column block; rows too few for parts.
INSTANTIATE_TEST_SUITE_P(Shapes, PoolUnits,
                         testing::Values(UnitCase{512, 1024}, UnitCase{1024, 2048},
                                         UnitCase{1000, 600}, UnitCase{1025, 300},
                                         UnitCase{17, 17}, UnitCase{63, 5000}, UnitCase{1, 1},
                                         UnitCase{300, 127}, UnitCase{2048, 4096}));

TEST(PoolUnits, NoneForAnEmptyC) {
  EXPECT_EQ(pool_unit_count(0, 64), 0);
  EXPECT_EQ(pool_unit_count(64, 0), 0);
}

}  // namespace
