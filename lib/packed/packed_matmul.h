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
// as a double and reloaded, which is exact. One k block of an element is
// summed by one thread, and the next block (perhaps on another thread)
// waits until that thread has stored it, so it starts from the stored sum.
// Floating point state is left alone (no flush-to-zero), so subnormals,
// signed zeros, infinities and NaNs go through the same operations as in
// the plain loop; only which NaN payload survives may differ, which the
// rule leaves open.

// The kernel is built for several instruction sets in one binary, each
// without fused multiply-add, and the caller picks one path per run (all
// give the same C bit for bit): packed_path_choose picks the best one the
// CPU runs, or the one named in an environment variable for tests and
// measurements.

#include <cstddef>
#include <cstdint>

#include "kernel_path_list.h"

// Every path of the list in lib/packed/CMakeLists.txt, narrowest first, as
// packed_path_<name>: baseline (the target's baseline vectors: SSE2 on
// x86-64, NEON on aarch64), then the wider vectors of x86-64.
enum packed_path : int32_t {
#define TILEPACK_ENUMERATE_PATH(name) packed_path_##name,
  TILEPACK_ALL_PATHS(TILEPACK_ENUMERATE_PATH)
#undef TILEPACK_ENUMERATE_PATH
  packed_path_count
};

// The path's name ("baseline", "avx2", ...); null for a value outside the
// enumeration.
const char* packed_path_name(packed_path path);

// True when this binary holds the path and the CPU (and the operating
// system, which must save the wider registers) can run it.
bool packed_path_supported(packed_path path);

enum packed_choice : int32_t {
  packed_choice_ok,
  packed_choice_unknown,     // `forced` names no path
  packed_choice_unsupported  // `forced` names a path that packed_path_supported refuses
};

// Stores in *path the path named by `forced` or, when `forced` is null or
// empty, the last path of the enumeration that is supported (baseline
// always is). On a result other than packed_choice_ok *path is left alone.
packed_choice packed_path_choose(const char* forced, packed_path* path);

// Number of doubles of workspace that packed_matmul needs on `path` for
// these dimensions when its region runs with at most team_size threads
// (team_size < 1 counts as 1): two panels of B, one panel of A per
// thread, the counters that share out the work, and a little for
// alignment. Non-positive dimensions give a small constant.
std::size_t packed_workspace_doubles(packed_path path, int32_t M, int32_t K, int32_t N,
                                     int32_t team_size);

// The number of threads that multiply an M x K by K x N product fastest
// on a team of team_size (team_size < 1 counts as 1): one below 2^20
// multiply-adds (a square product of about 101), where starting a team's
// work and waiting for it costs more than its threads save, and team_size
// from there. Non-positive dimensions give 1.
int32_t packed_team_for(int32_t M, int32_t K, int32_t N, int32_t team_size);

// Overwrites the M x N matrix C (row-major, leading dimension ldc) with
// A * B on `path`, which must be supported, A being M x K (lda) and B being
// K x N (ldb), both only read. Opens one parallel region with team_size threads
// (at most; team_size < 1 counts as 1), the calling thread among them; a thread
// the scheduler has put on the CPU of another is first moved to a CPU of its
// mask that none stands on, and keeps its mask. `workspace` must hold
// packed_workspace_doubles(path, M, K, N, team_size) doubles (any alignment)
// and must not overlap A, B or C; C must not overlap A or B. M <= 0 or N <= 0
// touches nothing; K <= 0 sets C to +0.0. Leading dimensions shorter than their
// rows are not detected. When `seconds` is not null it receives the wall-clock
// time of the product from the moment the whole team is in the region to the
// moment the last thread has finished its share. Starting and ending the region
// are left out: the runtime's waits there spin, and a thread stacked on the CPU
// of a spinning one loses whole time slices, far more than a small product
// takes.
void packed_matmul(packed_path path, const double* A, const double* B, double* C, int32_t M,
                   int32_t K, int32_t N, int32_t lda, int32_t ldb, int32_t ldc, double* workspace,
                   int32_t team_size, double* seconds);

// The product of packed_matmul made by members that share the workspace's
// memory but not a parallel region: processes on one node with A, B, C and
// the workspace in shared memory (the same bytes at the same alignment to
// 64 bytes in each), or callers of one process. They take the same steps
// and units that a team of `members` threads would, so C is the same bit
// for bit. First one caller runs packed_prepare_members on the workspace
// (packed_workspace_doubles(path, M, K, N, members) doubles), and its
// stores are made visible to all before any member starts; then every
// member calls packed_matmul_members with the same arguments but its own
// first_member, each opening a region of local_team threads that are
// members first_member .. first_member + local_team - 1 (members covered
// by no call leave their share to the others). C is whole once every call
// has returned and its stores are visible. M, K and N are positive.
void packed_prepare_members(packed_path path, int32_t M, int32_t K, int32_t N, int32_t members,
                            double* workspace);
void packed_matmul_members(packed_path path, const double* A, const double* B, double* C, int32_t M,
                           int32_t K, int32_t N, int32_t lda, int32_t ldb, int32_t ldc,
                           double* workspace, int32_t first_member, int32_t local_team,
                           int32_t members);
