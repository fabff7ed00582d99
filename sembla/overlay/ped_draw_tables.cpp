/*
 * Three detours wrap game functions found at a stored image base plus an offset, and bend single
 * draws by scanning one static set of tables. The draw and lookup detours let the game function
 * run first and then act on its outcome, while the part setup detour swaps arguments before the
 * call. The fill functions and the setters are the writing side, and they share a protocol with
 * the scans: the key goes to zero, the words change, the key returns, and a reader checks the key
 * again after reading. Until a base is stored, no wrapped function is called.
 */
#include "sembla/overlay/ped_draw_tables.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/offsets.hpp"

namespace sembla {
namespace {

namespace po = quarn::offsets::per_draw;

using DrawFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint32_t);
using LookupFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                              std::uint64_t, std::uint64_t, std::uint64_t);
using SetupFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                             std::uint32_t, std::uint8_t);
using SetTextureFn = void(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint32_t);

// Constant initialisation leaves no start-up order to mind: a detour that runs early finds empty
// tables, no lender and a base of 0.
constinit PerDrawTables g_tables;

// Enough for words whose order is set by a key, a count or a fence, and for counters and the base,
// which publish no other data.
constexpr auto k_relaxed = std::memory_order_relaxed;

// The clamp keeps each scan inside its array whatever the count word holds: 5000 would give 1024.
// The acquire pairs with the release store that ends a fill, so slots covered by a grown count are
// seen filled.
std::uint64_t bounded_count(const std::atomic<std::uint64_t>& count) {
    return std::min<std::uint64_t>(count.load(std::memory_order_acquire), k_per_draw_entries);
}

void count(std::atomic<std::uint64_t>& counter) {
    counter.fetch_add(1, k_relaxed);
}

// Zero key first, then the words, then the key: a reader that sees the new key sees its words.
void write_pair(PairSlot& slot, std::uint64_t key, std::uint64_t value) {
    slot.key.store(0, k_relaxed);
    // Keeps the zero key ahead of the new value. Without it a reader could find the new value
    // while the previous key still seemed to stand, and pair the two.
    std::atomic_thread_fence(std::memory_order_release);
    slot.value.store(value, k_relaxed);
    slot.key.store(key, std::memory_order_release);
}

template <class T, class Split>
void fill_pairs(PairSlot (&slots)[k_per_draw_entries], std::atomic<std::uint64_t>& count_word,
                std::span<const T> entries, Split split) {
    // Entries past the capacity are dropped here without a log line.
    const std::size_t n = std::min(entries.size(), k_per_draw_entries);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [key, value] = split(entries[i]);
        write_pair(slots[i], key, value);
    }
    // The pairs past a shorter list are emptied too, as the texture map's are.
    const std::uint64_t old =
        std::min<std::uint64_t>(count_word.load(k_relaxed), k_per_draw_entries);
    // With an old count of 5 and a new list of 2, slots 0 and 1 are rewritten and the keys of 2 to
    // 4 become 0. A scan that loaded the bound 5 earlier then meets zero keys there. Slots beyond
    // the old count must already hold zero keys.
    for (std::size_t i = n; i < old; ++i) {
        slots[i].key.store(0, std::memory_order_release);
    }
    count_word.store(n, std::memory_order_release);
}

// A slot's words are taken only when its key is the same before and after they were read: a
// slot rewritten meanwhile counts as not matching (the tick zeroes the key before the words).
bool key_still(const std::atomic<std::uint64_t>& key, std::uint64_t expected) {
    // The fence holds the caller's relaxed word loads before this second key load. An acquire on
    // the load itself would order only what comes after it.
    std::atomic_thread_fence(std::memory_order_acquire);
    return key.load(k_relaxed) == expected;
}

// The value of the first pair whose key is `key` (never 0) among the first min(count, 1024).
std::optional<std::uint64_t> find_pair(const PairSlot (&slots)[k_per_draw_entries],
                                       const std::atomic<std::uint64_t>& count_word,
                                       std::uint64_t key) {
    // Emptied slots hold key 0 but keep their old value, so a search for 0 would return a
    // leftover.
    if (key == 0) {
        return std::nullopt;
    }
    const std::uint64_t n = bounded_count(count_word);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (slots[i].key.load(std::memory_order_acquire) != key) {
            continue;
        }
        const std::uint64_t value = slots[i].value.load(k_relaxed);
        // A slot that changed during the read does not end the scan, as a later slot may hold the
        // same key. Of duplicates, the first that passes wins.
        if (key_still(slots[i].key, key)) {
            return value;
        }
    }
    return std::nullopt;
}

// Plain copy of one slot's words, so the caller works on values that a later rewrite cannot
// change. A 0 means that texture is not set.
struct DrawTextures {
    std::uint64_t diffuse;
    std::uint64_t normal;
    std::uint64_t specular;
};

std::optional<DrawTextures> find_texture_entry(std::uint64_t drawn) {
    if (drawn == 0) {
        return std::nullopt;
    }
    const TextureMap& map = g_tables.texture_map;
    const std::uint64_t n = bounded_count(map.count);
    for (std::uint64_t i = 0; i < n; ++i) {
        const TextureMapSlot& slot = map.slots[i];
        if (slot.key.load(std::memory_order_acquire) != drawn) {
            continue;
        }
        const DrawTextures textures{slot.diffuse.load(k_relaxed), slot.normal.load(k_relaxed),
                                    slot.specular.load(k_relaxed)};
        if (key_still(slot.key, drawn)) {
            return textures;
        }
    }
    return std::nullopt;
}

// Whether (draw object, part) is listed; the part is widened without sign, so 0xFFFFFFFF is the
// pair's 0x00000000FFFFFFFF.
bool is_redirected(std::uint64_t draw_object, std::uint32_t part) {
    if (draw_object == 0) {
        return false; // an empty pair's key
    }
    const GroupRedirects& redirects = g_tables.redirects;
    const std::uint64_t n = bounded_count(redirects.count);
    for (std::uint64_t i = 0; i < n; ++i) {
        const PairSlot& slot = redirects.pairs[i];
        // One object may be listed with several parts, so a matching key with another part moves
        // on to the next slot. The stored part is compared in all 64 bits: 0x100000002 does not
        // match part 2.
        if (slot.key.load(std::memory_order_acquire) == draw_object &&
            slot.value.load(k_relaxed) == std::uint64_t{part} && key_still(slot.key, draw_object)) {
            return true;
        }
    }
    return false;
}

// Both callers check that the base is not 0, since the function address is built from it
// unchecked. The diffuse texture is set under two hashes, the others under one each, and a zero
// texture makes no call.
void set_entry_textures(std::uint64_t base, std::uint64_t drawn, const DrawTextures& textures) {
    const auto set_texture = reinterpret_cast<SetTextureFn>(base + po::k_fn_set_texture);
    const auto [diffuse, normal, specular] = textures;
    if (diffuse != 0) {
        set_texture(diffuse, drawn, po::k_diffuse_hash);
        set_texture(diffuse, drawn, po::k_diffuse_hash_2);
    }
    if (normal != 0) {
        set_texture(normal, drawn, po::k_normal_hash);
    }
    if (specular != 0) {
        set_texture(specular, drawn, po::k_specular_hash);
    }
}

} // namespace

PerDrawTables& per_draw_tables() {
    return g_tables;
}

void fill_texture_map(std::span<const TextureMapEntry> entries) {
    TextureMap& map = g_tables.texture_map;
    // Walks the whole table rather than the old count, so an empty span clears each key. The other
    // words of an emptied slot stay behind and are unreachable without a key.
    for (std::size_t i = 0; i < k_per_draw_entries; ++i) {
        TextureMapSlot& slot = map.slots[i];
        slot.key.store(0, k_relaxed);
        if (i >= entries.size()) {
            continue;
        }
        std::atomic_thread_fence(std::memory_order_release);
        const TextureMapEntry& entry = entries[i];
        slot.reserved.store(entry.reserved, k_relaxed);
        slot.diffuse.store(entry.diffuse, k_relaxed);
        slot.normal.store(entry.normal, k_relaxed);
        slot.specular.store(entry.specular, k_relaxed);
        slot.key.store(entry.key, std::memory_order_release);
    }
    if (entries.size() > k_per_draw_entries && quarn::rt::debug_enabled()) {
        quarn::rt::log("sembla: texture map full ({} > {} entries)", entries.size(),
                       k_per_draw_entries);
    }
    // Stored last: while a list grows from 2 to 5 entries, scans stop at 2 until the new slots are
    // complete.
    map.count.store(std::min(entries.size(), k_per_draw_entries), std::memory_order_release);
}

void fill_substitution_pairs(std::span<const SubstitutionPair> pairs) {
    fill_pairs(g_tables.substitutions.pairs, g_tables.substitutions.count, pairs,
               [](const SubstitutionPair& p) {
                   return std::pair{p.key, p.replacement};
               });
}

void fill_group_redirects(std::span<const GroupRedirect> redirects) {
    fill_pairs(g_tables.redirects.pairs, g_tables.redirects.count, redirects,
               [](const GroupRedirect& r) {
                   return std::pair{r.draw_object, r.part};
               });
}

// Follows the key order of the pairs, with the draw object as key, so a detour that acquires the
// new object also sees its part. As the remembered byte stays, redirected setups pass the earlier
// lender's byte until the new lender's part is set up.
void set_lender(std::uint64_t draw_object, std::uint64_t part) {
    LenderState& lender = g_tables.lender;
    lender.draw_object.store(0, k_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    lender.part.store(part, k_relaxed);
    lender.draw_object.store(draw_object, std::memory_order_release);
}

void clear_per_draw_tables() {
    fill_texture_map({});
    // Counts drop first so that new scans end at once, and the zeroed keys stop those already
    // running. Clearing all the slots, not just the counted ones, keeps what `fill_pairs` assumes
    // about slots past the count. The game base and debug counters are left alone.
    g_tables.substitutions.count.store(0, std::memory_order_release);
    g_tables.redirects.count.store(0, std::memory_order_release);
    for (std::size_t i = 0; i < k_per_draw_entries; ++i) {
        g_tables.substitutions.pairs[i].key.store(0, std::memory_order_release);
        g_tables.redirects.pairs[i].key.store(0, std::memory_order_release);
    }
    g_tables.lender.draw_object.store(0, std::memory_order_release);
}

void apply_texture_entry(const TextureMapEntry& entry) {
    set_per_draw_game_base(quarn::game_image_base());
    // Read back from the store instead of using the link's answer, so a base stored earlier still
    // serves when the link gives 0. The table is not consulted: the entry need not be in it.
    const std::uint64_t base = per_draw_game_base();
    if (base != 0 && entry.key != 0) {
        set_entry_textures(base, entry.key, {entry.diffuse, entry.normal, entry.specular});
    }
}

void set_per_draw_game_base(std::uint64_t base) {
    if (base != 0) {
        g_tables.game_base.store(base, k_relaxed);
    }
}

std::uint64_t per_draw_game_base() {
    return g_tables.game_base.load(k_relaxed);
}

QUARN_WINAPI std::uint64_t ped_draw_detour(std::uint64_t object, std::uint64_t drawn,
                                           std::uint32_t value) {
    // Only a ready link refreshes the base: a stored base is never traded for 0.
    set_per_draw_game_base(quarn::game_image_base());
    const std::uint64_t base = per_draw_game_base();
    if (base == 0) {
        return 0;
    }
    const std::uint64_t result =
        reinterpret_cast<DrawFn>(base + po::k_fn_draw)(object, drawn, value);
    PerDrawCounters& counters = g_tables.counters;
    // Read once per call, so a switch flipped midway cannot count a hit without its call.
    const bool debug = quarn::rt::debug_enabled();
    if (debug) {
        // `fetch_add` returns the count before this call, so the sixth call gets 5 and lands in
        // slot 1. Draws on several threads get different numbers and share a slot only after the
        // ring wraps.
        const std::uint64_t old = counters.draw_calls.fetch_add(1, k_relaxed);
        PerDrawCounters::DrawCall& slot = counters.ring[old % k_draw_ring_size];
        slot.object.store(object, k_relaxed);
        slot.value.store(value, k_relaxed);
    }
    const std::optional<DrawTextures> textures = find_texture_entry(drawn);
    if (!textures) {
        return result;
    }
    set_entry_textures(base, drawn, *textures);
    if (debug) {
        count(counters.draw_hits);
    }
    return result;
}

QUARN_WINAPI std::uint64_t ped_texture_lookup_detour(std::uint64_t p1, std::uint64_t p2,
                                                     std::uint64_t key_at, std::uint64_t out,
                                                     std::uint64_t a5, std::uint64_t a6) {
    // Only reads the base; refreshing it is left to the draw detour and the other callers of
    // `set_per_draw_game_base`.
    const std::uint64_t base = per_draw_game_base();
    if (base == 0) {
        return 0;
    }
    const std::uint64_t result =
        reinterpret_cast<LookupFn>(base + po::k_fn_lookup)(p1, p2, key_at, out, a5, a6);
    const bool debug = quarn::rt::debug_enabled();
    if (debug) {
        count(g_tables.counters.lookup_calls);
    }
    const SubstitutionPairs& subs = g_tables.substitutions;
    // An empty table ends the work before either pointer is touched.
    if (out == 0 || key_at == 0 || subs.count.load(std::memory_order_acquire) == 0) {
        return result;
    }
    // The game's own argument pointers, which its lookup has just used: read and written
    // directly, as a guarded test per draw would cost more than the draw.
    const std::uint64_t key = *reinterpret_cast<const std::uint64_t*>(key_at);
    const std::optional<std::uint64_t> replacement = find_pair(subs.pairs, subs.count, key);
    // With the pair (0xA0, 0xB0), a lookup of 0xA0 ends with 0xB0 in `out`; with (0xA0, 0) the
    // game's answer stays. The return value is the game's in both cases.
    if (replacement && *replacement != 0) {
        *reinterpret_cast<std::uint64_t*>(out) = *replacement;
        if (debug) {
            count(g_tables.counters.lookup_hits);
        }
    }
    return result;
}

// Given lender (L, 2) and a listed pair (N, 5), the call (N, e, f, 5, m) becomes (L, e, f, 2,
// remembered), where the remembered byte is the `m` of the latest call for (L, 2). Other calls
// pass through unchanged.
QUARN_WINAPI std::uint64_t ped_shader_group_detour(std::uint64_t draw_object, std::uint64_t e,
                                                   std::uint64_t f, std::uint32_t part,
                                                   std::uint8_t m) {
    const std::uint64_t base = per_draw_game_base();
    if (base == 0) {
        return 0;
    }
    const auto setup = reinterpret_cast<SetupFn>(base + po::k_fn_part_setup);
    const bool debug = quarn::rt::debug_enabled();
    if (debug) {
        count(g_tables.counters.setup_calls);
    }
    LenderState& lender = g_tables.lender;
    const std::uint64_t lender_object = lender.draw_object.load(std::memory_order_acquire);
    if (lender_object == 0) {
        return setup(draw_object, e, f, part, m);
    }
    // Cut to the width of the game's argument, so a stored 0x100000002 acts as part 2.
    const auto lender_part = static_cast<std::uint32_t>(lender.part.load(k_relaxed));
    // Tested before the redirect list, so the lender's own draws keep their arguments even if
    // listed. Its other parts must not overwrite the byte, which belongs to the lent part alone.
    if (draw_object == lender_object) {
        if (part == lender_part) {
            lender.remembered.store(m, k_relaxed);
        }
        return setup(draw_object, e, f, part, m);
    }
    if (!is_redirected(draw_object, part)) {
        return setup(draw_object, e, f, part, m);
    }
    if (debug) {
        count(g_tables.counters.setup_hits);
    }
    // Before the lender's part has been set up for the first time, the byte passed is its initial
    // 0.
    return setup(lender_object, e, f, lender_part, lender.remembered.load(k_relaxed));
}

} // namespace sembla
