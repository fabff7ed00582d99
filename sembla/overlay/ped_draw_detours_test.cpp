// The per-draw detours on the simulated game: the texture map and its detour, the lookup and
// part-setup detours, the stored game base, the slot detour with its unload, and the lip-sync
// build check. Every detour is called through a Windows x64 function pointer, as the game's call
// sites call it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/patch.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/game_test_support.hpp"
#include "sembla/overlay/ped_draw_detours.hpp"
#include "sim/game/sim_ped_draw.hpp"
#if !defined(_WIN32)
#include "quarn-rt/sys.hpp"
#include "sim/windows/sim_system.hpp"
#include "sim/windows/sim_windows.hpp"
#endif

using namespace sembla;
using quarn::sim::GameCall;

namespace {

using DrawFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint32_t);
using LookupFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                              std::uint64_t, std::uint64_t, std::uint64_t);
using SetupFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                             std::uint32_t, std::uint8_t);
using SlotFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                            std::uint64_t);

const DrawFn k_draw = &ped_draw_detour;
const LookupFn k_lookup = &ped_texture_lookup_detour;
const SetupFn k_setup = &ped_shader_group_detour;
const SlotFn k_slot = &vtable_slot_detour;

constexpr std::uint32_t k_diffuse = 0xC8E8C282;
// An entry's first texture is expected under this hash as well as under k_diffuse, so a hit with
// only that texture makes two set-texture calls.
constexpr std::uint32_t k_diffuse_2 = 0x0149D3C3;
constexpr std::uint32_t k_normal = 0xD7C38241;
constexpr std::uint32_t k_specular = 0xC1C01CC4;
// A second copy of the line the build check logs. The tests compare it whole, so the two texts
// have to change together.
constexpr std::string_view k_lip_sync_line =
    "sembla: lip sync for stand-ins is off (unknown game build)";

// One recorded set-texture call, reduced to the three arguments the tests care about. The
// defaulted equality lets a whole list of calls be compared at once.
struct SetTexture {
    std::uint64_t texture;
    std::uint64_t object;
    std::uint32_t hash;
    friend bool operator==(const SetTexture&, const SetTexture&) = default;
};

// Runs each test against a simulated game. The detour tables, the counters, the stored base and
// the build-check result are process-wide, so the constructor and the destructor both reset them;
// otherwise one test's pairs or answers would carry over into the next.
class PerDrawDetours : public quarn::testing::GameTest {
protected:
    PerDrawDetours() {
#if !defined(_WIN32)
        // The members declared at the end of the class are built before this body runs, so
        // `windows` can already be used.
        quarn::rt::set_simulated_peb(windows.peb());
#endif
        clear_per_draw_tables();
        reset_counters();
        // The check keeps its first answer for the process, so without this a test would get the
        // result of an earlier one.
        reset_lip_sync_check_for_tests();
        set_per_draw_game_base(game.image_base());
    }
    ~PerDrawDetours() override {
        clear_per_draw_tables();
        // The simulated game still exists here, since members and base are destroyed after this
        // body. That matters because a slot pair left by a test has its address read, and perhaps
        // patched, before it is cleared.
        remove_vtable_slot_detours();
        reset_lip_sync_check_for_tests();
        quarn::rt::set_debug_enabled(false);
        // The image this base points into belongs to the fixture, so the address must not outlive
        // it.
        per_draw_tables().game_base.store(0);
#if !defined(_WIN32)
        quarn::rt::set_simulated_peb(nullptr);
#endif
    }

    // Sets the six call and hit counts to 0 but leaves the ring of recent draws alone, so a test
    // that reads the ring has to overwrite all of its slots first.
    static void reset_counters() {
        PerDrawCounters& c = per_draw_tables().counters;
        for (auto* counter : {&c.draw_calls, &c.draw_hits, &c.lookup_calls, &c.lookup_hits,
                              &c.setup_calls, &c.setup_hits}) {
            counter->store(0);
        }
    }
    std::vector<SetTexture> set_textures() const {
        std::vector<SetTexture> out;
        for (const GameCall& call : game.calls_to(quarn::sim::k_sim_fn_set_texture_param)) {
            // The hash is a 32-bit argument, and the Windows x64 convention leaves the upper half
            // of its register undefined, so only the lower half is compared.
            out.push_back({call.args[0], call.args[1], static_cast<std::uint32_t>(call.args[2])});
        }
        return out;
    }
    std::vector<GameCall> calls_to(std::uint64_t offset) const {
        return game.calls_to(offset);
    }

#if !defined(_WIN32)
    quarn::sim::SimWindows windows{&game};
    quarn::sim::SimSystem system{game, windows};
#endif
    quarn::sim::SimPedDraw draw{game};
};

TEST_F(PerDrawDetours, TextureMapKeepsAtMost1024EntriesAndZeroesTheRestOnRefill) {
    quarn::rt::set_debug_enabled(true);
    // One entry more than the map holds: indices 0 to 1023 fit and index 1024 has to be left out.
    std::vector<TextureMapEntry> entries(1025);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i] = {0x100000 + 16 * i, 0, 0x7000 + i, 0, 0};
    }
    fill_texture_map(entries);
    const TextureMap& map = per_draw_tables().texture_map;
    EXPECT_EQ(map.count.load(), 1024u);
    // The last entry kept is index 1023, with key 0x100000 + 0x3FF0 = 0x103FF0 and first texture
    // 0x7000 + 0x3FF = 0x73FF.
    EXPECT_EQ(map.slots[1023].key.load(), 0x100000u + 16 * 1023);
    EXPECT_EQ(map.slots[1023].diffuse.load(), 0x7000u + 1023);
    EXPECT_EQ(log_texts(),
              (std::vector<std::string>{"sembla: texture map full (1025 > 1024 entries)"}));

    // A refill with three entries has to zero slots 3 to 1023 as well, or objects from the longer
    // list would stay behind in the map.
    fill_texture_map(std::span(entries).first(3));
    EXPECT_EQ(map.count.load(), 3u);
    EXPECT_EQ(map.slots[2].key.load(), 0x100020u);
    for (std::size_t i = 3; i < k_per_draw_entries; ++i) {
        ASSERT_EQ(map.slots[i].key.load(), 0u) << "slot " << i;
    }
    EXPECT_EQ(log_texts().size(), 1u) << "three entries fit";

    quarn::rt::set_debug_enabled(false);
    // Overflows the map a second time, now with debug off, so the log must stay at its one line.
    fill_texture_map(entries);
    EXPECT_EQ(log_texts().size(), 1u) << "the full line is a debug line";
}

TEST_F(PerDrawDetours, PairTablesKeepAtMost1024AndEmptyWhatAShorterListLeaves) {
    // Six more than fit, so indices 1024 to 1029 are cut off in both tables.
    std::vector<SubstitutionPair> pairs(1030);
    std::vector<GroupRedirect> redirects(1030);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = {0x10000 + 8 * i, 0x20000 + i};
        redirects[i] = {0x30000 + 8 * i, i};
    }
    fill_substitution_pairs(pairs);
    fill_group_redirects(redirects);
    PerDrawTables& t = per_draw_tables();
    EXPECT_EQ(t.substitutions.count.load(), 1024u);
    EXPECT_EQ(t.redirects.count.load(), 1024u);
    // Index 1023 is the last one kept: the substitution value is 0x20000 + 0x3FF = 0x203FF, and
    // the redirect key is 0x30000 + 0x1FF8 = 0x31FF8.
    EXPECT_EQ(t.substitutions.pairs[1023].value.load(), 0x20000u + 1023);
    EXPECT_EQ(t.redirects.pairs[1023].key.load(), 0x30000u + 8 * 1023);
    fill_substitution_pairs(std::span(pairs).first(2));
    fill_group_redirects(std::span(redirects).first(2));
    for (std::size_t i = 2; i < k_per_draw_entries; ++i) {
        ASSERT_EQ(t.substitutions.pairs[i].key.load(), 0u) << i;
        ASSERT_EQ(t.redirects.pairs[i].key.load(), 0u) << i;
    }
    EXPECT_EQ(t.substitutions.pairs[1].key.load(), 0x10008u);
}

TEST_F(PerDrawDetours, DrawForwardsThenSetsTheListedObjectsTextures) {
    constexpr std::uint64_t a = 0xA0A0, drawn = 0xB000, other = 0xB100, bare = 0xB200;
    // The object drawn in the first row is listed second, so finding it takes a search past the
    // first entry. The last entry has 0 for two of its textures, and no set-texture call is
    // expected for those.
    const TextureMapEntry entries[] = {
        {other, 0, 0xD1, 0xD2, 0xD3},
        {drawn, 0, 0xE1, 0xE2, 0xE3},
        {bare, 0, 0xF1, 0, 0},
    };
    fill_texture_map(entries);
    struct Row {
        const char* name;
        std::uint64_t drawn;
        std::vector<SetTexture> expected;
    };
    const Row rows[] = {
        {"all three textures",
         drawn,
         {{0xE1, drawn, k_diffuse},
          {0xE1, drawn, k_diffuse_2},
          {0xE2, drawn, k_normal},
          {0xE3, drawn, k_specular}}},
        {"no normal or specular", bare, {{0xF1, bare, k_diffuse}, {0xF1, bare, k_diffuse_2}}},
        {"not listed", 0xC000, {}},
        {"zero is no key", 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the calls of the row before, so the counts and the order checked below belong to
        // this row alone.
        game.clear_calls();
        EXPECT_EQ(k_draw(a, row.drawn, 0xFFFFFFF7u), quarn::sim::k_sim_ped_draw_answer);
        const std::vector<GameCall> forwarded = calls_to(quarn::sim::k_sim_fn_ped_draw);
        ASSERT_EQ(forwarded.size(), 1u);
        EXPECT_EQ(forwarded[0].args[0], a);
        EXPECT_EQ(forwarded[0].args[1], row.drawn);
        EXPECT_EQ(static_cast<std::uint32_t>(forwarded[0].args[2]), 0xFFFFFFF7u);
        EXPECT_EQ(set_textures(), row.expected);
        // The game's own draw has to be the first call recorded; the textures are set only after
        // it has run.
        EXPECT_EQ(game.calls()[0].offset, quarn::sim::k_sim_fn_ped_draw) << "forwarded first";
    }
    const PerDrawCounters& counters = per_draw_tables().counters;
    // The four draws above ran with debug off, and two of them were hits, yet nothing was counted.
    EXPECT_EQ(counters.draw_calls.load(), 0u) << "counted only with debug on";
}

TEST_F(PerDrawDetours, DebugCountsDrawsAndRingsTheLastFour) {
    quarn::rt::set_debug_enabled(true);
    const TextureMapEntry entry{0xB000, 0, 0xE1, 0, 0};
    fill_texture_map({&entry, 1});
    for (std::uint32_t i = 0; i < 6; ++i) {
        // Calls 0, 2 and 4 draw the listed 0xB000 and give the three hits; calls 1, 3 and 5 miss.
        // The first and third arguments both carry the call number, so a ring slot shows which
        // call filled it.
        k_draw(0xA000 + i, i % 2 == 0 ? 0xB000 : 0xC000, 0x80000000u + i);
    }
    const PerDrawCounters& c = per_draw_tables().counters;
    EXPECT_EQ(c.draw_calls.load(), 6u);
    EXPECT_EQ(c.draw_hits.load(), 3u);
    // Calls 4 and 5 overwrote slots 0 and 1; the value is widened without sign.
    const std::uint64_t objects[] = {0xA004, 0xA005, 0xA002, 0xA003};
    for (std::size_t slot = 0; slot < k_draw_ring_size; ++slot) {
        EXPECT_EQ(c.ring[slot].object.load(), objects[slot]) << slot;
        // For slot 0 this is 0x80000000 + (0xA004 - 0xA000) = 0x80000004. A sign-extended value
        // would read 0xFFFFFFFF80000004 instead.
        EXPECT_EQ(c.ring[slot].value.load(), 0x80000000u + (objects[slot] - 0xA000)) << slot;
    }
}

TEST_F(PerDrawDetours, LookupReplacesTheAnswerOnlyForAListedKeyWithAReplacement) {
    quarn::rt::set_debug_enabled(true);
    const SubstitutionPair pairs[] = {{0x5000, 0x9000}, {0x6000, 0}};
    fill_substitution_pairs(pairs);
    // The detour gets the key by address, so the rows point at these variables, which have to live
    // as long as the rows are used.
    std::uint64_t listed = 0x5000, no_replacement = 0x6000, unlisted = 0x7000, zero = 0;
    struct Row {
        const char* name;
        std::uint64_t* key;
        bool with_out;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {"listed", &listed, true, 0x9000},         {"replacement 0", &no_replacement, true, 0x1111},
        {"not listed", &unlisted, true, 0x1111},   {"key 0", &zero, true, 0x1111},
        {"no key pointer", nullptr, true, 0x1111}, {"no out pointer", &listed, false, 0x1111},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        game.clear_calls();
        // Starts at a marker value, so a row that expects 0x1111 shows that the answer was left
        // alone.
        std::uint64_t out = 0x1111;
        // A row without a key pointer passes 0 here; the detour has to forward that 0 and must not
        // read through it.
        const auto key_at = reinterpret_cast<std::uint64_t>(row.key);
        const std::uint64_t out_at = row.with_out ? reinterpret_cast<std::uint64_t>(&out) : 0;
        EXPECT_EQ(k_lookup(0x11, 0x22, key_at, out_at, 0x55, 0x66),
                  quarn::sim::k_sim_texture_lookup_answer);
        EXPECT_EQ(out, row.expected);
        const std::vector<GameCall> forwarded = calls_to(quarn::sim::k_sim_fn_texture_lookup);
        ASSERT_EQ(forwarded.size(), 1u);
        const std::uint64_t args[] = {0x11, 0x22, key_at, out_at, 0x55, 0x66};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(forwarded[0].args[i], args[i]) << "argument " << i + 1;
        }
    }
    EXPECT_EQ(per_draw_tables().counters.lookup_calls.load(), 6u);
    // Six calls but one hit: the listed key with replacement 0 and the listed key without an out
    // pointer do not count, as nothing was replaced.
    EXPECT_EQ(per_draw_tables().counters.lookup_hits.load(), 1u);

    std::uint64_t out = 0x1111;
    // The key that was replaced in the first row is looked up again, now with no pairs in the
    // table.
    fill_substitution_pairs({});
    k_lookup(0, 0, reinterpret_cast<std::uint64_t>(&listed), reinterpret_cast<std::uint64_t>(&out),
             0, 0);
    EXPECT_EQ(out, 0x1111u) << "an empty table";
}

TEST_F(PerDrawDetours, SetupOfARedirectedPartRunsAsTheLendersWithItsRememberedByte) {
    constexpr std::uint64_t lender = 0x4000, npc = 0x5000, other = 0x6000;
    struct Row {
        const char* name;
        std::uint64_t d;
        std::uint32_t i;
        std::uint8_t m;
        std::uint64_t called_d;
        std::uint32_t called_i;
        std::uint8_t called_m;
    };
    // The lender's own part with M = 0x3C is seen first and remembered.
    const Row rows[] = {
        {"the lender's part", lender, 7, 0x3C, lender, 7, 0x3C},
        {"a listed part", npc, 2, 0x01, lender, 7, 0x3C},
        {"a listed part at 0xFFFFFFFF", npc, 0xFFFFFFFFu, 0x02, lender, 7, 0x3C},
        {"another part of the lender", lender, 8, 0x77, lender, 8, 0x77},
        {"still the first byte", npc, 2, 0x03, lender, 7, 0x3C},
        {"a part not listed", npc, 3, 0x04, npc, 3, 0x04},
        {"an object not listed", other, 2, 0x05, other, 2, 0x05},
        {"widened without sign", other, 0xFFFFFFFFu, 0x06, other, 0xFFFFFFFFu, 0x06},
    };
    // Part 0xFFFFFFFF widens to 0x00000000FFFFFFFF, which matches the second pair. The third pair
    // would match `other` only if the part were sign-extended, so the last row of the table
    // catches that mistake.
    const GroupRedirect redirects[] = {
        {npc, 2}, {npc, 0x00000000FFFFFFFF}, {other, 0xFFFFFFFFFFFFFFFF}};
    fill_group_redirects(redirects);
    // The lower 32 bits are 7, so the lender's part 7 in the first row matches although the value
    // given here is larger.
    set_lender(lender, 0x1'0000'0007); // compared as 32 bits
    quarn::rt::set_debug_enabled(true);
    // The rows depend on their order: the first one makes the detour remember 0x3C, and the
    // second, third and fifth expect that byte in place of their own. The fourth passes 0x77 for
    // part 8 of the lender, which must not replace it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        game.clear_calls();
        EXPECT_EQ(k_setup(row.d, 0xEE, 0xFF, row.i, row.m), quarn::sim::k_sim_part_setup_answer);
        const std::vector<GameCall> calls = calls_to(quarn::sim::k_sim_fn_part_setup);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], row.called_d);
        EXPECT_EQ(calls[0].args[1], 0xEEu);
        EXPECT_EQ(calls[0].args[2], 0xFFu);
        EXPECT_EQ(static_cast<std::uint32_t>(calls[0].args[3]), row.called_i);
        EXPECT_EQ(static_cast<std::uint8_t>(calls[0].args[4]), row.called_m);
    }
    const PerDrawCounters& c = per_draw_tables().counters;
    EXPECT_EQ(c.setup_calls.load(), std::size(rows));
    // The second, third and fifth rows are the redirected ones. The lender's own part passes
    // through unchanged and is not a hit.
    EXPECT_EQ(c.setup_hits.load(), 3u);

    // The redirect pairs stay in the table, but without a lender there is nothing to redirect to,
    // so the listed part is set up as itself.
    set_lender(0, 0);
    game.clear_calls();
    k_setup(npc, 0xEE, 0xFF, 2, 0x09);
    ASSERT_EQ(calls_to(quarn::sim::k_sim_fn_part_setup).size(), 1u);
    EXPECT_EQ(calls_to(quarn::sim::k_sim_fn_part_setup)[0].args[0], npc) << "no lender";
}

TEST_F(PerDrawDetours, EveryDetourCallsAtTheStoredBaseOnceTheLinkIsNotReady) {
    const TextureMapEntry entry{0xB000, 0, 0xE1, 0, 0};
    fill_texture_map({&entry, 1});
    const std::uint32_t filled = QUARN_LINK.filled;
    // Makes the link look not ready for the three calls below. It is put back before the
    // expectations run.
    QUARN_LINK.filled = 0;
    std::uint64_t key = 0, out = 0;
    const std::uint64_t draw = k_draw(1, 0xB000, 3);
    const std::uint64_t lookup = k_lookup(1, 2, reinterpret_cast<std::uint64_t>(&key),
                                          reinterpret_cast<std::uint64_t>(&out), 5, 6);
    const std::uint64_t setup = k_setup(1, 2, 3, 4, 5);
    QUARN_LINK.filled = filled;
    EXPECT_EQ(draw, quarn::sim::k_sim_ped_draw_answer);
    EXPECT_EQ(lookup, quarn::sim::k_sim_texture_lookup_answer);
    EXPECT_EQ(setup, quarn::sim::k_sim_part_setup_answer);
    EXPECT_EQ(calls_to(quarn::sim::k_sim_fn_ped_draw).size(), 1u);
    EXPECT_EQ(calls_to(quarn::sim::k_sim_fn_texture_lookup).size(), 1u);
    EXPECT_EQ(calls_to(quarn::sim::k_sim_fn_part_setup).size(), 1u);
    // One listed texture, set under the two diffuse hashes.
    EXPECT_EQ(set_textures().size(), 2u);
    // The detours must go on using the stored base and must not overwrite it with the empty one of
    // the unready link.
    EXPECT_EQ(per_draw_game_base(), game.image_base()) << "never traded for 0";
}

TEST_F(PerDrawDetours, RestoreEmptiesEveryTable) {
    const TextureMapEntry entry{0xB000, 0, 0xE1, 0, 0};
    fill_texture_map({&entry, 1});
    const SubstitutionPair pair{0x5000, 0x9000};
    fill_substitution_pairs({&pair, 1});
    const GroupRedirect redirect{0x5000, 1};
    fill_group_redirects({&redirect, 1});
    set_lender(0x4000, 1);
    remove_ped_draw_detours();
    const PerDrawTables& t = per_draw_tables();
    EXPECT_EQ(t.texture_map.count.load(), 0u);
    EXPECT_EQ(t.texture_map.slots[0].key.load(), 0u);
    EXPECT_EQ(t.substitutions.count.load(), 0u);
    EXPECT_EQ(t.redirects.count.load(), 0u);
    EXPECT_EQ(t.lender.draw_object.load(), 0u);
    // Draws the object that was listed before the removal: the call still goes through, but no
    // texture is set.
    k_draw(1, 0xB000, 0);
    EXPECT_TRUE(set_textures().empty());
}

// As the placement will lead the game's call sites: a relay page within reach of the image with
// one 16-byte stub per detour (jmp [rip]; the detour's address; int3 int3).
TEST_F(PerDrawDetours, RelayPageStubsLeadToTheDetours) {
    quarn::rt::Win32Api api{};
    ASSERT_TRUE(quarn::rt::resolve_win32_api(api));
    const auto page = quarn::rt::alloc_relay_page(&api, game.image_base());
    ASSERT_TRUE(page) << page.error();
    const std::uint64_t detours[] = {reinterpret_cast<std::uint64_t>(k_draw),
                                     reinterpret_cast<std::uint64_t>(k_lookup),
                                     reinterpret_cast<std::uint64_t>(k_setup)};
    auto* bytes = reinterpret_cast<std::uint8_t*>(*page);
    for (std::size_t i = 0; i < std::size(detours); ++i) {
        // A jmp through [rip + 0] takes its target from the eight bytes right after the
        // instruction. The instruction is six bytes long, so the address sits at bytes 6 to 13 of
        // the stub, and the third stub, at 32, has its address at 38.
        const std::uint8_t jump[] = {0xFF, 0x25, 0, 0, 0, 0};
        std::memcpy(bytes + 16 * i, jump, sizeof jump);
        std::memcpy(bytes + 16 * i + 6, &detours[i], 8);
        bytes[16 * i + 14] = 0xCC;
        bytes[16 * i + 15] = 0xCC;
    }
    std::uint32_t old = 0;
    // The page loses its write access here, so all stubs have to be written before this. The flush
    // makes sure the processor does not run stale instructions from the page.
    ASSERT_NE(api.VirtualProtect(bytes, 4096, quarn::rt::k_page_execute_read, &old), 0);
    api.FlushInstructionCache(api.GetCurrentProcess(), bytes, 4096);

    const TextureMapEntry entry{0xB000, 0, 0xE1, 0, 0};
    fill_texture_map({&entry, 1});
    const SubstitutionPair pair{0x5000, 0x9000};
    fill_substitution_pairs({&pair, 1});
    std::uint64_t key = 0x5000, out = 0;
    EXPECT_EQ(reinterpret_cast<DrawFn>(bytes)(1, 0xB000, 3), quarn::sim::k_sim_ped_draw_answer);
    EXPECT_EQ(reinterpret_cast<LookupFn>(bytes + 16)(1, 2, reinterpret_cast<std::uint64_t>(&key),
                                                     reinterpret_cast<std::uint64_t>(&out), 5, 6),
              quarn::sim::k_sim_texture_lookup_answer);
    EXPECT_EQ(reinterpret_cast<SetupFn>(bytes + 32)(1, 2, 3, 4, 5),
              quarn::sim::k_sim_part_setup_answer);
    EXPECT_EQ(set_textures().size(), 2u);
    EXPECT_EQ(out, 0x9000u);
    const std::vector<GameCall> lookups = calls_to(quarn::sim::k_sim_fn_texture_lookup);
    ASSERT_EQ(lookups.size(), 1u);
    // Arguments five and six travel on the stack. The stub jumps and pushes no return address, so
    // the detour finds them where the caller put them; a call instruction in the stub would shift
    // them.
    EXPECT_EQ(lookups[0].args[4], 5u);
    EXPECT_EQ(lookups[0].args[5], 6u);
    EXPECT_EQ(calls_to(quarn::sim::k_sim_fn_part_setup).size(), 1u);
    api.VirtualFree(bytes, 0, 0x8000);
}

// A function a listed slot wraps: records its arguments.
std::uint64_t g_wrapped_args[4];
// Its answer, 0x7777, differs from the object's address, so the returned value shows whether the
// detour went on into the wrapped function or answered by itself.
QUARN_WINAPI std::uint64_t wrapped_slot_function(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                                 std::uint64_t d) {
    g_wrapped_args[0] = a;
    g_wrapped_args[1] = b;
    g_wrapped_args[2] = c;
    g_wrapped_args[3] = d;
    return 0x7777;
}

// Stores the value first and the key last, because a pair counts as listed from the moment its key
// is set.
void list_pair(PairSlot& pair, std::uint64_t key, std::uint64_t value) {
    pair.value.store(value);
    pair.key.store(key);
}

TEST_F(PerDrawDetours, SlotDetourGivesTheSavedPointerBackOnceThenContinues) {
    auto* table = static_cast<std::uint64_t*>(game.game_alloc(64, 16));
    auto* object = static_cast<std::uint64_t*>(game.game_alloc(32, 16));
    auto* unlisted = static_cast<std::uint64_t*>(game.game_alloc(32, 16));
    object[0] = reinterpret_cast<std::uint64_t>(table);
    // Index 2 of 8-byte words is byte 16 of the object, the place where the detour writes the
    // saved pointer.
    object[2] = 0xBAD;
    // This function table address is in no slot pair. The detour only compares it, so it need not
    // point at memory.
    unlisted[0] = 0x12340;
    const auto x = reinterpret_cast<std::uint64_t>(object);
    SlotDetourTables& tables = slot_detour_tables();
    // Neither pair sits at the start of its table, so the detour has to pass over unused pairs to
    // find them.
    list_pair(tables.objects[5], x, 0x5AFE);
    list_pair(tables.slots[3], reinterpret_cast<std::uint64_t>(table),
              reinterpret_cast<std::uint64_t>(&wrapped_slot_function));

    EXPECT_EQ(k_slot(x, 2, 3, 4), 0x7777u);
    EXPECT_EQ(object[2], 0x5AFEu);
    EXPECT_EQ(tables.objects[5].key.load(), 0u) << "the pair is cleared";
    EXPECT_EQ(g_wrapped_args[0], x);
    EXPECT_EQ(g_wrapped_args[1], 2u);
    EXPECT_EQ(g_wrapped_args[2], 3u);
    EXPECT_EQ(g_wrapped_args[3], 4u);

    // Spoils the field again. The pair was used up by the first call, so the second must leave
    // this value in place while still reaching the wrapped function.
    object[2] = 0xBAD;
    EXPECT_EQ(k_slot(x, 5, 6, 7), 0x7777u);
    EXPECT_EQ(object[2], 0xBADu) << "written once";
    const auto y = reinterpret_cast<std::uint64_t>(unlisted);
    EXPECT_EQ(k_slot(y, 5, 6, 7), y) << "a table not listed";
}

TEST_F(PerDrawDetours, UnloadPutsBackOnlySlotsHoldingTheDetour) {
    // A read-only page of three function tables; the game rewrote the middle one's slot 0.
    constexpr std::uint64_t page = 0x6400000;
    constexpr std::uint64_t slot_at[] = {page + 0x40, page + 0x80, page + 0xC0};
    const auto detour = reinterpret_cast<std::uint64_t>(&vtable_slot_detour);
    std::vector<std::uint8_t> before(4096);
    for (std::size_t i = 0; i < before.size(); ++i) {
        // A pattern in which neighbouring bytes differ, for instance 5, 18, 31, so a write that
        // strays outside a slot shows up in the comparison of the whole page.
        before[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    game.write_bytes(page, before);
    game.write<std::uint64_t>(slot_at[0], detour);
    game.write<std::uint64_t>(slot_at[1], 0x5151);
    game.write<std::uint64_t>(slot_at[2], detour);
    // Made read-only only after the slots are filled, so the unload has to change the protection
    // itself to put anything back.
    game.commit(page, 4096, quarn::sim::k_page_readonly);
    // Takes the snapshot again, now with the three slot values in it; only the words that the
    // unload should change are replaced in the copy below.
    game.peek(game.address(page), before.data(), before.size());

    SlotDetourTables& tables = slot_detour_tables();
    // The slot pairs include the first and last index, 0 and 7, and so do the object pairs, 0 and
    // 511, so a loop that stops short leaves a key behind.
    list_pair(tables.slots[0], game.address(slot_at[0]), 0xA1A1);
    list_pair(tables.slots[4], game.address(slot_at[1]), 0xB2B2);
    list_pair(tables.slots[7], game.address(slot_at[2]), 0xC3C3);
    // These object addresses are made up. The unload only clears the pairs and has no reason to
    // touch the objects.
    list_pair(tables.objects[0], 0x1234560, 1);
    list_pair(tables.objects[511], 0x6543210, 2);

    remove_vtable_slot_detours();

    std::vector<std::uint8_t> after(4096);
    game.peek(game.address(page), after.data(), after.size());
    std::vector<std::uint8_t> expected = before;
    // The middle slot keeps 0x5151 and does not get its listed 0xB2B2, because it no longer held
    // the detour when the unload came to it.
    const std::uint64_t wrapped[] = {0xA1A1, 0x5151, 0xC3C3};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(expected.data() + (slot_at[i] - page), &wrapped[i], 8);
    }
    EXPECT_EQ(after, expected) << "the wrapped functions back, the game's value kept";
    const quarn::rt::MemProbe probe = quarn::rt::query_memory(game.address(page));
    EXPECT_EQ(probe.protect, quarn::sim::k_page_readonly) << "the old protection";
    for (const PairSlot& pair : tables.slots) {
        EXPECT_EQ(pair.key.load(), 0u);
    }
    for (const PairSlot& pair : tables.objects) {
        EXPECT_EQ(pair.key.load(), 0u);
    }
}

TEST_F(PerDrawDetours, LipSyncCheckPassesOnTheMeasuredBuild) {
    draw.write_lip_sync_code();
    EXPECT_TRUE(lip_sync_build_ok());
    // The second question is answered from the remembered result, which has to be the same.
    EXPECT_TRUE(lip_sync_build_ok());
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(PerDrawDetours, LipSyncCheckFailsOnceOnUnknownBuild) {
    const auto ranges = quarn::sim::lip_sync_code_ranges();
    // One way to break a code range. The function is a plain pointer, so the lambdas that fill it
    // cannot capture anything and get the game and the range as arguments.
    struct Spoil {
        const char* name;
        void (*apply)(quarn::sim::SimGame&, const quarn::sim::SimCodeRange&);
    };
    const Spoil spoils[] = {
        {"one byte changed",
         [](quarn::sim::SimGame& g, const quarn::sim::SimCodeRange& r) {
             const std::size_t at = r.bytes.size() / 2;
             // Flips the lowest bit of the middle byte, the smallest difference the comparison can
             // meet.
             const std::uint8_t other = static_cast<std::uint8_t>(r.bytes[at] ^ 0x01);
             g.write_code(r.offset + at, {&other, 1});
         }},
        {"on a no-access page",
         [](quarn::sim::SimGame& g, const quarn::sim::SimCodeRange& r) {
             // Rounds the offset down to the start of its 4096-byte page, so 0x1234 would give
             // 0x1000; access is set for the whole page.
             g.commit(r.offset & ~std::uint64_t{0xFFF}, 0x1000, quarn::sim::k_page_noaccess);
         }},
    };
    // Signature 6 first, then every signature: each one alone switches the check off.
    const std::size_t order[] = {5, 0, 1, 2, 3, 4, 5, 6};
    for (const Spoil& spoil : spoils) {
        for (const std::size_t index : order) {
            SCOPED_TRACE(quarn::rt::format("signature {} {}", index + 1, spoil.name));
            const quarn::sim::SimCodeRange& range = ranges[index];
            // The log keeps growing over the sixteen rounds, two ways to spoil times eight entries
            // in `order`, so each round counts from where it started.
            const std::size_t lines = log_texts().size();
            reset_lip_sync_check_for_tests();
            // Writes all the ranges afresh, so the one spoiled next is the only difference.
            draw.write_lip_sync_code();
            spoil.apply(game, range);
            EXPECT_FALSE(lip_sync_build_ok());
            ASSERT_EQ(log_texts().size(), lines + 1);
            EXPECT_EQ(log_texts().back(), k_lip_sync_line);
            // The build now matches, but nothing is compared again.
            const int queries = quarn::testing::g_query_count;
            // Undoes both kinds of damage: the page becomes readable again here, and the next line
            // restores its bytes.
            game.commit(range.offset & ~std::uint64_t{0xFFF}, 0x1000,
                        quarn::sim::k_page_execute_read);
            draw.write_lip_sync_code();
            EXPECT_FALSE(lip_sync_build_ok());
            EXPECT_FALSE(lip_sync_build_ok());
            // An unchanged query count shows that the remembered answer was given without looking
            // at the game's memory.
            EXPECT_EQ(quarn::testing::g_query_count, queries) << "nothing read again";
            EXPECT_EQ(log_texts().size(), lines + 1) << "logged once";
        }
    }
}

TEST_F(PerDrawDetours, LipSyncCheckIsOffWithoutAGameImage) {
    // The right code is in place, so only the unready link can make the check fail.
    draw.write_lip_sync_code();
    const std::uint32_t filled = QUARN_LINK.filled;
    QUARN_LINK.filled = 0;
    const bool ok = lip_sync_build_ok();
    QUARN_LINK.filled = filled;
    EXPECT_FALSE(ok);
    EXPECT_EQ(log_texts(), (std::vector<std::string>{std::string(k_lip_sync_line)}));
}

} // namespace
