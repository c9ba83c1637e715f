#pragma once
// The pool: where the processes of a node hold a rectangle of the grid,
// the packed kernel's product on that node is one product of the node's
// part of C, its steps and units shared out among all the processes'
// threads as among the threads of one team (packed_matmul_members), so
// that the node packs each panel of B once and every thread reads it from
// the shared cache, where processes forming their own C each packed and
// read their own.
//
// A, B and C lie in one shared-memory window of the node as the node's
// matrices, each process's blocks in place (local_matrix, mesh_layout.h):
//   A  the rows of the node's first grid row, then those of its next, ...,
//      in their order; all of its columns, in global order
//   B  all of its rows, in global order; the columns of the node's first
//      grid column, then those of its next, ...
//   C  A's rows and B's columns, so each process's local C is one block
// Row p of that A is a row of the true A and column q of that B a column of
// the true B, so element (p, q) of that C is their product, summed from
// +0.0 in ascending k like any other: the dump is unchanged. On one node
// (the whole grid) nothing is copied or broadcast. Across nodes, the
// columns of A held by the grid columns of other nodes, and the rows of B
// held by their grid rows, are broadcast from their owners' windows into
// the others', each block entering a node once (mesh_sharing's a_cross and
// b_cross), B in chunks of C's columns (chunk_count), each chunk's received
// during the product of the chunk before.
//
//   the window: A | B | C | the kernel's workspace (two where C is formed
//   in several chunks, used by turns)

#include <mpi.h>

#include <cstdint>

#include "mesh_layout.h"
#include "mesh_multiply.h"

// Whether the processes of `node_comm`, those sharing this node's memory,
// hold a rectangle of the grid and run teams of team_size threads alike,
// and every node of `world` one of the same shape, each starting at a
// multiple of that shape; where they do, the rectangle is stored in *node.
// The same verdict on every process. Collective over both communicators.
bool pool_node_of(const mesh_shape& shape, int32_t team_size, MPI_Comm node_comm, MPI_Comm world,
                  node_rect* node);

// The chunks of columns in which the pool forms the node's C: those of
// chunk_count where the node receives B's rows from other nodes, else one
// (none where the node holds no columns).
int32_t pool_chunks(const mesh_shape& shape, const node_rect& node);

// The node's matrices and the shared workspaces in a pool whose window
// starts at `base`, and where the blocks of the process of `shape` lie in
// them; the second workspace is the first where there is one chunk.
struct pool_layout {
  double* A;
  double* B;
  double* C;
  double* workspaces[2];
  local_matrix local_A;
  local_matrix local_B;
  local_matrix local_C;
};
pool_layout pool_layout_of(const mesh_shape& shape, const node_rect& node,
                           const mesh_product& product, double* base);

// Doubles of the pool's window for `product` on `node`, each of its
// processes running product.team_size threads.
int64_t pool_elements(const mesh_shape& shape, const node_rect& node, const mesh_product& product);

// Makes the pool's window over `comm` (the node's processes) by
// allocate_shared_window, and maps all of its pages in this process, an equal
// share of them first. Returns the start of the window, or null, with
// *window left alone, when it cannot be made or the processes do not see
// it at one alignment to the kernel's. Collective over `comm`.
double* allocate_pool(const mesh_shape& shape, const node_rect& node, const mesh_product& product,
                      MPI_Comm comm, MPI_Win* window);

// Makes a shared-memory window of `elements` doubles over `comm` (the same
// count on every process), all of it process 0's part so that no process
// relies on how MPI lays several parts side by side, with a passive epoch
// open (MPI_Win_lock_all). Returns its start, or null on every process,
// with *window left alone, when some process could not map the whole
// window or MPI refused it. Collective over `comm`.
double* allocate_shared_window(int64_t elements, MPI_Comm comm, MPI_Win* window);

// The bytes free in the folder that holds the files behind this node's
// shared-memory windows: Open MPI's osc_sm_backing_directory where its
// tool interface names it, else /dev/shm; infinity where that folder cannot
// be read. MPI makes a window's file there and fails, or hangs, when it
// does not fit.
double shared_window_room();

// The free bytes that folder must hold for a window of
// allocate_shared_window's over `processes` processes: its file (the window
// and, at most, what MPI adds for each process's part and its own state),
// and the twentieth more that Open MPI wants free besides.
double shared_window_room_needed(int64_t elements, int processes);

// Ends the epoch that allocate_shared_window opened and frees the window.
// Collective over the window's communicator.
void release_shared_window(MPI_Win* window);

// The start of the part of process `rank` of a shared-memory window.
double* shared_window_part(MPI_Win window, int rank);

// Places this process's own blocks in the strips (ascending global k):
// local block column lc of A is block column lc * grid_cols + col, local
// block row lr of B block row lr * grid_rows + row. A null strip is
// skipped. The team of team_size threads shares the rows.
void copy_own_blocks(const mesh_shape& shape, const double* A, const double* B, double* a_strip,
                     double* b_strip, int32_t team_size);

// Makes the stores of every process of `comm` into the shared memory of
// `window` visible to all of them: each one's own before the barrier, the
// others' after it. Collective over `comm`.
void publish_strip(MPI_Win window, MPI_Comm comm);
