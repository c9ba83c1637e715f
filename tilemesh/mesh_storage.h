#pragma once
// The memory of one tilemesh process: its local A, B and C, the panels and
// workspace of the product's kernel and, on the process that writes the
// dump, room to assemble one band of its rows.

#include <mpi.h>

#include <cstdint>

#include "mesh_layout.h"
#include "mesh_multiply.h"

struct mesh_storage {
  local_matrix A;
  local_matrix B;
  local_matrix C;
  double* a_panel;  // a shared strip points into its window; null when pooled
  double* b_panel;
  double* workspace;  // the packed kernel's (pooled: in the pool's window), or null
  double* dump_rows;  // dump_buffer_elements doubles (mesh_dump.h), or null
  mesh_sharing sharing;
};

// Requests this process's storage for `product` (mesh_multiply.h), with
// dump_rows when `with_dump_rows`. For the packed kernel with pooled strips
// on a job whose nodes' processes each hold a rectangle of the grid of one
// shape and run teams of one size within the node (pool_node_of), A, B, C
// and the workspace are the node's pool (mesh_pool.h), and A, B and C say
// where this process's blocks lie in it. Otherwise A, B and C are this
// process's own local matrices, and the packed kernel's A strip is one
// window shared by the processes of the grid row (row_comm, split_grid)
// when they all share this node's memory, and its B strip likewise over the
// grid column (col_comm), unless product.strips is broadcast. A shared
// strip is counted once per node, on the first process of its row or
// column. For the packed kernel the strips, the workspace and C (pooled:
// the whole window) are mapped here (map_pages), as tilepack maps its
// workspace and C before its clock: their first-touch faults are
// allocation.
// Agreed over `world`: returns true on every process when every process got
// all of its storage and the processes of each node together asked for no
// more than its memory and swap (which overcommit would grant and the
// out-of-memory killer then take back), nor for shared-memory windows
// beyond the room of the folder behind them (shared_window_room, asked
// before any window is made); otherwise false on every process,
// with nothing held. Writes no message. Collective over all three
// communicators.
bool allocate_mesh_storage(const mesh_shape& shape, const mesh_product& product,
                           bool with_dump_rows, MPI_Comm world, MPI_Comm row_comm,
                           MPI_Comm col_comm, mesh_storage* storage);

// Frees what allocate_mesh_storage gave; null pointers are skipped. Collective
// over the row and column communicators where a strip is shared, and over
// the pool's and its cross communicators where it is pooled.
void release_mesh_storage(mesh_storage* storage);
