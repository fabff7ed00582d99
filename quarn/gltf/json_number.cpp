#include "quarn/gltf/json_number.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "quarn-rt/big_int.hpp"
#include "quarn/gltf/json_number_table.hpp"

namespace quarn {
namespace {

// 800 significant digits are more than the 767 that can ever decide a double's rounding; the
// rest only matters as "some nonzero digit was dropped", kept as one extra digit 1.
constexpr int k_max_digits = 800;
// Exponents are clamped here while read: far past the float range, small enough not to overflow.
constexpr std::int64_t k_exponent_clamp = 100000;
struct Decimal {
    bool negative = false;
    char digits[k_max_digits + 1];
    int count = 0;          // significant digits kept, no leading or trailing zeros
    std::int64_t exp10 = 0; // value = digits x 10^exp10
};

Decimal read_decimal(std::string_view text) {
    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    bool dropped_nonzero = false;
    auto take = [&](char c, bool fraction) {
        if (d.count == 0 && c == '0') {
            if (fraction) {
                --d.exp10;
            }
            return;
        }
        if (d.count < k_max_digits) {
            d.digits[d.count++] = c;
            if (fraction) {
                --d.exp10;
            }
        } else {
            dropped_nonzero = dropped_nonzero || c != '0';
            if (!fraction) {
                ++d.exp10;
            }
        }
    };
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        take(text[i], false);
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            take(text[i], true);
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        std::int64_t e = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (e < k_exponent_clamp) {
                e = e * 10 + (text[i] - '0');
            }
        }
        d.exp10 += exp_negative ? -e : e;
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0') {
        --d.count;
        ++d.exp10;
    }
    if (dropped_nonzero) {
        d.digits[d.count++] = '1';
        --d.exp10;
    }
    return d;
}

constexpr double k_exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A first guess within a few units in the last place, never 0 or infinity.
double estimate(const Decimal& d) {
    std::uint64_t lead = 0;
    const int lead_digits = d.count < 19 ? d.count : 19;
    for (int i = 0; i < lead_digits; ++i) {
        lead = lead * 10 + static_cast<std::uint64_t>(d.digits[i] - '0');
    }
    std::int64_t e = d.exp10 + (d.count - lead_digits);
    double x = static_cast<double>(lead);
    for (; e >= 22; e -= 22) {
        x *= 1e22;
    }
    for (; e <= -22; e += 22) {
        x /= 1e22;
    }
    x = e >= 0 ? x * k_exact_pow10[e] : x / k_exact_pow10[-e];
    if (x > std::numeric_limits<double>::max()) {
        x = std::numeric_limits<double>::max();
    }
    if (x < std::numeric_limits<double>::denorm_min()) {
        x = std::numeric_limits<double>::denorm_min();
    }
    return x;
}

// Exact comparison of digits x 10^exp10 with h x 2^p, through precomputed
// a = digits x 5^max(exp10, 0) and b = 5^max(-exp10, 0).
int compare_with(const rt::BigUint& a, const rt::BigUint& b, std::int64_t exp10, std::uint64_t h,
                 std::int64_t p) {
    const std::int64_t e_plus = exp10 > 0 ? exp10 : 0;
    const std::int64_t e_minus = exp10 < 0 ? -exp10 : 0;
    rt::BigUint left = a;
    rt::BigUint right = b;
    right.mul_u64(h);
    const std::int64_t s = e_plus - (e_minus + p);
    if (s >= 0) {
        left.shift_left(s);
    } else {
        right.shift_left(-s);
    }
    return rt::compare(left, right);
}

double refine(const Decimal& d) {
    rt::BigUint a;
    // Nine digits at a time.
    for (int i = 0; i < d.count;) {
        std::uint32_t chunk = 0;
        std::uint32_t scale = 1;
        for (int k = 0; k < 9 && i < d.count; ++k, ++i) {
            chunk = chunk * 10 + static_cast<std::uint32_t>(d.digits[i] - '0');
            scale *= 10;
        }
        a.mul_small(scale);
        a.add_small(chunk);
    }
    a.mul_pow5(d.exp10 > 0 ? d.exp10 : 0);
    rt::BigUint b = rt::BigUint::from(1);
    b.mul_pow5(d.exp10 < 0 ? -d.exp10 : 0);

    double x = estimate(d);
    // A few steps at most in practice; the bound only guards against a bad guess.
    for (int step = 0; step < 4096; ++step) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
        const std::uint64_t biased = bits >> 52;
        const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
        const std::uint64_t m = biased == 0 ? frac : frac | (std::uint64_t{1} << 52);
        const std::int64_t q = biased == 0 ? -1074 : static_cast<std::int64_t>(biased) - 1075;

        const int above = compare_with(a, b, d.exp10, 2 * m + 1, q - 1);
        if (above > 0) {
            if (x == std::numeric_limits<double>::max()) {
                return std::numeric_limits<double>::infinity();
            }
            x = std::bit_cast<double>(bits + 1);
            continue;
        }
        if (above == 0) {
            return (m & 1) != 0 ? std::bit_cast<double>(bits + 1) : x;
        }
        const bool boundary = m == (std::uint64_t{1} << 52) && biased > 1;
        const int below = boundary ? compare_with(a, b, d.exp10, 4 * m - 1, q - 2)
                                   : compare_with(a, b, d.exp10, 2 * m - 1, q - 1);
        if (below < 0) {
            x = std::bit_cast<double>(bits - 1);
            if (x == 0.0) {
                return 0.0;
            }
            continue;
        }
        if (below == 0) {
            return (m & 1) != 0 ? std::bit_cast<double>(bits - 1) : x;
        }
        return x;
    }
    return x;
}

// w x 10^q, w of at most 19 digits, q in the table's range, through a 128-bit approximation of
// 5^q: the 192-bit product w' x T (w' = w shifted to the top) is below the exact w' x 5^q x 2^s
// by less than 2^64 (nothing when T is exact), which can change the result only when every bit
// between the rounding bit and the low word is one. Then, and for results below the normal
// range, it gives up (none) and the exact path decides.
std::optional<double> from_short(std::uint64_t w, std::int64_t q) {
    using namespace json_number_detail;
    const int lz = std::countl_zero(w);
    const std::uint64_t wn = w << lz;
    const std::uint64_t* t = k_pow5_128[q - k_pow5_min];
    const unsigned __int128 upper = static_cast<unsigned __int128>(wn) * t[0];
    const unsigned __int128 lower = static_cast<unsigned __int128>(wn) * t[1];
    const std::uint64_t lo = static_cast<std::uint64_t>(lower);
    const std::uint64_t lower_high = static_cast<std::uint64_t>(lower >> 64);
    std::uint64_t mid = static_cast<std::uint64_t>(upper);
    std::uint64_t hi = static_cast<std::uint64_t>(upper >> 64);
    mid += lower_high;
    hi += mid < lower_high ? 1 : 0;

    const bool exact = q >= 0 && q <= 55;
    const int top = 63 - std::countl_zero(hi); // 62 or 63
    const int shift = top - 52;                // the 53 significand bits end here
    const std::uint64_t below_mask = (std::uint64_t{1} << (shift - 1)) - 1;
    const std::uint64_t below = hi & below_mask;
    if (!exact && below == below_mask && mid == ~std::uint64_t{0}) {
        return std::nullopt;
    }
    // The value is (hi:mid:lo) x 2^(q - s - lz), with s the table's scale for q; e2 is the
    // exponent of its leading bit. Below the normal range fewer bits round: left to the exact path.
    const std::int64_t s = pow5_scale(q);
    std::int64_t e2 = 128 + top + q - s - lz;
    if (e2 < -1022) {
        return std::nullopt;
    }
    std::uint64_t m = hi >> shift;
    const bool half = ((hi >> (shift - 1)) & 1) != 0;
    const bool sticky = below != 0 || mid != 0 || lo != 0 || !exact;
    if (half && (sticky || (m & 1) != 0)) {
        ++m;
    }
    if (m == (std::uint64_t{1} << 53)) {
        m >>= 1;
        ++e2;
    }
    if (e2 > 1023) {
        return std::numeric_limits<double>::infinity();
    }
    const std::uint64_t bits =
        static_cast<std::uint64_t>(e2 + 1023) << 52 | (m & ((std::uint64_t{1} << 52) - 1));
    return std::bit_cast<double>(bits);
}

double exact_decimal_to_double(std::string_view text) {
    const Decimal d = read_decimal(text);
    double magnitude = 0.0;
    if (d.count == 0 || d.count + d.exp10 < -324) {
        magnitude = 0.0;
    } else if (d.count + d.exp10 > 310) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (d.count <= 15 && d.exp10 >= -22 && d.exp10 <= 22) {
        // Both operands are exact, so the one rounding of the operation is the right one.
        std::uint64_t v = 0;
        for (int i = 0; i < d.count; ++i) {
            v = v * 10 + static_cast<std::uint64_t>(d.digits[i] - '0');
        }
        magnitude = d.exp10 >= 0 ? static_cast<double>(v) * k_exact_pow10[d.exp10]
                                 : static_cast<double>(v) / k_exact_pow10[-d.exp10];
    } else {
        magnitude = refine(d);
    }
    return d.negative ? -magnitude : magnitude;
}

} // namespace

namespace {

// Eight ASCII digits at `at` (little-endian load), checked and combined eight at a time: the
// digits are most of a long number's bytes.
bool eight_digits(const char* at, std::uint64_t* out_value) {
    std::uint64_t v;
    std::memcpy(&v, at, sizeof v);
    if ((((v & 0xF0F0F0F0F0F0F0F0u) | (((v + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) !=
         0x3333333333333333u)) {
        return false;
    }
    v = (v & 0x0F0F0F0F0F0F0F0Fu) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFu) * 6553601 >> 16;
    *out_value = (v & 0x0000FFFF0000FFFFu) * 42949672960001u >> 32;
    return true;
}

// Accumulates the digits from `p` into `w` (modulo 2^64) and returns the end of the run.
const char* read_digits(const char* p, const char* end, std::uint64_t& w) {
    std::uint64_t eight = 0;
    while (end - p >= 8 && eight_digits(p, &eight)) {
        w = w * 100000000u + eight;
        p += 8;
    }
    for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
        w = w * 10 + static_cast<unsigned>(*p - '0');
    }
    return p;
}

} // namespace

const char* scan_json_number(const char* p, const char* end, JsonNumberScan& out) {
    // Every digit goes into w (10^19 - 1 still fits 64 bits); past 19 significant digits w has
    // wrapped and the number is of the long form.
    constexpr std::ptrdiff_t k_max_short = 19;
    auto is_digit = [&](const char* at) {
        return at < end && static_cast<unsigned>(*at - '0') < 10;
    };
    out = {};
    if (p < end && *p == '-') {
        out.negative = true;
        ++p;
    }
    const char* const digits = p;
    std::uint64_t w = 0;
    p = read_digits(p, end, w);
    std::ptrdiff_t count = p - digits;
    if (count == 0) {
        return nullptr;
    }
    std::int64_t q = 0;
    if (p < end && *p == '.') {
        const char* const fraction = ++p;
        p = read_digits(p, end, w);
        if (p == fraction) {
            return nullptr;
        }
        q = -(p - fraction);
        count += p - fraction;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            exp_negative = *p == '-';
            ++p;
        }
        if (!is_digit(p)) {
            return nullptr;
        }
        std::int64_t e = 0;
        for (; is_digit(p); ++p) {
            if (e < k_exponent_clamp) {
                e = e * 10 + (*p - '0');
            }
        }
        q += exp_negative ? -e : e;
    }
    if (count > k_max_short) {
        // Leading zeros (of the integer part, and of the fraction after a zero integer part)
        // are not significant.
        const char* z = digits;
        for (; z < p && (*z == '0' || *z == '.'); ++z) {
            count -= *z == '0' ? 1 : 0;
        }
        out.short_form = count <= k_max_short;
    }
    out.w = w;
    out.q = q;
    return p;
}

double json_number_value(const JsonNumberScan& d, std::string_view text) {
    if (!d.short_form) {
        return exact_decimal_to_double(text);
    }
    double magnitude = 0.0;
    if (d.w == 0 || d.q < json_number_detail::k_pow5_min) {
        magnitude = 0.0;
    } else if (d.q > json_number_detail::k_pow5_max) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (d.w <= (std::uint64_t{1} << 53) && d.q >= -22 && d.q <= 22) {
        // Both operands are exact, so the one rounding of the operation is the right one.
        const double v = static_cast<double>(d.w);
        magnitude = d.q >= 0 ? v * k_exact_pow10[d.q] : v / k_exact_pow10[-d.q];
    } else if (const auto fast = from_short(d.w, d.q)) {
        magnitude = *fast;
    } else {
        return exact_decimal_to_double(text);
    }
    return d.negative ? -magnitude : magnitude;
}

double decimal_to_double(std::string_view text) {
    JsonNumberScan scan;
    scan_json_number(text.data(), text.data() + text.size(), scan);
    return json_number_value(scan, text);
}

} // namespace quarn
