/*
 * Gives .glb mesh files slot numbers, first at the host's renderer when it has the submit export,
 * otherwise at the built-in overlay renderer. Each renderer has its own list of known paths and
 * its own counter, and both move only after a mesh is in place, so a failed attempt uses up no
 * number. Rig segments take a number from their caller's counter and borrow materials and textures
 * from a slot that is already filled. Built-in meshes and segments are published by swapping them
 * into a table that is guarded by a lock.
 */
#include "sembla/overlay/overlay_registration.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn-rt/files.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/rig/host_renderer.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/d3d12_hooks.hpp"
#include "sembla/overlay/model_file.hpp"
#include "sembla/overlay/overlay_mesh_build.hpp"

namespace sembla {

namespace {

using SlotNames = std::vector<std::pair<std::string, std::uint32_t>>;

// Compares the text exactly, so callers have to pass the resolved path, the same form that was
// stored.
std::optional<std::uint32_t> slot_named(const SlotNames& names, std::string_view path) {
    for (const auto& [name, slot] : names) {
        if (name == path) {
            return slot;
        }
    }
    return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, quarn::GlbFileReadError>
read_with_runtime(std::string_view path, std::uint64_t limit, void* context) {
    (void)context;
    (void)limit; // the runtime's whole-file read applies the same 256 MiB limit
    auto bytes = quarn::rt::read_whole_file(path);
    if (bytes) {
        return std::move(*bytes);
    }
    // Only a file that is too big keeps its details, the size and the limit; any other failure
    // turns into the default error.
    const quarn::rt::FileReadError& error = bytes.error();
    if (error.kind == quarn::rt::FileReadError::Kind::TooBig) {
        return std::unexpected(quarn::GlbFileReadError{quarn::GlbFileReadError::Kind::TooBig,
                                                       error.size, error.limit});
    }
    return std::unexpected(quarn::GlbFileReadError{});
}

void log_with_runtime(std::string_view line, void* context) {
    (void)context;
    quarn::rt::write_log_line(line);
}

// Set up at compile time, so it can be used even while other globals are still being built. The
// last field is the context, which neither function needs.
constinit const quarn::GlbFileServices k_runtime_glb_files{&read_with_runtime, &log_with_runtime,
                                                           nullptr};

// Step one: the host's renderer. None when the host turned out to lack its register export, so
// that the built-in renderer takes the file.
std::optional<quarn::Result<std::uint32_t>> register_with_host(ModState& state,
                                                               const std::string& path) {
    quarn::ReplaceEngine& engine = state.replace_engine;
    // A path that is already registered gets its old number back without the file being read
    // again.
    if (const auto known = slot_named(engine.mesh_slots, path)) {
        return *known;
    }
    const std::uint32_t slot = engine.next_host_slot;
    // The last slot itself may still be used; only a number past it is refused.
    if (slot > k_last_mesh_slot) {
        return std::unexpected(
            quarn::FrameworkError::refused("no free scene3d mesh slots remaining"));
    }
    const quarn::Result<std::vector<std::uint8_t>> bytes =
        quarn::read_glb_file(path, runtime_glb_files());
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const quarn::Result<void> registered = quarn::scene3d_register_glb(slot, *bytes);
    if (!registered) {
        // Just this kind of error hands the file on to the built-in renderer. A file that can't be
        // read or that the host refuses is a final answer, and the caller does not try again.
        if (registered.error().kind == quarn::ErrorKind::Unsupported) {
            return std::nullopt;
        }
        return std::unexpected(registered.error());
    }
    // Reached only on success: with the counter at 7, a failure leaves 7 for the next file, while
    // a success returns 7 and leaves 8.
    engine.next_host_slot = slot + 1;
    engine.mesh_slots.emplace_back(path, slot);
    return slot;
}

// Every failure other than a too big file is reported as not found.
quarn::FrameworkError read_error(const quarn::rt::FileReadError& error) {
    if (error.kind == quarn::rt::FileReadError::Kind::TooBig) {
        return quarn::FrameworkError::refused("the .glb file is too big");
    }
    return quarn::FrameworkError(quarn::ErrorKind::NotFound);
}

// Steps two on: the built-in overlay renderer.
quarn::Result<std::uint32_t> register_built_in(ModState& state, std::string_view file,
                                               const std::string& path) {
    // A known mesh is not loaded again, but the overlay is still marked as in use.
    if (const auto known = slot_named(state.overlay_slots, path)) {
        state.overlay_in_use = true;
        return *known;
    }
    const std::uint32_t number = state.next_overlay_slot;
    if (number > k_last_mesh_slot) {
        return std::unexpected(
            quarn::FrameworkError::refused("no free fallback mesh slots remaining"));
    }
    // Comes before the file is read, so without hooks no work is spent on a mesh that could not be
    // drawn. A later failure in this function leaves the hooks in place.
    if (!install_overlay_hooks()) {
        return std::unexpected(
            quarn::FrameworkError::unsupported("D3D12 fallback hook install failed"));
    }
    const auto bytes = read_model_file(path, k_label_d3d12_fallback);
    if (!bytes) {
        return std::unexpected(read_error(bytes.error()));
    }
    auto built = load_overlay_slot(*bytes);
    if (!built) {
        quarn::rt::log("sembla: failed to parse '{}' for D3D12 fallback: {}", file,
                       quarn::glb_error_text(built.error()));
        return std::unexpected(quarn::FrameworkError::invalid_argument("invalid .glb / .vrm mesh"));
    }
    // Counted now because the slot is moved away below, and the log line still needs the numbers.
    const std::size_t verts = built->slot.positions.size();
    const std::size_t tris = built->slot.indices.size() / 3;
    const std::size_t textures = built->slot.textures.size();
    std::optional<OverlaySlot> slot = std::move(built->slot);
    // Exchanges the entry with the local slot, so afterwards the local one holds whatever the
    // entry had before.
    swap_overlay_slot(overlay_shared(), number, slot);
    slot.reset(); // the entry's old mesh, dropped outside the lock
    state.next_overlay_slot = number + 1;
    state.overlay_slots.emplace_back(path, number);
    state.overlay_in_use = true;
    quarn::rt::log("sembla: '{}' loaded for the built-in overlay renderer (slot={}, verts={}, "
                   "tris={}, textures={}); it is drawn there only while the in-game mesh swap "
                   "can't take it (this runtime has no scene3d renderer of its own, only the one "
                   "built into quarn.exe does)",
                   file, number, verts, tris, textures);
    return number;
}

} // namespace

const quarn::GlbFileServices& runtime_glb_files() {
    return k_runtime_glb_files;
}

// Resolves the path once, so both renderers look it up in the same form. An empty answer from the
// host means it can't take meshes at all; a full one, be it a number or an error, is returned as
// it is.
quarn::Result<std::uint32_t> register_overlay_mesh(ModState& state, std::string_view file) {
    const std::string path = quarn::rt::resolve_model_path(file);
    if (quarn::emulator_export(quarn::Scene3dExport::Submit)) {
        if (auto hosted = register_with_host(state, path)) {
            return *hosted;
        }
    }
    return register_built_in(state, file, path);
}

quarn::Result<std::uint32_t> build_rig_segment(void* context, const quarn::GlbMesh& mesh,
                                               const quarn::RigSegmentMesh& segment) {
    // The context must point to a RigSegmentEnv with a counter; neither pointer is checked here.
    RigSegmentEnv& env = *static_cast<RigSegmentEnv*>(context);
    // The caller may bring its own shared state; a null pointer selects the common one.
    OverlayShared& shared = env.shared != nullptr ? *env.shared : overlay_shared();
    const std::uint32_t number = *env.counter;
    if (number > k_last_mesh_slot) {
        return std::unexpected(
            quarn::FrameworkError::refused("no free overlay mesh slots for the rig"));
    }
    // Has to come before the table is indexed with this number under the lock.
    if (env.whole_slot > k_last_mesh_slot) {
        return std::unexpected(
            quarn::FrameworkError::invalid_argument("a rig segment could not be built"));
    }
    // The whole slot's materials and (shared) textures, taken under the lock; the piece is built
    // without it.
    OverlaySlot whole;
    bool whole_present = false;
    shared.lock.take_spinning();
    // The table may still be short when no mesh has been put into it, and indexing it then would
    // read past its end.
    if (shared.slots.entries.size() < k_overlay_slot_count) {
        grow_slot_table(shared.slots, std::nullopt);
    }
    if (const std::optional<OverlaySlot>& entry = shared.slots.entries[env.whole_slot]) {
        // Positions and indices are left out, as the segment brings its own geometry; this keeps
        // the time under the lock short.
        whole.materials = entry->materials;
        whole.textures = entry->textures;
        whole_present = true;
    }
    shared.lock.release();
    // Tested after the release, so that the error return can't leave the lock held.
    if (!whole_present) {
        return std::unexpected(
            quarn::FrameworkError::invalid_argument("a rig segment could not be built"));
    }
    // On failure the counter has not moved and the table is unchanged, so the number stays free
    // for the next segment.
    quarn::Result<OverlaySlot> built = build_segment_slot(mesh, segment, whole);
    if (!built) {
        return std::unexpected(built.error());
    }
    std::optional<OverlaySlot> slot = std::move(*built);
    swap_overlay_slot(shared, number, slot);
    // Frees what the entry held before, now that the swap is over.
    slot.reset();
    *env.counter = number + 1;
    return number;
}

} // namespace sembla
