/*
 * Schoolbook arithmetic on 32-bit limbs, least significant first, with 64-bit intermediates
 * passing the carry or borrow to the next limb. The operations work in place and leave no zero
 * limb on top, because bit_length and compare judge the size from used_ alone. Limbs above used_
 * must stay zero as well: add and sub read the other number there without a check.
 */
#include "quarn-rt/big_int.hpp"

#include <bit>

namespace quarn::rt {

BigUint BigUint::from(std::uint64_t value) {
    BigUint b;
    while (value != 0) {
        // Zero never enters the loop and so has no limbs; a value of 2^32 or more takes two.
        b.limbs_[b.used_++] = static_cast<std::uint32_t>(value);
        value >>= 32;
    }
    return b;
}

int BigUint::bit_length() const {
    // Limbs {0, 1} hold 2^32: one full limb below gives 32, the top limb adds 1, so the length is
    // 33.
    return used_ == 0 ? 0 : (used_ - 1) * 32 + std::bit_width(limbs_[used_ - 1]);
}

void BigUint::trim() {
    while (used_ > 0 && limbs_[used_ - 1] == 0) {
        --used_;
    }
}

void BigUint::mul_small(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < used_; ++i) {
        // Cannot overflow: (2^32 - 1)^2 plus a carry of at most 2^32 - 1 is 2^64 - 2^32, so the
        // new carry again fits one limb.
        const std::uint64_t p = std::uint64_t{limbs_[i]} * factor + carry;
        limbs_[i] = static_cast<std::uint32_t>(p);
        carry = p >> 32;
    }
    if (carry != 0 && used_ < k_limbs) {
        limbs_[used_++] = static_cast<std::uint32_t>(carry);
    }
    trim(); // only a factor of 0 leaves zero limbs on top
}

void BigUint::mul_u64(std::uint64_t factor) {
    // Copied before the low half of the factor changes *this; the high half's product is then
    // moved up one limb and added.
    BigUint high = *this;
    mul_small(static_cast<std::uint32_t>(factor));
    high.mul_small(static_cast<std::uint32_t>(factor >> 32));
    high.shift_left(32);
    add(high);
}

void BigUint::mul_pow5(std::int64_t n) {
    constexpr std::uint32_t k_5_pow_13 = 1220703125; // the largest power of 5 in 32 bits
    // An n of 27 takes two steps of 13 and one single 5; zero or a negative n changes nothing.
    for (; n >= 13; n -= 13) {
        mul_small(k_5_pow_13);
    }
    for (; n > 0; --n) {
        mul_small(5);
    }
}

void BigUint::mul_pow10(std::int64_t n) {
    // 10^9 is the largest power of ten that fits a 32-bit factor.
    for (; n >= 9; n -= 9) {
        mul_small(1000000000u);
    }
    for (; n > 0; --n) {
        mul_small(10);
    }
}

void BigUint::add_small(std::uint32_t addend) {
    std::uint64_t carry = addend;
    // Stops once the carry is used up. For a zero value the loop is skipped and the addend itself
    // becomes the first limb.
    for (int i = 0; i < used_ && carry != 0; ++i) {
        const std::uint64_t s = std::uint64_t{limbs_[i]} + carry;
        limbs_[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
    if (carry != 0 && used_ < k_limbs) {
        limbs_[used_++] = static_cast<std::uint32_t>(carry);
    }
}

void BigUint::add(const BigUint& other) {
    const int n = used_ > other.used_ ? used_ : other.used_;
    std::uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t s = std::uint64_t{limbs_[i]} + other.limbs_[i] + carry;
        limbs_[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
    used_ = n;
    if (carry != 0 && used_ < k_limbs) {
        limbs_[used_++] = static_cast<std::uint32_t>(carry);
    }
}

void BigUint::sub(const BigUint& other) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < used_; ++i) {
        const std::uint64_t d = std::uint64_t{limbs_[i]} - other.limbs_[i] - borrow;
        limbs_[i] = static_cast<std::uint32_t>(d);
        // A negative difference wraps modulo 2^64, which sets bit 32: 0 - 1 leaves 0xFFFFFFFF in
        // the limb and a borrow of 1.
        borrow = (d >> 32) & 1;
    }
    trim();
}

void BigUint::shift_left(std::int64_t bits) {
    if (used_ == 0 || bits <= 0) {
        return;
    }
    if (bits >= std::int64_t{k_limbs} * 32) {
        *this = BigUint();
        return;
    }
    const int words = static_cast<int>(bits / 32);
    const int rest = static_cast<int>(bits % 32);
    // One extra limb takes the bits pushed out of the old top limb; trim drops it again if it
    // stays zero.
    int top = used_ + words + 1;
    if (top > k_limbs) {
        top = k_limbs;
    }
    // Runs downwards because each limb is built from limbs at or below its own index, which must
    // not be overwritten yet. A shift by 40 has words = 1 and rest = 8, so limb 2 joins the low 24
    // bits of limb 1 to the top 8 bits of limb 0.
    for (int i = top - 1; i >= 0; --i) {
        const int src = i - words;
        std::uint64_t v = 0;
        if (src >= 0 && src < used_) {
            v = std::uint64_t{limbs_[src]} << rest;
        }
        if (rest != 0 && src - 1 >= 0 && src - 1 < used_) {
            v |= std::uint64_t{limbs_[src - 1]} >> (32 - rest);
        }
        limbs_[i] = static_cast<std::uint32_t>(v);
    }
    used_ = top;
    trim();
}

void BigUint::shift_right(std::int64_t bits) {
    if (bits <= 0) {
        return;
    }
    if (bits >= std::int64_t{used_} * 32) {
        *this = BigUint();
        return;
    }
    const int words = static_cast<int>(bits / 32);
    const int rest = static_cast<int>(bits % 32);
    const int old_used = used_;
    // Runs upwards, since the sources lie at or above i. It covers the whole old length so that
    // the vacated top limbs become zero before trim.
    for (int i = 0; i < old_used; ++i) {
        const int src = i + words;
        std::uint64_t v = 0;
        if (src < old_used) {
            v = limbs_[src] >> rest;
        }
        if (rest != 0 && src + 1 < old_used) {
            v |= std::uint64_t{limbs_[src + 1]} << (32 - rest);
        }
        limbs_[i] = static_cast<std::uint32_t>(v);
    }
    trim();
}

std::uint32_t BigUint::div_small(std::uint32_t divisor) {
    std::uint64_t rem = 0;
    for (int i = used_ - 1; i >= 0; --i) {
        // Long division from the top limb; rem is below the divisor, so each quotient fits 32
        // bits.
        const std::uint64_t cur = (rem << 32) | limbs_[i];
        limbs_[i] = static_cast<std::uint32_t>(cur / divisor);
        rem = cur % divisor;
    }
    trim();
    return static_cast<std::uint32_t>(rem);
}

int compare(const BigUint& a, const BigUint& b) {
    // With no zero limbs on top, the number with more limbs is the larger.
    if (a.used_ != b.used_) {
        return a.used_ < b.used_ ? -1 : 1;
    }
    for (int i = a.used_ - 1; i >= 0; --i) {
        if (a.limbs_[i] != b.limbs_[i]) {
            return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
        }
    }
    return 0;
}

} // namespace quarn::rt
