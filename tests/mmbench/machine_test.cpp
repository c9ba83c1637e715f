// The record of the machine: the CPU as /proc/cpuinfo describes it.
#include <gtest/gtest.h>

#include <string>

#include "machine/context.hpp"

namespace mmbench {
namespace {

// What the context records of a CPU, from /proc/cpuinfo texts of either
// kind: the first processor's lines only, and of its features the vector
// ones (not x86's smep, which only looks like Arm's SME).
TEST(MmbenchContext, CpuFamilyModelAndVectorFeatures) {
  const std::string x86 =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 33\n"
      "model name\t: AMD Ryzen 9 5950X 16-Core Processor\nstepping\t: 0\n"
      "flags\t\t: fpu sse sse2 ssse3 fma sse4_1 avx smep avx2 avx512f amx_tile\n\n"
      "processor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n";
  EXPECT_EQ(cpu_record(x86).dump(),
            R"({"vendor":"AuthenticAMD","family":"25","model":"33","stepping":"0",)"
            R"("vector_features":["sse","sse2","ssse3","fma","sse4_1","avx","avx2","avx512f",)"
            R"("amx_tile"]})");
  const std::string arm =
      "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd sve sve2 sme atomics\n"
      "CPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: 0x1\nCPU part\t: 0xd40\n";
  EXPECT_EQ(cpu_record(arm).dump(),
            R"({"vendor":"0x41","family":"8","model":"0xd40","stepping":"0x1",)"
            R"("vector_features":["asimd","sve","sve2","sme"]})");
  EXPECT_EQ(cpu_record("").dump(),
            R"({"vendor":"unknown","family":"unknown","model":"unknown","stepping":"unknown",)"
            R"("vector_features":[]})");
}

}  // namespace
}  // namespace mmbench
