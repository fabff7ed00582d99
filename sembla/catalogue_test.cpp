#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "sembla/catalogue.hpp"
#include "sembla/rules.hpp"

using namespace sembla;

TEST(ModelDisplayName, StoryCharactersByNameOthersAsSixteenHexDigits) {
    struct Row {
        std::uint64_t model;
        std::string_view name;
    };
    const Row rows[] = {
        {0xFBF1DAE41545B75D, "Jason"},
        {0x6B13B6B43F959856, "Lucia"},
        {0x95460BFDB3907738, "Mandy"},
        {0x63073D1EE4A0783A, "Vickie"},
        {0xFBF1DAE41545B75C, "FBF1DAE41545B75C"},
        {0x1F, "000000000000001F"},
        {0, "0000000000000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(model_display_name(row.model), row.name);
    }
}
