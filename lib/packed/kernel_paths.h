#pragma once
// The kernel as built for each instruction-set path this binary holds, one
// namespace per path, all from packed_kernel.cpp. Each function has the
// contract of its packed_ namesake (packed_matmul.h); a path's functions
// may only be called on a CPU that runs its instructions.

#include <cstddef>
#include <cstdint>

#include "kernel_path_list.h"

#define TILEPACK_DECLARE_PATH(path)                                                          \
  namespace path {                                                                           \
  std::size_t workspace_doubles(int32_t M, int32_t K, int32_t N, int32_t team_size);         \
  void matmul(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N,  \
              int32_t lda, int32_t ldb, int32_t ldc, double* workspace, int32_t team_size,   \
              double* seconds);                                                              \
  void prepare_members(int32_t M, int32_t K, int32_t N, int32_t members, double* workspace); \
  void matmul_members(const double* A, const double* B, double* C, int32_t M, int32_t K,     \
                      int32_t N, int32_t lda, int32_t ldb, int32_t ldc, double* workspace,   \
                      int32_t first_member, int32_t local_team, int32_t members);            \
  }

#define TILEPACK_DECLARE_BUILT_PATH(name, runs) TILEPACK_DECLARE_PATH(tilepack_##name)
TILEPACK_BUILT_PATHS(TILEPACK_DECLARE_BUILT_PATH)
#undef TILEPACK_DECLARE_BUILT_PATH
// Built by the tests only: the AVX-512 path's tile and blocks on AVX2.
TILEPACK_DECLARE_PATH(tilepack_avx512_geometry)

#undef TILEPACK_DECLARE_PATH
