#pragma once
// C = A * B at the speed of a tuned library, with exactly the suite's
// arithmetic: every C(i, j) starts at +0.0 and receives the products
// A(i, k) * B(k, j), each rounded to double and then added and rounded, for
// k = 0 .. K-1 ascending. The result therefore equals the plain triple loop's
// bit for bit, for any inputs, any sizes and any team size.
//
// Why the speed costs nothing in exactness: the arithmetic rule fixes the
// sequence of operations on each element, not the order in which different
// elements are worked on. The kernel copies A and B into contiguous panels
// (copying is exact), and its inner loop keeps a tile of C in vector
// registers where every lane is one element's own running sum: a lane is
// only ever multiplied and added with separate rounding (never fused, the
// build forbids contraction), and lanes never mix, so nothing is summed in
// another order or in wider precision. The k range is cut into blocks
// worked in ascending order; between blocks a running sum is stored to C
// as a double and reloaded, which is exact. Each element is summed by one
// thread alone, which takes its k blocks in ascending order. Floating
// point state is left alone (no flush-to-zero), so subnormals, signed
// zeros, infinities and NaNs go through the same operations as in the plain
// loop; only which NaN payload survives may differ, which the rule leaves
// open.

#include <cstddef>
#include <cstdint>

// Number of doubles of workspace that packed_matmul needs for these
// dimensions when its region runs with at most team_size threads
// (team_size < 1 counts as 1): two panels of B of up to 512 x 512 and one
// panel of A of up to 96 x 512 per thread, and a little for alignment.
// Non-positive dimensions give a small constant.
std::size_t packed_workspace_doubles(int32_t M, int32_t K, int32_t N, int32_t team_size);

// Overwrites the M x N matrix C (row-major, leading dimension ldc) with
// A * B, A being M x K (lda) and B being K x N (ldb), both only read. Opens
// one parallel region with team_size threads (at most; team_size < 1 counts
// as 1), the calling thread among them. `workspace` must hold
// packed_workspace_doubles(M, K, N, team_size) doubles (any alignment) and
// must not overlap A, B or C; C must not overlap A or B. M <= 0 or N <= 0
// touches nothing; K <= 0 sets C to +0.0. Leading dimensions shorter than
// their rows are not detected.
void packed_matmul(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,
                   int32_t lda, int32_t ldb, int32_t ldc, double* workspace, int32_t team_size);
