// The sweep's rounds: the bounds of a configuration's count of runs.
#include <gtest/gtest.h>

#include "sweep/rounds.hpp"

namespace mmbench {
namespace {

// The settings become the bounds of the planned count as they are.
TEST(MmbenchRunLimits, AreTheRepeatsAndTimesOfTheSettings) {
  SweepSettings settings;
  settings.repeat = 6;
  settings.min_time = 0.6;
  settings.max_repeat = 10;
  settings.max_time = 2.0;
  const RunLimits limits = run_limits(settings);
  EXPECT_EQ(limits.fewest, 6u);
  EXPECT_EQ(limits.most, 10u);
  EXPECT_EQ(limits.min_seconds, 0.6);
  EXPECT_EQ(limits.max_seconds, 2.0);
}

}  // namespace
}  // namespace mmbench
