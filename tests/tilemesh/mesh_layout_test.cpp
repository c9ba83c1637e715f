// The block-cyclic deal of tilemesh: every block has exactly one owner, the
// local shapes add up to the whole matrix, and local and global indices map
// onto each other.

#include "mesh_layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// One matrix and process grid with the deal expected of it. numblocks must divide size, and
// block_rows and block_cols need one entry for each grid row and column, since the test indexes
// them by the shape's position.
struct GridCase {
  int32_t size;
  int32_t numblocks;
  int32_t grid_rows;
  int32_t grid_cols;
  std::vector<int32_t> block_rows;  // by grid row
  std::vector<int32_t> block_cols;  // by grid column
};

std::ostream& operator<<(std::ostream& os, const GridCase& c) {
  return os << c.size << "/" << c.numblocks << " on " << c.grid_rows << "x" << c.grid_cols;
}

class MeshLayout : public testing::TestWithParam<GridCase> {};

// Plays each rank of the grid in turn within one process, so no MPI is needed. Each local index
// goes to its global index and back, and the global element it names is counted.
TEST_P(MeshLayout, BlocksDealtOnceAndIndicesMapBack) {
  const GridCase& c = GetParam();
  const int32_t bs = c.size / c.numblocks;
  std::vector<int> holders(static_cast<std::size_t>(c.size) * static_cast<std::size_t>(c.size), 0);
  for (int32_t rank = 0; rank < c.grid_rows * c.grid_cols; ++rank) {
    const mesh_shape shape = make_mesh_shape(c.size, c.numblocks, c.grid_rows, c.grid_cols, rank);
    EXPECT_EQ(shape.block_rows, c.block_rows[static_cast<std::size_t>(shape.row)]) << rank;
    EXPECT_EQ(shape.block_cols, c.block_cols[static_cast<std::size_t>(shape.col)]) << rank;
    for (int32_t r = 0; r < local_rows(shape); ++r) {
      const int32_t i = global_index(r, bs, c.grid_rows, shape.row);
      // With blocks of 2 on 3 grid rows, global row 6 lies in block 3, and 3 % 3 puts it in grid
      // row 0, as local row 2.
      ASSERT_EQ(i / bs % c.grid_rows, shape.row);
      ASSERT_EQ(local_index(i, bs, c.grid_rows), r);
      for (int32_t col = 0; col < local_cols(shape); ++col) {
        const int32_t j = global_index(col, bs, c.grid_cols, shape.col);
        ASSERT_EQ(local_index(j, bs, c.grid_cols), col);
        ++holders[static_cast<std::size_t>(i) * static_cast<std::size_t>(c.size) +
                  static_cast<std::size_t>(j)];
      }
    }
  }
  // A count of 0 is an element nobody holds, and 2 or more is one dealt twice.
  for (const int count : holders) {
    ASSERT_EQ(count, 1);
  }
}

// In the first case 4 block rows go round 3 grid rows, so grid row 0 gets blocks 0 and 3, hence
// {2, 1, 1}.
INSTANTIATE_TEST_SUITE_P(Grids, MeshLayout,
                         testing::Values(GridCase{8, 4, 3, 2, {2, 1, 1}, {2, 2}},
                                         // One block: the processes past the first hold nothing.
                                         GridCase{6, 1, 2, 2, {1, 0}, {1, 0}},
                                         GridCase{12, 2, 3, 1, {1, 1, 0}, {2}},
                                         GridCase{30, 5, 2, 2, {3, 2}, {3, 2}},
                                         GridCase{16, 16, 5, 3, {4, 3, 3, 3, 3}, {6, 5, 5}},
                                         GridCase{7, 7, 1, 1, {7}, {7}}));

}  // namespace
