// The pokes by absolute address on the simulated drawables: the silence and hide lists given
// twice, put back by the next application and by the unload, a descriptor freed or rewritten
// meanwhile, addresses that fail their test, and `md_zero` on writable and read-only words.
#include "sembla/debug_pokes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/core/services.hpp"
#include "quarn/game/game_test_support.hpp"
#include "sembla/npc_mesh_list.hpp"
#include "sembla/overlay/silenced_words.hpp"
#include "sembla/overlay/vehicle_state.hpp"
#include "sembla/per_draw_sites.hpp"
#include "sembla/vehicle_alias.hpp"
#include "sim/game/sim_drawables.hpp"

using namespace sembla;

namespace {

constexpr std::uint32_t k_read_only = 0x02;
// The low 15 bits, written out here instead of taken from the library's mask, so that a changed
// mask makes these tests fail.
constexpr std::uint64_t k_count_bits = 0x7FFF;

class DebugPokes : public quarn::testing::GameTest {
protected:
    // The debug switch is global, so it is turned off after each test, or the log lines expected
    // by the next test would depend on the order of the run.
    ~DebugPokes() override { quarn::rt::set_debug_enabled(false); }
    const quarn::sim::SimGeometry& geometry(std::size_t i) const {
        return drawables.records().geometries[i];
    }
    // Reads the word 8 bytes into the descriptor, the one that silencing and md_zero change.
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

// The second round is the real test: it starts with both counts already zero, and the saved values
// must still be the game's. The address 0x20 is no drawable, so each round logs one line and two
// rounds log two.
TEST_F(DebugPokes, SilenceGivenTwiceKeepsEachWordOnceAndUnloadPutsItBack) {
    const auto before = drawables.snapshot();
    const std::uint64_t original[] = {word_of(0), word_of(1)};
    ASSERT_NE(original[0] & k_count_bits, 0u) << "the fixture's geometries have meshlets";
    quarn::rt::set_debug_enabled(true);
    // Drawable 0 owns geometries 0 and 1, which is why two saved words are expected.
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
    // Puts the words back through the whole vehicle record instead of through another silence run;
    // the snapshot comparison then shows that no other byte was left changed.
    restore_saved_pointers(vehicles);
    EXPECT_TRUE(vehicles.saved_pointers.empty());
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(before, drawables.snapshot()).empty());
}

TEST_F(DebugPokes, SilencePutBackSkipsWordsTheGameFreedOrRewrote) {
    const std::uint64_t original[] = {word_of(0), word_of(1), word_of(2), word_of(3)};
    const std::uint64_t d[] = {drawable(0), drawable(1)};
    run_silence_abs(vehicles, d);
    ASSERT_EQ(vehicles.saved_pointers.size(), 4u);
    // Between the two runs the word stops being the one silencing left there, so the put-back must
    // treat it as the game's and not write the saved value over it.
    drawables.rewrite_descriptor_word(2, 0x1234);
    // An empty list silences nothing new, which leaves only the put-back to be seen.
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
    // Masking off the low 12 bits gives the start of the 4 KiB page that holds the descriptor,
    // because memory is decommitted by whole pages.
    const std::uint64_t page0 = geometry(0).meshlet_descriptor & ~std::uint64_t{0xFFF};
    const std::uint64_t page1 = geometry(1).meshlet_descriptor & ~std::uint64_t{0xFFF};
    drawables.decommit(page0, 0x1000);
    // Both descriptors may lie in one page, which must then be decommitted only once.
    if (page1 != page0) {
        drawables.decommit(page1, 0x1000);
    }
    // The result is the number of words put back. It is zero here, yet the list is emptied, so
    // entries for freed memory are not tried again later.
    EXPECT_EQ(put_back_silenced_words(vehicles.saved_pointers), 0u);
    EXPECT_TRUE(vehicles.saved_pointers.empty());
}

TEST_F(DebugPokes, HideGivenTwiceSavesTheGameBytesOnceAndSkipsWhatIsNoDrawable) {
    const auto before = drawables.snapshot();
    quarn::rt::set_debug_enabled(true);
    // The second address is readable memory that holds no drawable, so it has to be turned away by
    // the probe and not by a failed read.
    const std::uint64_t list[] = {drawable(1), drawables.scratch(0x1000)};
    run_hide_abs(vehicles, list);
    run_hide_abs(vehicles, list);
    // One entry after two runs shows that the second run put the first one back before saving
    // again. The two log lines expected below show that it did hide the drawable a second time.
    ASSERT_EQ(vehicles.saved_bounds.size(), 1u);
    EXPECT_EQ(drawables.get<std::uint64_t>(drawable(1) + 0x80), 0u);
    EXPECT_EQ(drawables.get<std::uint64_t>(drawable(1) + 0x88), 0u);
    EXPECT_EQ(count_prefix("sembla: hid "), 2u);
    run_hide_abs(vehicles, {});
    EXPECT_TRUE(vehicles.saved_bounds.empty());
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(before, drawables.snapshot()).empty());
}

// Four geometries go in and one may change: the second has a read-only word, the third a
// descriptor pointer of 0x8000, below the 0x10000 limit, and the fourth, 0x20, cannot be read at
// all.
TEST_F(DebugPokes, MdZeroClearsOnlyWritableWordsAndKeepsNoUndo) {
    quarn::rt::set_debug_enabled(true);
    const std::uint64_t w2 = word_of(2);
    // A geometry of our own whose descriptor word is readable but read-only.
    const std::uint64_t locked_geometry = drawables.scratch(0x100);
    const std::uint64_t locked = drawables.scratch(0x1000);
    drawables.put<std::uint64_t>(locked_geometry + 0x40, locked);
    drawables.put<std::uint64_t>(locked + 8, 0xFFFF);
    // The page is locked only after its word has been filled in, since the fixture could not be
    // relied on to write there afterwards.
    drawables.protect(locked, 0x1000, k_read_only);
    // And one whose descriptor pointer is too small to be one.
    const std::uint64_t low_geometry = drawables.scratch(0x100);
    drawables.put<std::uint64_t>(low_geometry + 0x40, 0x8000);
    const std::uint64_t list[] = {geometry(2).geometry, locked_geometry, low_geometry, 0x20};
    run_md_zero(list);
    EXPECT_EQ(word_of(2), w2 & ~k_count_bits);
    EXPECT_EQ(drawables.get<std::uint64_t>(locked + 8), 0xFFFFu) << "read-only: left alone";
    // The whole log is compared, not just searched, so a line for any of the three skipped
    // geometries would fail the test.
    EXPECT_EQ(log_texts(), (std::vector<std::string>{quarn::rt::format(
                               "sembla: md_zero geom {:#x} md {:#x} old {:#x}",
                               geometry(2).geometry, geometry(2).meshlet_descriptor, w2)}));
    EXPECT_TRUE(vehicles.saved_pointers.empty());
}

// `vehicle_alias`: the first install's first written stretch becomes a new block scan's source
// and sample; without installs, or when the stretch no longer reads, the earlier scan stays.
TEST_F(DebugPokes, AliasScanStartsFromTheFirstStretchTheInstallsWrote) {
    quarn::rt::set_debug_enabled(true);
    // With no install recorded there is no stretch to start from, so the call must leave the scan
    // unset.
    run_vehicle_alias(vehicles);
    EXPECT_FALSE(vehicles.alias_scan) << "no install record";
    const std::uint64_t written = drawables.scratch(0x1000);
    for (std::uint64_t i = 0; i < 256; ++i) {
        // Each byte differs from its neighbours, so a sample taken from the wrong offset would
        // show: byte 0 is 0x5A and byte 255 is 0xA5.
        drawables.put<std::uint8_t>(written + i, static_cast<std::uint8_t>(i ^ 0x5A));
    }
    quarn::VehicleInstallRecord record;
    record.failed = false;
    quarn::VehicleRollbackEntry entry;
    entry.vertex_data = written;
    entry.saved_vertex_bytes.resize(0x400);
    // The record names two written stretches, the vertex data at the start and the meshlet words
    // 0x800 further on. The scan is expected to take the vertex data.
    entry.meshlet_words = written + 0x800;
    record.hosts.push_back(entry);
    vehicles.vehicle_installs.push_back(record);
    run_vehicle_alias(vehicles);
    ASSERT_TRUE(vehicles.alias_scan);
    EXPECT_EQ(vehicles.alias_scan->source_address, written);
    EXPECT_EQ(vehicles.alias_scan->sample[0], 0x5A);
    EXPECT_EQ(vehicles.alias_scan->sample[255], 0xFF ^ 0x5A);
    EXPECT_FALSE(vehicles.alias_scan->finished);
    EXPECT_TRUE(vehicles.alias_scan->hits.empty());
    EXPECT_EQ(log_texts().back(), quarn::rt::format("sembla: alias scan for {:#x}", written));

    // Serves as a marker: a new scan starts with this flag false, so finding it still true after
    // the next call proves that the old scan was kept.
    vehicles.alias_scan->finished = true;
    drawables.decommit(written, 0x1000);
    run_vehicle_alias(vehicles);
    ASSERT_TRUE(vehicles.alias_scan);
    EXPECT_TRUE(vehicles.alias_scan->finished) << "the earlier scan stays";
}

// `npc_glbs`: the story characters are kept out of the NPC pass; the same names keep the loaded
// models (no reload, no new atlas); other names reload them.
TEST_F(DebugPokes, TheSameNpcNamesKeepTheLoadedModels) {
    // The models are filled in by hand and no such files are provided, so a needless reload would
    // show as missing models or a lost atlas.
    quarn::ServicesCell services;
    const quarn::Ctx ctx{&services, 1000};
    Soldiers soldiers;
    soldiers.models.resize(2);
    soldiers.models[0].name = "a.glb";
    soldiers.models[1].name = "b.glb";
    soldiers.atlas_pixels = BakedTexture{1, 1, {1, 2, 3, 4}};
    const std::vector<std::string> same = {"a.glb", "b.glb"};
    const std::vector<std::string> other_order = {"b.glb", "a.glb"};
    EXPECT_TRUE(same_npc_models(soldiers, same));
    // The comparison goes by position: the same two names in the other order count as different,
    // and so does a list holding only the first of them.
    EXPECT_FALSE(same_npc_models(soldiers, other_order));
    EXPECT_FALSE(same_npc_models(soldiers, std::span(same).first(1)));

    per_draw_site_state().installed.store(true); // the hooks are in: nothing to put in
    run_npc_glbs(soldiers, ctx, same, "");
    EXPECT_EQ(soldiers.models.size(), 2u);
    EXPECT_TRUE(soldiers.atlas_pixels) << "no new atlas";
    // The exclusion list is filled even when the models are kept, so it does not depend on a
    // reload. Both the values and their order are checked.
    EXPECT_EQ(soldiers.excluded_models,
              (std::vector<std::uint64_t>{0xFBF1DAE41545B75D, 0x6B13B6B43F959856}));
    EXPECT_TRUE(log_texts().empty());

    quarn::rt::set_debug_enabled(true);
    // No names differ from the two that are loaded, so this takes the reload path and ends with no
    // models and no atlas.
    run_npc_glbs(soldiers, ctx, {}, "");
    EXPECT_TRUE(soldiers.models.empty());
    EXPECT_FALSE(soldiers.atlas_pixels);
    EXPECT_EQ(log_texts(), (std::vector<std::string>{"sembla: MID/LOW texture atlas: not used"}));
    // The installed flag set above belongs to state shared by the whole process, so it is reset
    // before another test can see it.
    reset_per_draw_sites_for_tests();
}

} // namespace
