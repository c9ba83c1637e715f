// Which path of the kernel runs: the CPU is asked once per call of
// packed_path_choose, and the caller keeps the answer for the run.

#include "packed_matmul.h"

#include <cstring>

#include "cpu.h"
#include "kernel_paths.h"

const char* packed_path_name(packed_path path) {
  switch (path) {
#define TILEPACK_NAME_CASE(name) \
  case packed_path_##name:       \
    return #name;
    TILEPACK_ALL_PATHS(TILEPACK_NAME_CASE)
#undef TILEPACK_NAME_CASE
    default:
      return nullptr;
  }
}

// Whether this binary holds `path` and this CPU runs it.
bool packed_path_supported(packed_path path) {
  switch (path) {
#define TILEPACK_SUPPORTED_CASE(name, runs) \
  case packed_path_##name:                  \
    return runs;
    TILEPACK_BUILT_PATHS(TILEPACK_SUPPORTED_CASE)
#undef TILEPACK_SUPPORTED_CASE
    default:
      return false;
  }
}

packed_choice packed_path_choose(const char* forced, packed_path* path) {
  if (forced == nullptr || forced[0] == '\0') {
    packed_path best = packed_path_baseline;
    for (int32_t p = 0; p < packed_path_count; ++p) {
      if (packed_path_supported(static_cast<packed_path>(p))) {
        best = static_cast<packed_path>(p);
      }
    }
    *path = best;
    return packed_choice_ok;
  }
  for (int32_t p = 0; p < packed_path_count; ++p) {
    const auto candidate = static_cast<packed_path>(p);
    if (std::strcmp(forced, packed_path_name(candidate)) == 0) {
      if (!packed_path_supported(candidate)) {
        return packed_choice_unsupported;
      }
      *path = candidate;
      return packed_choice_ok;
    }
  }
  return packed_choice_unknown;
}

// Below 2^20 multiply-adds (a square product of about 101) one thread
// finishes first. Medians of 11 alternated runs of the program, GFLOP/s,
// one thread against teams of 4, 7 and 8 unbound on CPUs 7-14 of the
// 512-bit machine, first and repeated product:
//   size   1 thread     4, 7, 8 threads
//     64   35 / 59      31-33 / 26-35
//     80   35 / 54      31-38 / 34-38
//     96   55 / 71      52-77 / 57-71
//    112   50 / 59      57-72 / 65-70
//    128   57 / 62      74-96 / 81-91
// Teams of 2 and 3 were no faster than one thread at 96 either, and from
// 128 on a team of 2 gains where the scheduler puts its threads on two
// CPUs (bound: 71 against 46 at 128). Between 2^20 and the whole team no
// smaller team was ahead beyond the spread.
constexpr int64_t team_min_work = int64_t{1} << 20;

int32_t packed_team_for(int32_t M, int32_t K, int32_t N, int32_t team_size) {
  if (M <= 0 || K <= 0 || N <= 0 || team_size <= 1) {
    return 1;
  }
  const int64_t work = int64_t{M} * int64_t{K} * int64_t{N};
  return work < team_min_work ? 1 : team_size;
}

// The body of a function that returns TILEPACK_CALL (a call with its
// arguments, defined around each use) made on the build of the kernel for
// `path`, the baseline's for a path this binary does not hold.
#define TILEPACK_CALL_CASE(name, runs) \
  case packed_path_##name:             \
    return tilepack_##name::TILEPACK_CALL;
#define TILEPACK_ON_PATH(path)                 \
  switch (path) {                              \
    TILEPACK_BUILT_PATHS(TILEPACK_CALL_CASE)   \
    default:                                   \
      return tilepack_baseline::TILEPACK_CALL; \
  }

std::size_t packed_workspace_doubles(packed_path path, int32_t M, int32_t K, int32_t N,
                                     int32_t team_size) {
#define TILEPACK_CALL workspace_doubles(M, K, N, team_size)
  TILEPACK_ON_PATH(path)
#undef TILEPACK_CALL
}

void packed_matmul(packed_path path, const double* A, const double* B, double* C, int32_t M,
                   int32_t K, int32_t N, int32_t lda, int32_t ldb, int32_t ldc, double* workspace,
                   int32_t team_size, double* seconds) {
#define TILEPACK_CALL matmul(A, B, C, M, K, N, lda, ldb, ldc, workspace, team_size, seconds)
  TILEPACK_ON_PATH(path)
#undef TILEPACK_CALL
}

void packed_prepare_members(packed_path path, int32_t M, int32_t K, int32_t N, int32_t members,
                            double* workspace) {
#define TILEPACK_CALL prepare_members(M, K, N, members, workspace)
  TILEPACK_ON_PATH(path)
#undef TILEPACK_CALL
}

void packed_matmul_members(packed_path path, const double* A, const double* B, double* C, int32_t M,
                           int32_t K, int32_t N, int32_t lda, int32_t ldb, int32_t ldc,
                           double* workspace, int32_t first_member, int32_t local_team,
                           int32_t members) {
#define TILEPACK_CALL \
  matmul_members(A, B, C, M, K, N, lda, ldb, ldc, workspace, first_member, local_team, members)
  TILEPACK_ON_PATH(path)
#undef TILEPACK_CALL
}
