#pragma once
// The distributed product: each process holds its blocks of A, B and C as
// local matrices (mesh_layout.h) and the blocks of C are formed by SUMMA,
// block column by block column of A and block row by block row of B, with
// one of two kernels for the local products:
//
//   plain   the suite's sequential block kernel, one block product of each
//           step per thread; the panels of step bk + 1 are broadcast while
//           those of step bk are multiplied (two panels of A and two of B).
//   packed  the packed kernel (packed_matmul.h), which starts every element
//           at +0.0 itself and so must see the whole k range in one call:
//           the process gathers its whole block rows of A (local_rows x size,
//           the A strip) and its whole block columns of B (size x
//           local_cols, the B strip), each root's blocks in one broadcast,
//           and forms C in chunks of columns (256, then up to each
//           multiple of 1024), one call each, the broadcasts of chunk
//           c + 1's part of B started before chunk c is multiplied. The
//           strips cost size / blocksize times the panels' memory; the
//           bytes received are SUMMA's. Where all the
//           processes of a grid row share one node's memory, they share
//           one A strip instead (mesh_sharing), and those of a grid column
//           one B strip: each process copies its own blocks into it and
//           nothing is broadcast. Where the processes of each node hold a
//           rectangle of the grid, the same for every node, they make the
//           node's part of C together as one team, their blocks in place
//           in the node's matrices (mesh_pool.h); between nodes one
//           process of each node receives each block the node lacks,
//           straight into the node's matrices.
//
// A broadcast started ahead moves its data whenever its processes are in
// MPI: the plain kernel's first thread tests it after each block product;
// during each of the packed kernel's calls, which are whole, a thread of
// the process's own tests the next chunk's broadcasts, where MPI was
// started for calls from any thread one at a time (MPI_THREAD_SERIALIZED,
// as the program starts it; otherwise their data moves after the call).
//
// Both sum every element of C from +0.0 over k ascending, each product
// rounded and then added, as in every program of the suite, so both give
// tilegrid's C bit for bit.

#include <mpi.h>

#include <cstdint>

#include "mesh_layout.h"
#include "packed_matmul.h"

enum mesh_kernel : int32_t { mesh_kernel_plain, mesh_kernel_packed };

// Stores in *kernel the kernel called `name` ("plain" or "packed"; null or
// empty is plain). False, with *kernel left alone, for any other name.
bool mesh_kernel_named(const char* name, mesh_kernel* kernel);

// Where the packed kernel's strips are, and who forms which C:
//   pooled     where the processes of every node hold a rectangle of the
//              grid of one shape and run teams of one size within the node,
//              the pool (mesh_pool.h): the processes' threads make the
//              node's part of C as one team; elsewhere as shared.
//   shared     each process forms its own C, its strips shared with the
//              others of its grid row or column where those share its node.
//   broadcast  each process forms its own C, its strips broadcast into
//              memory of its own (the path between nodes).
enum mesh_strips : int32_t { mesh_strips_pooled, mesh_strips_shared, mesh_strips_broadcast };

// How the local products run: the kernel and, for the packed one, its
// instruction-set path (supported by this CPU), the threads of its regions
// and where its strips are (a run on one machine takes anything but
// pooled only when asked).
struct mesh_product {
  mesh_kernel kernel;
  packed_path path;
  int32_t team_size;
  mesh_strips strips;
};

// Which of the packed kernel's strips this process shares with the others
// of its grid row (the A strip) or grid column (the B strip), and the
// shared-memory windows that hold them, each over that row's or column's
// communicator with a passive epoch open on every process (MPI_Win_lock_all)
// for as long as it lives; or, when `pooled`, the pool's window, which
// holds all of the process's storage instead, the communicator of the
// node's processes it is over, the node's part of the grid, and the
// communicators over which the node receives what it lacks: a_cross, the
// processes of this grid row at this process's place in their nodes (one a
// node along the row), where the grid rows cross nodes, and b_cross
// likewise along the grid column, each MPI_COMM_NULL where not needed. A
// window is meaningful only where its flag is set.
struct mesh_sharing {
  bool a_shared;
  bool b_shared;
  MPI_Win a_window;
  MPI_Win b_window;
  bool pooled;
  MPI_Win pool_window;
  MPI_Comm pool_comm;
  node_rect node;
  MPI_Comm a_cross;
  MPI_Comm b_cross;
};

// The seconds of one process's product: starting the broadcasts (with the
// local copies into the panels or strips, and for the plain kernel's first
// step the whole first broadcast), waiting for broadcasts to end (or, for
// shared strips, for the other processes to be done with the previous
// product's strips and then for their copies into them), and the local
// products (the plain kernel's tests inside them included).
struct mesh_split {
  double broadcast;
  double wait;
  double compute;
};

// Doubles of the panels and of the packed kernel's workspace that
// summa_multiply needs for `product`: the two panels of A and of B (plain)
// or the A strip and the B strip (packed; none for A on a grid of one
// column, whose local A is its strip, nor for B on a grid of one row; the
// same for every process of a grid row (A) or column (B), so a shared strip
// is one of these); the workspace is 0 for plain.
int64_t a_panel_elements(const mesh_shape& shape, const mesh_product& product);
int64_t b_panel_elements(const mesh_shape& shape, const mesh_product& product);
int64_t workspace_elements(const mesh_shape& shape, const mesh_product& product);

// The chunks of columns in which the packed kernel forms a C of `cols`
// columns whose B it receives, each one call, the next one's part of B
// received during it: how many, and where chunk `chunk` starts (`cols`
// past the last).
int32_t chunk_count(int32_t cols);
int32_t chunk_start(int32_t cols, int32_t chunk);

// Fills the local A and B, wherever they lie, with the suite's test values
// of the global elements they hold, A(i, j) = i + j + 3 and B(i, j) =
// i + j + 5, computed as initialize computes them.
void fill_local_blocks(const mesh_shape& shape, const local_matrix& A, const local_matrix& B);

// The communicators of this process's grid row (ranked by grid column) and
// grid column (ranked by grid row). Collective over `world`.
void split_grid(const mesh_shape& shape, MPI_Comm world, MPI_Comm* row_comm, MPI_Comm* col_comm);

// C = A * B over the grid with `product`'s kernel, which every process must
// name alike. a_panel, b_panel and workspace hold the doubles the functions
// above give; for the packed kernel a strip that `sharing` marks shared is
// the one of its window, the same on every process of the row or column;
// a pooled product runs on the pool's window (mesh_pool.h) and leaves A,
// B, C, the panels and the workspace given here alone.
// The plain kernel's team is one parallel region per step, its blocks of C
// numbered row by row and divided by the static partition, each by
// matmul_add after matclear on the first step. Collective over both
// communicators. Adds this process's seconds to *split.
void summa_multiply(const mesh_shape& shape, const mesh_product& product, const double* A,
                    const double* B, double* C, double* a_panel, double* b_panel, double* workspace,
                    const mesh_sharing& sharing, MPI_Comm row_comm, MPI_Comm col_comm,
                    mesh_split* split);

// Broadcasts `count` doubles from `root`, in pieces that MPI's int counts hold.
void broadcast_doubles(double* data, int64_t count, int root, MPI_Comm comm);

// The fewest and the most threads of any process's team over `comm`, each
// process giving its own team_size. Collective over `comm`.
void team_range(int32_t team_size, MPI_Comm comm, int32_t* fewest, int32_t* most);

// The grid of `processes`: MPI_Dims_create's near-square factorisation,
// rows first (grid_rows >= grid_cols).
void mesh_grid(int32_t processes, int32_t* grid_rows, int32_t* grid_cols);
