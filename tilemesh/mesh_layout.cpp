/*
 * Index arithmetic of the block-cyclic deal, free of state and of MPI calls. Everything rests on
 * cyclic_count: it sizes a process's own share in make_mesh_shape and is summed over neighbouring
 * grid rows or columns for a node. local_element turns to global_index only along a dimension
 * stored by global position.
 */
#include "mesh_layout.h"

int32_t cyclic_count(int32_t n, int32_t parts, int32_t part) {
  // The first n % parts parts take one extra: 4 blocks over 3 parts give 2, 1, 1.
  return n / parts + (part < n % parts ? 1 : 0);
}

mesh_shape make_mesh_shape(int32_t size, int32_t numblocks, int32_t grid_rows, int32_t grid_cols,
                           int32_t rank) {
  mesh_shape shape{};
  shape.size = size;
  shape.numblocks = numblocks;
  shape.blocksize = size / numblocks;
  shape.grid_rows = grid_rows;
  shape.grid_cols = grid_cols;
  shape.row = rank / grid_cols;
  shape.col = rank % grid_cols;
  shape.block_rows = cyclic_count(numblocks, grid_rows, shape.row);
  shape.block_cols = cyclic_count(numblocks, grid_cols, shape.col);
  return shape;
}

int32_t local_rows(const mesh_shape& shape) { return shape.block_rows * shape.blocksize; }

int32_t local_cols(const mesh_shape& shape) { return shape.block_cols * shape.blocksize; }

int32_t local_index(int32_t global, int32_t blocksize, int32_t parts) {
  // With blocksize 4 and 3 parts, global 13 is offset 1 in block 3, the second block of part 0,
  // hence local 5; global_index(5, 4, 3, 0) gives 13 again.
  return global / blocksize / parts * blocksize + global % blocksize;
}

int32_t global_index(int32_t local, int32_t blocksize, int32_t parts, int32_t part) {
  return (local / blocksize * parts + part) * blocksize + local % blocksize;
}

double* local_element(const mesh_shape& shape, const local_matrix& m, int32_t r, int32_t c) {
  const int64_t row =
      m.global_rows ? global_index(r, shape.blocksize, shape.grid_rows, shape.row) : r;
  const int64_t col =
      m.global_cols ? global_index(c, shape.blocksize, shape.grid_cols, shape.col) : c;
  return m.data + row * m.ld + col;
}

namespace {

// Indices dealt to parts first .. end - 1 of `parts`.
int64_t indices_of_parts(const mesh_shape& shape, int32_t parts, int32_t first, int32_t end) {
  int64_t indices = 0;
  // Shares can differ by a block, so they are summed, not multiplied out; an empty range gives 0,
  // the offset of the node's first row or column.
  for (int32_t p = first; p < end; ++p) {
    indices += int64_t{cyclic_count(shape.numblocks, parts, p)} * shape.blocksize;
  }
  return indices;
}

}  // namespace

int64_t node_row_offset(const mesh_shape& shape, const node_rect& node, int32_t row) {
  return indices_of_parts(shape, shape.grid_rows, node.first_row, row);
}

int64_t node_row_count(const mesh_shape& shape, const node_rect& node) {
  return indices_of_parts(shape, shape.grid_rows, node.first_row, node.first_row + node.rows);
}

int64_t node_col_offset(const mesh_shape& shape, const node_rect& node, int32_t col) {
  return indices_of_parts(shape, shape.grid_cols, node.first_col, col);
}

int64_t node_col_count(const mesh_shape& shape, const node_rect& node) {
  return indices_of_parts(shape, shape.grid_cols, node.first_col, node.first_col + node.cols);
}
