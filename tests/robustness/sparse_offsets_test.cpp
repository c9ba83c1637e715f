// The kernels on operands whose rows lie more than 2^31 elements apart, so
// that every row offset past the first ones needs 64 bits. The operands live
// in sparse mappings that reserve no memory; only the few elements the
// kernels use are ever touched. Built once against each kernel set.

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include KERNEL_HEADER

namespace {

// 2^30 + 8 elements per row: row 2 starts past 2^31 elements, and a 32-bit
// product i * ld would wrap to an address far before the mapping.
constexpr int32_t ld = (int32_t{1} << 30) + 8;
constexpr int32_t rows = 3;
constexpr double guard = -777.0;

class SparseMatrix {
 public:
  SparseMatrix() {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<double*>(p);
  }
  ~SparseMatrix() {
    if (data_ != nullptr) {
      ::munmap(data_, bytes);
    }
  }
  SparseMatrix(const SparseMatrix&) = delete;
  SparseMatrix& operator=(const SparseMatrix&) = delete;
  double* data() const { return data_; }
  double& at(int64_t i, int64_t j) const { return data_[i * ld + j]; }

 private:
  static constexpr std::size_t bytes = static_cast<std::size_t>(rows) * ld * sizeof(double);
  double* data_ = nullptr;
};

class SparseOffsets : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (a_.data() == nullptr || b_.data() == nullptr || c_.data() == nullptr) {
      GTEST_SKIP() << "no room for a sparse mapping of 3 x 2^30 doubles";
    }
    omp_set_num_threads(GetParam());
  }
  SparseMatrix a_, b_, c_;
};

TEST_P(SparseOffsets, ClearAndMultiplyReachRowsPast32Bits) {
  constexpr int32_t M = rows, K = rows, N = 4;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < N; ++j) {
      a_.at(i, j) = i + j + 3;
      b_.at(i, j) = i + j + 5;
      c_.at(i, j) = guard;
    }
    c_.at(i, N) = guard;  // first gap column: must keep its value
  }
  matclear(c_.data(), M, N, ld);
  matmul_add(a_.data(), b_.data(), c_.data(), M, K, N, ld, ld, ld);
  for (int32_t i = 0; i < M; ++i) {
    for (int32_t j = 0; j < N; ++j) {
      double expected = 0.0;
      for (int32_t k = 0; k < K; ++k) {
        expected += (i + k + 3.0) * (k + j + 5.0);
      }
      EXPECT_EQ(c_.at(i, j), expected) << "C(" << i << ", " << j << ")";
    }
    EXPECT_EQ(c_.at(i, N), guard) << "gap of row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(TeamSizes, SparseOffsets,
                         testing::ValuesIn(std::vector<int>{KERNEL_TEAM_SIZES}),
                         testing::PrintToStringParamName());

}  // namespace
