/*
 * Tests two helpers by table: matrices_fit, which decides whether three square matrices of 8-byte
 * elements fit a number of bytes, and map_pages, which brings the pages of a span into memory.
 * Each table row becomes a test of its own through a parameterized suite. The page test takes a
 * fresh anonymous mapping, calls map_pages on part of it and asks the kernel which pages are now
 * resident.
 */
#include "run_steps.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

// Size 1 needs exactly 24 bytes, so 24 and 23 sit on either side of the limit. The square of 46341
// is 2147488281, just past 32 signed bits, and must still be accepted. For 1518500250 the bytes of
// one matrix wrap to 290948384, which would seem to fit if overflow went unnoticed.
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
                    FitCase{1000000000, UINT64_MAX, false}),
    [](const testing::TestParamInfo<FitCase>& param_info) {
      // GoogleTest allows only letters, digits and underscores here, so a minus sign is spelled
      // out.
      const FitCase& c = param_info.param;
      return (c.size < 0 ? "size_minus" + std::to_string(-c.size)
                         : "size_" + std::to_string(c.size)) +
             (c.memory_bytes == UINT64_MAX ? "_any_memory"
                                           : "_memory_" + std::to_string(c.memory_bytes));
    });

// A span of a fresh four-page mapping, given in pages and bytes, and the
// pages that must be resident after map_pages on it ('x' resident).
struct MapCase {
  const char* name;
  int32_t first_page;
  int32_t offset_bytes;
  int32_t length_pages;
  int32_t length_bytes;
  const char* resident;
};

std::ostream& operator<<(std::ostream& os, const MapCase& c) { return os << c.name; }

class MapPages : public testing::TestWithParam<MapCase> {};

TEST_P(MapPages, MapsEveryPageTheSpanTouchesAndNoOther) {
  const MapCase& c = GetParam();
  const std::ptrdiff_t page = sysconf(_SC_PAGESIZE);
  constexpr std::ptrdiff_t pages = 4;
  const auto mapping_bytes = static_cast<std::size_t>(pages * page);
  void* mapping =
      mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* base = static_cast<unsigned char*>(mapping);
  // The sums are signed, so offsets of -1 and lengths such as two pages less 8 bytes work; only
  // the final length becomes unsigned.
  map_pages(base + c.first_page * page + c.offset_bytes,
            static_cast<std::size_t>(c.length_pages * page + c.length_bytes));
  unsigned char in_core[pages] = {};
  ASSERT_EQ(mincore(mapping, mapping_bytes, in_core), 0);
  std::string resident;
  for (const unsigned char flags : in_core) {
    // Only the lowest bit of each mincore byte tells residency; the other bits are reserved.
    resident += (flags & 1) != 0 ? 'x' : '.';
  }
  munmap(mapping, mapping_bytes);
  EXPECT_EQ(resident, c.resident);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, MapPages,
    testing::Values(MapCase{"nothing", 1, 0, 0, 0, "...."}, MapCase{"one_byte", 1, 0, 0, 1, ".x.."},
                    MapCase{"whole_pages", 0, 0, 2, 0, "xx.."},
                    // An unaligned start spills into one more page at the end.
                    MapCase{"unaligned_start", 0, 100, 2, 0, "xxx."},
                    MapCase{"two_bytes_across_a_boundary", 1, -1, 0, 2, "xx.."},
                    MapCase{"last_page_partly", 1, 8, 2, -8, ".xx."}),
    [](const testing::TestParamInfo<MapCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
