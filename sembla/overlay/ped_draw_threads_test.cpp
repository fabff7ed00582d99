// The per-draw tables rewritten by the tick while draw threads run the detours. Built into the
// overlay's test program and, on its own, under ThreadSanitizer (tools/test), so it reaches the
// wrapped game functions through a stand-in image of its own instead of the simulated game: a
// reserved region with a jump to a test function at each wrapped function's offset.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/overlay/jump_image_test_support.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"

using namespace sembla;

namespace {

namespace po = quarn::offsets::per_draw;

// Two contents the writer alternates between; every value a reader meets must come from one.
constexpr std::uint64_t k_drawn = 0xB000;
// The key the readers look up; write_content gives it a replacement in both contents, beside a
// decoy pair under another key.
constexpr std::uint64_t k_key = 0x5000;
constexpr std::uint64_t k_npc = 0x6000;
constexpr std::uint64_t k_lender = 0x4000;
constexpr std::array<std::uint64_t, 2> k_diffuse = {0xD100, 0xD200};
constexpr std::array<std::uint64_t, 2> k_normal = {0xE100, 0xE200};
constexpr std::array<std::uint64_t, 2> k_specular = {0xF100, 0xF200};
constexpr std::array<std::uint64_t, 2> k_replacement = {0x9100, 0x9200};

std::atomic<int> g_bad_textures{0};
std::atomic<int> g_bad_setups{0};

bool one_of(const std::array<std::uint64_t, 2>& values, std::uint64_t v) {
    return v == values[0] || v == values[1];
}

QUARN_WINAPI std::uint64_t draw_stand_in(std::uint64_t, std::uint64_t, std::uint32_t) {
    return 1;
}
QUARN_WINAPI std::uint64_t lookup_stand_in(std::uint64_t, std::uint64_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t, std::uint64_t) {
    return 2;
}
// Readers ask for (k_npc, 2). The call may arrive as that or as the lender's (k_lender, 7); a mix
// such as k_npc with part 7 counts as bad.
QUARN_WINAPI std::uint64_t setup_stand_in(std::uint64_t d, std::uint64_t, std::uint64_t,
                                          std::uint32_t part, std::uint8_t) {
    const bool own = d == k_npc && part == 2;
    const bool lent = d == k_lender && part == 7;
    if (!own && !lent) {
        g_bad_setups.fetch_add(1);
    }
    return 3;
}
// Any hash other than the normal and specular ones is held to the diffuse pair. A filler entry's
// object or its 0x77 texture fails the check too.
QUARN_WINAPI void set_texture_stand_in(std::uint64_t texture, std::uint64_t object,
                                       std::uint32_t hash) {
    const bool ok =
        object == k_drawn && (hash == po::k_normal_hash     ? one_of(k_normal, texture)
                              : hash == po::k_specular_hash ? one_of(k_specular, texture)
                                                            : one_of(k_diffuse, texture));
    if (!ok) {
        g_bad_textures.fetch_add(1);
    }
}

// `which` must be 0 or 1, as it indexes the value pairs and cuts the spans below. The filler
// entries come first, so the k_drawn entry moves to index `filler` and the map changes length
// between rounds.
void write_content(std::size_t which, std::size_t filler) {
    std::vector<TextureMapEntry> entries(filler + 1);
    for (std::size_t i = 0; i < filler; ++i) {
        entries[i] = {0x100000 + 16 * i, 0, 0x77, 0, 0};
    }
    entries[filler] = {k_drawn, 0, k_diffuse[which], k_normal[which], k_specular[which]};
    fill_texture_map(entries);
    const SubstitutionPair pairs[] = {{0x5100, 0x9900}, {k_key, k_replacement[which]}};
    // Content 0 passes only the k_key pair; content 1 passes both, with k_key second. The key is
    // thus in either content, but at a different place.
    fill_substitution_pairs(std::span(pairs).subspan(1 - which));
    const GroupRedirect redirects[] = {{0x6100, 1}, {k_npc, 2}};
    // The other way round: content 0 passes both redirects and content 1 only the one for k_npc.
    fill_group_redirects(std::span(redirects).subspan(which));
    set_lender(k_lender, 7);
}

TEST(PerDrawDetoursThreads, TablesRewrittenWhileDrawThreadsReadThem) {
    ASSERT_EQ(quarn::game_image_base(), 0u) << "no host link: the stand-in base stays";
    test::JumpImage image(po::k_fn_set_texture + 4096);
    ASSERT_NE(image.base(), 0u);
    image.place(po::k_fn_draw, reinterpret_cast<const void*>(&draw_stand_in));
    image.place(po::k_fn_lookup, reinterpret_cast<const void*>(&lookup_stand_in));
    image.place(po::k_fn_part_setup, reinterpret_cast<const void*>(&setup_stand_in));
    image.place(po::k_fn_set_texture, reinterpret_cast<const void*>(&set_texture_stand_in));
    const std::uint64_t old_base = per_draw_tables().game_base.exchange(image.base());
    per_draw_tables().counters.draw_calls.store(0);
    quarn::rt::set_debug_enabled(true);
    // Filled once before the threads start, so the first reader calls already find entries.
    write_content(0, 8);

    using DrawFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint32_t);
    using LookupFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                                  std::uint64_t, std::uint64_t, std::uint64_t);
    using SetupFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                                 std::uint32_t, std::uint8_t);
    // Typed pointers make the build fail if a detour's signature drifts from the one used here.
    const DrawFn draw = &ped_draw_detour;
    const LookupFn lookup = &ped_texture_lookup_detour;
    const SetupFn setup = &ped_shader_group_detour;

    constexpr int k_readers = 3;
    constexpr int k_calls = 4000;
    std::atomic<bool> stop{false};
    std::atomic<int> bad_lookups{0};
    std::thread writer([&] {
        for (std::size_t round = 0; !stop.load(); ++round) {
            // As 40 is even, odd rounds pair content 1 with an odd filler count: round 41 writes
            // content 1 with 1 filler.
            write_content(round % 2, round % 40);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < k_readers; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < k_calls; ++i) {
                draw(0xA0, k_drawn, 5);
                std::uint64_t key = k_key;
                std::uint64_t out = 0x1111;
                lookup(1, 2, reinterpret_cast<std::uint64_t>(&key),
                       reinterpret_cast<std::uint64_t>(&out), 5, 6);
                if (out != 0x1111 && !one_of(k_replacement, out)) {
                    bad_lookups.fetch_add(1);
                }
                setup(k_npc, 0, 0, 2, 1);
            }
        });
    }
    // Readers are joined before the writer is told to stop, so rewriting goes on until the last
    // read.
    for (std::thread& t : readers) {
        t.join();
    }
    stop.store(true);
    writer.join();

    EXPECT_EQ(g_bad_textures.load(), 0);
    EXPECT_EQ(g_bad_setups.load(), 0);
    EXPECT_EQ(bad_lookups.load(), 0);
    // Three readers of 4000 calls must give exactly 12000.
    EXPECT_EQ(per_draw_tables().counters.draw_calls.load(), std::uint64_t{k_readers} * k_calls)
        << "locked increments lose no count";
    quarn::rt::set_debug_enabled(false);
    // The tables and the base are shared by the whole process, so they are reset once no thread
    // can use them.
    clear_per_draw_tables();
    per_draw_tables().game_base.store(old_base);
}

} // namespace
