#pragma once

#include <gtest/gtest.h>
#include <string>

namespace test_support {

// Names each case of a parameterised test after its `name`, so that a failure says which row of
// the table it was: INSTANTIATE_TEST_SUITE_P(Phases, UnplugTest, Values(...), CaseName()).
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

} // namespace test_support
