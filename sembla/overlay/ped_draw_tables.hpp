// The per-draw texture detours of the NPC mesh upkeep and the tables they read.
//
// NPCs dressed by the upkeep draw their new mesh with shader groups borrowed from the player's
// outfit parts, and several NPCs may share one group while the game binds textures per group.
// Three detours on the game's render path put that right per draw:
//   `ped_draw_detour`            after the game's draw call, sets the drawn object's diffuse,
//                                normal and specular textures from the `TextureMap`;
//   `ped_texture_lookup_detour`  after the game's lookup, replaces the answer for a key listed
//                                in `SubstitutionPairs`;
//   `ped_shader_group_detour`    runs the game's part setup of a listed (draw object, part) pair
//                                of `GroupRedirects` as the lender's part instead.
// They are placed at the game's call sites of the wrapped functions by the settings re-read,
// which also stores the game image base here (`set_per_draw_game_base`).
//
// Threads: only the upkeep's tick (the home thread) writes the tables, while the game's draw
// threads read them without a lock. Every word is an atomic: an entry's key is written last
// with release and read with acquire, counts likewise, and every scan is bounded by
// min(count, 1024) and ignores zero keys and zero replacements, so a rewrite in progress can
// only give one draw old or missing textures. The debug counters are locked increments. The
// detours allocate nothing and never log; they take the Windows x64 convention.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn-rt/abi.hpp"

namespace sembla {

// Entries of each table.
inline constexpr std::size_t k_per_draw_entries = 1024;
// Draw calls remembered by the debug ring.
inline constexpr std::size_t k_draw_ring_size = 4;

// One `TextureMap` entry as the upkeep hands it in: the drawn object's address (0 = empty), a
// reserved word (0) and the game texture addresses (normal and specular 0 = none).
struct TextureMapEntry {
    std::uint64_t key = 0;
    std::uint64_t reserved = 0;
    std::uint64_t diffuse = 0;
    std::uint64_t normal = 0;
    std::uint64_t specular = 0;
};
// A `SubstitutionPairs` entry: a looked-up key and what the lookup answers for it instead.
struct SubstitutionPair {
    std::uint64_t key = 0;
    std::uint64_t replacement = 0;
};
// A `GroupRedirects` entry: an NPC draw object and its part index.
struct GroupRedirect {
    std::uint64_t draw_object = 0;
    std::uint64_t part = 0;
};

struct TextureMapSlot {
    std::atomic<std::uint64_t> key{0};
    std::atomic<std::uint64_t> reserved{0};
    std::atomic<std::uint64_t> diffuse{0};
    std::atomic<std::uint64_t> normal{0};
    std::atomic<std::uint64_t> specular{0};
};
struct PairSlot {
    std::atomic<std::uint64_t> key{0};
    std::atomic<std::uint64_t> value{0};
};
struct TextureMap {
    TextureMapSlot slots[k_per_draw_entries];
    std::atomic<std::uint64_t> count{0};
};
struct SubstitutionPairs {
    PairSlot pairs[k_per_draw_entries]; // (key, replacement)
    std::atomic<std::uint64_t> count{0};
};
struct GroupRedirects {
    PairSlot pairs[k_per_draw_entries]; // (draw object, part index)
    std::atomic<std::uint64_t> count{0};
};
// The player's part whose setup the NPC parts borrow.
struct LenderState {
    std::atomic<std::uint64_t> draw_object{0}; // 0: no redirection
    std::atomic<std::uint64_t> part{0};        // compared as 32 bits
    std::atomic<std::uint8_t> remembered{0};   // the last fifth argument seen for the lender
};
// Counted only while the debug switch is on.
struct PerDrawCounters {
    std::atomic<std::uint64_t> draw_calls{0};
    std::atomic<std::uint64_t> draw_hits{0};
    std::atomic<std::uint64_t> lookup_calls{0};
    std::atomic<std::uint64_t> lookup_hits{0};
    std::atomic<std::uint64_t> setup_calls{0};
    std::atomic<std::uint64_t> setup_hits{0};
    struct DrawCall {
        std::atomic<std::uint64_t> object{0}; // the draw's first argument
        std::atomic<std::uint64_t> value{0};  // its third, widened
    };
    DrawCall ring[k_draw_ring_size]; // slot: the draw-call count before the call, modulo 4
};

struct PerDrawTables {
    TextureMap texture_map;
    SubstitutionPairs substitutions;
    GroupRedirects redirects;
    LenderState lender;
    std::atomic<std::uint64_t> game_base{0}; // the image base the wrapped functions sit in
    PerDrawCounters counters;
};

// The process's tables (static storage).
PerDrawTables& per_draw_tables();

// Replaces the `TextureMap`: slots below min(n, 1024) take the entries (key last), the others
// only a zero key; n above 1024 logs, with the debug switch on, "sembla: texture map full (n >
// 1024 entries)".
void fill_texture_map(std::span<const TextureMapEntry> entries);
// Replace `SubstitutionPairs` and `GroupRedirects` with the first (at most) 1024 entries.
void fill_substitution_pairs(std::span<const SubstitutionPair> pairs);
void fill_group_redirects(std::span<const GroupRedirect> redirects);
// The lender's part; a draw object of 0 ends the redirection. The remembered byte stays.
void set_lender(std::uint64_t draw_object, std::uint64_t part);
// The restore: every count, every key and the lender's draw object back to 0.
void clear_per_draw_tables();

// Sets the entry's textures on its key object at once, as the draw detour does on a draw (the
// stored base refreshed first from a ready host link); nothing without a base or for key 0.
void apply_texture_entry(const TextureMapEntry& entry);

// Stores the image base the detours call into; 0 is ignored, so a base once stored stays.
void set_per_draw_game_base(std::uint64_t base);
std::uint64_t per_draw_game_base();

// The detours, each calling the game function its call site called (image base + the wrapped
// function's offset). The draw detour first refreshes the stored base from the host link, only
// while the link is ready; a detour meeting no stored base answers 0 without a call.
QUARN_WINAPI std::uint64_t ped_draw_detour(std::uint64_t object, std::uint64_t drawn,
                                           std::uint32_t value);
QUARN_WINAPI std::uint64_t ped_texture_lookup_detour(std::uint64_t p1, std::uint64_t p2,
                                                     std::uint64_t key_at, std::uint64_t out,
                                                     std::uint64_t a5, std::uint64_t a6);
QUARN_WINAPI std::uint64_t ped_shader_group_detour(std::uint64_t draw_object, std::uint64_t e,
                                                   std::uint64_t f, std::uint32_t part,
                                                   std::uint8_t m);

} // namespace sembla
