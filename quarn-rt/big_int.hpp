// An unsigned big integer of fixed size for the exact decimal conversions (float to text, text to
// float and to double). No allocation: 4096 bits in 32-bit limbs, enough for the largest number
// any of those conversions forms (about 3,800 bits, reading a double near its smallest
// subnormal). A result that would not fit loses its top bits; the callers' bounds keep every
// value below the capacity.
#pragma once

#include <cstdint>

namespace quarn::rt {

class BigUint {
public:
    static constexpr int k_limbs = 128;

    BigUint() = default;
    static BigUint from(std::uint64_t value);

    bool is_zero() const { return used_ == 0; }
    bool is_odd() const { return used_ != 0 && (limbs_[0] & 1) != 0; }
    // Index of the highest set bit plus one; 0 for zero.
    int bit_length() const;

    void mul_small(std::uint32_t factor);
    void mul_u64(std::uint64_t factor);
    void mul_pow5(std::int64_t n);
    void mul_pow10(std::int64_t n);
    void add_small(std::uint32_t addend);
    void add(const BigUint& other);
    // Requires *this >= other.
    void sub(const BigUint& other);
    void shift_left(std::int64_t bits);
    void shift_right(std::int64_t bits);
    // Divides by `divisor` (not 0) and returns the remainder.
    std::uint32_t div_small(std::uint32_t divisor);

    // -1, 0 or 1 as a is below, equal to or above b.
    friend int compare(const BigUint& a, const BigUint& b);

private:
    void trim();

    // Limbs at and above used_ are always zero, and limbs_[used_ - 1] is not.
    std::uint32_t limbs_[k_limbs] = {};
    int used_ = 0;
};

int compare(const BigUint& a, const BigUint& b);

} // namespace quarn::rt
