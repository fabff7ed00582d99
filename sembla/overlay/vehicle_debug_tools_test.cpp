#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "quarn/game/guarded_memory.hpp"
#include "sembla/overlay/hidden_buckets.hpp"
#include "sembla/overlay/vehicle_body_test_support.hpp"

namespace sembla {
namespace {

constexpr std::uint32_t k_read_only = 0x02;

class VehicleDebugTools : public testing::VehicleBodyTest {
protected:
    // A stand-in drawable whose bucket bytes hold `first`, `first` + 1, ...
    std::uint64_t fake_drawable(std::uint8_t first) {
        const std::uint64_t at = fixture.scratch(0x1000);
        for (std::uint64_t i = 0; i < 16; ++i) {
            put<std::uint8_t>(at + 0x80 + i, static_cast<std::uint8_t>(first + i));
        }
        return at;
    }
    std::array<std::uint8_t, 16> buckets(std::uint64_t drawable) const {
        std::array<std::uint8_t, 16> bytes{};
        for (std::uint64_t i = 0; i < 16; ++i) {
            bytes[i] = get<std::uint8_t>(drawable + 0x80 + i);
        }
        return bytes;
    }
    static std::array<std::uint8_t, 16> counting(std::uint8_t first) {
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t i = 0; i < 16; ++i) {
            bytes[i] = static_cast<std::uint8_t>(first + i);
        }
        return bytes;
    }
    static constexpr std::array<std::uint8_t, 16> k_zeros{};
};

TEST_F(VehicleDebugTools, HideRuleSavesOnceAndPutsBackOnlyZeroedBytes) {
    const std::uint64_t a = fake_drawable(0x10);
    const std::uint64_t b = fake_drawable(0x40);
    const std::uint64_t c = fake_drawable(0x70);
    const std::uint64_t locked = fake_drawable(0xA0);
    fixture.protect(locked, 0x1000, k_read_only);
    std::vector<SavedBounds> saves;

    const HideResult first = hide_render_buckets(saves, a);
    EXPECT_EQ(first.outcome, HideOutcome::Hidden);
    EXPECT_EQ(first.saved, counting(0x10));
    EXPECT_EQ(hide_render_buckets(saves, a).outcome, HideOutcome::AlreadySaved);
    EXPECT_EQ(hide_render_buckets(saves, b).outcome, HideOutcome::Hidden);
    EXPECT_EQ(hide_render_buckets(saves, c).outcome, HideOutcome::Hidden);
    EXPECT_EQ(hide_render_buckets(saves, locked).outcome, HideOutcome::NotWritable);
    EXPECT_EQ(hide_render_buckets(saves, 0x20).outcome, HideOutcome::Unreadable);
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(buckets(a), k_zeros);
    EXPECT_EQ(buckets(locked), counting(0xA0));

    // The game rewrote b's masks meanwhile; c's page was freed.
    put<std::uint8_t>(b + 0x8F, 0x01);
    fixture.decommit(c, 0x1000);

    EXPECT_EQ(put_back_render_buckets(saves), 1u);
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(buckets(a), counting(0x10));
    std::array<std::uint8_t, 16> rewritten{};
    rewritten[15] = 0x01;
    EXPECT_EQ(buckets(b), rewritten);
}

} // namespace
} // namespace sembla
