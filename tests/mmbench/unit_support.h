// What the unit tests of mmbench's layers share.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace mmbench {

// Names each case of a table after its `name` field.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

}  // namespace mmbench
