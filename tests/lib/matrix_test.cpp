/*
 * Pins down the exact elements that initialize writes and the exact text that printMatrix
 * produces. Vectors are prefilled with a guard value and compared whole, so a write outside the
 * stated dimensions shows up as a changed guard. The printing tests go through print_to_string,
 * which dumps into a temp file and reads it back.
 */
#include "matrix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process.h"

namespace {

constexpr double guard = -777.0;

TEST(Initialize, FillsExactlyTheMatricesItBounds) {
  // A is 2 x 3 and B is 3 x 4, each followed by three guards. Elements are row + column + 3 in A
  // and + 5 in B, so B[2][3] is 10.
  std::vector<double> a(6 + 3, guard);
  std::vector<double> b(12 + 3, guard);
  initialize(a.data(), b.data(), 2, 3, 4);
  EXPECT_EQ(a, (std::vector<double>{3, 4, 5, 4, 5, 6, guard, guard, guard}));
  EXPECT_EQ(b, (std::vector<double>{5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10, guard, guard, guard}));
}

TEST(Initialize, NonPositiveDimensionsTouchNothing) {
  std::vector<double> a(4, guard);
  std::vector<double> b(4, guard);
  initialize(a.data(), b.data(), 0, 2, 2);  // A is empty, B is 2 x 2
  EXPECT_EQ(a, std::vector<double>(4, guard));
  EXPECT_EQ(b, (std::vector<double>{5, 6, 6, 7}));
  std::vector<double> untouched(4, guard);
  // The common dimension is 0, which empties both matrices.
  initialize(a.data(), untouched.data(), 2, 0, 2);
  EXPECT_EQ(untouched, std::vector<double>(4, guard));
}

std::string print_to_string(const char* label, const double* m, int32_t rows, int32_t cols,
                            int32_t ld) {
  testing_support::TempDir dir;
  const std::string path = dir.path("dump");
  FILE* out = std::fopen(path.c_str(), "w");
  printMatrix(out, label, m, rows, cols, ld);
  // Closing flushes the stream; reading earlier could miss buffered lines.
  std::fclose(out);
  return testing_support::read_file(path);
}

TEST(PrintMatrix, BlockWithWiderLeadingDimension) {
  const double m[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 3 x 4, ld 4
  // Rows are 4 apart in storage, so the block's second row starts at m[5], which is 6. Printed
  // indices count from the block's corner.
  EXPECT_EQ(print_to_string("X", m + 1, 2, 2, 4),
            "X[0000][0000] = 2\nX[0000][0001] = 3\nX[0001][0000] = 6\nX[0001][0001] = 7\n");
}

TEST(PrintMatrix, NoLinesForEmptyShapes) {
  const double m[] = {1};
  EXPECT_EQ(print_to_string("X", m, 0, 1, 1), "");
  EXPECT_EQ(print_to_string("X", m, 1, 0, 1), "");
  EXPECT_EQ(print_to_string("X", m, -1, 1, 1), "");
}

TEST(PrintMatrix, ValueFormatting) {
  const double m[] = {3, 369450, 1e6, 2408850, 0.5, -0.0, 123456789};
  EXPECT_EQ(print_to_string("A*B", m, 1, 7, 7),
            "A*B[0000][0000] = 3\nA*B[0000][0001] = 369450\nA*B[0000][0002] = 1e+06\n"
            "A*B[0000][0003] = 2.40885e+06\nA*B[0000][0004] = 0.5\nA*B[0000][0005] = -0\n"
            "A*B[0000][0006] = 1.23457e+08\n");
}

TEST(PrintMatrix, IndicesPastFourDigitsPrintInFull) {
  std::vector<double> a(1);
  std::vector<double> b(10001);
  // With zero rows A receives nothing, so one element is enough for it.
  initialize(a.data(), b.data(), 0, 10001, 1);
  const std::string text = print_to_string("B", b.data(), 10001, 1, 1);
  EXPECT_NE(text.find("\nB[9999][0000] = 10004\nB[10000][0000] = 10005\n"), std::string::npos);
}

}  // namespace
