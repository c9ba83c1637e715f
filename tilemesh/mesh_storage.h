#pragma once
// The memory of one tilemesh process: its local A, B and C, the two panels
// of the product and, on the process that writes the dump, room to assemble
// one row of it.

#include <mpi.h>

#include <cstdint>

#include "mesh_layout.h"

struct mesh_storage {
  double* A;
  double* B;
  double* C;
  double* a_panel;
  double* b_panel;
  double* dump_rows;  // 2 * size doubles, or null
};

// Requests this process's storage, with dump_rows when `with_dump_rows`.
// Agreed over `world`: returns true on every process when every process got
// all of its storage and the processes of each node together asked for no
// more than its memory and swap (which overcommit would grant and the
// out-of-memory killer then take back); otherwise false on every process,
// with nothing held. Writes no message. Collective over `world`.
bool allocate_mesh_storage(const mesh_shape& shape, bool with_dump_rows, MPI_Comm world,
                           mesh_storage* storage);

// Frees what allocate_mesh_storage gave; null pointers are skipped.
void release_mesh_storage(mesh_storage* storage);
