#include "quarn-rt/float_text.hpp"

#include <bit>
#include <cstring>

#include "quarn-rt/big_int.hpp"

namespace quarn::rt {
namespace {

// compare(a + b, c) without forming a new number in the caller.
int compare_sum(const BigUint& a, const BigUint& b, const BigUint& c) {
    BigUint s = a;
    s.add(b);
    return compare(s, c);
}

// value = mantissa x 2^exponent, with what the rounding interval needs.
struct Decomposed {
    std::uint64_t mantissa;
    int exponent;
    bool lower_boundary_closer; // a power of two: the gap below is half the gap above
};

Decomposed decompose(double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0) {
        return {fraction, -1074, false};
    }
    return {fraction | (std::uint64_t{1} << 52), biased - 1075, fraction == 0 && biased > 1};
}

Decomposed decompose(float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t fraction = bits & ((1u << 23) - 1);
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    if (biased == 0) {
        return {fraction, -149, false};
    }
    return {fraction | (1u << 23), biased - 150, fraction == 0 && biased > 1};
}

// Free-format digit generation over exact numbers: value = num / den, and the digits may stop
// as soon as what remains lies within the rounding interval [value - low, value + high].
DecimalDigits generate_shortest(const Decomposed& d) {
    DecimalDigits out{};
    if (d.mantissa == 0) {
        out.digits[0] = '0';
        out.count = 1;
        out.exponent = 1;
        return out;
    }
    // Everything is doubled (quadrupled at a power of two) so that half-gaps are integers.
    const int scale_bits = d.lower_boundary_closer ? 2 : 1;
    BigUint num = BigUint::from(d.mantissa);
    BigUint den = BigUint::from(1);
    BigUint high = BigUint::from(1);
    BigUint low = BigUint::from(1);
    num.shift_left(scale_bits);
    den.shift_left(scale_bits);
    if (d.lower_boundary_closer) {
        high.shift_left(1);
    }
    if (d.exponent >= 0) {
        num.shift_left(d.exponent);
        high.shift_left(d.exponent);
        low.shift_left(d.exponent);
    } else {
        den.shift_left(-d.exponent);
    }
    const bool inclusive = (d.mantissa & 1) == 0; // reading rounds ties to the even mantissa

    // Estimate the decimal exponent from the bit length, then correct it.
    int k = 0;
    {
        const int bit_length = 64 - std::countl_zero(d.mantissa) + d.exponent;
        // log10(2) ~ 0.30103; the estimate may be one low.
        k = (bit_length * 30103) / 100000;
        if (bit_length < 0) {
            k -= 1;
        }
    }
    if (k >= 0) {
        den.mul_pow10(k);
    } else {
        num.mul_pow10(-k);
        high.mul_pow10(-k);
        low.mul_pow10(-k);
    }
    // Make value + high < den (<= when inclusive) hold with the smallest such k.
    while (true) {
        const int c = compare_sum(num, high, den);
        if (c > 0 || (inclusive && c == 0)) {
            den.mul_small(10);
            ++k;
        } else {
            break;
        }
    }
    while (true) {
        // One too far: would the value fit below den / 10?
        BigUint num10 = num;
        BigUint high10 = high;
        num10.mul_small(10);
        high10.mul_small(10);
        const int c = compare_sum(num10, high10, den);
        if (c < 0 || (!inclusive && c == 0)) {
            num = num10;
            high = high10;
            low.mul_small(10);
            --k;
        } else {
            break;
        }
    }
    out.exponent = k;
    while (out.count < static_cast<int>(sizeof out.digits)) {
        num.mul_small(10);
        high.mul_small(10);
        low.mul_small(10);
        int digit = 0;
        while (compare(num, den) >= 0) {
            num.sub(den);
            ++digit;
        }
        const int cl = compare(num, low);
        const int ch = compare_sum(num, high, den);
        const bool stop_low = cl < 0 || (inclusive && cl == 0);
        const bool stop_high = ch > 0 || (inclusive && ch == 0);
        if (!stop_low && !stop_high) {
            out.digits[out.count++] = static_cast<char>('0' + digit);
            continue;
        }
        if (stop_low && stop_high) {
            // Both neighbours read back: take the nearer, ties to even.
            BigUint twice = num;
            twice.shift_left(1);
            const int c = compare(twice, den);
            if (c > 0 || (c == 0 && (digit & 1) != 0)) {
                ++digit;
            }
        } else if (stop_high) {
            ++digit;
        }
        out.digits[out.count++] = static_cast<char>('0' + digit);
        break;
    }
    // A final digit of 10 carries into the digits before it.
    for (int i = out.count - 1; i > 0 && out.digits[i] > '9'; --i) {
        out.digits[i] = '0';
        ++out.digits[i - 1];
    }
    if (out.digits[0] > '9') {
        out.digits[0] = '1';
        ++out.exponent;
    }
    while (out.count > 1 && out.digits[out.count - 1] == '0') {
        --out.count;
    }
    return out;
}

} // namespace

DecimalDigits shortest_digits(double value) {
    return generate_shortest(decompose(value));
}
DecimalDigits shortest_digits(float value) {
    return generate_shortest(decompose(value));
}

int fixed_digits(double value, int precision, char* out) {
    if (precision < 0) {
        precision = 0;
    }
    if (precision > 40) {
        precision = 40;
    }
    const Decomposed d = decompose(value);
    // q = round(value x 10^precision), ties to even.
    BigUint q = BigUint::from(d.mantissa);
    q.mul_pow10(precision);
    if (d.exponent >= 0) {
        q.shift_left(d.exponent);
    } else {
        const int shift = -d.exponent;
        // Split q into q >> shift and the remainder, compared against half of 2^shift.
        BigUint rem = q;
        BigUint quotient = q;
        quotient.shift_right(shift);
        BigUint back = quotient;
        back.shift_left(shift);
        rem.sub(back);
        BigUint half = BigUint::from(1);
        half.shift_left(shift - 1);
        const int c = compare(rem, half);
        q = quotient;
        if (c > 0 || (c == 0 && q.is_odd())) {
            q.add_small(1);
        }
    }
    // Digits of q, least significant first.
    char reversed[400];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + q.div_small(10));
    } while (!q.is_zero() && n < static_cast<int>(sizeof reversed));
    while (n <= precision) {
        reversed[n++] = '0'; // at least one digit before the point
    }
    int len = 0;
    for (int i = n - 1; i >= 0; --i) {
        out[len++] = reversed[i];
        if (i == precision && precision > 0) {
            out[len++] = '.';
        }
    }
    return len;
}

} // namespace quarn::rt
