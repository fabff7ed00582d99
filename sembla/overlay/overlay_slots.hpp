// The built-in overlay's mesh slots: one renderable mesh per slot number 0..63, registered by the
// game thread and drawn by the render thread.
//
// A slot is filled by the registration from a parsed mesh file, so its lists are meant to keep
// the invariants below; the rasteriser and the mesh reduction still check them
// (`overlay_slot_consistent`, and every index against the vertex count) and skip what breaks
// them, so a damaged slot draws less, never reads out of range.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sembla/overlay/decoded_texture.hpp"

namespace sembla {

// Slot numbers run 0..63 in both renderers.
inline constexpr std::size_t k_overlay_slot_count = 64;

// Part id of a triangle that names no material.
inline constexpr std::uint16_t k_no_part = 0xFFFF;

struct OverlayMaterial {
    std::uint16_t textured = 0;      // 1 when the material has a decoded base colour texture
    std::uint16_t texture_index = 0; // into the slot's textures; meaningful when textured is 1
    std::array<float, 4> base_color_factor{1.0f, 1.0f, 1.0f, 1.0f}; // R, G, B, A
};

// An immutable list of decoded textures shared by reference count: a whole-mesh slot and the
// rig-segment slots made from it hold one list, freed with the last of them. Copies and releases
// may happen on different threads.
class SharedTextures {
public:
    SharedTextures() = default;
    explicit SharedTextures(std::vector<DecodedTexture> textures);
    SharedTextures(const SharedTextures& other) noexcept;
    SharedTextures(SharedTextures&& other) noexcept;
    SharedTextures& operator=(const SharedTextures& other) noexcept;
    SharedTextures& operator=(SharedTextures&& other) noexcept;
    ~SharedTextures();

    std::size_t size() const { return block_ == nullptr ? 0 : block_->textures.size(); }
    bool empty() const { return size() == 0; }
    const DecodedTexture& operator[](std::size_t i) const { return block_->textures[i]; }
    bool same_list(const SharedTextures& other) const { return block_ == other.block_; }

private:
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::vector<DecodedTexture> textures;
    };
    void release() noexcept;
    Block* block_ = nullptr;
};

// One renderable mesh. `normals`, `uvs` and `colors` have one element per position; every index
// is below the position count; `part_ids` has one element per triangle of `indices`.
struct OverlaySlot {
    std::vector<std::array<float, 3>> positions;       // mesh units, the source file's axes
    std::vector<std::array<float, 3>> normals;         // unit length
    std::vector<std::array<float, 2>> uvs;             // as stored, non-finite parts made 0
    std::vector<std::array<std::uint8_t, 3>> colors;   // R, G, B
    std::vector<std::uint32_t> indices;                // triangle list, the file's winding
    std::vector<std::uint16_t> part_ids;               // per triangle: material, or k_no_part
    std::vector<OverlayMaterial> materials;            // the file's order
    SharedTextures textures;                           // decoded base colour images
    std::array<float, 3> bounds_min{0.0f, 0.0f, 0.0f}; // of the positions as registered
    std::array<float, 3> bounds_max{0.0f, 0.0f, 0.0f}; // kept by a later reduction
};

// True when the per-vertex lists all have one element per position.
bool overlay_slot_consistent(const OverlaySlot& slot);

// The slot table: the entry's index is the slot number; an entry is empty or holds one mesh.
// Reading or writing any entry requires holding the `OverlayLock` (overlay_shared.hpp).
struct OverlaySlotTable {
    std::vector<std::optional<OverlaySlot>> entries;
};

// Resizes the table to exactly 64 entries: entries past 64 are dropped, missing ones are copies
// of `fill` (every caller passes an empty slot). Called with the `OverlayLock` held.
void grow_slot_table(OverlaySlotTable& table, const std::optional<OverlaySlot>& fill);

} // namespace sembla
