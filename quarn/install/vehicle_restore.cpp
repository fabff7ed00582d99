// The vehicle restore: `vehicle_patch_intact` and `restore_native_vehicle` of
// vehicle_install.hpp.
#include <cstring>

#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/vehicle_install.hpp"

namespace quarn {

namespace {

namespace o = offsets;
namespace vl = offsets::vertex_layout;

// Hiding a geometry clears these bits of its descriptor word, leaving it with no meshlets.
// unhide() looks for exactly that state.
constexpr std::uint64_t k_count_bits = o::meshlet_data::k_meshlet_count_mask;

// False both for a different value and for an address that cannot be read, so a record that is
// gone counts as a mismatch instead of causing a fault.
bool word_is(std::uint64_t address, std::uint64_t expected) {
    const std::optional<std::uint64_t> word = read_u64_checked(address);
    return word && *word == expected;
}

std::uint64_t descriptor_word_at(const VehicleRollbackEntry& e) {
    return e.descriptor + o::meshlet_data::k_descriptor_word;
}

// Every range the restore of one host writes, tested writable just before it writes.
bool host_writable(const VehicleRollbackEntry& e) {
    return is_writable(e.vertex_data, e.saved_vertex_bytes.size()) &&
           is_writable(e.meshlet_words, e.saved_meshlet_bytes.size()) &&
           is_writable(e.layout, vl::k_size) && is_writable(descriptor_word_at(e), 8);
}

// Relies on host_writable() having passed just before. The descriptor word goes back last, after
// the vertex, meshlet and layout data it belongs with.
void put_back(const VehicleRollbackEntry& e) {
    write_bytes_checked(e.vertex_data, std::as_bytes(std::span(e.saved_vertex_bytes)));
    write_bytes_checked(e.meshlet_words, std::as_bytes(std::span(e.saved_meshlet_bytes)));
    write_bytes_checked(e.layout + vl::k_slot_offsets, std::as_bytes(std::span(e.saved_offsets)));
    write_bytes_checked(e.layout + vl::k_capacity,
                        std::as_bytes(std::span(&e.old_capacity_word, 1)));
    write_bytes_checked(descriptor_word_at(e), std::as_bytes(std::span(&e.old_descriptor_word, 1)));
}

// Restores a descriptor word only if the geometry still points at that descriptor and the word is
// the saved one with its count bits cleared. A word that has taken any other value since is left
// alone.
void unhide(const std::vector<HiddenHostGeometry>& hidden) {
    for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) {
        const HiddenHostGeometry& h = *it;
        const std::uint64_t word_at = h.descriptor + o::meshlet_data::k_descriptor_word;
        if (word_is(h.geometry + o::geometry::k_meshlet_data, h.descriptor) &&
            word_is(word_at, h.old_word & ~k_count_bits) && is_writable(word_at, 8)) {
            write_bytes_checked(word_at, std::as_bytes(std::span(&h.old_word, 1)));
        }
    }
}

// A folded slot was made to point at LOD 0, so it gets its old pointer back only while it still
// holds LOD 0's current address. A slot that now points elsewhere is not touched.
void unfold(const VehicleInstallRecord& r) {
    if (!probe_drawable(r.drawable)) {
        return;
    }
    const std::optional<std::uint64_t> lod0 = read_u64_checked(r.drawable + o::drawable::k_lod0);
    if (!lod0) {
        return;
    }
    for (auto it = r.folded.rbegin(); it != r.folded.rend(); ++it) {
        const FoldedLodSlot& f = *it;
        if (word_is(f.slot, *lod0) && is_writable(f.slot, 8)) {
            write_bytes_checked(f.slot, std::as_bytes(std::span(&f.old_pointer, 1)));
        }
    }
}

} // namespace

// Follows every link from the geometry to its data and compares it with the recorded address, then
// checks the first 64 bytes of vertex data. The order matters: the chain of && reads the vertex
// data only after the links to it have matched. The descriptor must hold the new word, so a host
// that was already put back does not count as intact.
bool vehicle_patch_intact(const VehicleRollbackEntry& e) {
    std::array<std::uint8_t, 64> head{};
    return word_is(e.geometry + o::geometry::k_vertex_buffer, e.vertex_buffer) &&
           word_is(e.vertex_buffer + o::vertex_buffer::k_vertex_data, e.vertex_data) &&
           word_is(e.vertex_buffer + o::vertex_buffer::k_layout, e.layout) &&
           word_is(e.geometry + o::geometry::k_meshlet_data, e.descriptor) &&
           word_is(e.descriptor + o::meshlet_data::k_buffer, e.meshlet_buffer) &&
           word_is(e.meshlet_buffer + o::meshlet_buffer::k_words, e.meshlet_words) &&
           word_is(descriptor_word_at(e), e.new_descriptor_word) &&
           read_bytes_checked(e.vertex_data, std::as_writable_bytes(std::span(head))) &&
           std::memcmp(head.data(), e.written_head.data(), head.size()) == 0 &&
           is_readable(e.vertex_data, e.saved_vertex_bytes.size()) &&
           is_readable(e.meshlet_words, e.saved_meshlet_bytes.size()) &&
           is_readable(e.layout, vl::k_size) && is_readable(descriptor_word_at(e), 8);
}

void restore_native_vehicle(VehicleInstallRecord& r, bool debug) {
    if (r.restored || r.failed) {
        return;
    }
    // Set before any work, so a second call returns at once even if some hosts turn out to be
    // gone.
    r.restored = true;
    std::size_t gone = 0;
    // Newest first: where two hosts' records overlap, the older saved bytes land last.
    for (auto e = r.hosts.rbegin(); e != r.hosts.rend(); ++e) {
        // Both checks are made for each host right before it is written, because the game may have
        // released one host's memory and kept another's.
        if (vehicle_patch_intact(*e) && host_writable(*e)) {
            put_back(*e);
        } else {
            ++gone;
        }
    }
    if (gone != 0) {
        if (debug) {
            rt::log("native_vehicle: drawable {:#x} streamed out; nothing restored", r.drawable);
        }
        return;
    }
    // Reached only when every host was put back. Otherwise the hidden geometries and folded slots
    // stay as they are.
    unhide(r.hidden);
    unfold(r);
    if (debug) {
        rt::log("native_vehicle: restored drawable {:#x} ({} hosts, {} no longer resident)",
                r.drawable, r.hosts.size(), 0);
    }
}

} // namespace quarn
