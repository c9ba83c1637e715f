#pragma once
#include <cstdint>

// Multiplication region dividing the block rows of C among the threads by
// the static partition; each thread clears and accumulates, block by block,
// the C blocks of its block rows. Contract as block_multiply_fn.
void stripe_multiply(const double* A, const double* B, double* C, int32_t size, int32_t numblocks);
