#pragma once
// The distributed product on matrices every process holds whole, so that a
// test can set its inputs and read its C as it would a sequential kernel's.

#include <mpi.h>

#include <cstdint>

#include "mesh_multiply.h"

// C = A * B for size x size matrices held whole by every process
// of `comm`, through the grid (from MPI_Dims_create), the deal and
// summa_multiply of the program with `kernel` (the packed one on its best
// path, with the runtime's default team and its strips where `strips` puts
// them, mesh_strips_pooled being the program's); every process then holds
// the whole C. numblocks divides
// size. Collective over `comm`; aborts when memory is refused.
void mesh_multiply_whole(const double* A, const double* B, double* C, int32_t size,
                         int32_t numblocks, mesh_kernel kernel, mesh_strips strips,
                         MPI_Comm comm);
