#pragma once
// The pool: where every process of a job shares one node's memory and runs
// one thread, the packed kernel's work moves between them. Each process's local A, B and C
// and the strips it holds for its grid row (the A strip, on the row's first
// process) and grid column (the B strip, on the column's first) lie in its
// segment of one shared-memory window over the job, so that any process can
// form any process's C. The C of every process is cut into units (bands of
// rows in column slabs, pool_unit_at), which the processes take from one
// counter as they free up: CPUs of unequal speed then end together instead
// of all waiting for the slowest share. Each unit is one call of the packed
// kernel over all of k, so every element is still summed from +0.0 in
// ascending k. A process with a team of threads keeps to its own C: its
// threads already share its product out as they free up, and pooled units
// cost it more in packing A and B again than they won (2048 as 2 x 4).
//
//   a process's segment: counter word | A | B | C | A strip? | B strip?
//   (each part on a cache line of its own; the counter is used on process 0)

#include <mpi.h>

#include <cstdint>

#include "mesh_layout.h"
#include "mesh_multiply.h"

// The widest C chunk or unit the packed kernel is given, each one call over
// all of its rows. The kernel packs each panel of B once per call and reuses
// it for every row, and packs A once per column block of its own, which is
// as wide (so chunks cost no packing beyond one call's); narrower chunks, or
// calls on fewer rows, pack more again: at 1024 on 2 cores, one call took
// 15 ms, chunks of 256 columns 22 ms and calls of 192 rows 20 ms.
constexpr int32_t mesh_chunk_cols = 2048;

// Offsets in doubles from the start of a process's segment; -1 for a strip
// the process does not hold. `total` is the segment's length.
struct pool_segment {
  int64_t a;
  int64_t b;
  int64_t c;
  int64_t a_strip;
  int64_t b_strip;
  int64_t total;
};

// The segment of the process of `shape` (a_panel_elements and
// b_panel_elements give the strips' lengths).
pool_segment pool_segment_of(const mesh_shape& shape, const mesh_product& product);

// A unit of one process's C: rows first_row .. first_row + rows - 1 of
// columns first_col .. first_col + cols - 1.
struct pool_unit {
  int32_t first_row;
  int32_t rows;
  int32_t first_col;
  int32_t cols;
};

// How many units a C of rows x cols is cut into (none when it is empty),
// and unit `piece` of them. The rows are cut in bands of at most 512, and
// each band in column slabs, each half of the columns left, rounded to 64,
// from at most mesh_chunk_cols down to at least 128, the last slab in up to
// 4 parts of its rows (of 64 rows at least), so that the last units taken
// are small and the processes end close together. Piece p is unit
// p / bands of band p % bands: the first slabs of all bands come first. The
// units cover the C once.
int32_t pool_unit_count(int32_t rows, int32_t cols);
pool_unit pool_unit_at(int32_t rows, int32_t cols, int32_t piece);

// Doubles of workspace the packed kernel needs for the largest unit of any
// process of the grid of `shape`, on one thread.
int64_t pool_workspace_elements(const mesh_shape& shape, const mesh_product& product);

// Makes the pool window over `comm` (its ranks the grid's), each process's
// segment per pool_segment_of and on its own pages, with a passive epoch
// open (MPI_Win_lock_all), and maps every segment's pages in this process.
// Returns this process's segment, or null, with *window left alone, when
// the window cannot be made. Collective over `comm`.
double* allocate_pool(const mesh_shape& shape, const mesh_product& product, MPI_Comm comm,
                      MPI_Win* window);

// Makes a shared-memory window over `comm` with `bytes` of this process's
// (each process's on pages of its own when `own_pages`) and a passive epoch
// open (MPI_Win_lock_all). Returns this process's part, or null on every
// process, with *window left alone, when some process could not map the
// whole window or MPI refused it. Collective over `comm`.
double* allocate_shared_window(MPI_Aint bytes, bool own_pages, MPI_Comm comm, MPI_Win* window);

// The start of the part of process `rank` of a shared-memory window (the
// pool's: its segment).
double* pool_segment_base(MPI_Win window, int rank);

// C = A * B by the pool (see above): this process copies its own blocks into
// the strips of its grid row and column, and after a barrier takes units of
// every process's C until none is left, each by packed_matmul on one thread
// with `workspace` (pool_workspace_elements doubles); a barrier at the end
// makes every C whole before any process goes on. Adds to *split the copies
// as broadcasts, the two barriers as waits and the units this process
// multiplied, of whichever process's C, as compute. Collective over
// sharing.pool_comm.
void pooled_summa(const mesh_shape& shape, const mesh_product& product, double* workspace,
                  const mesh_sharing& sharing, mesh_split* split);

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
