#include "mesh_dump.h"

#include <cstddef>
#include <cstring>

#include "matrix.h"

namespace {

const double* local_row(const double* local, int32_t row, const mesh_shape& shape) {
  return local + static_cast<std::ptrdiff_t>(row) * local_cols(shape);
}

// Sends every held row of `local`, in ascending order, to process 0.
void send_rows(const mesh_shape& shape, const double* local, MPI_Comm world) {
  if (local_cols(shape) == 0) {
    return;
  }
  for (int32_t r = 0; r < local_rows(shape); ++r) {
    MPI_Ssend(local_row(local, r, shape), local_cols(shape), MPI_DOUBLE, 0, 0, world);
  }
}

// On process 0: assembles global row i of the matrix whose local part here
// is `local` and prints it.
void write_row(const mesh_shape& shape, const double* local, const char* label, int32_t i,
               FILE* out, double* row_buffer, MPI_Comm world) {
  const int32_t bs = shape.blocksize;
  const int32_t grid_row = i / bs % shape.grid_rows;
  double* row = row_buffer;
  double* piece = row_buffer + shape.size;
  for (int32_t grid_col = 0; grid_col < shape.grid_cols; ++grid_col) {
    const int32_t count = cyclic_count(shape.numblocks, shape.grid_cols, grid_col) * bs;
    if (count == 0) {
      continue;
    }
    const int owner = grid_row * shape.grid_cols + grid_col;
    if (owner == 0) {
      std::memcpy(piece, local_row(local, local_index(i, bs, shape.grid_rows), shape),
                  static_cast<std::size_t>(count) * sizeof(double));
    } else {
      MPI_Recv(piece, count, MPI_DOUBLE, owner, 0, world, MPI_STATUS_IGNORE);
    }
    for (int32_t c = 0; c < count; ++c) {
      row[global_index(c, bs, shape.grid_cols, grid_col)] = piece[c];
    }
  }
  print_matrix_row(out, label, i, row, shape.size);
}

}  // namespace

void stream_dump(const mesh_shape& shape, const double* A, const double* B, const double* C,
                 FILE* out, double* row_buffer, MPI_Comm world) {
  int rank = 0;
  MPI_Comm_rank(world, &rank);
  const double* matrices[] = {A, B, C};
  const char* labels[] = {"A", "B", "A*B"};
  for (int m = 0; m < 3; ++m) {
    if (rank != 0) {
      send_rows(shape, matrices[m], world);
      continue;
    }
    for (int32_t i = 0; i < shape.size; ++i) {
      write_row(shape, matrices[m], labels[m], i, out, row_buffer, world);
    }
  }
}
