/*
 * Runs the distributed product on inputs each process already holds whole. Every process copies
 * its own blocks into mesh storage, joins summa_multiply over its row and column communicators,
 * and then takes part in one broadcast per process that rebuilds the full C everywhere. Every
 * process must pass the same size and numblocks, because each works out the other processes'
 * shapes locally instead of receiving them.
 */
#include "mesh_whole.h"

#include <omp.h>

#include <cstddef>
#include <cstdlib>

#include "mesh_storage.h"

namespace {

// The 64-bit parameters widen the product, which could overflow in 32 bits for a large matrix.
std::ptrdiff_t offset(int64_t row, int64_t col, int64_t ld) {
  return static_cast<std::ptrdiff_t>(row * ld + col);
}

// Calls visit(local row, local column, whole offset) for every element
// `shape` holds, the whole matrix being size x size.
template <typename Visit>
void for_each_held(const mesh_shape& shape, Visit visit) {
  for (int32_t r = 0; r < local_rows(shape); ++r) {
    const int32_t i = global_index(r, shape.blocksize, shape.grid_rows, shape.row);
    for (int32_t c = 0; c < local_cols(shape); ++c) {
      const int32_t j = global_index(c, shape.blocksize, shape.grid_cols, shape.col);
      visit(r, c, offset(i, j, shape.size));
    }
  }
}

}  // namespace

void mesh_multiply_whole(const double* A, const double* B, double* C, int32_t size,
                         int32_t numblocks, mesh_kernel kernel, mesh_strips strips, MPI_Comm comm) {
  int rank = 0;
  int processes = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &processes);
  int32_t grid_rows = 0;
  int32_t grid_cols = 0;
  mesh_grid(processes, &grid_rows, &grid_cols);
  const mesh_shape shape = make_mesh_shape(size, numblocks, grid_rows, grid_cols, rank);
  mesh_product product{kernel, packed_path_baseline, omp_get_max_threads(), strips};
  packed_path_choose(nullptr, &product.path);

  MPI_Comm row_comm = MPI_COMM_NULL;
  MPI_Comm col_comm = MPI_COMM_NULL;
  split_grid(shape, comm, &row_comm, &col_comm);
  mesh_storage storage{};
  if (!allocate_mesh_storage(shape, product, false, comm, row_comm, col_comm, &storage)) {
    std::abort();
  }
  // No communication is needed here: the whole inputs are at hand, and each process picks out the
  // elements its shape holds.
  for_each_held(shape, [&](int32_t r, int32_t c, std::ptrdiff_t whole) {
    *local_element(shape, storage.A, r, c) = A[whole];
    *local_element(shape, storage.B, r, c) = B[whole];
  });
  mesh_split split{};
  summa_multiply(shape, product, storage.A.data, storage.B.data, storage.C.data, storage.a_panel,
                 storage.b_panel, storage.workspace, storage.sharing, row_comm, col_comm, &split);

  // Each process in turn broadcasts its blocks of C, gathered into one
  // local matrix, which every process places into the whole C. Process 0
  // holds the most blocks.
  const mesh_shape largest = make_mesh_shape(size, numblocks, grid_rows, grid_cols, 0);
  auto* received = static_cast<double*>(std::malloc(static_cast<std::size_t>(local_rows(largest)) *
                                                    static_cast<std::size_t>(local_cols(largest)) *
                                                    sizeof(double)));
  if (received == nullptr) {
    std::abort();
  }
  // All processes go through the owners in the same order, so their broadcasts pair up.
  for (int owner = 0; owner < processes; ++owner) {
    const mesh_shape owned = make_mesh_shape(size, numblocks, grid_rows, grid_cols, owner);
    const int32_t cols = local_cols(owned);
    // The owner packs its blocks row by row with no gaps, so that one contiguous broadcast carries
    // them.
    if (owner == rank) {
      for_each_held(owned, [&](int32_t r, int32_t c, std::ptrdiff_t) {
        received[offset(r, c, cols)] = *local_element(owned, storage.C, r, c);
      });
    }
    broadcast_doubles(received, int64_t{local_rows(owned)} * cols, owner, comm);
    // Placement follows the owner's shape, not this process's. For size 8 in 4 blocks on a 3 x 2
    // grid, local row 2, column 1 of grid position (0, 0) is received[2 * 4 + 1] and goes to
    // global row 6, column 1, which is C[49].
    for_each_held(owned, [&](int32_t r, int32_t c, std::ptrdiff_t whole) {
      C[whole] = received[offset(r, c, cols)];
    });
  }
  std::free(received);
  release_mesh_storage(&storage);
  // The communicators go last, after the storage that was allocated with them.
  MPI_Comm_free(&row_comm);
  MPI_Comm_free(&col_comm);
}
