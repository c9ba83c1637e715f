#include "mesh_dump.h"

#include <cstddef>

#include "matrix.h"

namespace {

// A held row of `local` as one MPI datatype: contiguous, or where its
// blocks lie apart (global columns), every grid_cols-th block. Free it
// with MPI_Type_free.
MPI_Datatype local_row_type(const mesh_shape& shape, const local_matrix& local) {
  MPI_Datatype row = MPI_DATATYPE_NULL;
  if (local.global_cols) {
    MPI_Type_vector(shape.block_cols, shape.blocksize, shape.grid_cols * shape.blocksize,
                    MPI_DOUBLE, &row);
  } else {
    MPI_Type_contiguous(local_cols(shape), MPI_DOUBLE, &row);
  }
  MPI_Type_commit(&row);
  return row;
}

// Sends every held row of `local`, in ascending order, to process 0.
void send_rows(const mesh_shape& shape, const local_matrix& local, MPI_Comm world) {
  if (local_cols(shape) == 0) {
    return;
  }
  MPI_Datatype row = local_row_type(shape, local);
  for (int32_t r = 0; r < local_rows(shape); ++r) {
    MPI_Ssend(local_element(shape, local, r, 0), 1, row, 0, 0, world);
  }
  MPI_Type_free(&row);
}

// On process 0: assembles global row i of the matrix whose local part here
// is `local` (a row of it being one `own_row`) and prints it.
void write_row(const mesh_shape& shape, const local_matrix& local, MPI_Datatype own_row,
               const char* label, int32_t i, FILE* out, double* row_buffer, MPI_Comm world) {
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
      // Process 0's own part goes through the same row type, to itself.
      MPI_Sendrecv(local_element(shape, local, local_index(i, bs, shape.grid_rows), 0), 1, own_row,
                   0, 0, piece, count, MPI_DOUBLE, 0, 0, world, MPI_STATUS_IGNORE);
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

void stream_dump(const mesh_shape& shape, const local_matrix& A, const local_matrix& B,
                 const local_matrix& C, FILE* out, double* row_buffer, MPI_Comm world) {
  int rank = 0;
  MPI_Comm_rank(world, &rank);
  const local_matrix* matrices[] = {&A, &B, &C};
  const char* labels[] = {"A", "B", "A*B"};
  for (int m = 0; m < 3; ++m) {
    if (rank != 0) {
      send_rows(shape, *matrices[m], world);
      continue;
    }
    MPI_Datatype own_row = local_row_type(shape, *matrices[m]);
    for (int32_t i = 0; i < shape.size; ++i) {
      write_row(shape, *matrices[m], own_row, labels[m], i, out, row_buffer, world);
    }
    MPI_Type_free(&own_row);
  }
}
