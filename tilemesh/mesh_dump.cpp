#include "mesh_dump.h"

#include <time.h>

#include <cstddef>

#include "matrix.h"

namespace {

// The most doubles of one band that process 0 assembles (unless one row
// is more): each process sends its part of a band as one message, so a
// dump of size 480 is a few dozen messages rather than one a row and
// process.
constexpr int64_t band_budget = int64_t{1} << 17;

// The longest sleep of a process waiting for its turn, in nanoseconds:
// short beside the time process 0 takes to print a band.
constexpr long longest_nap = 1000000;

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

// Rows of a band: whole block rows where one fits the budget, else as many
// rows of one block row as fit (at least one).
int32_t band_rows(const mesh_shape& shape) {
  const int64_t fit = band_budget / shape.size;
  const int32_t rows = fit < 1 ? 1 : fit > shape.size ? shape.size : static_cast<int32_t>(fit);
  return rows >= shape.blocksize ? rows / shape.blocksize * shape.blocksize : rows;
}

// The rows of the band that starts at global row `first`: band_rows, fewer
// at the end of the matrix and, for bands within a block row, at its end.
int32_t band_height(const mesh_shape& shape, int32_t first) {
  const int32_t bs = shape.blocksize;
  const int32_t rows = band_rows(shape);
  int32_t end = min32(first + rows, shape.size);
  if (rows < bs) {
    end = min32(end, (first / bs + 1) * bs);
  }
  return end - first;
}

// What the processes of grid row `grid_row` hold of a band: `blocks` of
// its block rows (every grid_rows-th block row of the band), `rows` rows of
// each, the first of them global row `first_row`.
struct band_part {
  int32_t blocks;
  int32_t rows;
  int32_t first_row;
};

band_part part_of(const mesh_shape& shape, int32_t first, int32_t height, int32_t grid_row) {
  const int32_t bs = shape.blocksize;
  const int32_t first_block = first / bs;
  const int32_t end_block = (first + height - 1) / bs + 1;
  band_part part{cyclic_count(end_block, shape.grid_rows, grid_row) -
                     cyclic_count(first_block, shape.grid_rows, grid_row),
                 min32(height, bs), 0};
  const int32_t skip =
      (grid_row - first_block % shape.grid_rows + shape.grid_rows) % shape.grid_rows;
  const int32_t block_start = (first_block + skip) * bs;
  part.first_row = block_start > first ? block_start : first;
  return part;
}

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

// This process's part of a band of `local` (its rows being `row` types) as
// one MPI datatype from the part's first element, wherever its rows and
// blocks lie. Free it with MPI_Type_free.
MPI_Datatype part_type(const mesh_shape& shape, const local_matrix& local, MPI_Datatype row,
                       const band_part& part) {
  const int32_t r = local_index(part.first_row, shape.blocksize, shape.grid_rows);
  const auto* start = reinterpret_cast<const char*>(local_element(shape, local, r, 0));
  // The next block row of the part is the next local block row; there is
  // none to measure when the part is one block row.
  const MPI_Aint block_stride =
      part.blocks > 1
          ? reinterpret_cast<const char*>(local_element(shape, local, r + shape.blocksize, 0)) -
                start
          : 0;
  MPI_Datatype rows = MPI_DATATYPE_NULL;
  MPI_Datatype blocks = MPI_DATATYPE_NULL;
  MPI_Type_create_hvector(part.rows, 1, local.ld * static_cast<MPI_Aint>(sizeof(double)), row,
                          &rows);
  MPI_Type_create_hvector(part.blocks, 1, block_stride, rows, &blocks);
  MPI_Type_commit(&blocks);
  MPI_Type_free(&rows);
  return blocks;
}

// Waits for `request` asleep between tests: Open MPI's own waits spin, and
// where the processes outnumber the CPUs the spinning of those waiting for
// their turn starved the process that writes.
void wait_asleep(MPI_Request* request) {
  long nap = 1000;
  for (int done = 0;;) {
    MPI_Test(request, &done, MPI_STATUS_IGNORE);
    if (done != 0) {
      return;
    }
    const timespec pause{0, nap};
    nanosleep(&pause, nullptr);
    nap = nap * 2 < longest_nap ? nap * 2 : longest_nap;
  }
}

// Sends this process's part of every band of `local`, in order, to process 0.
void send_parts(const mesh_shape& shape, const local_matrix& local, MPI_Comm world) {
  if (local_cols(shape) == 0) {
    return;
  }
  MPI_Datatype row = local_row_type(shape, local);
  for (int32_t first = 0; first < shape.size; first += band_height(shape, first)) {
    const band_part part = part_of(shape, first, band_height(shape, first), shape.row);
    if (part.blocks == 0) {
      continue;
    }
    MPI_Datatype type = part_type(shape, local, row, part);
    const int32_t r = local_index(part.first_row, shape.blocksize, shape.grid_rows);
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Issend(local_element(shape, local, r, 0), 1, type, 0, 0, world, &request);
    wait_asleep(&request);
    MPI_Type_free(&type);
  }
  MPI_Type_free(&row);
}

// On process 0: receives the band of `height` rows from global row `first`
// of the matrix whose local part here is `local` (a row of it being one
// `own_row`), assembles it in band_buffer and prints it.
void write_band(const mesh_shape& shape, const local_matrix& local, MPI_Datatype own_row,
                const char* label, int32_t first, int32_t height, FILE* out, double* band_buffer,
                MPI_Comm world) {
  const int32_t bs = shape.blocksize;
  double* band = band_buffer;
  double* piece = band_buffer + int64_t{band_rows(shape)} * shape.size;
  for (int32_t grid_row = 0; grid_row < shape.grid_rows; ++grid_row) {
    const band_part part = part_of(shape, first, height, grid_row);
    for (int32_t grid_col = 0; part.blocks > 0 && grid_col < shape.grid_cols; ++grid_col) {
      const int32_t count = cyclic_count(shape.numblocks, shape.grid_cols, grid_col) * bs;
      if (count == 0) {
        continue;
      }
      const int owner = grid_row * shape.grid_cols + grid_col;
      const int elements = part.blocks * part.rows * count;
      if (owner == 0) {
        // Process 0's own part goes through the same datatype, to itself.
        MPI_Datatype type = part_type(shape, local, own_row, part);
        const int32_t r = local_index(part.first_row, bs, shape.grid_rows);
        MPI_Sendrecv(local_element(shape, local, r, 0), 1, type, 0, 0, piece, elements, MPI_DOUBLE,
                     0, 0, world, MPI_STATUS_IGNORE);
        MPI_Type_free(&type);
      } else {
        MPI_Recv(piece, elements, MPI_DOUBLE, owner, 0, world, MPI_STATUS_IGNORE);
      }
      const double* from = piece;
      for (int32_t b = 0; b < part.blocks; ++b) {
        for (int32_t k = 0; k < part.rows; ++k, from += count) {
          const int64_t i = part.first_row + int64_t{b} * shape.grid_rows * bs + k;
          double* row = band + (i - first) * shape.size;
          for (int32_t c = 0; c < count; ++c) {
            row[global_index(c, bs, shape.grid_cols, grid_col)] = from[c];
          }
        }
      }
    }
  }
  for (int32_t k = 0; k < height; ++k) {
    print_matrix_row(out, label, first + k, band + int64_t{k} * shape.size, shape.size);
  }
}

}  // namespace

int64_t dump_buffer_elements(const mesh_shape& shape) {
  return 2 * int64_t{band_rows(shape)} * shape.size;
}

void stream_dump(const mesh_shape& shape, const local_matrix& A, const local_matrix& B,
                 const local_matrix& C, FILE* out, double* band_buffer, MPI_Comm world) {
  int rank = 0;
  MPI_Comm_rank(world, &rank);
  const local_matrix* matrices[] = {&A, &B, &C};
  const char* labels[] = {"A", "B", "A*B"};
  for (int m = 0; m < 3; ++m) {
    if (rank != 0) {
      send_parts(shape, *matrices[m], world);
      continue;
    }
    MPI_Datatype own_row = local_row_type(shape, *matrices[m]);
    for (int32_t first = 0; first < shape.size; first += band_height(shape, first)) {
      write_band(shape, *matrices[m], own_row, labels[m], first, band_height(shape, first), out,
                 band_buffer, world);
    }
    MPI_Type_free(&own_row);
  }
  // The processes that have sent all their parts wait, asleep, for process
  // 0 to print the rest, rather than spinning in the next collective.
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Ibarrier(world, &request);
  wait_asleep(&request);
}
