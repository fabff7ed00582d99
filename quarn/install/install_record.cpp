/*
 * Undoes a mesh install from the copies kept in its record. A place is put back while it still
 * holds what the install wrote; otherwise it is left and a debug line is logged. For a patch, one
 * test of its descriptor word and vertex head stands for all of its writes. restore_mesh_install
 * runs the steps in an order that matters, since the patch test must come before the patches are
 * undone and the texture bindings are released after the shaders have their textures back.
 * PinnedTags owns a tag list the game may point at and does not free it while it is pinned.
 */
#include "quarn/install/install_record.hpp"

#include <algorithm>
#include <cstring>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/own_textures.hpp"
#include "quarn/install/guarded_writes.hpp"

namespace quarn {

namespace {

namespace o = offsets;

constexpr std::uint64_t k_buffer_words_end = o::vertex_buffer::k_install_words_end;
// Index i here goes with index i of the record's old and written buffer words.
constexpr std::array<std::uint64_t, 4> k_buffer_word_at = o::vertex_buffer::k_install_words;
constexpr std::uint64_t k_entry_mid = o::component::k_drawable_mid;
constexpr std::uint64_t k_entry_mid_group = o::component::k_shader_group_mid;
constexpr std::uint64_t k_entry_low = o::component::k_drawable_low;
constexpr std::uint64_t k_entry_low_group = o::component::k_shader_group_low;
// The detail-level words the undo writes lie in the entry's first 40 bytes.
constexpr std::uint64_t k_component_words_end = k_entry_mid_group + 8;

// True when `length` bytes at `address` read and equal `expected`, compared through the host's
// memory comparison (none: not equal).
bool holds_bytes(std::uint64_t address, const void* expected, std::size_t length) {
    // A length of 0 counts as no match, so an empty save never passes for memory that is still
    // ours. The range is tested first because the comparison reads the address directly.
    if (length == 0 || !is_readable(address, length)) {
        return false;
    }
    // Without the host's comparison nothing matches, and the steps that depend on a match write
    // nothing.
    const auto compare = rt::cell_function<rt::MemcmpFn>(QUARN_LINK.memcmp);
    return compare != nullptr &&
           compare(reinterpret_cast<const void*>(address), expected, length) == 0;
}

// The type of the value sets how many bytes are compared: 2 for a 16-bit count, all elements for
// an array. Callers must pass the record's field in the width the game stores.
template <class T>
bool holds(std::uint64_t address, const T& value) {
    return holds_bytes(address, &value, sizeof value);
}

// Called both when the memory has changed and when a write was refused; it only logs, and the undo
// goes on.
void left_alone(std::string_view what, std::uint64_t address) {
    rt::debug_log("native_mesh: undo leaves the {} at {:#x} alone (no longer ours)", what, address);
}

// Writes `bytes` back over a range the install wrote, when the range is writable.
void write_back(std::string_view what, std::uint64_t address, std::span<const std::uint8_t> bytes) {
    // Nothing was saved, so there is nothing to put back or to log.
    if (bytes.empty()) {
        return;
    }
    if (!write_raw(address, bytes.data(), bytes.size())) {
        left_alone(what, address);
    }
}

// Saves shorter than the head are compared over their own length; with nothing saved this is 0,
// which holds_bytes answers with false.
std::size_t head_length(std::size_t saved) {
    return std::min(saved, k_written_head_size);
}

// 1: restore the shaders' textures; 2: the drawables the install hid; 3: the emptied
// meshlet descriptors; 5: the palette maps. Each list newest first.
void restore_hidden_drawables(MeshInstallRecord& r) {
    // Newest first matters if a drawable is listed twice: the later entry, made while it was
    // already hidden, holds zeros, and writing those keeps the zeros the older entry's test needs
    // before it puts the real bytes back.
    for (auto it = r.hidden_drawables.rbegin(); it != r.hidden_drawables.rend(); ++it) {
        const std::uint64_t at = it->drawable + k_drawable_hidden_at;
        const std::array<std::uint8_t, k_hidden_bytes> zero{};
        // Zeros are the hidden state, but zeros alone say little about reused memory, so the
        // drawable is probed too. The write stands last and runs only when the tests before it
        // pass.
        if (is_plausible_pointer(it->drawable, 4) && holds(at, zero) &&
            probe_drawable(it->drawable) && write_value(at, it->saved)) {
            continue;
        }
        left_alone("hidden drawable", it->drawable);
    }
    r.hidden_drawables.clear();
}

void restore_emptied_descriptors(MeshInstallRecord& r, bool intact) {
    // When the mesh is no longer in place the loop does not run, yet the list is still cleared
    // below.
    for (auto it = r.emptied_descriptors.rbegin(); intact && it != r.emptied_descriptors.rend();
         ++it) {
        const std::uint64_t at = it->descriptor + o::meshlet_data::k_descriptor_word;
        // What the install left there: the old word without its count, so 0x28005 becomes 0x28000.
        const std::uint64_t emptied = it->old_word & ~o::meshlet_data::k_meshlet_count_mask;
        if (!is_plausible_pointer(it->descriptor, 4) || !holds(at, emptied) ||
            !write_value(at, it->old_word)) {
            left_alone("emptied meshlet descriptor", it->descriptor);
        }
    }
    r.emptied_descriptors.clear();
}

void restore_palette_maps(MeshInstallRecord& r, bool intact) {
    for (auto it = r.palette_maps.rbegin(); intact && it != r.palette_maps.rend(); ++it) {
        // Map entries are 2 bytes each, so 10 entries compare and restore 20 bytes.
        const std::size_t bytes = it->saved.size() * 2;
        // Both lists must have one length, since a single byte count is used to read from each.
        if (bytes == 0 || it->written.size() != it->saved.size() ||
            !holds_bytes(it->address, it->written.data(), bytes) ||
            !write_raw(it->address, it->saved.data(), bytes)) {
            left_alone("palette map", it->address);
        }
    }
    r.palette_maps.clear();
}

// 6: the draw object's own drawable, while the ped is the one the install changed.
void restore_own_drawable(MeshInstallRecord& r, bool ped_live) {
    if (r.state == k_install_state_own_hidden && is_plausible_pointer(r.own_drawable, 4)) {
        const std::uint64_t at = r.own_drawable + k_drawable_hidden_at;
        const std::array<std::uint8_t, k_hidden_bytes> zero{};
        if (!ped_live || !holds(at, zero) || !write_value(at, r.own_drawable_saved)) {
            left_alone("own drawable", r.own_drawable);
        }
    }
    // Set whether or not the write took place, so the drawable is tried once.
    r.state = k_install_state_installed;
}

// 7: the single-part install's in-place buffers.
void restore_in_place(MeshInstallRecord& r) {
    if (!r.in_place) {
        return;
    }
    const InPlaceSaves& s = *r.in_place;
    // Vertex and meshlet data are judged separately, so one can go back while the other is left.
    // Only the head is compared, but the whole saved range is written.
    if (holds_bytes(s.vertex_data, s.written_vertex_head.data(),
                    head_length(s.vertex_bytes.size()))) {
        write_back("vertex data", s.vertex_data, s.vertex_bytes);
    } else if (!s.vertex_bytes.empty()) {
        left_alone("vertex data", s.vertex_data);
    }
    if (holds_bytes(s.meshlet_data, s.written_meshlet_head.data(),
                    head_length(s.meshlet_bytes.size()))) {
        write_back("meshlet data", s.meshlet_data, s.meshlet_bytes);
    } else if (!s.meshlet_bytes.empty()) {
        left_alone("meshlet data", s.meshlet_data);
    }
    r.in_place.reset();
}

// True when a readable override slot of the record holds the texture.
bool drawn_by_override(std::span<const TextureOverride> overrides, std::uint64_t texture) {
    // A texture of 0 means none was found for the binding; it must not match a slot that holds 0.
    return texture != 0 && std::any_of(overrides.begin(), overrides.end(), [&](const auto& e) {
               return override_slot_texture(e) == texture;
           });
}

// 8: the bindings the install made, unless a shader still draws with one.
void release_bindings(MeshInstallRecord& r, const InstallTextureContext& context) {
    for (InstallBinding& b : r.textures) {
        if (b.present && b.owned) {
            // The record may lack the texture's address; the dictionary is then asked by binding
            // id, and 0 stands for no answer.
            const std::uint64_t texture =
                b.texture != 0 ? b.texture : dictionary_texture(b.id).value_or(0);
            // A slot another install recorded may hold it too (an install over this one).
            if (drawn_by_override(r.overrides, texture) ||
                shader_groups_draw(r.shader_groups, texture)) {
                // Releasing now would take the texture from under a shader that still uses it.
                rt::debug_log("native_mesh: texture {:#x} is still drawn; binding {} kept", texture,
                              b.id);
            } else if (context.release != nullptr && context.release(context.owner, b.id)) {
                // Forgotten only once the release succeeded, so a binding that stays keeps its
                // texture known as our own.
                forget_own_texture(texture);
            } else {
                rt::debug_log("native_mesh: binding {} could not be released", b.id);
            }
        }
        // Cleared in each case, including a kept or failed binding, so the record does not try it
        // again.
        b = {};
    }
    // Cleared only here because the loop above reads the slots.
    r.overrides.clear();
}

// 9 to 11: the single-part install's vertex buffer, stream layout and meshlet descriptor.
void restore_vertex_buffer(const MeshInstallRecord& r) {
    const std::uint64_t vb = r.vertex_buffer;
    if (!is_plausible_pointer(vb, 4)) {
        return;
    }
    // The count and all four words must match; one difference leaves the whole buffer alone rather
    // than mixing old and new words.
    bool ours = holds(vb + o::vertex_buffer::k_vertex_count, r.written_vertex_count);
    for (std::size_t i = 0; i < k_buffer_word_at.size(); ++i) {
        ours = ours && holds(vb + k_buffer_word_at[i], r.written_buffer_words[i]);
    }
    // One test covers the range of all the writes below, so that they are not stopped halfway;
    // their results are therefore not checked.
    if (!ours || !is_writable(vb, k_buffer_words_end)) {
        left_alone("vertex buffer", vb);
        return;
    }
    write_value(vb + o::vertex_buffer::k_vertex_count, r.old_vertex_count);
    for (std::size_t i = 0; i < k_buffer_word_at.size(); ++i) {
        write_value(vb + k_buffer_word_at[i], r.old_buffer_words[i]);
    }
}

void restore_layout(const MeshInstallRecord& r) {
    const std::uint64_t layout = r.layout;
    if (!is_plausible_pointer(layout, 4)) {
        return;
    }
    if (!holds(layout + o::vertex_layout::k_slot_offsets, r.written_offsets) ||
        !holds(layout + o::vertex_layout::k_capacity, r.written_capacity_word) ||
        !is_writable(layout, o::vertex_layout::k_size)) {
        left_alone("stream layout", layout);
        return;
    }
    write_value(layout + o::vertex_layout::k_slot_offsets, r.saved_offsets);
    write_value(layout + o::vertex_layout::k_capacity, r.old_capacity_word);
}

void restore_descriptor(const MeshInstallRecord& r) {
    if (!is_plausible_pointer(r.descriptor, 4)) {
        return;
    }
    // The descriptor's words are compared and written back as one block, so the buffer address and
    // the count word return together.
    if (!holds(r.descriptor, r.written_descriptor_words) ||
        !write_value(r.descriptor, r.old_descriptor_words)) {
        left_alone("meshlet descriptor", r.descriptor);
    }
}

// The multi-part install's palette, written over in place, when its memory still takes the
// whole list and holds the install's tags.
void restore_palette_in_place(const MeshInstallRecord& r) {
    const std::vector<std::uint32_t>& saved = *r.own_palette;
    const std::uint64_t palette = r.palette_address;
    const std::uint64_t bytes = saved.size() * 4;
    if (saved.empty() || !is_plausible_pointer(palette, 4)) {
        return;
    }
    // The list must end inside one committed, writable region. With 64 tags (256 bytes) at 0x20F00
    // it ends at 0x21000 and fits a region that ends there; 65 tags do not.
    const rt::MemProbe region = rt::query_memory(palette);
    const bool fits = region.state == rt::k_probe_committed &&
                      (region.protect & k_guard_protection) == 0 &&
                      (region.protect & k_writable_protection) != 0 &&
                      region.base + region.size >= palette + bytes;
    // The sizes are compared first because the byte count comes from the saved list but is also
    // used to read the written one.
    if (!fits || r.written_palette.size() != saved.size() ||
        !holds_bytes(palette, r.written_palette.data(), bytes) ||
        !write_raw(palette, saved.data(), bytes)) {
        left_alone("palette", palette);
    }
}

// The single-part install's palette pointer and count, while the model points at its list.
void restore_palette_pointer(MeshInstallRecord& r) {
    const std::uint64_t at = r.model + o::model::k_palette;
    // Tells whether the model still points at the install's list, which decides if that list may
    // be freed.
    if (!holds(at, r.own_tags.address())) {
        left_alone("palette pointer", r.model);
        r.own_tags.pin(false); // the game no longer points at the list
        return;
    }
    const auto count = static_cast<std::uint16_t>(r.own_tags.size());
    // The count's field is tested before the pointer changes: the old palette with the new list's
    // count could be read past its end.
    if (!is_writable(r.model + o::model::k_palette_count, 2) ||
        !write_value(at, r.palette_address)) {
        left_alone("palette pointer", r.model);
        return; // still pointed at: the list stays
    }
    // The pointer is back on the old palette, so the list can go when the record is reset.
    r.own_tags.pin(false);
    if (!holds(r.model + o::model::k_palette_count, count) ||
        !write_value(r.model + o::model::k_palette_count, r.old_palette_count)) {
        left_alone("palette count", r.model);
    }
}

// 12: the model.
void restore_model(MeshInstallRecord& r, bool had_patches) {
    if (!is_plausible_pointer(r.model, 4)) {
        return;
    }
    const std::uint64_t word_at = r.model + o::model::k_geometry_count;
    // An old word of 0 means there is no geometry count to put back.
    if (r.old_model_word != 0 &&
        (!holds(word_at, r.written_model_word) || !write_value(word_at, r.old_model_word))) {
        left_alone("model's geometry count", r.model);
    }
    // The patch list is already empty by now, so the caller passes in whether there were patches.
    if (r.own_palette && had_patches) {
        restore_palette_in_place(r);
    } else if (!r.own_tags.empty()) {
        restore_palette_pointer(r);
    }
}

// 13: the component entries' detail levels, while the ped is the same.
void restore_detail_levels(MeshInstallRecord& r, bool ped_live) {
    for (auto it = r.detail_levels.rbegin(); it != r.detail_levels.rend(); ++it) {
        const std::uint64_t e = it->entry;
        if (!is_plausible_pointer(e, 4)) {
            continue;
        }
        // Both detail levels must still show the install's drawable. The drawables and their
        // shader groups then go back as one set, after one test that covers all four words.
        if (!ped_live || !holds(e + k_entry_mid, it->written_drawable) ||
            !holds(e + k_entry_low, it->written_drawable) ||
            !is_writable(e, k_component_words_end)) {
            left_alone("component entry", e);
            continue;
        }
        write_value(e + k_entry_mid, it->old_24);
        write_value(e + k_entry_mid_group, it->old_32);
        write_value(e + k_entry_low, it->old_0);
        write_value(e + k_entry_low_group, it->old_8);
    }
    r.detail_levels.clear();
}

} // namespace

bool patch_still_ours(const PatchRecord& patch) {
    // The descriptor word alone could match by chance in reused memory, so the start of the vertex
    // data must match as well.
    return holds(patch.descriptor + o::meshlet_data::k_descriptor_word,
                 patch.new_descriptor_word) &&
           holds_bytes(patch.vertex_data, patch.written_head.data(), k_written_head_size);
}

bool restore_patch(const PatchRecord& p) {
    if (!patch_still_ours(p)) {
        rt::debug_log("native_mesh: host at {:#x} no longer holds our mesh; not restoring",
                      p.vertex_data);
        return false;
    }
    // Data goes back before the descriptor word, so the old meshlet count returns only after the
    // bytes it counts.
    write_back("vertex data", p.vertex_data, p.saved_vertex_bytes);
    write_back("meshlet data", p.meshlet_data, p.saved_meshlet_bytes);
    if (is_plausible_pointer(p.layout, 4) &&
        (!write_value(p.layout + o::vertex_layout::k_slot_offsets, p.saved_offsets) ||
         !write_value(p.layout + o::vertex_layout::k_capacity, p.old_capacity_word))) {
        left_alone("stream layout", p.layout);
    }
    if (!write_value(p.descriptor + o::meshlet_data::k_descriptor_word, p.old_descriptor_word)) {
        left_alone("meshlet descriptor", p.descriptor);
    }
    // A saved word of 0 or 1 is not written back.
    if (p.old_model_word >= 2 && is_plausible_pointer(p.model, 4) &&
        !write_value(p.model + o::model::k_geometry_count, p.old_model_word)) {
        left_alone("model's geometry count", p.model);
    }
    // True means the patch was still ours; a single write that was refused is logged and does not
    // change the answer.
    return true;
}

void roll_back_patches(std::span<const PatchRecord> patches) {
    // Where two patches cover the same place, undoing the newer one brings back the bytes that the
    // older one's test looks for.
    for (auto it = patches.rbegin(); it != patches.rend(); ++it) {
        restore_patch(*it);
    }
}

bool install_still_in_place(const MeshInstallRecord& r) {
    if (!r.patches.empty()) {
        // One patch that is no longer ours is enough to call the whole install out of place.
        return std::all_of(r.patches.begin(), r.patches.end(), patch_still_ours);
    }
    if (r.descriptor == 0 && r.written_vertex_data == 0) {
        return true; // the install rewrote no geometry
    }
    return holds(r.descriptor + o::meshlet_data::k_descriptor_word,
                 r.written_descriptor_words[1]) &&
           holds_bytes(r.written_vertex_data, r.written_vertex_head.data(), k_written_head_size);
}

PinnedTags::PinnedTags(std::span<const std::uint32_t> tags) : size_(tags.size()) {
    // The tags are copied, so the caller's list may go away afterwards.
    if (size_ != 0) {
        tags_ = new std::uint32_t[size_];
        std::copy(tags.begin(), tags.end(), tags_);
    }
}

PinnedTags::~PinnedTags() {
    drop();
}

// Takes the list and its pin and empties the source, so that one object alone frees it.
PinnedTags::PinnedTags(PinnedTags&& other) noexcept
    : tags_(other.tags_), size_(other.size_), pinned_(other.pinned_) {
    other.tags_ = nullptr;
    other.size_ = 0;
    other.pinned_ = false;
}

PinnedTags& PinnedTags::operator=(PinnedTags&& other) noexcept {
    // On self-assignment drop() would free the very list about to be taken.
    if (this != &other) {
        drop();
        tags_ = other.tags_;
        size_ = other.size_;
        pinned_ = other.pinned_;
        other.tags_ = nullptr;
        other.size_ = 0;
        other.pinned_ = false;
    }
    return *this;
}

void PinnedTags::drop() {
    // While the game may still read the list, it is left to it.
    if (!pinned_) {
        delete[] tags_;
    }
    tags_ = nullptr;
    size_ = 0;
    pinned_ = false;
}

void restore_mesh_install(MeshInstallRecord& r, const InstallTextureContext& textures) {
    // A failed install's record is left as it is, without a reset.
    if (r.state == k_install_state_failed) {
        return;
    }
    const bool ped_live = r.ped.kind == EntityKind::Ped && r.ped.is_live();
    if (!ped_live) {
        rt::debug_log("native_mesh: ped {:#x} is gone or rebuilt; its records are left alone",
                      r.ped.address);
    }
    // Kept now because the patch list is cleared before restore_model needs the answer.
    const bool had_patches = !r.patches.empty();
    // Must be settled before the patches are undone, as that removes the marks it looks for.
    // Without patches it is true, and each later step relies on its own test.
    const bool intact = !had_patches || install_still_in_place(r);
    if (intact) {
        // Comes before release_bindings, which keeps any binding whose texture a slot still holds.
        restore_texture_overrides(r.overrides);
    } else {
        rt::debug_log("native_mesh: the mesh is no longer in place; shader textures, emptied "
                      "descriptors and palette maps are left alone");
    }
    restore_hidden_drawables(r);
    restore_emptied_descriptors(r, intact);
    for (auto it = r.patches.rbegin(); it != r.patches.rend(); ++it) {
        restore_patch(*it);
    }
    r.patches.clear();
    restore_palette_maps(r, intact);
    restore_own_drawable(r, ped_live);
    restore_in_place(r);
    release_bindings(r, textures);
    restore_vertex_buffer(r);
    restore_layout(r);
    restore_descriptor(r);
    restore_model(r, had_patches);
    restore_detail_levels(r, ped_live);
    if (ped_live) {
        restore_hidden_components(r.hidden_parts.records);
    } else if (!r.hidden_parts.records.empty()) {
        left_alone("hidden components of the draw object", r.hidden_parts.draw_object);
    }
    rt::debug_log("native_mesh: SWAP RESTORED ped={:#x} comp[{}]", r.ped.address, r.first_part);
    // Frees the tag list if it was unpinned above; a list still pinned is left in memory for the
    // game.
    r = MeshInstallRecord{};
}

void restore_mesh_install(MeshInstallRecord& r) {
    // Copied because the call resets r, and a reference into r would change along with it.
    const InstallTextureContext context = r.texture_context;
    restore_mesh_install(r, context);
}

} // namespace quarn
