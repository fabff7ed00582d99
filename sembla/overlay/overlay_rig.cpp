#include "sembla/overlay/overlay_rig.hpp"

#include <string>

#include "quarn-rt/files.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/rig/host_renderer.hpp"
#include "quarn/rig/host_segment.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/axes_gizmo.hpp"
#include "sembla/overlay/overlay_registration.hpp"

namespace sembla {

namespace {

// The rig on the host renderer, then its axes gizmo in the next free slot. The scene3d counter
// moves on only when the rig was built.
quarn::Result<std::uint32_t> host_rig(ModState& state, std::string_view file, float scale) {
    quarn::ReplaceEngine& engine = state.replace_engine;
    quarn::HostSegmentSlots slots{engine.next_host_slot, nullptr};
    const quarn::Result<std::uint32_t> rig = quarn::load_avatar_rig(
        state.rigs, file, scale, runtime_glb_files(), &quarn::register_rig_segment, &slots);
    if (!rig) {
        return rig;
    }
    engine.next_host_slot = slots.counter;
    quarn::AvatarRig& built = state.rigs[*rig];
    if (engine.next_host_slot <= k_last_mesh_slot && built.axes_slot < 0) {
        // Without the gizmo the rig still works: a failure here goes unsaid.
        if (quarn::scene3d_register_glb(engine.next_host_slot, axes_gizmo_glb())) {
            built.axes_slot = static_cast<std::int32_t>(engine.next_host_slot);
            ++engine.next_host_slot;
        }
    }
    return rig;
}

// The rig on the built-in overlay, beside the whole mesh's slot; none when the file has no
// built-in slot.
std::optional<quarn::Result<std::uint32_t>> built_in_rig(ModState& state, std::string_view file,
                                                         float scale) {
    const std::string path = quarn::rt::resolve_model_path(file);
    for (const auto& [name, slot] : state.overlay_slots) {
        if (name == path) {
            RigSegmentEnv env{&state.next_overlay_slot, slot, nullptr};
            return quarn::load_avatar_rig(state.rigs, file, scale, runtime_glb_files(),
                                          &build_rig_segment, &env);
        }
    }
    return std::nullopt;
}

} // namespace

quarn::OverlayEntry register_overlay_rig(ModState& state, std::string_view file,
                                         const GlbOptions& options, quarn::OverlayEntry entry) {
    const bool built_in = state.overlay_in_use;
    if (!options.use_skeleton && !(built_in && options.rig != RigKind::Rigid)) {
        return entry;
    }
    quarn::Result<std::uint32_t> rig =
        std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotFound));
    if (built_in) {
        std::optional<quarn::Result<std::uint32_t>> found =
            built_in_rig(state, file, options.scale);
        if (!found) {
            return entry;
        }
        rig = *found;
    } else {
        rig = host_rig(state, file, options.scale);
    }
    if (!rig) {
        quarn::rt::log("sembla: '{}' can't follow the skeleton ({}); it is drawn in its bind pose",
                       file, quarn::error_display(rig.error()));
        state.overlay_is_rig = false;
        return entry;
    }
    entry.rig_index = *rig;
    state.overlay_is_rig = true;
    return entry;
}

} // namespace sembla
