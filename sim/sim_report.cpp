/*
 * Reports a simulation failure as a non-fatal gtest failure, or on stderr when built without
 * QUARN_SIM_GTEST.
 */
#include <cstdio>
#include <string>

#include "sim/sim_host.hpp"

#if defined(QUARN_SIM_GTEST)
#include <gtest/gtest.h>
#endif

namespace quarn::sim {

void report_failure(std::string_view text) {
#if defined(QUARN_SIM_GTEST)
    ADD_FAILURE() << "sim: " << text;
#else
    std::fprintf(stderr, "sim: %.*s\n", static_cast<int>(text.size()), text.data());
#endif
}

} // namespace quarn::sim
