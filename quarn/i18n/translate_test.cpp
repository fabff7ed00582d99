#include <gtest/gtest.h>

#include "quarn/i18n/framework_strings.hpp"

TEST(Translate, Smoke) {
    EXPECT_EQ(quarn::tr(quarn::framework_catalog(), "menu.search"), "Search:");
}
