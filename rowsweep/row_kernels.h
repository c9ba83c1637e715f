#pragma once
// Row-parallel kernels: each call opens one parallel region with the
// runtime's default team, divides the rows of its C block among the threads
// by the static partition, and returns after the join with every element of
// the block final. Same names, arguments and effect on C as the sequential
// block kernels; dimensions are 32-bit, offsets are formed in 64 bits.
// Callers ensure ldc >= N and that C shares no element with A or B.

#include <cstdint>

// Sets the M x N block at C (leading dimension ldc) to +0.0, one memory fill
// per row; the gap columns beyond N keep their values. M <= 0 or N <= 0
// writes nothing.
void matclear(double* C, int32_t M, int32_t N, int32_t ldc);

// C(i, j) += A(i, k) * B(k, j) for k = 0 .. K-1 ascending, each product
// rounded before it is added, the running sum held in a double from C's
// present value. A is M x K (lda), B is K x N (ldb); both only read.
// M <= 0 or N <= 0 touches nothing; K <= 0 leaves C unchanged.
void matmul_add(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,
                int32_t lda, int32_t ldb, int32_t ldc);
