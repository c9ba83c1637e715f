#pragma once
// How tilemesh deals the numblocks x numblocks blocks of A, B and C over a
// grid of processes. Block (bi, bj) belongs to grid position
// (bi % grid_rows, bj % grid_cols), the block-cyclic deal; process ranks run
// along the grid rows (rank = row * grid_cols + col). Each process keeps its
// blocks of a matrix as one local row-major matrix of block_rows x
// block_cols blocks, in the order of their global positions, with leading
// dimension local_cols(shape); A, B and C have the same local shape.
//
//   numblocks 4, grid 3 x 2 | block_rows by grid row, block_cols by grid col
//                           | rows 0 1 2: 2 1 1     cols 0 1: 2 2
//   numblocks 1, grid 2 x 2 | only process 0 holds a block; the rest hold none

#include <cstdint>

struct mesh_shape {
  int32_t size;
  int32_t numblocks;
  int32_t blocksize;
  int32_t grid_rows;
  int32_t grid_cols;
  int32_t row;  // this process's grid position
  int32_t col;
  int32_t block_rows;  // block rows of the matrices held here
  int32_t block_cols;  // block columns held here
};

// How many of the indices 0 .. n-1 leave remainder `part` modulo `parts`
// (n >= 0, parts >= 1, 0 <= part < parts).
int32_t cyclic_count(int32_t n, int32_t parts, int32_t part);

// The shape of process `rank` on a grid_rows x grid_cols grid; numblocks
// divides size, and rank < grid_rows * grid_cols.
mesh_shape make_mesh_shape(int32_t size, int32_t numblocks, int32_t grid_rows, int32_t grid_cols,
                           int32_t rank);

// Rows and columns of the local matrices: block_rows and block_cols times
// blocksize. local_cols is also their leading dimension.
int32_t local_rows(const mesh_shape& shape);
int32_t local_cols(const mesh_shape& shape);

// Maps a global row or column index to the index it has on its owner, whose
// grid row or column is global / blocksize % parts; and back.
int32_t local_index(int32_t global, int32_t blocksize, int32_t parts);
int32_t global_index(int32_t local, int32_t blocksize, int32_t parts, int32_t part);

// Where a process keeps one of its local matrices: local element (r, c) at
// data[row * ld + col], row being r, or its global row index when
// `global_rows`, and col being c, or its global column index when
// `global_cols`. A process's own memory holds {matrix, local_cols, false,
// false}; the pool (mesh_pool.h) keeps the blocks in node-wide matrices.
struct local_matrix {
  double* data;
  int64_t ld;
  bool global_rows;
  bool global_cols;
};

// The address of local element (r, c) of `m`, held by the process of `shape`.
double* local_element(const mesh_shape& shape, const local_matrix& m, int32_t r, int32_t c);

// The part of the grid whose processes share one node's memory, where that
// part is a rectangle: grid rows first_row .. first_row + rows - 1 and grid
// columns first_col .. first_col + cols - 1.
struct node_rect {
  int32_t first_row;
  int32_t rows;
  int32_t first_col;
  int32_t cols;
};

// The matrix rows held by grid rows first_row .. row - 1 of `node` (the
// first of grid row `row` in the node's order), and all of the node's; the
// same for its columns.
int64_t node_row_offset(const mesh_shape& shape, const node_rect& node, int32_t row);
int64_t node_row_count(const mesh_shape& shape, const node_rect& node);
int64_t node_col_offset(const mesh_shape& shape, const node_rect& node, int32_t col);
int64_t node_col_count(const mesh_shape& shape, const node_rect& node);
