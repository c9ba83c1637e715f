#pragma once
// The dump of tilemesh, the same text as every program of the suite writes,
// gathered from the processes a band of rows at a time so that no process
// ever holds more than its own blocks and one band.

#include <mpi.h>

#include <cstdint>
#include <cstdio>

#include "mesh_layout.h"

// Doubles of the buffer in which process 0 assembles a band: a band of
// rows (whole block rows, or rows of one block row, about 1 MiB in all, at
// least one row) and room for one process's part of it.
int64_t dump_buffer_elements(const mesh_shape& shape);

// Writes A, B and C (labels "A", "B", "A*B"), this process's local
// matrices wherever they lie, to `out` on process 0 of `world`: for each
// band of rows in turn, process 0 receives each process's part of it in one
// message (synchronous sends, so no process runs ahead of the writer),
// assembles it in `band_buffer` (dump_buffer_elements) and prints it. A
// process waiting for its turn, or for process 0 to finish, sleeps between
// tests of its request instead of spinning in MPI. `out` and `band_buffer`
// are used on process 0 only. Neither checks nor closes the stream.
// Collective over `world`; returns once process 0 has printed it all.
void stream_dump(const mesh_shape& shape, const local_matrix& A, const local_matrix& B,
                 const local_matrix& C, FILE* out, double* band_buffer, MPI_Comm world);
