// Exact decimal conversion of floats, for the formatter.
//
// No C library and no table: the value is expanded with a small fixed-size big integer, so the
// digits are exact and the code links into the DLL. Costs a few microseconds a value, which is
// fine for log and message texts; nothing per frame formats floats.
#pragma once

#include <cstdint>

namespace quarn::rt {

// Decimal digits of a positive finite value: value = 0.DIGITS x 10^exponent.
struct DecimalDigits {
    char digits[20]; // ASCII, no leading zero (a zero value has the single digit "0")
    int count;
    int exponent;
};

// The shortest digits that read back as the same value (reading rounds to nearest, ties to
// even); among equally short ones, the nearest.
DecimalDigits shortest_digits(double value);
DecimalDigits shortest_digits(float value);

// `value` (positive, finite) rounded to `precision` decimals (at most 40), ties to even, written
// into `out` without sign ("12.50"). Returns the length; `out` needs 360 bytes.
int fixed_digits(double value, int precision, char* out);

} // namespace quarn::rt
