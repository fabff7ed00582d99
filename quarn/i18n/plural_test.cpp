/*
 * Checks the plural functions against each other as well as against fixed expectations. A table
 * pins the category at the edges of each rule's ranges, and two sweeps over the counts 0 to 999
 * compare the hand-written form lists and single-count answers with what plural_category really
 * returns. A last test converts names to categories and back. A new rule needs rows in the table,
 * while the sweeps pick it up through k_plural_rule_count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "quarn/i18n/plural.hpp"

namespace {

using quarn::PluralCategory;
using C = PluralCategory;

TEST(PluralRule, CategoriesAtTheBoundaries) {
    struct Row {
        // Held as int and narrowed at the call; the largest rule in the rows, 255, still fits in 8
        // bits.
        int rule;
        std::uint64_t n;
        C want;
    };
    // Under rule 3 this count leaves 5 modulo 10 and 15 modulo 100, hence many; it also shows that
    // the arithmetic holds at the top of the 64-bit range.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max(); // ends in ...615
    const Row rows[] = {
        {0, 0, C::Other},
        {0, 1, C::Other},
        {0, 2, C::Other},
        {1, 0, C::Other},
        {1, 1, C::One},
        {1, 2, C::Other},
        {1, 11, C::Other},
        {1, 101, C::Other},
        {2, 0, C::One},
        {2, 1, C::One},
        {2, 2, C::Other},
        {2, 11, C::Other},
        // rule 3, Russian and Ukrainian
        {3, 0, C::Many},
        {3, 1, C::One},
        {3, 2, C::Few},
        {3, 4, C::Few},
        {3, 5, C::Many},
        {3, 11, C::Many},
        {3, 12, C::Many},
        {3, 14, C::Many},
        {3, 15, C::Many},
        {3, 21, C::One},
        {3, 22, C::Few},
        {3, 24, C::Few},
        {3, 25, C::Many},
        {3, 101, C::One},
        {3, 111, C::Many},
        {3, 112, C::Many},
        {3, 114, C::Many},
        {3, 122, C::Few},
        {3, max, C::Many},
        // rule 4, Polish: 21 is not one
        {4, 0, C::Many},
        {4, 1, C::One},
        {4, 2, C::Few},
        {4, 4, C::Few},
        {4, 5, C::Many},
        {4, 12, C::Many},
        {4, 14, C::Many},
        {4, 21, C::Many},
        {4, 22, C::Few},
        {4, 101, C::Many},
        {4, 112, C::Many},
        {4, 122, C::Few},
        // rule 5, Czech
        {5, 0, C::Other},
        {5, 1, C::One},
        {5, 2, C::Few},
        {5, 4, C::Few},
        {5, 5, C::Other},
        {5, 22, C::Other},
        // rule 6, Romanian
        {6, 0, C::Few},
        {6, 1, C::One},
        {6, 2, C::Few},
        {6, 19, C::Few},
        {6, 20, C::Other},
        {6, 100, C::Other},
        {6, 101, C::Few},
        {6, 119, C::Few},
        {6, 120, C::Other},
        // rule 7, Arabic
        {7, 0, C::Zero},
        {7, 1, C::One},
        {7, 2, C::Two},
        {7, 3, C::Few},
        {7, 10, C::Few},
        {7, 11, C::Many},
        {7, 99, C::Many},
        {7, 100, C::Other},
        {7, 101, C::Other},
        {7, 102, C::Other},
        {7, 103, C::Few},
        {7, 111, C::Many},
        // rule 8, Hebrew
        {8, 0, C::Other},
        {8, 1, C::One},
        {8, 2, C::Two},
        {8, 3, C::Other},
        {8, 22, C::Other},
        // no such rule
        {9, 1, C::Other},
        {255, 1, C::Other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("rule " + std::to_string(row.rule) + ", n " + std::to_string(row.n));
        EXPECT_EQ(quarn::plural_category(static_cast<std::uint8_t>(row.rule), row.n), row.want);
    }
}

// Every category a rule answers has a form in the files, and other is always there.
TEST(PluralRule, FormsCoverEveryCategoryTheRuleAnswers) {
    for (std::uint8_t rule = 0; rule < quarn::k_plural_rule_count; ++rule) {
        SCOPED_TRACE("rule " + std::to_string(rule));
        const auto forms = quarn::plural_forms(rule);
        EXPECT_NE(std::find(forms.begin(), forms.end(), C::Other), forms.end());
        // The rules look at small counts and at remainders modulo 10 and 100, so 1000 counts meet
        // each remainder ten times, including beyond the first hundred, where 101 and 1 may
        // differ.
        for (std::uint64_t n = 0; n < 1000; ++n) {
            const C category = quarn::plural_category(rule, n);
            EXPECT_NE(std::find(forms.begin(), forms.end(), category), forms.end()) << n;
        }
    }
}

TEST(PluralRule, SingleCountCategoriesAnswerOneCountOnly) {
    for (std::uint8_t rule = 0; rule < quarn::k_plural_rule_count; ++rule) {
        // Few, many and other are left out because the function answers false for them under any
        // rule.
        for (C category : {C::Zero, C::One, C::Two}) {
            int counts = 0;
            for (std::uint64_t n = 0; n < 1000; ++n) {
                counts += quarn::plural_category(rule, n) == category ? 1 : 0;
            }
            SCOPED_TRACE("rule " + std::to_string(rule) + " " +
                         std::string(quarn::plural_category_name(category)));
            // The comparison works both ways: rule 2 gives one for 0 and 1, so counts is 2 and
            // false is expected; rule 0 never gives one, so counts is 0 and false is expected
            // again.
            EXPECT_EQ(quarn::plural_category_is_single_count(rule, category), counts == 1);
        }
    }
}

TEST(PluralRule, CategoryNamesRoundTrip) {
    const char* const names[] = {"zero", "one", "two", "few", "many", "other"};
    for (int i = 0; i < 6; ++i) {
        C parsed{};
        ASSERT_TRUE(quarn::plural_category_from_name(names[i], parsed));
        // Ties the order of the names to the enumerator values, which the name table in the
        // implementation relies on.
        EXPECT_EQ(static_cast<int>(parsed), i);
        EXPECT_EQ(quarn::plural_category_name(parsed), names[i]);
    }
    C parsed{};
    // Names are compared byte for byte, so a capital letter is enough to miss.
    EXPECT_FALSE(quarn::plural_category_from_name("One", parsed));
    EXPECT_FALSE(quarn::plural_category_from_name("", parsed));
}

} // namespace
