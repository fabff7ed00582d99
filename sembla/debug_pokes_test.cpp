// The pokes by absolute address on the simulated drawables: the silence and hide lists given
// twice, put back by the next application and by the unload, a descriptor freed or rewritten
// meanwhile, addresses that fail their test, and `md_zero` on writable and read-only words.
#include "sembla/debug_pokes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/game/game_test_support.hpp"
#include "sembla/overlay/silenced_words.hpp"
#include "sembla/overlay/vehicle_state.hpp"
#include "sim/game/sim_drawables.hpp"

using namespace sembla;

namespace {

constexpr std::uint32_t k_read_only = 0x02;
constexpr std::uint64_t k_count_bits = 0x7FFF;

class DebugPokes : public quarn::testing::GameTest {
protected:
    ~DebugPokes() override { quarn::rt::set_debug_enabled(false); }
    const quarn::sim::SimGeometry& geometry(std::size_t i) const {
        return drawables.records().geometries[i];
    }
    std::uint64_t word_of(std::size_t i) const {
        return drawables.get<std::uint64_t>(geometry(i).meshlet_descriptor + 8);
    }
    std::uint64_t drawable(std::size_t i) const { return drawables.records().drawables[i]; }
    std::size_t count_prefix(std::string_view prefix) const {
        std::size_t n = 0;
        for (const std::string& text : log_texts()) {
            n += text.starts_with(prefix) ? 1 : 0;
        }
        return n;
    }

    quarn::sim::SimDrawables drawables{game};
    VehicleState vehicles;
};

TEST_F(DebugPokes, SilenceGivenTwiceKeepsEachWordOnceAndUnloadPutsItBack) {
    const auto before = drawables.snapshot();
    const std::uint64_t original[] = {word_of(0), word_of(1)};
    ASSERT_NE(original[0] & k_count_bits, 0u) << "the fixture's geometries have meshlets";
    quarn::rt::set_debug_enabled(true);
    const std::uint64_t d0[] = {drawable(0), 0x20};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run_silence_abs(vehicles, d0);
        ASSERT_EQ(vehicles.saved_pointers.size(), 2u);
        for (std::size_t g = 0; g < 2; ++g) {
            EXPECT_EQ(word_of(g), original[g] & ~k_count_bits);
            EXPECT_EQ(vehicles.saved_pointers[g].object, geometry(g).meshlet_descriptor);
            EXPECT_EQ(vehicles.saved_pointers[g].value, original[g]) << "never our own zeros";
        }
    }
    EXPECT_EQ(count_prefix("sembla: silenced "), 2u) << "one line per drawable that probed";
    restore_saved_pointers(vehicles);
    EXPECT_TRUE(vehicles.saved_pointers.empty());
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(before, drawables.snapshot()).empty());
}

TEST_F(DebugPokes, SilencePutBackSkipsWordsTheGameFreedOrRewrote) {
    const std::uint64_t original[] = {word_of(0), word_of(1), word_of(2), word_of(3)};
    const std::uint64_t d[] = {drawable(0), drawable(1)};
    run_silence_abs(vehicles, d);
    ASSERT_EQ(vehicles.saved_pointers.size(), 4u);
    drawables.rewrite_descriptor_word(2, 0x1234);
    run_silence_abs(vehicles, {});
    EXPECT_TRUE(vehicles.saved_pointers.empty());
    EXPECT_EQ(word_of(0), original[0]);
    EXPECT_EQ(word_of(1), original[1]);
    EXPECT_EQ(word_of(2), 0x1234u) << "the game's word stays";
    EXPECT_EQ(word_of(3), original[3]);

    // The descriptors freed between the poke and the put-back: nothing is written.
    const std::uint64_t d0[] = {drawable(0)};
    run_silence_abs(vehicles, d0);
    ASSERT_EQ(vehicles.saved_pointers.size(), 2u);
    const std::uint64_t page0 = geometry(0).meshlet_descriptor & ~std::uint64_t{0xFFF};
    const std::uint64_t page1 = geometry(1).meshlet_descriptor & ~std::uint64_t{0xFFF};
    drawables.decommit(page0, 0x1000);
    if (page1 != page0) {
        drawables.decommit(page1, 0x1000);
    }
    EXPECT_EQ(put_back_silenced_words(vehicles.saved_pointers), 0u);
    EXPECT_TRUE(vehicles.saved_pointers.empty());
}

TEST_F(DebugPokes, HideGivenTwiceSavesTheGameBytesOnceAndSkipsWhatIsNoDrawable) {
    const auto before = drawables.snapshot();
    quarn::rt::set_debug_enabled(true);
    const std::uint64_t list[] = {drawable(1), drawables.scratch(0x1000)};
    run_hide_abs(vehicles, list);
    run_hide_abs(vehicles, list);
    ASSERT_EQ(vehicles.saved_bounds.size(), 1u);
    EXPECT_EQ(drawables.get<std::uint64_t>(drawable(1) + 0x80), 0u);
    EXPECT_EQ(drawables.get<std::uint64_t>(drawable(1) + 0x88), 0u);
    EXPECT_EQ(count_prefix("sembla: hid "), 2u);
    run_hide_abs(vehicles, {});
    EXPECT_TRUE(vehicles.saved_bounds.empty());
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(before, drawables.snapshot()).empty());
}

TEST_F(DebugPokes, MdZeroClearsOnlyWritableWordsAndKeepsNoUndo) {
    quarn::rt::set_debug_enabled(true);
    const std::uint64_t w2 = word_of(2);
    // A geometry of our own whose descriptor word is readable but read-only.
    const std::uint64_t locked_geometry = drawables.scratch(0x100);
    const std::uint64_t locked = drawables.scratch(0x1000);
    drawables.put<std::uint64_t>(locked_geometry + 0x40, locked);
    drawables.put<std::uint64_t>(locked + 8, 0xFFFF);
    drawables.protect(locked, 0x1000, k_read_only);
    // And one whose descriptor pointer is too small to be one.
    const std::uint64_t low_geometry = drawables.scratch(0x100);
    drawables.put<std::uint64_t>(low_geometry + 0x40, 0x8000);
    const std::uint64_t list[] = {geometry(2).geometry, locked_geometry, low_geometry, 0x20};
    run_md_zero(list);
    EXPECT_EQ(word_of(2), w2 & ~k_count_bits);
    EXPECT_EQ(drawables.get<std::uint64_t>(locked + 8), 0xFFFFu) << "read-only: left alone";
    EXPECT_EQ(log_texts(), (std::vector<std::string>{quarn::rt::format(
                               "sembla: md_zero geom {:#x} md {:#x} old {:#x}",
                               geometry(2).geometry, geometry(2).meshlet_descriptor, w2)}));
    EXPECT_TRUE(vehicles.saved_pointers.empty());
}

} // namespace
