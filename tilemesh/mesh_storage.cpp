#include "mesh_storage.h"

#include <cstddef>
#include <cstdlib>

#include "mesh_dump.h"
#include "mesh_multiply.h"
#include "mesh_pool.h"
#include "run_steps.h"

namespace {

// At least one element, so that a process holding no block still gets a
// pointer and null always means a refused request.
double* allocate_doubles(int64_t count) {
  const auto elements = static_cast<std::size_t>(count > 0 ? count : 1);
  return static_cast<double*>(std::malloc(elements * sizeof(double)));
}

void map_doubles(double* data, int64_t count) {
  map_pages(data, static_cast<std::size_t>(count) * sizeof(double));
}

// The bytes this process asks for, as a double: exact enough to compare
// with a memory size, and free of overflow when summed over a node. The
// panels or strips are given in doubles, a shared strip on one process of
// its row or column only.
double requested_bytes(const mesh_shape& shape, int64_t a_counted, int64_t b_counted,
                       int64_t workspace, double dump_bytes) {
  const double matrix = static_cast<double>(local_rows(shape)) * local_cols(shape);
  return 8.0 * (3.0 * matrix + static_cast<double>(a_counted) + static_cast<double>(b_counted) +
                static_cast<double>(workspace)) +
         dump_bytes;
}

bool first_of(MPI_Comm comm) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  return rank == 0;
}

// Whether all of `comm`'s processes share this node's memory.
bool on_one_node(MPI_Comm comm) {
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int node_processes = 0;
  int processes = 0;
  MPI_Comm_size(node, &node_processes);
  MPI_Comm_size(comm, &processes);
  MPI_Comm_free(&node);
  return node_processes == processes;
}

// Whether the packed kernel's strip of `elements` doubles, the same on
// every process of `comm`, is one window shared over it.
bool shares_strip(const mesh_product& product, int64_t elements, MPI_Comm comm) {
  return product.kernel == mesh_kernel_packed && product.strips != mesh_strips_broadcast &&
         elements > 0 && on_one_node(comm);
}

// Whether the processes sharing this node's memory ask for no more than it
// has, `bytes` in all and `window_bytes` of them in the files behind the
// shared-memory windows they make, which all live at once. The room for
// those is the least any of them sees, so that they all come to one verdict.
bool node_has_room(double bytes, double window_bytes, MPI_Comm world) {
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(world, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  const double mine[2] = {bytes, window_bytes};
  double node_bytes[2] = {0.0, 0.0};
  MPI_Allreduce(mine, node_bytes, 2, MPI_DOUBLE, MPI_SUM, node);
  double room = 0.0;
  if (node_bytes[1] > 0.0) {
    const double seen = shared_window_room();
    MPI_Allreduce(&seen, &room, 1, MPI_DOUBLE, MPI_MIN, node);
  }
  MPI_Comm_free(&node);
  return node_bytes[0] <= static_cast<double>(memory_and_swap_bytes()) && node_bytes[1] <= room;
}

// The room a window of `elements` doubles over `comm` needs where MPI
// makes its file, counted on its first process, which makes it; 0 on the
// others.
double window_room_needed(int64_t elements, MPI_Comm comm) {
  int processes = 0;
  MPI_Comm_size(comm, &processes);
  return first_of(comm) ? shared_window_room_needed(elements, processes) : 0.0;
}

// Whether this job's product runs pooled (mesh_pool.h), the same verdict on
// every process; where it does, `sharing` holds the communicator of this
// node's processes, their part of the grid and the communicators over which
// the node receives what it lacks, with no window yet (MPI_WIN_NULL).
// Collective over `world`.
bool runs_pooled(const mesh_shape& shape, const mesh_product& product, MPI_Comm world,
                 mesh_sharing* sharing) {
  if (product.kernel != mesh_kernel_packed || product.strips != mesh_strips_pooled) {
    return false;
  }
  MPI_Comm node_comm = MPI_COMM_NULL;
  MPI_Comm_split_type(world, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node_comm);
  node_rect node{};
  if (!pool_node_of(shape, product.team_size, node_comm, world, &node)) {
    MPI_Comm_free(&node_comm);
    return false;
  }
  sharing->pooled = true;
  sharing->pool_window = MPI_WIN_NULL;
  sharing->pool_comm = node_comm;
  sharing->node = node;
  sharing->a_cross = MPI_COMM_NULL;
  sharing->b_cross = MPI_COMM_NULL;
  if (shape.grid_cols > node.cols) {
    MPI_Comm_split(world, shape.row * node.cols + shape.col - node.first_col, shape.col,
                   &sharing->a_cross);
  }
  if (shape.grid_rows > node.rows) {
    MPI_Comm_split(world, shape.col * node.rows + shape.row - node.first_row, shape.row,
                   &sharing->b_cross);
  }
  return true;
}

local_matrix own_matrix(const mesh_shape& shape, double* data) {
  return local_matrix{data, local_cols(shape), false, false};
}

// Storage in this process's own memory, the strips in row and column
// windows where those are shared; whether all of it was granted.
bool allocate_own(const mesh_shape& shape, const mesh_product& product, int64_t a_elements,
                  int64_t b_elements, bool a_shared, bool b_shared, MPI_Comm row_comm,
                  MPI_Comm col_comm, mesh_storage* storage) {
  const int64_t matrix = int64_t{local_rows(shape)} * local_cols(shape);
  storage->A = own_matrix(shape, allocate_doubles(matrix));
  storage->B = own_matrix(shape, allocate_doubles(matrix));
  storage->C = own_matrix(shape, allocate_doubles(matrix));
  if (a_shared) {
    storage->a_panel = allocate_shared_window(a_elements, row_comm, &storage->sharing.a_window);
    storage->sharing.a_shared = storage->a_panel != nullptr;
  } else {
    storage->a_panel = allocate_doubles(a_elements);
  }
  if (b_shared) {
    storage->b_panel = allocate_shared_window(b_elements, col_comm, &storage->sharing.b_window);
    storage->sharing.b_shared = storage->b_panel != nullptr;
  } else {
    storage->b_panel = allocate_doubles(b_elements);
  }
  // Mapped before the agreement, which no process leaves before all have
  // reached it: a shared strip's pages are mapped in every process that
  // reads them, and no product writes into one while another process still
  // maps it.
  const bool held = storage->A.data != nullptr && storage->B.data != nullptr &&
                    storage->C.data != nullptr && storage->a_panel != nullptr &&
                    storage->b_panel != nullptr;
  if (held && product.kernel == mesh_kernel_packed) {
    map_doubles(storage->a_panel, a_elements);
    map_doubles(storage->b_panel, b_elements);
    map_doubles(storage->C.data, matrix);
  }
  return held;
}

// A, B, C and the workspaces in the pool's window over the node's
// processes; whether it was granted.
bool allocate_pooled(const mesh_shape& shape, const mesh_product& product, mesh_storage* storage) {
  mesh_sharing& sharing = storage->sharing;
  double* base =
      allocate_pool(shape, sharing.node, product, sharing.pool_comm, &sharing.pool_window);
  if (base == nullptr) {
    return false;
  }
  const pool_layout pool = pool_layout_of(shape, sharing.node, product, base);
  storage->A = pool.local_A;
  storage->B = pool.local_B;
  storage->C = pool.local_C;
  storage->workspace = pool.workspaces[0];
  return true;
}

}  // namespace

bool allocate_mesh_storage(const mesh_shape& shape, const mesh_product& product,
                           bool with_dump_rows, MPI_Comm world, MPI_Comm row_comm,
                           MPI_Comm col_comm, mesh_storage* storage) {
  *storage = mesh_storage{};
  const bool pooled = runs_pooled(shape, product, world, &storage->sharing);
  const node_rect& node = storage->sharing.node;
  const MPI_Comm node_comm = storage->sharing.pool_comm;
  const int64_t a_elements = a_panel_elements(shape, product);
  const int64_t b_elements = b_panel_elements(shape, product);
  const bool a_shared = !pooled && shares_strip(product, a_elements, row_comm);
  const bool b_shared = !pooled && shares_strip(product, b_elements, col_comm);
  const int64_t a_counted = a_shared && !first_of(row_comm) ? 0 : a_elements;
  const int64_t b_counted = b_shared && !first_of(col_comm) ? 0 : b_elements;
  const int64_t workspace = pooled ? 0 : workspace_elements(shape, product);
  const double dump_bytes =
      with_dump_rows ? 8.0 * static_cast<double>(dump_buffer_elements(shape)) : 0.0;
  const double bytes = pooled ? 8.0 * static_cast<double>(pool_elements(shape, node, product)) /
                                        (node.rows * node.cols) +
                                    dump_bytes
                              : requested_bytes(shape, a_counted, b_counted, workspace, dump_bytes);
  const double window_bytes =
      pooled ? window_room_needed(pool_elements(shape, node, product), node_comm)
             : (a_shared ? window_room_needed(a_elements, row_comm) : 0.0) +
                   (b_shared ? window_room_needed(b_elements, col_comm) : 0.0);
  int held = 0;
  // The verdict is the node's, so the processes of a row or column sharing
  // a strip make its window together or not at all. A window that does not
  // fit its folder must never be asked for: Open MPI's process 0 of it
  // returns the error while the others wait in the window's collective for
  // ever.
  if (node_has_room(bytes, window_bytes, world)) {
    held = pooled ? allocate_pooled(shape, product, storage)
                  : allocate_own(shape, product, a_elements, b_elements, a_shared, b_shared,
                                 row_comm, col_comm, storage);
    if (workspace > 0) {
      storage->workspace = allocate_doubles(workspace);
      held = held != 0 && storage->workspace != nullptr;
    }
    if (with_dump_rows) {
      storage->dump_rows = allocate_doubles(dump_buffer_elements(shape));
      held = held != 0 && storage->dump_rows != nullptr;
    }
    if (held != 0 && workspace > 0) {
      map_doubles(storage->workspace, workspace);
    }
  }
  int everywhere = 0;
  MPI_Allreduce(&held, &everywhere, 1, MPI_INT, MPI_LAND, world);
  if (everywhere == 0) {
    release_mesh_storage(storage);
    return false;
  }
  return true;
}

void release_mesh_storage(mesh_storage* storage) {
  mesh_sharing& sharing = storage->sharing;
  if (sharing.pooled) {
    if (sharing.pool_window != MPI_WIN_NULL) {
      release_shared_window(&sharing.pool_window);
    }
    MPI_Comm_free(&sharing.pool_comm);
    MPI_Comm* crosses[2] = {&sharing.a_cross, &sharing.b_cross};
    for (MPI_Comm* cross : crosses) {
      if (*cross != MPI_COMM_NULL) {
        MPI_Comm_free(cross);
      }
    }
  } else {
    std::free(storage->A.data);
    std::free(storage->B.data);
    std::free(storage->C.data);
    if (sharing.a_shared) {
      release_shared_window(&sharing.a_window);
    } else {
      std::free(storage->a_panel);
    }
    if (sharing.b_shared) {
      release_shared_window(&sharing.b_window);
    } else {
      std::free(storage->b_panel);
    }
    std::free(storage->workspace);
  }
  std::free(storage->dump_rows);
  *storage = mesh_storage{};
}
