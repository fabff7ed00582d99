// Decimal text to 32-bit float, correctly rounded (to nearest, ties to even), without the C
// library.
//
// Syntax: an optional sign, then "inf", "infinity" or "nan" (any ASCII case), or digits with an
// optional "." and fraction (at least one digit on either side) and an optional exponent
// ("e" or "E", an optional sign, one or more digits). Nothing else, no blanks.
//
// Safe on untrusted input: any length of digits and exponent; only the first
// `k_kept_decimal_digits` significant digits are kept exactly, the rest count as one sticky
// digit, which is enough to round every 32-bit float correctly.
#pragma once

#include <optional>
#include <string_view>

namespace quarn::rt {

// A halfway point between two 32-bit floats has at most about 112 significant decimal digits.
inline constexpr int k_kept_decimal_digits = 120;

// The nearest float; values too large read as infinity, too small as zero. Nothing on a syntax
// error.
std::optional<float> parse_decimal_f32(std::string_view text);

} // namespace quarn::rt
