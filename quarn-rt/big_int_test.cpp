/*
 * Checks the big integer against the compiler's 128-bit arithmetic on random operands, then
 * against fixed powers and edge cases. Results are read back through low64 or compared with a
 * second BigUint built another way. The generator has a fixed seed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "quarn-rt/big_int.hpp"

using namespace quarn::rt;

namespace {

__extension__ typedef unsigned __int128 U128;

// The low 64 bits, read back through division: exercises div_small as well.
std::uint64_t low64(BigUint v) {
    // Each division by 2^16 yields the next 16 bits, lowest first, and four of them make 64. The
    // parameter is a copy, so the caller's number survives the divisions.
    std::uint64_t out = 0;
    std::uint64_t scale = 1;
    for (int i = 0; i < 4; ++i) {
        out += std::uint64_t{v.div_small(1u << 16)} * scale;
        scale <<= 16;
    }
    return out;
}

} // namespace

TEST(BigUint, AgreesWith128BitArithmetic) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // The random right shift varies the operand's length, so short values occur as well as
        // full 64-bit ones.
        const std::uint64_t a = rng() >> (rng() % 64);
        const std::uint32_t f = static_cast<std::uint32_t>(rng() >> (rng() % 64));
        const int shift = static_cast<int>(rng() % 64);
        SCOPED_TRACE(testing::Message() << a << " " << f << " " << shift);
        const U128 wide = static_cast<U128>(a) * f;

        BigUint p = BigUint::from(a);
        p.mul_small(f);
        // Rebuilds the 128-bit product from its two halves, which also tests shift_left and add
        // against mul_small.
        BigUint q = BigUint::from(static_cast<std::uint64_t>(wide));
        BigUint top = BigUint::from(static_cast<std::uint64_t>(wide >> 64));
        top.shift_left(64);
        q.add(top);
        EXPECT_EQ(compare(p, q), 0);
        EXPECT_EQ(p.is_zero(), wide == 0);
        EXPECT_EQ(p.is_odd(), (wide & 1) != 0);

        BigUint m = BigUint::from(a);
        m.mul_u64(f);
        EXPECT_EQ(compare(m, p), 0);

        BigUint r = p;
        r.shift_right(shift);
        EXPECT_EQ(low64(r), static_cast<std::uint64_t>(wide >> shift));
        // Shifting right and back left clears the low bits, so p minus the result must be exactly
        // those bits. The result cannot exceed p, as sub requires.
        BigUint back = r;
        back.shift_left(shift);
        BigUint rest = p;
        rest.sub(back);
        EXPECT_EQ(low64(rest), static_cast<std::uint64_t>(wide & ((U128{1} << shift) - 1)));
        EXPECT_LE(compare(back, p), 0);
    }
}

TEST(BigUint, PowersAndBitLength) {
    BigUint ten = BigUint::from(1);
    ten.mul_pow10(19);
    // 10^19 and 5^27 are the largest such powers below 2^64, so low64 sees the whole value. Both
    // exponents leave a remainder of 1 after the large steps, so the single-step loops run too.
    EXPECT_EQ(low64(ten), 10000000000000000000u);
    BigUint five = BigUint::from(1);
    five.mul_pow5(27);
    EXPECT_EQ(low64(five), 7450580596923828125u);
    EXPECT_EQ(BigUint().bit_length(), 0);
    EXPECT_EQ(BigUint::from(1).bit_length(), 1);
    BigUint big = BigUint::from(1);
    big.shift_left(4000);
    EXPECT_EQ(big.bit_length(), 4001);
    big.shift_right(3999);
    EXPECT_EQ(low64(big), 2u);
    BigUint gone = BigUint::from(3);
    gone.shift_left(std::int64_t{BigUint::k_limbs} * 32); // past the capacity: nothing is left
    EXPECT_TRUE(gone.is_zero());
    BigUint zero = BigUint::from(12345);
    zero.mul_small(0);
    EXPECT_TRUE(zero.is_zero());
    EXPECT_EQ(compare(zero, BigUint()), 0);
    // One limb against two: the limb count decides, although the lowest limb of 2^32 is 0.
    EXPECT_LT(compare(BigUint::from(1), BigUint::from(std::uint64_t{1} << 32)), 0);
    BigUint carry = BigUint::from(0xFFFFFFFFFFFFFFFFu);
    // The carry passes through both full limbs and opens a third, giving 2^64.
    carry.add_small(1);
    EXPECT_EQ(carry.bit_length(), 65);
}
