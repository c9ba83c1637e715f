#pragma once
// The memory of one tilemesh process: its local A, B and C, the panels and
// workspace of the product's kernel and, on the process that writes the
// dump, room to assemble one row of it.

#include <mpi.h>

#include <cstdint>

#include "mesh_layout.h"
#include "mesh_multiply.h"

struct mesh_storage {
  double* A;
  double* B;
  double* C;
  double* a_panel;
  double* b_panel;
  double* workspace;  // the packed kernel's, or null
  double* dump_rows;  // 2 * size doubles, or null  // 2 * size doubles, or null
};

// Requests this process's storage for `product` (mesh_multiply.h), with
// dump_rows when `with_dump_rows`. For the packed kernel the strips, the
// workspace and C are mapped here (map_pages), as tilepack maps its
// workspace and C before its clock: their first-touch faults are
// allocation.
// Agreed over `world`: returns true on every process when every process got
// all of its storage and the processes of each node together asked for no
// more than its memory and swap (which overcommit would grant and the
// out-of-memory killer then take back); otherwise false on every process,
// with nothing held. Writes no message. Collective over `world`.
bool allocate_mesh_storage(const mesh_shape& shape, const mesh_product& product,
                           bool with_dump_rows, MPI_Comm world, mesh_storage* storage);

// Frees what allocate_mesh_storage gave; null pointers are skipped.
void release_mesh_storage(mesh_storage* storage);
