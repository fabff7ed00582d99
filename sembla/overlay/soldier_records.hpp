// The records the mesh upkeep keeps inside its `Soldiers` record (sembla/overlay/soldiers.hpp):
// its installs on NPCs, the parts they dress, and every game word it changed beside the value it
// replaced and the value it wrote, so that the restore puts a word back only while the game still
// holds what the upkeep wrote. Plain values owned by the record; home thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/install/install_record.hpp"

namespace sembla {

// One install on an NPC: its key (the drawable of every part at the installed detail level, in
// part order and zeros included, then the detail-level offset, then the model index) and the
// install itself.
struct NpcInstallRecord {
    std::vector<std::uint64_t> key;
    quarn::MeshInstallRecord install;
};

// Where the key of an NPC install keeps its two last words.
inline constexpr std::size_t k_key_tail = 2;

// A part drawable that carries a model, rebuilt from the installs every housekeeping.
struct InstalledPart {
    std::uint64_t drawable = 0;
    std::uint64_t model = 0;
    friend constexpr bool operator==(const InstalledPart&, const InstalledPart&) = default;
};

// A part drawable with the model and the level of the model it carries.
struct InstalledPartInfo {
    std::uint64_t drawable = 0;
    std::uint64_t model = 0;
    std::uint64_t level = 0;
    friend constexpr bool operator==(const InstalledPartInfo&, const InstalledPartInfo&) = default;
};

// A shader group of the player's parts that NPC parts borrow, with the texture set bound into it
// under its key: (model index, level index), or (all ones, 1) while the atlas is in use.
struct LenderGroup {
    std::uint64_t model_key = 0;
    std::uint64_t level_key = 0;
    std::uint64_t shader_group = 0;
    std::uint16_t diffuse_shader = 0;
    bool bound = false;
    std::uint64_t layout_mask = 0;
};
inline constexpr std::uint64_t k_atlas_model_key = ~0ull;
inline constexpr std::uint64_t k_atlas_level_key = 1;

// One 16-bit word a shader index patch wrote, with the value that was there.
struct SavedIndex {
    std::uint64_t address = 0;
    std::uint16_t old_value = 0;
    std::uint16_t written = 0; // what the patch wrote: only that is put back over
    friend constexpr bool operator==(const SavedIndex&, const SavedIndex&) = default;
};
// The shader indices rewritten in one part drawable.
struct ShaderIndexPatch {
    std::uint64_t drawable = 0;
    std::uint64_t reserved = 0; // always 0
    std::vector<SavedIndex> saved;
};

// An 8-byte word at base + offset: what was there and what the upkeep wrote.
struct OffsetWordRestore {
    std::uint64_t base = 0;
    std::uint64_t offset = 0;
    std::uint64_t saved = 0;
    std::uint64_t written = 0;
    friend constexpr bool operator==(const OffsetWordRestore&, const OffsetWordRestore&) = default;
};

// An 8-byte word at one address: what was there and what the upkeep wrote.
struct WordRestore {
    std::uint64_t address = 0;
    std::uint64_t saved = 0;
    std::uint64_t written = 0;
    friend constexpr bool operator==(const WordRestore&, const WordRestore&) = default;
};

// A part entry held at its high-detail drawable: the entry, that drawable, and the entry's words
// at +0, +8, +24 and +32 before.
struct HdHoldRecord {
    std::uint64_t entry = 0;
    std::uint64_t drawable = 0;
    std::uint64_t saved_0 = 0;
    std::uint64_t saved_8 = 0;
    std::uint64_t saved_24 = 0;
    std::uint64_t saved_32 = 0;
    std::uint64_t group = 0; // what the hold wrote at +8 and +32 (its drawable at +0 and +24)
    friend constexpr bool operator==(const HdHoldRecord&, const HdHoldRecord&) = default;
};

// A part drawable's bone palette before and after an install wrote its own.
struct PaletteRecord {
    std::vector<std::uint16_t> old_palette;
    std::uint64_t drawable = 0;
    std::vector<std::uint16_t> new_palette;
};

// A game copy of palette values the upkeep overwrote: where, how many, and what was there.
struct PaletteCopyRestore {
    std::uint64_t address = 0;
    std::uint64_t count = 0;
    std::vector<std::uint16_t> saved;
    std::vector<std::uint16_t> written; // put back only while all of it is still there
};

// A draw object's palette state key, remembered until the next 200-tick boundary.
struct PaletteState {
    std::uint64_t draw_object = 0;
    std::uint64_t key = 0;
    friend constexpr bool operator==(const PaletteState&, const PaletteState&) = default;
};

// The parts the upkeep hid on one draw object (at most one entry per draw object).
struct HiddenPartsEntry {
    std::uint64_t draw_object = 0;
    quarn::HiddenParts hidden;
};

} // namespace sembla
