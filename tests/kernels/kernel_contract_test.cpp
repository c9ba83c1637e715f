// The contract shared by the sequential block kernels and the row-parallel
// kernels. This file is built once against each set (KERNEL_HEADER), and the
// row-parallel set is run with several team sizes.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include KERNEL_HEADER
#include "reference.h"

namespace {

using testing_support::mixed_doubles;
using testing_support::reference_matmul_add;
using testing_support::same_bits;

constexpr double guard = -777.0;

class KernelContract : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { omp_set_num_threads(GetParam()); }
};

// Blocks inside larger storage: leading dimensions exceed the block widths.
TEST_P(KernelContract, RoundedProductsInAscendingK) {
  const int32_t M = 7, K = 13, N = 5, lda = 16, ldb = 9, ldc = 8;
  const std::vector<double> a = mixed_doubles(static_cast<std::size_t>(M * lda), 1);
  const std::vector<double> b = mixed_doubles(static_cast<std::size_t>(K * ldb), 2);
  std::vector<double> c = mixed_doubles(static_cast<std::size_t>(M * ldc), 3);
  std::vector<double> expected = c;
  matmul_add(a.data(), b.data(), c.data(), M, K, N, lda, ldb, ldc);
  reference_matmul_add(a.data(), b.data(), expected.data(), M, K, N, lda, ldb, ldc);
  EXPECT_TRUE(same_bits(c, expected));
}

// x = -1 - 2^-29, then x + a*b with a = b = 1 + 2^-30: the rounded product is
// 1 + 2^-29, so the sum is exactly 0, where a fused multiply-add keeps 2^-60.
TEST_P(KernelContract, NoFusedMultiplyAdd) {
  const double a = 1.0 + std::ldexp(1.0, -30);
  const double first = -1.0 - std::ldexp(1.0, -29);
  const std::vector<double> A = {first, a};
  const std::vector<double> B = {1.0, a};
  std::vector<double> C = {0.0};
  matmul_add(A.data(), B.data(), C.data(), 1, 2, 1, 2, 1, 1);
  ASSERT_NE(std::fma(a, a, first), 0.0);  // the case does tell the two apart
  EXPECT_EQ(C[0], 0.0);
}

TEST_P(KernelContract, SplitCommonDimensionIsBitIdentical) {
  const int32_t n = 24, half = n / 2;
  const std::vector<double> a = mixed_doubles(n * n, 4);
  const std::vector<double> b = mixed_doubles(n * n, 5);
  std::vector<double> whole(n * n, guard);
  std::vector<double> split(n * n, guard);
  matclear(whole.data(), n, n, n);
  matmul_add(a.data(), b.data(), whole.data(), n, n, n, n, n, n);
  matclear(split.data(), n, n, n);
  matmul_add(a.data(), b.data(), split.data(), n, half, n, n, n, n);
  matmul_add(a.data() + half, b.data() + half * n, split.data(), n, half, n, n, n, n);
  EXPECT_TRUE(same_bits(whole, split));
}

TEST_P(KernelContract, NegativeZeroProductsSumToPositiveZero) {
  const std::vector<double> a = {-1.0, 2.0, -3.0, 4.0};  // 2 x 2
  const std::vector<double> b = {0.0, -0.0, -0.0, 0.0};  // every product is a signed zero
  std::vector<double> c = {-0.0, -0.0, -0.0, -0.0};
  matclear(c.data(), 2, 2, 2);
  matmul_add(a.data(), b.data(), c.data(), 2, 2, 2, 2, 2, 2);
  for (double v : c) {
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(std::signbit(v));
  }
}

TEST_P(KernelContract, GapColumnsKeepTheirValues) {
  const int32_t M = 3, N = 2, ldc = 4;
  std::vector<double> c(M * ldc, guard);
  matclear(c.data(), M, N, ldc);
  EXPECT_EQ(c, (std::vector<double>{0, 0, guard, guard, 0, 0, guard, guard, 0, 0, guard, guard}));
  const std::vector<double> a(M * 1, 2.0);
  const std::vector<double> b(1 * N, 3.0);
  matmul_add(a.data(), b.data(), c.data(), M, 1, N, 1, N, ldc);
  EXPECT_EQ(c, (std::vector<double>{6, 6, guard, guard, 6, 6, guard, guard, 6, 6, guard, guard}));
}

TEST_P(KernelContract, EmptyShapesTouchNothing) {
  const std::vector<double> a(4, 1.0);
  const std::vector<double> b(4, 1.0);
  std::vector<double> c(4, guard);
  for (const auto& [m, n] :
       std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {2, 0}, {-1, 2}, {2, -1}}) {
    matclear(c.data(), m, n, 2);
    matmul_add(a.data(), b.data(), c.data(), m, 2, n, 2, 2, 2);
  }
  matmul_add(a.data(), b.data(), c.data(), 2, 0, 2, 2, 2, 2);
  matmul_add(a.data(), b.data(), c.data(), 2, -3, 2, 2, 2, 2);
  EXPECT_EQ(c, std::vector<double>(4, guard));
}

// More threads than rows, and rows not a multiple of the team.
TEST_P(KernelContract, AnyRowCountMatchesTheReference) {
  for (const int32_t m : {1, 2, 5, 17}) {
    const int32_t K = 9, N = 6;
    const std::vector<double> a = mixed_doubles(static_cast<std::size_t>(m * K), 6);
    const std::vector<double> b = mixed_doubles(static_cast<std::size_t>(K * N), 7);
    std::vector<double> c(static_cast<std::size_t>(m * N), guard);
    std::vector<double> expected(c.size(), 0.0);
    matclear(c.data(), m, N, N);
    matmul_add(a.data(), b.data(), c.data(), m, K, N, K, N, N);
    reference_matmul_add(a.data(), b.data(), expected.data(), m, K, N, K, N, N);
    EXPECT_TRUE(same_bits(c, expected)) << "rows " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(TeamSizes, KernelContract,
                         testing::ValuesIn(std::vector<int>{KERNEL_TEAM_SIZES}),
                         testing::PrintToStringParamName());

}  // namespace
