// The install switches: one process-wide record the mod core's settings write and both ped
// installers (and the vertex encoder's callers) read, with its initial values.
//
// Written on the game thread only (the settings are applied between ticks), read there too.
#pragma once

#include <array>
#include <cstdint>

namespace quarn {

inline constexpr std::uint64_t k_no_offset = ~0ull; // an empty `native_hide_drawables` entry
inline constexpr std::uint32_t k_switch_off = ~0u;  // `native_host` and its kind: none
inline constexpr std::size_t k_hide_drawables_max = 8;
// The component-entry word used as each part's drawable: the highest, middle, lowest detail.
inline constexpr std::uint64_t k_lod_high = 48;
inline constexpr std::uint64_t k_lod_mid = 24;
inline constexpr std::uint64_t k_lod_low = 0;

struct HideDrawablePair {
    std::uint64_t first = k_no_offset;
    std::uint64_t second = k_no_offset;
};

struct InstallSettings {
    bool multi = true;
    std::uint64_t hosts = 0; // part mask; 0 allows every part
    bool own_palette = true;
    bool minimal = false;
    std::uint64_t kill_comps = 0;
    std::array<HideDrawablePair, k_hide_drawables_max> hide_drawables{};
    std::size_t hide_drawable_count = 0; // the entries given; the rest are empty
    bool hide_direct = false;
    bool flip_winding = false;
    std::uint32_t host = k_switch_off;
    std::uint32_t force_index = k_switch_off;
    std::uint32_t region = k_switch_off;
    bool in_place = true;
    bool skip_md = false;
    bool hide_others = true;
    bool npc_mid_ch25 = false;
    // Not a switch of the file: the NPC upkeep sets it per install by distance.
    std::uint64_t lod_offset = k_lod_high;
};

// The current switches.
const InstallSettings& install_settings();
// Replaces them (the settings code; tests per case).
void set_install_settings(const InstallSettings& settings);

} // namespace quarn
