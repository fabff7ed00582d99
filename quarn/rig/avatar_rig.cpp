/*
 * Finds or builds the rig of a mesh file at a given scale. A new rig is read, parsed and cut, its
 * pieces are registered one after another, and only then is it appended, so each early return
 * leaves the registry untouched. The registry is a plain list whose positions are the indices
 * callers hold.
 */
#include "quarn/rig/avatar_rig.hpp"

#include "quarn-rt/files.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/gltf/parse_glb.hpp"
#include "quarn/mesh/bone_names.hpp"
#include "quarn/rig/rig_cut.hpp"

namespace quarn {

namespace {

// Logging is optional: without a log function the line is dropped.
void log_line(const GlbFileServices& files, const std::string& line) {
    if (files.log != nullptr) {
        files.log(line, files.context);
    }
}

// "SKEL_Head:120v@32 SKEL_Pelvis:88v@33"
std::string segment_list(const std::vector<RigSegment>& segments) {
    std::string list;
    for (const RigSegment& s : segments) {
        if (!list.empty()) {
            list += ' ';
        }
        // A tag without a name prints as "?".
        list += bone_name(s.bone).value_or("?");
        list += rt::format(":{}v@{}", s.vertex_count, s.slot);
    }
    return list;
}

} // namespace

std::string_view rig_error_text(RigError error) {
    // Any value other than NoSkin gets the second text, so a new enumerator needs its own case
    // here.
    return error == RigError::NoSkin ? "NoSkin" : "NoMappedJoints";
}

std::optional<std::uint32_t> RigRegistry::find(std::string_view key) const {
    for (std::size_t i = 0; i < rigs_.size(); ++i) {
        if (rigs_[i].key == key) {
            return static_cast<std::uint32_t>(i);
        }
    }
    return std::nullopt;
}

std::uint32_t RigRegistry::append(AvatarRig rig) {
    // Growth can move the rigs, so a reference from operator[] may dangle after this; an index
    // stays good.
    rigs_.push_back(std::move(rig));
    return static_cast<std::uint32_t>(rigs_.size() - 1);
}

Result<std::uint32_t> load_avatar_rig(RigRegistry& registry, std::string_view file, float scale,
                                      const GlbFileServices& files, RigSegmentCallback callback,
                                      void* context) {
    const std::string path = rt::resolve_model_path(file);
    // The scale is rounded in the key: 1.00001 shares the rig cut at 1.0, whichever was loaded
    // first.
    const std::string key = rt::format("{}@{:.4}", path, scale);
    if (const auto index = registry.find(key)) {
        return *index;
    }
    const auto bytes = read_glb_file(path, files);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const auto mesh = parse_glb(*bytes);
    if (!mesh) {
        log_line(files, rt::format("bone_rig: '{}' can't be read: {}", path,
                                   glb_error_text(mesh.error())));
        return std::unexpected(FrameworkError::invalid_argument("invalid .glb / .vrm mesh"));
    }
    auto cut = cut_avatar_rig(*mesh, scale);
    if (!cut) {
        log_line(files, rt::format("bone_rig: '{}' can't be rigged: {}", path,
                                   rig_error_text(cut.error())));
        return std::unexpected(FrameworkError::refused("the .glb has no usable skin"));
    }
    log_line(files, rt::format("bone_rig: '{}' rig {}", path, cut->report));
    for (std::size_t i = 0; i < cut->segments.size(); ++i) {
        // Entry i of segments and of meshes describes the same piece.
        const auto slot = callback(context, *mesh, cut->meshes[i]);
        if (!slot) {
            return std::unexpected(slot.error());
        }
        cut->segments[i].slot = static_cast<std::int32_t>(*slot);
        cut->meshes[i] = RigSegmentMesh{}; // registered: the geometry is the renderer's now
    }
    // Comes after the loop because the list prints the slots, which are -1 before registration.
    log_line(files, rt::format("bone_rig: '{}' -> {} segments ({})", path, cut->segments.size(),
                               segment_list(cut->segments)));
    AvatarRig rig;
    rig.key = key;
    // Moved only now, as both log lines still needed the cut. The pose composer's fields keep
    // their defaults.
    rig.segments = std::move(cut->segments);
    rig.report = std::move(cut->report);
    return registry.append(std::move(rig));
}

} // namespace quarn
