// Correctly rounded conversion of a decimal number text to a 64-bit float, without the C
// library. Safe on untrusted input: any length of digits takes bounded memory and time.
#pragma once

#include <string_view>

namespace quarn {

// `text` is a number in JSON form (optional '-', digits, optional fraction and exponent),
// already checked. Rounds to nearest, ties to even; beyond the float range gives infinity,
// below it zero (with the sign).
double decimal_to_double(std::string_view text);

} // namespace quarn
