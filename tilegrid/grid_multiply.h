#pragma once
#include <cstdint>

// Multiplication region dividing the numblocks x numblocks blocks of C,
// numbered in row-major order (index = block row * numblocks + block
// column), among the threads by the static partition; each thread clears
// and accumulates the C blocks of its range of indices, which may start and
// end inside a block row. Contract as block_multiply_fn.
void grid_multiply(const double* A, const double* B, double* C, int32_t size, int32_t numblocks);
