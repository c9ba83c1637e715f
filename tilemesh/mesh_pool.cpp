#include "mesh_pool.h"

#include <sys/mman.h>
#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "packed_matmul.h"
#include "run_steps.h"

namespace {

// Parts start on cache lines of their own.
constexpr int64_t line_doubles = 8;

// The kernel aligns its workspace within the bytes it is given, so every
// process must see the window at one offset from the alignments it uses;
// agreeing on the offset within a page covers them all.
constexpr std::uintptr_t page_bytes = 4096;

std::ptrdiff_t offset(int64_t row, int64_t col, int64_t ld) {
  return static_cast<std::ptrdiff_t>(row * ld + col);
}

int64_t whole_lines(int64_t count) {
  return (count + line_doubles - 1) / line_doubles * line_doubles;
}

int32_t members_of(const mesh_shape& shape, const mesh_product& product) {
  return shape.grid_rows * shape.grid_cols * (product.team_size < 1 ? 1 : product.team_size);
}

// The first index, in the pool's order, of the rows or columns dealt to
// grid row or column `part` of `parts`: those of the parts before it.
int64_t first_index_of(const mesh_shape& shape, int32_t parts, int32_t part) {
  int64_t indices = 0;
  for (int32_t p = 0; p < part; ++p) {
    indices += int64_t{cyclic_count(shape.numblocks, parts, p)} * shape.blocksize;
  }
  return indices;
}

// Whether every process of `comm` sees `base` at one offset within a page.
bool same_page_offset(const double* base, MPI_Comm comm) {
  const auto mine = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(base) % page_bytes);
  unsigned long low = 0;
  unsigned long high = 0;
  MPI_Allreduce(&mine, &low, 1, MPI_UNSIGNED_LONG, MPI_MIN, comm);
  MPI_Allreduce(&mine, &high, 1, MPI_UNSIGNED_LONG, MPI_MAX, comm);
  return low == high;
}

// Where Open MPI makes the files behind shared-memory windows, read
// through the MPI tool interface into a buffer the caller frees; null where
// no such variable is known (another MPI) or it cannot be read.
char* window_folder_variable() {
  // The tool interface is started at the level MPI runs at: Open MPI takes
  // the level asked for here as the whole process's, so that asking for
  // less made MPI_Query_thread answer MPI_THREAD_SINGLE from then on, and
  // the product's thread that moves the broadcasts stayed off.
  int level = MPI_THREAD_SINGLE;
  MPI_Query_thread(&level);
  int provided = 0;
  if (MPI_T_init_thread(level, &provided) != MPI_SUCCESS) {
    return nullptr;
  }
  char* folder = nullptr;
  int index = 0;
  MPI_T_cvar_handle handle = MPI_T_CVAR_HANDLE_NULL;
  int count = 0;
  if (MPI_T_cvar_get_index("osc_sm_backing_directory", &index) == MPI_SUCCESS &&
      MPI_T_cvar_handle_alloc(index, nullptr, &handle, &count) == MPI_SUCCESS) {
    folder = static_cast<char*>(std::calloc(static_cast<std::size_t>(count) + 1, 1));
    if (folder != nullptr && MPI_T_cvar_read(handle, folder) != MPI_SUCCESS) {
      std::free(folder);
      folder = nullptr;
    }
    MPI_T_cvar_handle_free(&handle);
  }
  MPI_T_finalize();
  return folder;
}

}  // namespace

double shared_window_room() {
  char* named = window_folder_variable();
  const char* folder = named != nullptr && named[0] != '\0' ? named : "/dev/shm";
  struct statvfs space {};
  const bool known = statvfs(folder, &space) == 0;
  std::free(named);
  return known ? static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize)
               : std::numeric_limits<double>::infinity();
}

double shared_window_room_needed(int64_t elements, int processes) {
  // A page for each part (all but process 0's empty) and for the state,
  // and a line of state a process, with room to spare.
  const double file = 8.0 * static_cast<double>(elements) +
                      static_cast<double>(page_bytes) * (2.0 * processes + 2.0);
  return 1.05 * file;
}

pool_layout pool_layout_of(const mesh_shape& shape, double* base) {
  const int64_t n = shape.size;
  const int64_t matrix = whole_lines(n * n);
  pool_layout layout{base, base + matrix, base + 2 * matrix, base + 3 * matrix, {}, {}, {}};
  const int64_t row = first_index_of(shape, shape.grid_rows, shape.row);
  const int64_t col = first_index_of(shape, shape.grid_cols, shape.col);
  layout.local_A = local_matrix{layout.A + offset(row, 0, n), n, false, true};
  layout.local_B = local_matrix{layout.B + col, n, true, false};
  layout.local_C = local_matrix{layout.C + offset(row, col, n), n, false, false};
  return layout;
}

int64_t pool_elements(const mesh_shape& shape, const mesh_product& product) {
  const int64_t matrix = whole_lines(int64_t{shape.size} * shape.size);
  const auto workspace = static_cast<int64_t>(packed_workspace_doubles(
      product.path, shape.size, shape.size, shape.size, members_of(shape, product)));
  return 3 * matrix + whole_lines(workspace);
}

double* allocate_pool(const mesh_shape& shape, const mesh_product& product, MPI_Comm comm,
                      MPI_Win* window) {
  int rank = 0;
  int processes = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &processes);
  const int64_t total = pool_elements(shape, product);
  MPI_Win made = MPI_WIN_NULL;
  double* base = allocate_shared_window(total, comm, &made);
  if (base == nullptr) {
    return nullptr;
  }
  if (!same_page_offset(base, comm)) {
    release_shared_window(&made);
    return nullptr;
  }
  // An equal share of the window first, so that its pages are this
  // process's first touch; then the rest, whose first use in the product
  // would otherwise fault on every page.
  const int64_t share = whole_lines((total + processes - 1) / processes);
  for (int q = 0; q < processes; ++q) {
    const int64_t first = share * ((rank + q) % processes);
    const int64_t length = first + share < total ? share : total - first;
    if (length > 0) {
      map_pages(base + first, static_cast<std::size_t>(length) * sizeof(double));
    }
  }
  *window = made;
  return base;
}

double* allocate_shared_window(int64_t elements, MPI_Comm comm, MPI_Win* window) {
  int rank = 0;
  int processes = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &processes);
  const MPI_Aint bytes = rank == 0 ? static_cast<MPI_Aint>(elements) * MPI_Aint{8} : 0;
  // Open MPI maps the whole window into every process, and a process that
  // cannot map it (under an address-space limit) dies of it rather than
  // being told: so every process first tries the mapping's size itself.
  // A little more than the window, for what MPI rounds each part up to.
  const auto mapped = static_cast<std::size_t>(elements) * sizeof(double) +
                      static_cast<std::size_t>(processes) * (std::size_t{2} << 20);
  void* trial =
      mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  int fits = trial != MAP_FAILED ? 1 : 0;
  if (fits != 0) {
    munmap(trial, mapped);
  }
  int all_fit = 0;
  MPI_Allreduce(&fits, &all_fit, 1, MPI_INT, MPI_LAND, comm);
  if (all_fit == 0) {
    return nullptr;
  }
  double* base = nullptr;
  MPI_Win made = MPI_WIN_NULL;
  // A refused window is a refused request for memory, reported as the
  // others are, rather than the end of the job.
  MPI_Comm_set_errhandler(comm, MPI_ERRORS_RETURN);
  const int status =
      MPI_Win_allocate_shared(bytes, sizeof(double), MPI_INFO_NULL, comm, &base, &made);
  MPI_Comm_set_errhandler(comm, MPI_ERRORS_ARE_FATAL);
  if (status != MPI_SUCCESS) {
    return nullptr;
  }
  MPI_Win_lock_all(MPI_MODE_NOCHECK, made);
  *window = made;
  return shared_window_part(made, 0);
}

void release_shared_window(MPI_Win* window) {
  MPI_Win_unlock_all(*window);
  MPI_Win_free(window);
}

double* shared_window_part(MPI_Win window, int rank) {
  MPI_Aint bytes = 0;
  int unit = 0;
  double* base = nullptr;
  MPI_Win_shared_query(window, rank, &bytes, &unit, &base);
  return base;
}

void pooled_summa(const mesh_shape& shape, const mesh_product& product, const mesh_sharing& sharing,
                  mesh_split* split) {
  const int32_t n = shape.size;
  const int32_t members = members_of(shape, product);
  const int32_t team = product.team_size < 1 ? 1 : product.team_size;
  const int rank = shape.row * shape.grid_cols + shape.col;
  const pool_layout pool = pool_layout_of(shape, shared_window_part(sharing.pool_window, 0));
  double started = MPI_Wtime();
  // Every process left the last product's schedule behind its closing
  // barrier.
  if (rank == 0) {
    packed_prepare_members(product.path, n, n, n, members, pool.workspace);
  }
  publish_strip(sharing.pool_window, sharing.pool_comm);
  split->wait += MPI_Wtime() - started;

  started = MPI_Wtime();
  packed_matmul_members(product.path, pool.A, pool.B, pool.C, n, n, n, n, n, n, pool.workspace,
                        rank * team, team, members);
  split->compute += MPI_Wtime() - started;
  started = MPI_Wtime();
  publish_strip(sharing.pool_window, sharing.pool_comm);
  split->wait += MPI_Wtime() - started;
}

void copy_own_blocks(const mesh_shape& shape, const double* A, const double* B, double* a_strip,
                     double* b_strip, int32_t team_size) {
  const int32_t bs = shape.blocksize;
  const int32_t rows = local_rows(shape);
  const int32_t cols = local_cols(shape);
  const std::size_t block_row_bytes = static_cast<std::size_t>(bs) * sizeof(double);
  const std::size_t row_bytes = static_cast<std::size_t>(cols) * sizeof(double);
  // The team shares the rows: one thread alone copies at a fraction of
  // what the memory moves.
#pragma omp parallel for num_threads(team_size < 1 ? 1 : team_size) schedule(static) default(none) \
    shared(shape, A, B, a_strip, b_strip, bs, rows, cols, block_row_bytes, row_bytes)
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t lc = 0; a_strip != nullptr && lc < shape.block_cols; ++lc) {
      const int64_t bk = int64_t{lc} * shape.grid_cols + shape.col;
      std::memcpy(a_strip + offset(r, bk * bs, shape.size), A + offset(r, int64_t{lc} * bs, cols),
                  block_row_bytes);
    }
    if (b_strip != nullptr) {
      const int32_t i = global_index(r, bs, shape.grid_rows, shape.row);
      std::memcpy(b_strip + offset(i, 0, cols), B + offset(r, 0, cols), row_bytes);
    }
  }
}

void publish_strip(MPI_Win window, MPI_Comm comm) {
  MPI_Win_sync(window);
  MPI_Barrier(comm);
  MPI_Win_sync(window);
}
