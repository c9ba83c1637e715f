#pragma once
// Independent expectations for the multiplication kernels.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace testing_support {

// Every product stored through a volatile before it is added, so the
// expectation is the separately rounded multiply-then-add sequence whatever
// the compiler would otherwise contract.
inline void reference_matmul_add(const double* A, const double* B, double* C, int32_t M, int32_t K,
                                 int32_t N, int32_t lda, int32_t ldb, int32_t ldc) {
  for (int32_t i = 0; i < M; ++i) {
    for (int32_t j = 0; j < N; ++j) {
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

// Doubles of mixed sign and magnitude (about 1e-8 to 1e8), so that nearly
// every product rounds and sums lose low bits.
inline std::vector<double> mixed_doubles(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-26, 26);
  std::vector<double> values(count);
  for (auto& v : values) {
    v = std::ldexp(mantissa(engine), exponent(engine));
  }
  return values;
}

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace testing_support
