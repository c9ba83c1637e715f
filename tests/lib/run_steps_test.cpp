#include "run_steps.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint64_t GiB = uint64_t{1} << 30;

struct FitCase {
  int64_t size;
  uint64_t memory_bytes;
  bool fits;
};

std::ostream& operator<<(std::ostream& os, const FitCase& c) {
  return os << c.size << " in " << c.memory_bytes;
}

class MatricesFit : public testing::TestWithParam<FitCase> {};

TEST_P(MatricesFit, AddressableAndWithinMemory) {
  EXPECT_EQ(matrices_fit(GetParam().size, GetParam().memory_bytes), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MatricesFit,
    testing::Values(FitCase{1, 24, true}, FitCase{1, 23, false}, FitCase{0, UINT64_MAX, false},
                    FitCase{-1, UINT64_MAX, false},
                    // 3 * 32000^2 * 8 = 24.6e9 bytes, just inside 24 GiB; 33000 is not.
                    FitCase{32000, 24 * GiB, true}, FitCase{33000, 24 * GiB, false},
                    FitCase{46341, UINT64_MAX, true}, FitCase{2147483647, UINT64_MAX, false},
                    // The byte count of one matrix wraps 64 bits.
                    FitCase{1518500250, UINT64_MAX, false},
                    // One matrix fits in 64 bits, three do not.
                    FitCase{1000000000, UINT64_MAX, false}));

}  // namespace
