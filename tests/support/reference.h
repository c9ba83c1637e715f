#pragma once
// Independent expectations for the multiplication kernels, and the inputs
// that make them hard to meet. Built as the programs are (optimised), so
// that the tests' large shapes cost what the kernels' work costs.

#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

// C += A B over M x K times K x N, in ascending k, every product rounded
// before it is added (whatever the compiler would otherwise contract).
void reference_matmul_add(const double* A, const double* B, double* C, int32_t M, int32_t K,
                          int32_t N, int32_t lda, int32_t ldb, int32_t ldc);

// `count` doubles of mixed sign and magnitude (about 1e-8 to 1e8), so that
// nearly every product rounds and sums lose low bits; the same for a seed.
std::vector<double> mixed_doubles(std::size_t count, std::uint32_t seed);

// mixed_doubles with, sparsely, the values where shortcuts go wrong: signed
// zeros, subnormals, values whose products underflow into the subnormal
// range, and infinities (so some sums are infinite or NaN).
std::vector<double> awkward_doubles(std::size_t count, std::uint32_t seed);

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace testing_support
