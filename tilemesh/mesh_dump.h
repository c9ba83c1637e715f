#pragma once
// The dump of tilemesh, the same text as every program of the suite writes,
// gathered from the processes row by row so that no process ever holds more
// than its own blocks and one row.

#include <mpi.h>

#include <cstdio>

#include "mesh_layout.h"

// Writes A, B and C (labels "A", "B", "A*B"), this process's local
// matrices wherever they lie, to `out` on process 0 of `world`: for each
// global row in turn, process 0 receives the held part of it from each
// process of the owning grid row (synchronous sends, so no
// process runs ahead of the writer), assembles it in `row_buffer`
// (2 * size doubles) and prints it. `out` and `row_buffer` are used on
// process 0 only. Neither checks nor closes the stream. Collective over
// `world`.
void stream_dump(const mesh_shape& shape, const local_matrix& A, const local_matrix& B,
                 const local_matrix& C, FILE* out, double* row_buffer, MPI_Comm world);
