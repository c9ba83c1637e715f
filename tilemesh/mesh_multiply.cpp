#include "mesh_multiply.h"

#include <omp.h>
#include <pthread.h>
#include <time.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "mesh_pool.h"
#include "partition.h"
#include "tile_kernels.h"

namespace {

// The chunks of C the packed kernel is given, each one call over all of
// its rows, its part of the B strip broadcast while the chunk before it is
// multiplied. The first chunk's part is waited for with nothing to hide
// it, so it is narrow; the others end on the kernel's column blocks of
// 1024, since the kernel packs A once per column block of its own, so that
// only the first two chunks pack A twice. Calls on fewer rows, or narrower
// chunks throughout, pack more: at 1024 on 2 cores, one call took 15 ms,
// chunks of 256 columns 22 ms and calls of 192 rows 20 ms. Measured on 2
// emulated nodes (docs/measurements.md), a first chunk of 256 left the
// least waiting for no more time in the products than 512 or 1024; a C of
// one column block split so took 4% longer over the loopback than one
// chunk, and 10% and 22% less time over links of 10 and 5 Gbit/s.
constexpr int32_t mesh_first_chunk_cols = 256;
constexpr int32_t mesh_chunk_cols = 1024;

// Below INT_MAX and a whole number of cache lines.
constexpr int64_t broadcast_piece = int64_t{1} << 30;

// A matrix of the largest size the programs take (46340^2 doubles) is two pieces.
constexpr int max_pieces = 4;

std::ptrdiff_t offset(int64_t row, int64_t col, int64_t ld) {
  return static_cast<std::ptrdiff_t>(row * ld + col);
}

constexpr MPI_Aint double_bytes = sizeof(double);

// The requests of broadcasts in flight.
struct pending {
  MPI_Request* requests;
  int count;
};

void start_broadcast(double* data, int64_t count, int root, MPI_Comm comm, pending* p) {
  for (int64_t done = 0; done < count; done += broadcast_piece) {
    const int64_t piece = count - done < broadcast_piece ? count - done : broadcast_piece;
    MPI_Ibcast(data + done, static_cast<int>(piece), MPI_DOUBLE, root, comm,
               &p->requests[p->count++]);
  }
}

void wait_all(pending* p) {
  MPI_Waitall(p->count, p->requests, MPI_STATUSES_IGNORE);
  p->count = 0;
}

// Lets MPI move the data of the broadcasts in flight; completed requests
// become null, which later tests and the wait pass over.
void test_all(pending* p) {
  int done = 0;
  MPI_Testall(p->count, p->requests, &done, MPI_STATUSES_IGNORE);
}

// A thread of the process's own that keeps the broadcasts of the next
// chunk moving while the packed kernel multiplies the current one: Open
// MPI moves a message's data over shared memory or TCP only inside an MPI
// call, and the kernel's call is one long computation. It tests the
// requests, sleeping between tests, until they end or it is told to stop;
// the caller stops and joins it before it calls MPI itself again, so only
// one thread at a time is in MPI (MPI_THREAD_SERIALIZED).
struct progress_thread {
  pthread_t thread;
  pending* requests;
  int32_t stop;  // read and written atomically
  bool running;
};

// A sleep between tests short beside a chunk's transfer and long beside a
// test, so that the thread takes little of the core it shares with the
// kernel's threads.
constexpr long progress_pause_ns = 50000;

void* progress_loop(void* arg) {
  auto* progress = static_cast<progress_thread*>(arg);
  const timespec pause{0, progress_pause_ns};
  while (__atomic_load_n(&progress->stop, __ATOMIC_ACQUIRE) == 0) {
    int done = 0;
    MPI_Testall(progress->requests->count, progress->requests->requests, &done,
                MPI_STATUSES_IGNORE);
    if (done != 0) {
      break;
    }
    nanosleep(&pause, nullptr);
  }
  return nullptr;
}

// Starts the thread on `p` where it can help: requests in flight and MPI
// initialised for calls from threads other than the main one one at a time.
void start_progress(pending* p, bool serialized, progress_thread* progress) {
  progress->requests = p;
  progress->stop = 0;
  progress->running = serialized && p->count > 0 &&
                      pthread_create(&progress->thread, nullptr, progress_loop, progress) == 0;
}

void stop_progress(progress_thread* progress) {
  if (progress->running) {
    __atomic_store_n(&progress->stop, 1, __ATOMIC_RELEASE);
    pthread_join(progress->thread, nullptr);
    progress->running = false;
  }
}

// Whether MPI takes calls from other threads one at a time.
bool mpi_serialized() {
  int level = MPI_THREAD_SINGLE;
  MPI_Query_thread(&level);
  return level >= MPI_THREAD_SERIALIZED;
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

// Starts the broadcasts of step bk of the plain kernel: block column bk of
// A into a_panel, block row bk of B into b_panel, except on the owning grid
// row, which broadcasts straight from its local B (where the held part of a
// block row is one contiguous run of rows). Returns where step bk's B panel
// will be.
const double* start_plain_step(const mesh_shape& shape, const double* A, const double* B,
                               int32_t bk, double* a_panel, double* b_panel, MPI_Comm row_comm,
                               MPI_Comm col_comm, pending* p) {
  const int32_t a_root = bk % shape.grid_cols;
  if (shape.col == a_root) {
    copy_a_panel(shape, A, bk / shape.grid_cols, a_panel);
  }
  start_broadcast(a_panel, int64_t{local_rows(shape)} * shape.blocksize, a_root, row_comm, p);
  const int32_t b_root = bk % shape.grid_rows;
  double* b_source = b_panel;
  if (shape.row == b_root) {
    b_source = const_cast<double*>(B) +
               offset(int64_t{bk / shape.grid_rows} * shape.blocksize, 0, local_cols(shape));
  }
  start_broadcast(b_source, int64_t{shape.blocksize} * local_cols(shape), b_root, col_comm, p);
  return b_source;
}

// One step of the plain kernel: every local block (li, lj) of C receives
// A-panel block li times B-panel block lj. The first thread, which is the
// one that calls MPI, tests the next step's broadcasts after each of its
// blocks.
void add_panel_products(const mesh_shape& shape, const double* a_panel, const double* b_panel,
                        double* C, bool first_step, pending* next) {
  const int32_t bs = shape.blocksize;
  const int32_t ld = local_cols(shape);
  const int32_t block_cols = shape.block_cols;
  const int64_t blocks = int64_t{shape.block_rows} * block_cols;
#pragma omp parallel default(none) \
    shared(a_panel, b_panel, C, bs, ld, block_cols, blocks, first_step, next)
  {
    const int32_t thread = omp_get_thread_num();
    int64_t first = 0;
    int64_t count = 0;
    static_partition(blocks, omp_get_num_threads(), thread, &first, &count);
    for (int64_t idx = first; idx < first + count; ++idx) {
      const int64_t li = idx / block_cols;
      const int64_t lj = idx % block_cols;
      double* c_block = C + offset(li * bs, lj * bs, ld);
      if (first_step) {
        matclear(c_block, bs, bs, ld);
      }
      matmul_add(a_panel + offset(li * bs, 0, bs), b_panel + offset(0, lj * bs, ld), c_block, bs,
                 bs, bs, bs, ld, ld);
      if (thread == 0) {
        test_all(next);
      }
    }
  }
}

// SUMMA with the plain kernel, the broadcasts one step ahead of the
// products, into the two halves of each panel by turns.
void plain_summa(const mesh_shape& shape, const double* A, const double* B, double* C,
                 double* a_panel, double* b_panel, MPI_Comm row_comm, MPI_Comm col_comm,
                 mesh_split* split) {
  const int64_t a_half = int64_t{local_rows(shape)} * shape.blocksize;
  const int64_t b_half = int64_t{shape.blocksize} * local_cols(shape);
  MPI_Request requests[2 * max_pieces];
  pending next{requests, 0};
  double started = MPI_Wtime();
  const double* b_next =
      start_plain_step(shape, A, B, 0, a_panel, b_panel, row_comm, col_comm, &next);
  wait_all(&next);
  split->broadcast += MPI_Wtime() - started;
  for (int32_t bk = 0; bk < shape.numblocks; ++bk) {
    const double* a_current = a_panel + (bk % 2) * a_half;
    const double* b_current = b_next;
    started = MPI_Wtime();
    if (bk + 1 < shape.numblocks) {
      const int32_t half = (bk + 1) % 2;
      b_next = start_plain_step(shape, A, B, bk + 1, a_panel + half * a_half,
                                b_panel + half * b_half, row_comm, col_comm, &next);
    }
    const double posted = MPI_Wtime();
    add_panel_products(shape, a_current, b_current, C, bk == 0, &next);
    const double computed = MPI_Wtime();
    wait_all(&next);
    split->broadcast += posted - started;
    split->compute += computed - posted;
    split->wait += MPI_Wtime() - computed;
  }
}

// The A strip's type for one broadcast root: the held rows of one block
// column of the strip, repeated every grid_cols block columns, so that a
// count of the root's block columns takes all of them in one broadcast.
MPI_Datatype a_strip_type(const mesh_shape& shape) {
  MPI_Datatype column = MPI_DATATYPE_NULL;
  MPI_Type_vector(local_rows(shape), shape.blocksize, shape.size, MPI_DOUBLE, &column);
  MPI_Datatype strided = MPI_DATATYPE_NULL;
  MPI_Type_create_resized(
      column, 0, static_cast<MPI_Aint>(shape.grid_cols) * shape.blocksize * double_bytes, &strided);
  MPI_Type_free(&column);
  MPI_Type_commit(&strided);
  return strided;
}

// The same for `width` columns of a B strip of leading dimension `ld`: one
// block row of them, repeated every grid_rows block rows.
MPI_Datatype b_strip_type(const mesh_shape& shape, int32_t width, int64_t ld) {
  MPI_Datatype rows = MPI_DATATYPE_NULL;
  MPI_Type_vector(shape.blocksize, width, static_cast<int>(ld), MPI_DOUBLE, &rows);
  MPI_Datatype strided = MPI_DATATYPE_NULL;
  MPI_Type_create_resized(
      rows, 0, static_cast<MPI_Aint>(shape.grid_rows) * shape.blocksize * ld * double_bytes,
      &strided);
  MPI_Type_free(&rows);
  MPI_Type_commit(&strided);
  return strided;
}

// Starts the broadcasts of columns first .. first + width - 1 of the B
// strip along the grid column, one from each grid row.
void start_b_chunk(const mesh_shape& shape, double* b_strip, int32_t first, int32_t width,
                   MPI_Comm col_comm, pending* p) {
  MPI_Datatype type = b_strip_type(shape, width, local_cols(shape));
  for (int32_t root = 0; root < shape.grid_rows; ++root) {
    MPI_Ibcast(b_strip + offset(int64_t{root} * shape.blocksize, first, local_cols(shape)),
               cyclic_count(shape.numblocks, shape.grid_rows, root), type, root, col_comm,
               &p->requests[p->count++]);
  }
  // Freed types stay with the broadcasts that use them until those end.
  MPI_Type_free(&type);
}

// SUMMA with the packed kernel: the A strip is gathered along the grid row
// and the B strip chunk by chunk along the grid column, one chunk ahead of
// the products, each C element formed by one call over all of k. With one
// grid column the local A is the A strip already (all its columns, leading
// dimension size), and with one grid row the local B is the B strip. A
// shared strip is filled by its processes' copies of their own blocks
// instead, once all of them are done with the previous product's (a
// barrier at the start rather than the end, which would hold every process
// for the slowest and hide in the waits which one it was).
void packed_summa(const mesh_shape& shape, const mesh_product& product, const double* A,
                  const double* B, double* C, double* a_strip, double* b_strip, double* workspace,
                  const mesh_sharing& sharing, MPI_Comm row_comm, MPI_Comm col_comm,
                  mesh_split* split) {
  const int32_t rows = local_rows(shape);
  const int32_t cols = local_cols(shape);
  auto* requests = static_cast<MPI_Request*>(std::malloc(
      static_cast<std::size_t>(shape.grid_cols + 2 * shape.grid_rows) * sizeof(MPI_Request)));
  if (requests == nullptr) {
    std::abort();
  }
  pending a_strip_requests{requests, 0};
  pending chunk_requests[2] = {{requests + shape.grid_cols, 0},
                               {requests + shape.grid_cols + shape.grid_rows, 0}};

  const bool a_held = shape.grid_cols == 1;
  const bool b_held = shape.grid_rows == 1;
  const bool a_broadcast = !a_held && !sharing.a_shared;
  const bool b_broadcast = !b_held && !sharing.b_shared;
  const double* a_source = a_held ? A : a_strip;
  const double* b_source = b_held ? B : b_strip;
  const bool serialized = mpi_serialized();

  double started = MPI_Wtime();
  if (sharing.a_shared) {
    MPI_Barrier(row_comm);
  }
  if (sharing.b_shared) {
    MPI_Barrier(col_comm);
  }
  split->wait += MPI_Wtime() - started;

  started = MPI_Wtime();
  copy_own_blocks(shape, A, B, a_held ? nullptr : a_strip, b_held ? nullptr : b_strip,
                  product.team_size);
  if (a_broadcast) {
    MPI_Datatype a_type = a_strip_type(shape);
    for (int32_t root = 0; root < shape.grid_cols; ++root) {
      MPI_Ibcast(a_strip + offset(0, int64_t{root} * shape.blocksize, shape.size),
                 cyclic_count(shape.numblocks, shape.grid_cols, root), a_type, root, row_comm,
                 &a_strip_requests.requests[a_strip_requests.count++]);
    }
    MPI_Type_free(&a_type);
  }
  const int32_t chunks = chunk_count(cols);
  if (chunks > 0 && b_broadcast) {
    start_b_chunk(shape, b_strip, 0, chunk_start(cols, 1), col_comm, &chunk_requests[0]);
  }
  split->broadcast += MPI_Wtime() - started;
  started = MPI_Wtime();
  if (sharing.a_shared) {
    publish_strip(sharing.a_window, row_comm);
  }
  if (sharing.b_shared) {
    publish_strip(sharing.b_window, col_comm);
  }
  split->wait += MPI_Wtime() - started;

  for (int32_t chunk = 0; chunk < chunks; ++chunk) {
    const int32_t first = chunk_start(cols, chunk);
    const int32_t width = chunk_start(cols, chunk + 1) - first;
    pending* current = &chunk_requests[chunk % 2];
    pending* next = &chunk_requests[(chunk + 1) % 2];
    started = MPI_Wtime();
    wait_all(&a_strip_requests);
    wait_all(current);
    const double arrived = MPI_Wtime();
    if (chunk + 1 < chunks && b_broadcast) {
      const int32_t next_first = first + width;
      start_b_chunk(shape, b_strip, next_first, chunk_start(cols, chunk + 2) - next_first, col_comm,
                    next);
    }
    const double posted = MPI_Wtime();
    split->wait += arrived - started;
    split->broadcast += posted - arrived;
    progress_thread progress{};
    start_progress(next, serialized, &progress);
    packed_matmul(product.path, a_source, b_source + first, C + first, rows, shape.size, width,
                  shape.size, cols, cols, workspace, product.team_size, nullptr);
    stop_progress(&progress);
    split->compute += MPI_Wtime() - posted;
  }
  // A process that holds no columns multiplies nothing but still takes
  // part in its grid row's broadcasts.
  started = MPI_Wtime();
  wait_all(&a_strip_requests);
  split->wait += MPI_Wtime() - started;
  std::free(requests);
}

// The node's columns of A from the other nodes along the grid row: each
// process of a_cross in turn broadcasts the blocks of its own, straight
// from its node's A into the others'. Its rank there is its node's place
// along the row, its grid column that place times the node's columns plus
// this process's place among them.
void start_pool_a(const mesh_shape& shape, const mesh_sharing& sharing, double* node_A,
                  pending* p) {
  const node_rect& node = sharing.node;
  int roots = 0;
  MPI_Comm_size(sharing.a_cross, &roots);
  double* rows = node_A + offset(node_row_offset(shape, node, shape.row), 0, shape.size);
  MPI_Datatype type = a_strip_type(shape);
  for (int root = 0; root < roots; ++root) {
    const int32_t col = root * node.cols + shape.col - node.first_col;
    MPI_Ibcast(rows + int64_t{col} * shape.blocksize,
               cyclic_count(shape.numblocks, shape.grid_cols, col), type, root, sharing.a_cross,
               &p->requests[p->count++]);
  }
  MPI_Type_free(&type);
}

// The rows of B from the other nodes along the grid column for the
// node's columns first .. first + width - 1, where they are this
// process's grid column's: each process of b_cross in turn broadcasts its
// blocks of them, as for A.
void start_pool_b(const mesh_shape& shape, const mesh_sharing& sharing, double* node_B,
                  int32_t first, int32_t width, pending* p) {
  const node_rect& node = sharing.node;
  const int64_t cols = node_col_count(shape, node);
  const int64_t own_first = node_col_offset(shape, node, shape.col);
  const int64_t low = first > own_first ? first : own_first;
  const int64_t end =
      first + width < own_first + local_cols(shape) ? first + width : own_first + local_cols(shape);
  if (low >= end) {
    return;
  }
  MPI_Datatype type = b_strip_type(shape, static_cast<int32_t>(end - low), cols);
  int roots = 0;
  MPI_Comm_size(sharing.b_cross, &roots);
  for (int root = 0; root < roots; ++root) {
    const int32_t row = root * node.rows + shape.row - node.first_row;
    MPI_Ibcast(node_B + offset(int64_t{row} * shape.blocksize, low, cols),
               cyclic_count(shape.numblocks, shape.grid_rows, row), type, root, sharing.b_cross,
               &p->requests[p->count++]);
  }
  MPI_Type_free(&type);
}

// C = A * B by the pool (mesh_pool.h): the node's part of C in chunks of
// columns, each one product of all of the node's threads (members of one
// schedule, node process q's team members q * team onwards). Where the
// node lacks columns of A or rows of B, this process receives its share of
// them from the other nodes, A whole before the first chunk and each
// chunk's B during the chunk before, moved by a thread of its own during
// the products. Before each chunk the node's process 0 readies the chunk's
// schedule in the workspace the chunk before last used, and a barrier
// makes it and the node's received blocks visible; a barrier after the
// last makes the node's C whole. Adds the barriers and the waits for the
// broadcasts as waits, starting them as broadcasts, the node's product
// as compute. Collective over the node's and the cross communicators.
void pooled_summa(const mesh_shape& shape, const mesh_product& product, const mesh_sharing& sharing,
                  mesh_split* split) {
  const node_rect& node = sharing.node;
  const int32_t n = shape.size;
  const int32_t team = product.team_size < 1 ? 1 : product.team_size;
  const int32_t members = node.rows * node.cols * team;
  int node_rank = 0;
  MPI_Comm_rank(sharing.pool_comm, &node_rank);
  const pool_layout pool =
      pool_layout_of(shape, node, product, shared_window_part(sharing.pool_window, 0));
  const auto rows = static_cast<int32_t>(node_row_count(shape, node));
  const auto cols = static_cast<int32_t>(node_col_count(shape, node));
  const int32_t chunks = pool_chunks(shape, node);
  const bool a_received = sharing.a_cross != MPI_COMM_NULL;
  const bool b_received = sharing.b_cross != MPI_COMM_NULL;
  const bool serialized = mpi_serialized();
  int a_roots = 0;
  int b_roots = 0;
  if (a_received) {
    MPI_Comm_size(sharing.a_cross, &a_roots);
  }
  if (b_received) {
    MPI_Comm_size(sharing.b_cross, &b_roots);
  }
  auto* requests = static_cast<MPI_Request*>(
      std::malloc(static_cast<std::size_t>(a_roots + 2 * b_roots + 1) * sizeof(MPI_Request)));
  if (requests == nullptr) {
    std::abort();
  }
  pending a_requests{requests, 0};
  pending chunk_requests[2] = {{requests + a_roots, 0}, {requests + a_roots + b_roots, 0}};

  double started = MPI_Wtime();
  if (a_received) {
    start_pool_a(shape, sharing, pool.A, &a_requests);
  }
  if (b_received && chunks > 0) {
    start_pool_b(shape, sharing, pool.B, 0, chunks > 1 ? chunk_start(cols, 1) : cols,
                 &chunk_requests[0]);
  }
  split->broadcast += MPI_Wtime() - started;

  for (int32_t chunk = 0; chunk < chunks; ++chunk) {
    const int32_t first = chunks > 1 ? chunk_start(cols, chunk) : 0;
    const int32_t width = chunks > 1 ? chunk_start(cols, chunk + 1) - first : cols;
    pending* next = &chunk_requests[(chunk + 1) % 2];
    double* workspace = pool.workspaces[chunk % 2];
    started = MPI_Wtime();
    wait_all(&a_requests);
    wait_all(&chunk_requests[chunk % 2]);
    const double arrived = MPI_Wtime();
    if (b_received && chunk + 1 < chunks) {
      const int32_t next_first = first + width;
      start_pool_b(shape, sharing, pool.B, next_first, chunk_start(cols, chunk + 2) - next_first,
                   next);
    }
    const double posted = MPI_Wtime();
    // Every process left the last chunk but one behind the barrier of the
    // last, and the last product's behind its closing barrier.
    if (node_rank == 0 && rows > 0 && members > team) {
      packed_prepare_members(product.path, rows, n, width, members, workspace);
    }
    publish_strip(sharing.pool_window, sharing.pool_comm);
    const double ready = MPI_Wtime();
    split->wait += arrived - started + ready - posted;
    split->broadcast += posted - arrived;
    progress_thread progress{};
    start_progress(next, serialized, &progress);
    if (rows > 0 && members == team) {
      packed_matmul(product.path, pool.A, pool.B + first, pool.C + first, rows, n, width, n, cols,
                    cols, workspace, team, nullptr);
    } else if (rows > 0) {
      packed_matmul_members(product.path, pool.A, pool.B + first, pool.C + first, rows, n, width, n,
                            cols, cols, workspace, node_rank * team, team, members);
    }
    stop_progress(&progress);
    split->compute += MPI_Wtime() - ready;
  }
  // A node that holds no C still sends its blocks.
  started = MPI_Wtime();
  wait_all(&a_requests);
  wait_all(&chunk_requests[0]);
  publish_strip(sharing.pool_window, sharing.pool_comm);
  split->wait += MPI_Wtime() - started;
  std::free(requests);
}

}  // namespace

int32_t chunk_start(int32_t cols, int32_t chunk) {
  const int64_t start = chunk == 0                      ? 0
                        : cols <= mesh_first_chunk_cols ? cols
                        : chunk == 1                    ? mesh_first_chunk_cols
                                                        : (int64_t{chunk} - 1) * mesh_chunk_cols;
  return start < cols ? static_cast<int32_t>(start) : cols;
}

int32_t chunk_count(int32_t cols) {
  if (cols <= 0) {
    return 0;
  }
  return cols <= mesh_first_chunk_cols ? 1 : 1 + (cols + mesh_chunk_cols - 1) / mesh_chunk_cols;
}

bool mesh_kernel_named(const char* name, mesh_kernel* kernel) {
  if (name == nullptr || name[0] == '\0' || std::strcmp(name, "plain") == 0) {
    *kernel = mesh_kernel_plain;
    return true;
  }
  if (std::strcmp(name, "packed") == 0) {
    *kernel = mesh_kernel_packed;
    return true;
  }
  return false;
}

int64_t a_panel_elements(const mesh_shape& shape, const mesh_product& product) {
  const int64_t rows = local_rows(shape);
  if (product.kernel != mesh_kernel_packed) {
    return 2 * rows * shape.blocksize;
  }
  return shape.grid_cols == 1 ? 0 : rows * shape.size;
}

int64_t b_panel_elements(const mesh_shape& shape, const mesh_product& product) {
  const int64_t cols = local_cols(shape);
  if (product.kernel != mesh_kernel_packed) {
    return 2 * int64_t{shape.blocksize} * cols;
  }
  return shape.grid_rows == 1 ? 0 : int64_t{shape.size} * cols;
}

int64_t workspace_elements(const mesh_shape& shape, const mesh_product& product) {
  if (product.kernel != mesh_kernel_packed) {
    return 0;
  }
  // The kernel's need does not grow with the width alone (its column
  // blocks follow the width), so each chunk's is asked for.
  const int32_t cols = local_cols(shape);
  std::size_t most = 0;
  for (int32_t chunk = 0; chunk < chunk_count(cols) || chunk == 0; ++chunk) {
    const std::size_t need = packed_workspace_doubles(
        product.path, local_rows(shape), shape.size,
        chunk_start(cols, chunk + 1) - chunk_start(cols, chunk), product.team_size);
    most = need > most ? need : most;
  }
  return static_cast<int64_t>(most);
}

void fill_local_blocks(const mesh_shape& shape, const local_matrix& A, const local_matrix& B) {
  for (int32_t r = 0; r < local_rows(shape); ++r) {
    const int32_t i = global_index(r, shape.blocksize, shape.grid_rows, shape.row);
    for (int32_t c = 0; c < local_cols(shape); ++c) {
      const int32_t j = global_index(c, shape.blocksize, shape.grid_cols, shape.col);
      *local_element(shape, A, r, c) = (static_cast<double>(i) + 3.0) + static_cast<double>(j);
      *local_element(shape, B, r, c) = (static_cast<double>(i) + 5.0) + static_cast<double>(j);
    }
  }
}

void split_grid(const mesh_shape& shape, MPI_Comm world, MPI_Comm* row_comm, MPI_Comm* col_comm) {
  MPI_Comm_split(world, shape.row, shape.col, row_comm);
  MPI_Comm_split(world, shape.col, shape.row, col_comm);
}

void broadcast_doubles(double* data, int64_t count, int root, MPI_Comm comm) {
  MPI_Request requests[max_pieces];
  pending p{requests, 0};
  start_broadcast(data, count, root, comm, &p);
  wait_all(&p);
}

void summa_multiply(const mesh_shape& shape, const mesh_product& product, const double* A,
                    const double* B, double* C, double* a_panel, double* b_panel, double* workspace,
                    const mesh_sharing& sharing, MPI_Comm row_comm, MPI_Comm col_comm,
                    mesh_split* split) {
  if (product.kernel == mesh_kernel_packed && sharing.pooled) {
    pooled_summa(shape, product, sharing, split);
  } else if (product.kernel == mesh_kernel_packed) {
    packed_summa(shape, product, A, B, C, a_panel, b_panel, workspace, sharing, row_comm, col_comm,
                 split);
  } else {
    plain_summa(shape, A, B, C, a_panel, b_panel, row_comm, col_comm, split);
  }
}

void team_range(int32_t team_size, MPI_Comm comm, int32_t* fewest, int32_t* most) {
  const int32_t team[2] = {team_size, -team_size};
  int32_t largest[2] = {0, 0};
  MPI_Allreduce(team, largest, 2, MPI_INT32_T, MPI_MAX, comm);
  *fewest = -largest[1];
  *most = largest[0];
}

void mesh_grid(int32_t processes, int32_t* grid_rows, int32_t* grid_cols) {
  int dims[2] = {0, 0};
  MPI_Dims_create(processes, 2, dims);
  *grid_rows = dims[0];
  *grid_cols = dims[1];
}
