/*
 * Converts decimal text to a float with exact integer arithmetic. parse_decimal_f32 handles the
 * named values, read_decimal turns the rest into an integer times a power of ten, and
 * round_to_float divides big integers and rounds the quotient once. What is cut off along the way
 * survives as a sticky flag or digit, because a single lost non-zero digit could turn a value
 * above a tie into an exact tie.
 */
#include "quarn-rt/decimal.hpp"

#include <array>
#include <bit>
#include <cstdint>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/big_int.hpp"

namespace quarn::rt {

namespace {

// Decimal exponents are clamped here while reading; anything beyond is far outside float range.
constexpr std::int64_t k_exponent_clamp = 100000;
// 10^39 is above the largest float; below 10^-46 everything rounds to zero.
constexpr std::int64_t k_max_decimal_magnitude = 39;
// Half the smallest subnormal is about 7e-46, so anything below 1e-46 is nearer to zero.
constexpr std::int64_t k_min_decimal_magnitude = -46;
// Quotient bits computed: 24 of mantissa plus guard bits for rounding.
constexpr int k_quotient_bits = 27;
constexpr int k_min_binary_exponent = -149; // of the smallest subnormal
constexpr std::uint32_t k_exponent_bias = 127;

// A count of 0 means the value is zero, whatever the exponent says; the sign is still kept for
// negative zero.
struct Decimal {
    bool negative = false;
    BigUint digits;            // the kept significant digits as an integer
    std::int64_t count = 0;    // how many digits `digits` holds
    std::int64_t exponent = 0; // value = digits * 10^exponent
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns nothing unless the whole text is used. For "0.05" both fraction digits lower the
// exponent but only the 5 is stored, giving 5 * 10^-2.
std::optional<Decimal> read_decimal(std::string_view text) {
    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    bool any_digit = false;
    bool sticky = false;
    bool seen_point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !seen_point) {
            seen_point = true;
            continue;
        }
        if (!is_digit(c)) {
            break;
        }
        any_digit = true;
        // Leading zeros must not use up the kept digits, or a long run of them would push out the
        // significant ones.
        if (c == '0' && d.count == 0) {
            if (seen_point) {
                d.exponent -= 1; // a leading zero of the fraction
            }
            continue;
        }
        if (d.count < k_kept_decimal_digits) {
            d.digits.mul_small(10);
            d.digits.add_small(static_cast<std::uint32_t>(c - '0'));
            d.count += 1;
            if (seen_point) {
                d.exponent -= 1;
            }
        } else {
            sticky = sticky || c != '0';
            if (!seen_point) {
                d.exponent += 1; // a dropped digit of the integer part
            }
        }
    }
    if (!any_digit) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative_exponent = text[i] == '-';
            ++i;
        }
        if (i == text.size() || !is_digit(text[i])) {
            return std::nullopt;
        }
        std::int64_t e = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            e = e * 10 + (text[i] - '0');
            // Clamping inside the loop keeps e from overflowing however many digits follow.
            if (e > k_exponent_clamp) {
                e = k_exponent_clamp;
            }
        }
        d.exponent += negative_exponent ? -e : e;
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    if (sticky) {
        // One more non-zero digit stands for everything dropped: it decides rounding the same way.
        d.digits.mul_small(10);
        d.digits.add_small(1);
        d.count += 1;
        d.exponent -= 1;
    }
    return d;
}

float make_float(bool negative, std::uint32_t bits) {
    return std::bit_cast<float>(bits | (negative ? 0x80000000u : 0u));
}

float round_to_float(Decimal& d) {
    constexpr std::uint32_t k_infinity_bits = 0x7F800000;
    if (d.count == 0) {
        return make_float(d.negative, 0);
    }
    // The leading digit's power of ten is enough to settle extreme values. These two exits also
    // bound the powers built below: at most 10^38 for the numerator and, with up to 121 digits,
    // 10^166 for the divisor.
    if (d.count - 1 + d.exponent >= k_max_decimal_magnitude) {
        return make_float(d.negative, k_infinity_bits);
    }
    if (d.count + d.exponent <= k_min_decimal_magnitude) {
        return make_float(d.negative, 0);
    }
    BigUint numerator = d.digits;
    BigUint divisor = BigUint::from(1);
    if (d.exponent > 0) {
        numerator.mul_pow10(d.exponent);
    } else {
        divisor.mul_pow10(-d.exponent);
    }
    // Scale so the quotient has k_quotient_bits or one more: value = quotient * 2^-shift.
    const int shift = k_quotient_bits - (numerator.bit_length() - divisor.bit_length());
    if (shift > 0) {
        numerator.shift_left(shift);
    } else if (shift < 0) {
        divisor.shift_left(-shift);
    }
    std::uint64_t quotient = 0;
    // Binary long division from the top bit down. The comparison comes first so that the
    // subtraction cannot go below zero, and what is left in the numerator is the remainder.
    for (int bit = k_quotient_bits + 1; bit >= 0; --bit) {
        BigUint part = divisor;
        part.shift_left(bit);
        if (compare(numerator, part) >= 0) {
            numerator.sub(part);
            quotient |= std::uint64_t{1} << bit;
        }
    }
    bool sticky = !numerator.is_zero();

    // Keeps 24 bits. In the 1.5 example drop is 4, the exponent is 4 - 27 = -23 and the mantissa
    // is 1.5 * 2^23.
    int drop = std::bit_width(quotient) - 24;
    int exponent = drop - shift;
    // Subnormals have a fixed exponent, so more low bits are dropped instead. This has to happen
    // before rounding, or the value would be rounded twice.
    if (exponent < k_min_binary_exponent) {
        drop += k_min_binary_exponent - exponent;
        exponent = k_min_binary_exponent;
    }
    std::uint64_t mantissa = drop < 64 ? quotient >> drop : 0;
    const bool half = drop - 1 < 64 && ((quotient >> (drop - 1)) & 1) != 0;
    const std::uint64_t below_half =
        drop - 1 < 64 ? quotient & ((std::uint64_t{1} << (drop - 1)) - 1) : quotient;
    sticky = sticky || below_half != 0;
    // Rounds up above the halfway point, and at an exact tie only if the mantissa is odd.
    if (half && (sticky || (mantissa & 1) != 0)) {
        ++mantissa;
        // Rounding up all ones carries into a 25th bit; halving loses nothing because the low bit
        // is then zero.
        if (mantissa == (std::uint64_t{1} << 24)) {
            mantissa >>= 1;
            ++exponent;
        }
    }
    // Only values at the minimum exponent get here, and their mantissa is the bit pattern itself.
    // A subnormal that rounds up to 2^23 goes on below and gets biased exponent 1, the smallest
    // normal float.
    if (mantissa < (std::uint64_t{1} << 23)) {
        return make_float(d.negative, static_cast<std::uint32_t>(mantissa)); // subnormal or zero
    }
    const std::int64_t biased = std::int64_t{exponent} + 23 + k_exponent_bias;
    if (biased >= 255) {
        return make_float(d.negative, k_infinity_bits);
    }
    // The top mantissa bit is implied by the format, so it is subtracted. For 1.5 the biased
    // exponent is 127 and the result is 0x3FC00000.
    return make_float(d.negative, static_cast<std::uint32_t>(biased) << 23 |
                                      static_cast<std::uint32_t>(mantissa - (1u << 23)));
}

} // namespace

std::optional<float> parse_decimal_f32(std::string_view text) {
    std::string_view word = text;
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    if (ascii_eq_ci(word, "inf") || ascii_eq_ci(word, "infinity")) {
        return make_float(negative, 0x7F800000);
    }
    if (ascii_eq_ci(word, "nan")) {
        return make_float(negative, 0x7FC00000);
    }
    if (word.empty() || word.front() == '+' || word.front() == '-') {
        return std::nullopt;
    }
    // Passes the full text, since read_decimal reads the sign itself.
    std::optional<Decimal> d = read_decimal(text);
    if (!d) {
        return std::nullopt;
    }
    return round_to_float(*d);
}

} // namespace quarn::rt
