#pragma once
// Sequential kernels on rectangular blocks of row-major matrices: the whole
// per-block work of the block programs. Each call runs on the calling
// thread alone and writes only the M x N block of C it is given, so calls on
// disjoint C blocks may run concurrently; A and B are only read. C must
// share no element with A or B. Dimensions are 32-bit, offsets 64-bit.
//
// These are deliberately the plain loop nest (i, j, k with the running sum
// in a local): they are what the benchmarks measure.

#include <cstdint>

// Sets the M x N block at C (leading dimension ldc) to +0.0 with one memory
// fill per row; the doubles between a row's end and the next row's start
// are not touched. M <= 0 or N <= 0 writes nothing.
void matclear(double* C, int32_t M, int32_t N, int32_t ldc);

// For every element of the M x N block of C: loads C(i, j), adds
// A(i, k) * B(k, j) for k = 0 .. K-1 ascending (each product rounded, then
// added and rounded; never fused), stores it once. A is M x K with leading
// dimension lda, B is K x N with ldb. M <= 0 or N <= 0 touches nothing;
// K <= 0 stores every element back unchanged. Continuing a sum through
// several calls with K split gives bit for bit the single call's result.
void matmul_add(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,
                int32_t lda, int32_t ldb, int32_t ldc);
