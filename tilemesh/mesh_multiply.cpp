#include "mesh_multiply.h"

#include <omp.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "mesh_storage.h"
#include "partition.h"
#include "tile_kernels.h"

namespace {

// Below INT_MAX and a whole number of cache lines.
constexpr int64_t broadcast_piece = int64_t{1} << 30;

std::ptrdiff_t offset(int64_t row, int64_t col, int64_t ld) {
  return static_cast<std::ptrdiff_t>(row * ld + col);
}

// Copies the held rows of local block column `block_col` of A into the
// contiguous panel (leading dimension blocksize).
void copy_a_panel(const mesh_shape& shape, const double* A, int32_t block_col, double* a_panel) {
  const int32_t bs = shape.blocksize;
  const int32_t lda = local_cols(shape);
  const std::size_t row_bytes = static_cast<std::size_t>(bs) * sizeof(double);
  for (int32_t r = 0; r < local_rows(shape); ++r) {
    std::memcpy(a_panel + offset(r, 0, bs), A + offset(r, int64_t{block_col} * bs, lda), row_bytes);
  }
}

// One step of the product: every local block (li, lj) of C receives
// A-panel block li times B-panel block lj.
void add_panel_products(const mesh_shape& shape, const double* a_panel, const double* b_panel,
                        double* C, bool first_step) {
  const int32_t bs = shape.blocksize;
  const int32_t ld = local_cols(shape);
  const int32_t block_cols = shape.block_cols;
  const int64_t blocks = int64_t{shape.block_rows} * block_cols;
#pragma omp parallel default(none) \
    shared(a_panel, b_panel, C, bs, ld, block_cols, blocks, first_step)
  {
    int64_t first = 0;
    int64_t count = 0;
    static_partition(blocks, omp_get_num_threads(), omp_get_thread_num(), &first, &count);
    for (int64_t idx = first; idx < first + count; ++idx) {
      const int64_t li = idx / block_cols;
      const int64_t lj = idx % block_cols;
      double* c_block = C + offset(li * bs, lj * bs, ld);
      if (first_step) {
        matclear(c_block, bs, bs, ld);
      }
      matmul_add(a_panel + offset(li * bs, 0, bs), b_panel + offset(0, lj * bs, ld), c_block, bs,
                 bs, bs, bs, ld, ld);
    }
  }
}

// Calls visit(local offset, whole offset) for every element `shape` holds,
// the whole matrix being size x size.
template <typename Visit>
void for_each_held(const mesh_shape& shape, Visit visit) {
  const int32_t cols = local_cols(shape);
  for (int32_t r = 0; r < local_rows(shape); ++r) {
    const int32_t i = global_index(r, shape.blocksize, shape.grid_rows, shape.row);
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t j = global_index(c, shape.blocksize, shape.grid_cols, shape.col);
      visit(offset(r, c, cols), offset(i, j, shape.size));
    }
  }
}

}  // namespace

int64_t a_panel_elements(const mesh_shape& shape) {
  return int64_t{local_rows(shape)} * shape.blocksize;
}

int64_t b_panel_elements(const mesh_shape& shape) {
  return int64_t{shape.blocksize} * local_cols(shape);
}

void fill_local_blocks(const mesh_shape& shape, double* A, double* B) {
  const int32_t cols = local_cols(shape);
  for (int32_t r = 0; r < local_rows(shape); ++r) {
    const int32_t i = global_index(r, shape.blocksize, shape.grid_rows, shape.row);
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t j = global_index(c, shape.blocksize, shape.grid_cols, shape.col);
      A[offset(r, c, cols)] = (static_cast<double>(i) + 3.0) + static_cast<double>(j);
      B[offset(r, c, cols)] = (static_cast<double>(i) + 5.0) + static_cast<double>(j);
    }
  }
}

void split_grid(const mesh_shape& shape, MPI_Comm world, MPI_Comm* row_comm, MPI_Comm* col_comm) {
  MPI_Comm_split(world, shape.row, shape.col, row_comm);
  MPI_Comm_split(world, shape.col, shape.row, col_comm);
}

void broadcast_doubles(double* data, int64_t count, int root, MPI_Comm comm) {
  for (int64_t done = 0; done < count; done += broadcast_piece) {
    const int64_t piece = count - done < broadcast_piece ? count - done : broadcast_piece;
    MPI_Bcast(data + done, static_cast<int>(piece), MPI_DOUBLE, root, comm);
  }
}

void summa_multiply(const mesh_shape& shape, const double* A, const double* B, double* C,
                    double* a_panel, double* b_panel, MPI_Comm row_comm, MPI_Comm col_comm,
                    double* comm_seconds, double* compute_seconds) {
  for (int32_t bk = 0; bk < shape.numblocks; ++bk) {
    const double started = MPI_Wtime();
    const int32_t a_root = bk % shape.grid_cols;
    if (shape.col == a_root) {
      copy_a_panel(shape, A, bk / shape.grid_cols, a_panel);
    }
    broadcast_doubles(a_panel, a_panel_elements(shape), a_root, row_comm);

    // The owning grid row broadcasts straight from its local B, where the
    // held part of a block row is one contiguous run of rows.
    const int32_t b_root = bk % shape.grid_rows;
    double* b_source = b_panel;
    if (shape.row == b_root) {
      b_source = const_cast<double*>(B) +
                 offset(int64_t{bk / shape.grid_rows} * shape.blocksize, 0, local_cols(shape));
    }
    broadcast_doubles(b_source, b_panel_elements(shape), b_root, col_comm);
    const double communicated = MPI_Wtime();

    add_panel_products(shape, a_panel, b_source, C, bk == 0);
    *comm_seconds += communicated - started;
    *compute_seconds += MPI_Wtime() - communicated;
  }
}

void mesh_grid(int32_t processes, int32_t* grid_rows, int32_t* grid_cols) {
  int dims[2] = {0, 0};
  MPI_Dims_create(processes, 2, dims);
  *grid_rows = dims[0];
  *grid_cols = dims[1];
}

void mesh_multiply_whole(const double* A, const double* B, double* C, int32_t size,
                         int32_t numblocks, MPI_Comm comm) {
  int rank = 0;
  int processes = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &processes);
  int32_t grid_rows = 0;
  int32_t grid_cols = 0;
  mesh_grid(processes, &grid_rows, &grid_cols);
  const mesh_shape shape = make_mesh_shape(size, numblocks, grid_rows, grid_cols, rank);

  mesh_storage storage{};
  if (!allocate_mesh_storage(shape, false, comm, &storage)) {
    std::abort();
  }
  for_each_held(shape, [&](std::ptrdiff_t local, std::ptrdiff_t whole) {
    storage.A[local] = A[whole];
    storage.B[local] = B[whole];
  });
  MPI_Comm row_comm = MPI_COMM_NULL;
  MPI_Comm col_comm = MPI_COMM_NULL;
  split_grid(shape, comm, &row_comm, &col_comm);
  double comm_seconds = 0.0;
  double compute_seconds = 0.0;
  summa_multiply(shape, storage.A, storage.B, storage.C, storage.a_panel, storage.b_panel, row_comm,
                 col_comm, &comm_seconds, &compute_seconds);
  MPI_Comm_free(&row_comm);
  MPI_Comm_free(&col_comm);

  // Each process in turn broadcasts its blocks of C, which every process
  // places into the whole C. Process 0 holds the most blocks.
  const mesh_shape largest = make_mesh_shape(size, numblocks, grid_rows, grid_cols, 0);
  auto* received = static_cast<double*>(std::malloc(static_cast<std::size_t>(local_rows(largest)) *
                                                    static_cast<std::size_t>(local_cols(largest)) *
                                                    sizeof(double)));
  if (received == nullptr) {
    std::abort();
  }
  for (int owner = 0; owner < processes; ++owner) {
    const mesh_shape owned = make_mesh_shape(size, numblocks, grid_rows, grid_cols, owner);
    double* blocks = owner == rank ? storage.C : received;
    broadcast_doubles(blocks, int64_t{local_rows(owned)} * local_cols(owned), owner, comm);
    for_each_held(owned,
                  [&](std::ptrdiff_t local, std::ptrdiff_t whole) { C[whole] = blocks[local]; });
  }
  std::free(received);
  release_mesh_storage(&storage);
}
