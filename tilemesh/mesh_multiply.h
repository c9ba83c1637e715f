#pragma once
// The distributed product: each process holds its blocks of A, B and C as
// local matrices (mesh_layout.h) and the blocks of C are formed by SUMMA,
// block column by block column of A and block row by block row of B.

#include <mpi.h>

#include <cstdint>

#include "mesh_layout.h"

// Doubles in the panels summa_multiply is given: the held rows of one block
// column of A, and the held columns of one block row of B.
int64_t a_panel_elements(const mesh_shape& shape);
int64_t b_panel_elements(const mesh_shape& shape);

// Fills the local A and B with the suite's test values of the global
// elements they hold, A(i, j) = i + j + 3 and B(i, j) = i + j + 5, computed
// as initialize computes them.
void fill_local_blocks(const mesh_shape& shape, double* A, double* B);

// The communicators of this process's grid row (ranked by grid column) and
// grid column (ranked by grid row). Collective over `world`.
void split_grid(const mesh_shape& shape, MPI_Comm world, MPI_Comm* row_comm, MPI_Comm* col_comm);

// C = A * B over the grid. For bk = 0 .. numblocks-1 ascending, block
// column bk of A is broadcast along the grid rows into a_panel and block row
// bk of B along the grid columns into b_panel; then the team of one
// parallel region adds the block products into the local blocks of C, its
// blocks numbered row by row and divided by the static partition, each by
// matmul_add, after matclear on the first step. Every element of C is thus
// summed from +0.0 in ascending k, as in every program of the suite.
// Collective over both communicators. Adds the seconds spent in the
// broadcasts to *comm_seconds and in the regions to *compute_seconds.
void summa_multiply(const mesh_shape& shape, const double* A, const double* B, double* C,
                    double* a_panel, double* b_panel, MPI_Comm row_comm, MPI_Comm col_comm,
                    double* comm_seconds, double* compute_seconds);

// Broadcasts `count` doubles from `root`, in pieces that MPI's int counts hold.
void broadcast_doubles(double* data, int64_t count, int root, MPI_Comm comm);

// For tests: C = A * B for size x size matrices held whole by every process
// of `comm`, through the grid (from MPI_Dims_create), the deal and
// summa_multiply of the program; every process then holds the whole C.
// numblocks divides size. Collective over `comm`; aborts when memory is refused.
void mesh_multiply_whole(const double* A, const double* B, double* C, int32_t size,
                         int32_t numblocks, MPI_Comm comm);

// The grid of `processes`: MPI_Dims_create's near-square factorisation,
// rows first (grid_rows >= grid_cols).
void mesh_grid(int32_t processes, int32_t* grid_rows, int32_t* grid_cols);
