#include <gtest/gtest.h>

#include <string>

#include "cpu.h"

namespace {

// The model name comes with the x86 fields; Arm's text has none. A field
// past its buffer is cut short, never past the end.
TEST(CpuIdentity, ModelNameAndFieldsCutShort) {
  cpu_identity id;
  cpu_identify_text(
      "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13 64-Core Processor\n"
      "model\t\t: 1\nflags\t\t: fpu sse2 avx2\n\nprocessor\t: 1\nmodel name\t: other\n",
      &id);
  EXPECT_STREQ(id.model_name, "AMD EPYC 7B13 64-Core Processor");
  EXPECT_STREQ(id.model, "1");
  EXPECT_STREQ(id.vector_features, "sse2 avx2 ");

  cpu_identify_text("CPU implementer\t: 0x41\nFeatures\t: fp asimd\n", &id);
  EXPECT_STREQ(id.model_name, "unknown");
  EXPECT_STREQ(id.vendor, "0x41");

  const std::string long_vendor(200, 'v');
  cpu_identify_text(("vendor_id : " + long_vendor + "\n").c_str(), &id);
  EXPECT_EQ(std::string(id.vendor), long_vendor.substr(0, sizeof id.vendor - 1));
}

}  // namespace
