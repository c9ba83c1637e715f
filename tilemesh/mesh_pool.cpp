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

int32_t team_of(const mesh_product& product) {
  return product.team_size < 1 ? 1 : product.team_size;
}

int32_t processes_of(const node_rect& node) { return node.rows * node.cols; }

// The most doubles of workspace any of the pool's chunks needs: the
// kernel's need does not fall with the width alone.
int64_t pool_workspace_elements(const mesh_shape& shape, const node_rect& node,
                                const mesh_product& product) {
  const auto rows = static_cast<int32_t>(node_row_count(shape, node));
  const auto cols = static_cast<int32_t>(node_col_count(shape, node));
  const int32_t chunks = pool_chunks(shape, node);
  const int32_t members = processes_of(node) * team_of(product);
  std::size_t most = 0;
  for (int32_t chunk = 0; chunk < chunks || chunk == 0; ++chunk) {
    const int32_t width =
        chunks > 1 ? chunk_start(cols, chunk + 1) - chunk_start(cols, chunk) : cols;
    const std::size_t need = packed_workspace_doubles(product.path, rows < 1 ? 1 : rows, shape.size,
                                                      width < 1 ? 1 : width, members);
    most = need > most ? need : most;
  }
  return whole_lines(static_cast<int64_t>(most));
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

bool pool_node_of(const mesh_shape& shape, int32_t team_size, MPI_Comm node_comm, MPI_Comm world,
                  node_rect* node) {
  int processes = 0;
  MPI_Comm_size(node_comm, &processes);
  // The least and the most of row, column and team, as least and negated most.
  const int32_t mine[6] = {shape.row, -shape.row, shape.col, -shape.col, team_size, -team_size};
  int32_t least[6] = {0, 0, 0, 0, 0, 0};
  MPI_Allreduce(mine, least, 6, MPI_INT32_T, MPI_MIN, node_comm);
  const node_rect found{least[0], -least[1] - least[0] + 1, least[2], -least[3] - least[2] + 1};
  // Processes hold distinct places, so as many of them as the rectangle's
  // places fill it.
  const bool whole = found.rows * found.cols == processes && least[4] == -least[5] &&
                     found.first_row % found.rows == 0 && found.first_col % found.cols == 0;
  const int32_t shape_seen[5] = {whole ? 1 : 0, found.rows, -found.rows, found.cols, -found.cols};
  int32_t all[5] = {0, 0, 0, 0, 0};
  MPI_Allreduce(shape_seen, all, 5, MPI_INT32_T, MPI_MIN, world);
  if (all[0] == 0 || all[1] != -all[2] || all[3] != -all[4]) {
    return false;
  }
  *node = found;
  return true;
}

int32_t pool_chunks(const mesh_shape& shape, const node_rect& node) {
  const auto cols = static_cast<int32_t>(node_col_count(shape, node));
  if (shape.grid_rows > node.rows) {
    return chunk_count(cols);
  }
  return cols > 0 ? 1 : 0;
}

pool_layout pool_layout_of(const mesh_shape& shape, const node_rect& node,
                           const mesh_product& product, double* base) {
  const int64_t n = shape.size;
  const int64_t rows = node_row_count(shape, node);
  const int64_t cols = node_col_count(shape, node);
  pool_layout layout{};
  layout.A = base;
  layout.B = layout.A + whole_lines(rows * n);
  layout.C = layout.B + whole_lines(n * cols);
  layout.workspaces[0] = layout.C + whole_lines(rows * cols);
  layout.workspaces[1] =
      layout.workspaces[0] +
      (pool_chunks(shape, node) > 1 ? pool_workspace_elements(shape, node, product) : 0);
  const int64_t row = node_row_offset(shape, node, shape.row);
  const int64_t col = node_col_offset(shape, node, shape.col);
  layout.local_A = local_matrix{layout.A + offset(row, 0, n), n, false, true};
  layout.local_B = local_matrix{layout.B + col, cols, true, false};
  layout.local_C = local_matrix{layout.C + offset(row, col, cols), cols, false, false};
  return layout;
}

int64_t pool_elements(const mesh_shape& shape, const node_rect& node, const mesh_product& product) {
  const int64_t n = shape.size;
  const int64_t rows = node_row_count(shape, node);
  const int64_t cols = node_col_count(shape, node);
  const int64_t workspaces = pool_chunks(shape, node) > 1 ? 2 : 1;
  return whole_lines(rows * n) + whole_lines(n * cols) + whole_lines(rows * cols) +
         workspaces * pool_workspace_elements(shape, node, product);
}

double* allocate_pool(const mesh_shape& shape, const node_rect& node, const mesh_product& product,
                      MPI_Comm comm, MPI_Win* window) {
  int rank = 0;
  int processes = 0;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &processes);
  const int64_t total = pool_elements(shape, node, product);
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
