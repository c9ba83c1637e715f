// The closed form of the product and the checking of dump files against it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "process.h"
#include "unit_support.h"
#include "verify/validate.hpp"

namespace mmbench {
namespace {

using testing_support::TempDir;

// Checks the arithmetic of the product matrix, the text of a dump line, and the checkers that
// compare whole dumps. The element formula is held against a plain sum over k, and the line
// formatter against literal strings. correct_dump then joins formatted lines into reference dumps,
// which the later tests damage at a known place, expecting check_dump or first_difference to name
// that line. The dump tests take their reference from the formatter itself, so the literal
// examples are what ties them to the real format.
std::int64_t brute_force_element(int n, int i, int j) {
  std::int64_t sum = 0;
  // The 64-bit k makes both factors and their product 64-bit. With n = 46340 and i = j = 46339
  // even the first term, 46342 * 46344, is above the largest 32-bit int. For n = 2, i = 1, j = 0
  // the sum is 4 * 5 + 5 * 6 = 50.
  for (std::int64_t k = 0; k < n; ++k) sum += (i + k + 3) * (k + j + 5);
  return sum;
}

struct ElementCase {
  int n, i, j;
};

class MmbenchProductElement : public testing::TestWithParam<ElementCase> {};

TEST_P(MmbenchProductElement, EqualsTheSumOverK) {
  const ElementCase c = GetParam();
  EXPECT_EQ(product_element(c.n, c.i, c.j), brute_force_element(c.n, c.i, c.j));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MmbenchProductElement,
                         testing::Values(ElementCase{1, 0, 0}, ElementCase{2, 1, 0},
                                         ElementCase{3, 2, 1}, ElementCase{100, 99, 99},
                                         ElementCase{46340, 0, 0},
                                         ElementCase{46340, 46339, 46339}),
                         [](const testing::TestParamInfo<ElementCase>& param_info) {
                           return "n" + std::to_string(param_info.param.n) + "_i" +
                                  std::to_string(param_info.param.i) + "_j" +
                                  std::to_string(param_info.param.j);
                         });

struct LineCase {
  int n;
  // Counts from 0 through all of A, then B, then A*B, row by row. For n = 2, index 9 is one past
  // the 8 lines of A and B: row 0, column 1 of the product, 3 * 6 + 4 * 7 = 46.
  std::int64_t index;
  const char* line;
};

class MmbenchDumpLine : public testing::TestWithParam<LineCase> {};

TEST_P(MmbenchDumpLine, IsFormattedAsTheProgramsPrintIt) {
  EXPECT_EQ(expected_dump_line(GetParam().n, GetParam().index), GetParam().line);
}

// Values keep six significant digits: 369450 is printed whole, while 2408850 becomes 2.40885e+06.
INSTANTIATE_TEST_SUITE_P(
    Examples, MmbenchDumpLine,
    testing::Values(LineCase{1, 0, "A[0000][0000] = 3\n"}, LineCase{1, 1, "B[0000][0000] = 5\n"},
                    LineCase{1, 2, "A*B[0000][0000] = 15\n"},
                    LineCase{2, 9, "A*B[0000][0001] = 46\n"},
                    LineCase{2, 11, "A*B[0001][0001] = 59\n"},
                    LineCase{100, 20000, "A*B[0000][0000] = 369450\n"},
                    LineCase{100, 29999, "A*B[0099][0099] = 2.40885e+06\n"},
                    // Row 10000, column 0 of B: indices print all their digits.
                    LineCase{10001, 10001LL * 10001 + 10000LL * 10001, "B[10000][0000] = 10005\n"}),
    [](const testing::TestParamInfo<LineCase>& param_info) {
      return "n" + std::to_string(param_info.param.n) + "_line" +
             std::to_string(param_info.param.index);
    });

std::string correct_dump(int n) {
  std::string text;
  // 3LL comes first so that the whole product is computed in 64 bits, not in int.
  for (std::int64_t k = 0; k < 3LL * n * n; ++k) text += expected_dump_line(n, k);
  return text;
}

void write(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // checker opens it. Opening truncates, which lets a test write the same path twice.
  std::ofstream(path, std::ios::binary) << text;
}

struct DumpCase {
  const char* name;
  std::string (*mutate)(std::string);
  // Counted from 1, so one more than the index given to expected_dump_line.
  std::int64_t first_wrong_line;  // 0: the dump is correct
};

class MmbenchDumpFile : public testing::TestWithParam<DumpCase> {
 protected:
  TempDir dir;
};

TEST_P(MmbenchDumpFile, FirstWrongLineIsFound) {
  const std::string path = dir.path("dump.txt");
  write(path, GetParam().mutate(correct_dump(3)));
  const DumpCheck check = check_dump(path, 3, 5);
  if (GetParam().first_wrong_line == 0) {
    EXPECT_TRUE(check.ok);
    EXPECT_TRUE(check.mismatches.empty());
  } else {
    EXPECT_FALSE(check.ok);
    ASSERT_FALSE(check.mismatches.empty());
    EXPECT_EQ(check.mismatches.front().line, GetParam().first_wrong_line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, MmbenchDumpFile,
    testing::Values(
        DumpCase{"Correct", [](std::string s) { return s; }, 0},
        DumpCase{"ProductOffByOne",
                 [](std::string s) { return s.replace(s.find("= 110"), 5, "= 111"); }, 25},
        DumpCase{"Truncated", [](std::string s) { return s.substr(0, s.rfind("A*B[0002][0002]")); },
                 27},
        DumpCase{"ExtraLine", [](std::string s) { return s + "A*B[0003][0000] = 1\n"; }, 28},
        DumpCase{"NoFinalLineFeed", [](std::string s) { return s.substr(0, s.size() - 1); }, 27},
        DumpCase{"ValueWithDecimals",
                 [](std::string s) {
                   return s.replace(s.find("B[0000][0000] = 5"), 17, "B[0000][0000] = 5.0");
                 },
                 10}),
    CaseName());

struct InferredSizeCase {
  const char* name;
  std::string text;
  int size;  // 0: not a dump
  // 0 also stands in the rows that are no dump; there the test looks at size and ok alone.
  std::int64_t first_wrong_line;
};

class MmbenchDumpStream : public testing::TestWithParam<InferredSizeCase> {};

// Read once from a stream that cannot be reopened, as a pipe cannot.
TEST_P(MmbenchDumpStream, SizeComesFromTheFirstRowOfAInTheSamePass) {
  std::istringstream in(GetParam().text);
  // Size 0 leaves check_dump to find the size from the text.
  const DumpCheck check = check_dump(in, 0, 5);
  EXPECT_EQ(check.size, GetParam().size);
  EXPECT_EQ(check.ok, GetParam().size > 0 && GetParam().first_wrong_line == 0);
  if (GetParam().first_wrong_line > 0) {
    ASSERT_FALSE(check.mismatches.empty());
    EXPECT_EQ(check.mismatches.front().line, GetParam().first_wrong_line);
  }
}

// FirstRowOnly keeps the four lines of A's row 0, enough to give size 4; the first absent line is
// then 5.
INSTANTIATE_TEST_SUITE_P(
    Streams, MmbenchDumpStream,
    testing::Values(InferredSizeCase{"SizeOne", correct_dump(1), 1, 0},
                    InferredSizeCase{"SizeSeven", correct_dump(7), 7, 0},
                    InferredSizeCase{"WrongProduct",
                                     [] {
                                       std::string s = correct_dump(3);
                                       return s.replace(s.find("= 110"), 5, "= 111");
                                     }(),
                                     3, 25},
                    InferredSizeCase{"FirstRowOnly",
                                     correct_dump(4).substr(0, correct_dump(4).find("A[0001]")), 4,
                                     5},
                    InferredSizeCase{"NotADump", "hello\n", 0, 0},
                    InferredSizeCase{"Empty", "", 0, 0}),
    CaseName());

TEST_F(MmbenchDumpFile, FirstDifferenceBetweenTwoFiles) {
  write(dir.path("a"), correct_dump(2));
  write(dir.path("b"), correct_dump(2));
  EXPECT_EQ(first_difference(dir.path("a"), dir.path("b")), std::nullopt);
  std::string other = correct_dump(2);
  other.replace(other.find("= 50"), 4, "= 51");
  write(dir.path("b"), other);
  const auto diff = first_difference(dir.path("a"), dir.path("b"));
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->line, 11);
  EXPECT_EQ(diff->expected, "A*B[0001][0000] = 50");
  EXPECT_EQ(diff->actual, "A*B[0001][0000] = 51");
}

}  // namespace
}  // namespace mmbench
