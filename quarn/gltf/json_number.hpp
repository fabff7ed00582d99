// Correctly rounded conversion of a decimal number text to a 64-bit float, without the C
// library. Safe on untrusted input: any length of digits takes bounded memory and time.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn {

// `text` is a number in JSON form (optional '-', digits, optional fraction and exponent),
// already checked. Rounds to nearest, ties to even; beyond the float range gives infinity,
// below it zero (with the sign).
double decimal_to_double(std::string_view text);

// A number of JSON form as scanned once by scan_json_number: its sign and, when it has at most 19
// significant digits (`short_form`), its exact value w x 10^q.
struct JsonNumberScan {
    bool negative = false;
    bool short_form = true;
    std::uint64_t w = 0;
    std::int64_t q = 0;
};

// Scans the number of JSON form that starts at `p` (before `end`): an optional '-', digits, an
// optional '.' and digits, an optional exponent letter, sign and digits. Returns the position
// just past it, or nullptr when the text there breaks the form (no digit where one is needed).
const char* scan_json_number(const char* p, const char* end, JsonNumberScan& out);

// The correctly rounded value of a scanned number; `text` is its text (read again only for a
// number that is not of the short form, or in the rare cases the fast conversion leaves open).
double json_number_value(const JsonNumberScan& scan, std::string_view text);

} // namespace quarn
