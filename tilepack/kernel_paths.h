#pragma once
// The kernel as built for each instruction-set path, one namespace per path,
// all from packed_kernel.cpp. Each pair has the contract of
// packed_workspace_doubles and packed_matmul (packed_matmul.h); a path's
// functions may only be called on a CPU that runs its instructions.

#include <cstddef>
#include <cstdint>

#define TILEPACK_DECLARE_PATH(path)                                                         \
  namespace path {                                                                          \
  std::size_t workspace_doubles(int32_t M, int32_t K, int32_t N, int32_t team_size);        \
  void matmul(const double* A, const double* B, double* C, int32_t M, int32_t K, int32_t N, \
              int32_t lda, int32_t ldb, int32_t ldc, double* workspace, int32_t team_size,  \
              double* seconds);                                                             \
  }

TILEPACK_DECLARE_PATH(tilepack_baseline)
TILEPACK_DECLARE_PATH(tilepack_avx2)
TILEPACK_DECLARE_PATH(tilepack_avx512)
// Built by the tests only: the AVX-512 path's tile and blocks on AVX2.
TILEPACK_DECLARE_PATH(tilepack_avx512_geometry)

#undef TILEPACK_DECLARE_PATH
