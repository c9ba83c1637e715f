/*
 * Builds the expected result of a multiply-add with a plain triple loop, and generates the seeded
 * inputs to run it on. awkward_doubles starts from the output of mixed_doubles and overwrites a
 * sparse share of it, so for one seed the two agree at the untouched positions. Each generator
 * owns its engine, so results do not depend on the order of calls.
 */
#include "reference.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

namespace testing_support {

// Every product stored through a volatile before it is added, so the
// expectation does not rest on the build's contraction flags.
void reference_matmul_add(const double* A, const double* B, double* C, int32_t M, int32_t K,
                          int32_t N, int32_t lda, int32_t ldb, int32_t ldc) {
  for (int32_t i = 0; i < M; ++i) {
    for (int32_t j = 0; j < N; ++j) {
      // The running sum is volatile too, so it is stored as a double after each addition. With K
      // of 0 the element keeps its value.
      volatile double x = C[static_cast<std::ptrdiff_t>(i) * ldc + j];
      for (int32_t k = 0; k < K; ++k) {
        volatile double p = A[static_cast<std::ptrdiff_t>(i) * lda + k] *
                            B[static_cast<std::ptrdiff_t>(k) * ldb + j];
        x = x + p;
      }
      C[static_cast<std::ptrdiff_t>(i) * ldc + j] = x;
    }
  }
}

std::vector<double> mixed_doubles(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-26, 26);
  std::vector<double> values(count);
  for (auto& v : values) {
    v = std::ldexp(mantissa(engine), exponent(engine));
  }
  return values;
}

std::vector<double> awkward_doubles(std::size_t count, std::uint32_t seed) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = mixed_doubles(count, seed);
  std::mt19937 engine(seed + 1000);
  std::uniform_int_distribution<int> pick(0, 9999);
  // The last two underflow when multiplied: 2^-540 squared is 2^-1080, below the smallest
  // subnormal 2^-1074, while 1.5 * 2^-530 squared stays subnormal.
  const double specials[] = {0.0,
                             -0.0,
                             DBL_TRUE_MIN,
                             -3 * DBL_TRUE_MIN,
                             DBL_MIN / 3,
                             std::ldexp(1.0, -540),
                             -std::ldexp(1.5, -530)};
  for (auto& v : values) {
    const int p = pick(engine);
    // 700 of 10000 picks is 7 percent, and 700 being a multiple of 7 gives each special an equal
    // share.
    if (p < 700) {
      v = specials[p % 7];
    } else if (p == 700) {
      v = (engine() & 1) != 0 ? inf : -inf;
    }
  }
  return values;
}

}  // namespace testing_support
