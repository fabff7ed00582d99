// Install records and their undo: everything a ped install changed in game memory, with the
// bytes and words it replaced, so that the mod can take the mesh off again.
//
// The game may meanwhile have streamed a drawable out and reused its memory, rebuilt the ped or
// rewritten a shader. The undo therefore puts a value back only where the range is writable and
// still holds what the install wrote (the records keep what was written beside what was
// replaced); the ped's own records (render data, component entries, its own drawable) only while
// the ped is the same live entity. Whatever is left out gets a debug line. Writes are undone
// newest first. A record is move-only, is undone at most once, and owns no game memory; the one
// block of its own the game points at (the single-part install's tag list) never moves and is
// leaked, not freed, while the game may still read it.
//
// Game thread only: the mod's tick, the NPC upkeep and the unload hook.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/install_textures.hpp"

namespace quarn {

inline constexpr std::size_t k_written_head_size = 64; // vertex bytes an install keeps as proof
inline constexpr std::size_t k_hidden_bytes = offsets::drawable::k_hidden_block_size;
inline constexpr std::uint64_t k_drawable_hidden_at = offsets::drawable::k_hidden_block;

// State words of a `MeshInstallRecord`.
inline constexpr std::uint64_t k_install_state_installed = 0;  // installed, the own drawable drawn
inline constexpr std::uint64_t k_install_state_own_hidden = 1; // installed, the own drawable hidden
inline constexpr std::uint64_t k_install_state_failed = 2;     // nothing to undo

using WrittenHead = std::array<std::uint8_t, k_written_head_size>;
using SlotOffsets = std::array<std::uint32_t, k_slot_count>;

// One rewritten host geometry.
struct PatchRecord {
    std::vector<std::uint8_t> saved_vertex_bytes;  // over the whole vertex-buffer capacity
    std::vector<std::uint8_t> saved_meshlet_bytes; // over the whole meshlet capacity
    std::uint64_t vertex_data = 0;
    std::uint64_t meshlet_data = 0;
    std::uint64_t layout = 0;
    SlotOffsets saved_offsets{};
    std::uint64_t descriptor = 0;
    std::uint64_t old_descriptor_word = 0; // at descriptor +8
    std::uint64_t model = 0;
    std::uint64_t new_descriptor_word = 0; // as written
    WrittenHead written_head{};            // the first 64 bytes written, zero-padded
    std::uint32_t old_capacity_word = 0;   // at layout +0x138
    std::uint16_t old_model_word = 0;      // at model +0x10; 0 when the model was not plausible
};

// True when the descriptor word and the first 64 vertex bytes read and are still as written.
bool patch_still_ours(const PatchRecord& patch);
// Puts one geometry back while it is still ours (each write where writable); false, with a
// debug line, when it is not.
bool restore_patch(const PatchRecord& patch);
// Rolls back an installer's own patches, newest first.
void roll_back_patches(std::span<const PatchRecord> patches);

// A texture binding of an install. Only a binding the install made is released by its undo; a
// handed-in one (the NPC upkeep shares one set over many installs) is only forgotten.
struct InstallBinding {
    bool present = false;
    bool owned = false;
    std::int32_t id = -1;
    std::uint64_t texture = 0; // the game texture it was bound as; 0 until bound
};

struct HiddenDrawable {
    std::uint64_t drawable = 0;
    std::array<std::uint8_t, k_hidden_bytes> saved{};
};
struct EmptiedDescriptor {
    std::uint64_t descriptor = 0;
    std::uint64_t old_word = 0; // the install left old & ~0x7FFF there
};
struct PaletteMapSave {
    std::uint64_t address = 0; // a game copy of a palette's bone indices
    std::vector<std::uint16_t> saved;
    std::vector<std::uint16_t> written;
};
struct DetailLevelSave {
    std::uint64_t entry = 0; // a component entry
    std::uint64_t old_24 = 0, old_32 = 0, old_0 = 0, old_8 = 0;
    std::uint64_t written_drawable = 0; // what the install put at +24 and +0
};
struct HiddenParts {
    std::uint32_t state = 0;
    std::uint32_t first_part = 0;
    std::vector<HiddenComponents> records;
    std::uint64_t draw_object = 0;
};
struct InPlaceSaves {
    std::vector<std::uint8_t> vertex_bytes;
    std::uint64_t vertex_data = 0;
    std::uint64_t meshlet_data = 0;
    std::vector<std::uint8_t> meshlet_bytes;
    // The first bytes written over each (64, or all when fewer were saved), zero-padded.
    WrittenHead written_vertex_head{};
    WrittenHead written_meshlet_head{};
};

// A list of bone tags in a block of its own that never moves, for game memory to point at.
// Freed with its holder unless `pin` says the game may still read it; then it is leaked.
class PinnedTags {
public:
    PinnedTags() = default;
    explicit PinnedTags(std::span<const std::uint32_t> tags);
    ~PinnedTags();
    PinnedTags(PinnedTags&& other) noexcept;
    PinnedTags& operator=(PinnedTags&& other) noexcept;
    PinnedTags(const PinnedTags&) = delete;
    PinnedTags& operator=(const PinnedTags&) = delete;

    std::uint64_t address() const { return reinterpret_cast<std::uint64_t>(tags_); }
    std::size_t size() const { return size_; }
    std::span<const std::uint32_t> tags() const { return {tags_, size_}; }
    bool empty() const { return size_ == 0; }
    // The game points at the block now / no longer.
    void pin(bool pinned) { pinned_ = pinned; }
    bool pinned() const { return pinned_; }

private:
    void drop();
    std::uint32_t* tags_ = nullptr;
    std::size_t size_ = 0;
    bool pinned_ = false;
};

// One ped install. A field an installer does not use keeps its empty value.
struct MeshInstallRecord {
    MeshInstallRecord() = default;
    MeshInstallRecord(MeshInstallRecord&&) noexcept = default;
    MeshInstallRecord& operator=(MeshInstallRecord&&) noexcept = default;
    MeshInstallRecord(const MeshInstallRecord&) = delete;
    MeshInstallRecord& operator=(const MeshInstallRecord&) = delete;

    std::uint64_t state = k_install_state_failed;
    std::uint64_t own_drawable = 0; // the draw object's own drawable, hidden in state 1
    std::array<std::uint8_t, k_hidden_bytes> own_drawable_saved{};
    HiddenParts hidden_parts;
    std::array<InstallBinding, 3> textures{}; // diffuse, normal, specular
    std::vector<HiddenDrawable> hidden_drawables;
    std::vector<EmptiedDescriptor> emptied_descriptors;
    std::vector<PatchRecord> patches; // multi-part install only
    std::vector<PaletteMapSave> palette_maps;
    std::array<std::vector<std::uint16_t>, 2> own_bone_indices; // for the upkeep, not the undo
    std::vector<std::uint32_t> used_parts;
    std::vector<std::uint64_t> shader_groups;
    std::vector<DetailLevelSave> detail_levels;
    std::vector<TextureOverride> overrides;
    // Multi-part install: the model's palette entries before it wrote its own tags over them,
    // and those tags.
    std::optional<std::vector<std::uint32_t>> own_palette;
    std::vector<std::uint32_t> written_palette;
    // Single-part install: the tag list the model's palette pointer points at while installed.
    PinnedTags own_tags;
    std::optional<InPlaceSaves> in_place; // single-part install only
    std::uint64_t palette_address = 0;    // the model's palette pointer (+0x28) before
    EntityRef ped;                        // with its generation
    std::uint32_t first_part = 0;
    std::uint64_t host_drawable = 0; // single-part install
    std::uint64_t model = 0;
    // Single-part install: the stream layout, vertex buffer and meshlet descriptor it rewrote,
    // with the words before and as written.
    SlotOffsets saved_offsets{};
    SlotOffsets written_offsets{};
    std::uint64_t vertex_buffer = 0;
    std::uint64_t layout = 0;
    std::array<std::uint64_t, 4> old_buffer_words{}; // vertex buffer +0x18, +0x20, +0x28, +0x38
    std::array<std::uint64_t, 4> written_buffer_words{};
    std::uint32_t old_vertex_count = 0; // vertex buffer +0x08
    std::uint32_t written_vertex_count = 0;
    std::uint32_t old_capacity_word = 0; // layout +0x138
    std::uint32_t written_capacity_word = 0;
    std::uint64_t descriptor = 0;
    std::array<std::uint64_t, 2> old_descriptor_words{}; // +0x00, +0x08
    std::array<std::uint64_t, 2> written_descriptor_words{};
    std::uint64_t written_vertex_data = 0; // where the first 64 written vertex bytes lie
    WrittenHead written_vertex_head{};
    std::uint64_t new_vertex_buffer = 0; // made by the install; 0 when it wrote in place
    std::uint64_t new_meshlet_buffer = 0;
    std::uint16_t old_palette_count = 0; // model +0x14
    std::uint16_t old_model_word = 0;    // model +0x10; 0 = not changed
    std::uint16_t written_model_word = 0;
    std::uint8_t textures_bound = 0;
    // Where the bindings came from; the undo releases them through it.
    InstallTextureContext texture_context;
};

// True when the install is still in place: every patch still ours; a record without patches,
// the same test on the single-part install's descriptor word and first vertex bytes.
bool install_still_in_place(const MeshInstallRecord& record);

// Undoes the whole install, through `textures` for the bindings; afterwards the record holds
// nothing to undo (state 2) and must not be restored again.
void restore_mesh_install(MeshInstallRecord& record, const InstallTextureContext& textures);
// The same through the context the record's bindings were made with.
void restore_mesh_install(MeshInstallRecord& record);

} // namespace quarn
