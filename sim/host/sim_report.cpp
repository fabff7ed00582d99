#include <cstdio>
#include <string>

#include "sim/host/sim_host.hpp"

#if defined(QUARN_SIM_GTEST)
#include <gtest/gtest.h>
#endif

namespace quarn::sim {

void report_failure(std::string_view text) {
#if defined(QUARN_SIM_GTEST)
    // Outside a running test (the Wine host links the kit too) there is nothing to fail.
    if (testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << "sim: " << text;
        return;
    }
#endif
    std::fprintf(stderr, "sim: %.*s\n", static_cast<int>(text.size()), text.data());
}

} // namespace quarn::sim
