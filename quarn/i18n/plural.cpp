/*
 * Maps a count and a rule number to a plural category, and converts categories to and from the
 * suffixes used in keys. plural_category does the arithmetic, while plural_forms and
 * plural_category_is_single_count restate by hand what its branches can answer, so a changed rule
 * has to be changed in all three. Nothing here keeps state; the functions read constant tables
 * only.
 */
#include "quarn/i18n/plural.hpp"

namespace quarn {
namespace {

using C = PluralCategory;

// Indexed by the enumerator's value in both directions, so the order must follow PluralCategory;
// swapping two names would make keys resolve to the wrong form.
constexpr std::string_view k_category_names[] = {"zero", "one", "two", "few", "many", "other"};

constexpr C k_forms_other[] = {C::Other};
constexpr C k_forms_one_other[] = {C::One, C::Other};
constexpr C k_forms_one_few_many_other[] = {C::One, C::Few, C::Many, C::Other};
constexpr C k_forms_one_few_other[] = {C::One, C::Few, C::Other};
constexpr C k_forms_all[] = {C::Zero, C::One, C::Two, C::Few, C::Many, C::Other};
constexpr C k_forms_one_two_other[] = {C::One, C::Two, C::Other};

bool in_range(std::uint64_t v, std::uint64_t low, std::uint64_t high) {
    return v >= low && v <= high;
}

// Rules 3 and 4 share their few.
bool slavic_few(std::uint64_t n) {
    // The teens need the second test: 22 and 102 are few, while 12 and 112 also end in 2 but are
    // not.
    return in_range(n % 10, 2, 4) && !in_range(n % 100, 12, 14);
}

} // namespace

std::string_view plural_category_name(PluralCategory category) {
    const auto index = static_cast<std::size_t>(category);
    // A value cast from outside the enum, such as 6, reads as "other" instead of indexing past the
    // table.
    return index < std::size(k_category_names) ? k_category_names[index] : "other";
}

// Leaves out_category untouched when no name matches.
bool plural_category_from_name(std::string_view name, PluralCategory& out_category) {
    for (std::size_t i = 0; i < std::size(k_category_names); ++i) {
        if (name == k_category_names[i]) {
            out_category = static_cast<PluralCategory>(i);
            return true;
        }
    }
    return false;
}

PluralCategory plural_category(std::uint8_t rule, std::uint64_t n) {
    switch (rule) {
    case 1:
        return n == 1 ? C::One : C::Other;
    case 2:
        return n < 2 ? C::One : C::Other;
    case 3:
        // 101 is one; 111 also ends in 1 but leaves 11 modulo 100, so it falls through to many.
        if (n % 10 == 1 && n % 100 != 11) {
            return C::One;
        }
        return slavic_few(n) ? C::Few : C::Many;
    case 4:
        if (n == 1) {
            return C::One;
        }
        return slavic_few(n) ? C::Few : C::Many;
    case 5:
        if (n == 1) {
            return C::One;
        }
        return in_range(n, 2, 4) ? C::Few : C::Other;
    case 6:
        if (n == 1) {
            return C::One;
        }
        return n == 0 || in_range(n % 100, 1, 19) ? C::Few : C::Other;
    case 7:
        if (n <= 2) {
            return n == 0 ? C::Zero : n == 1 ? C::One : C::Two;
        }
        // Counts 0 to 2 have already returned, so 100, 101 and 102 leave 0 to 2 here, miss both
        // ranges and answer other.
        if (in_range(n % 100, 3, 10)) {
            return C::Few;
        }
        return in_range(n % 100, 11, 99) ? C::Many : C::Other;
    case 8:
        return n == 1 ? C::One : n == 2 ? C::Two : C::Other;
    default:
        return C::Other;
    }
}

std::span<const PluralCategory> plural_forms(std::uint8_t rule) {
    switch (rule) {
    case 1:
    case 2:
        return k_forms_one_other;
    case 3:
    case 4:
        return k_forms_one_few_many_other;
    case 5:
    case 6:
        return k_forms_one_few_other;
    case 7:
        return k_forms_all;
    case 8:
        return k_forms_one_two_other;
    default:
        return k_forms_other;
    }
}

bool plural_category_is_single_count(std::uint8_t rule, PluralCategory category) {
    switch (category) {
    case C::Zero:
        return rule == 7;
    case C::One:
        return rule == 1 || rule == 4 || rule == 5 || rule == 6 || rule == 7 || rule == 8;
    case C::Two:
        return rule == 7 || rule == 8;
    default:
        return false;
    }
}

} // namespace quarn
