// The avatar rig: a skinned external mesh cut into at most 24 rigid pieces, one per game bone,
// so that a renderer that only places whole meshes can still make it follow a ped's skeleton.
//
// Every vertex goes to the piece of the joint that weighs most on it, every triangle to one
// piece, and each piece is expressed relative to its bone's bind position. Each piece is handed
// to a caller's segment callback, which registers it as a mesh slot of its own (the host
// renderer's, `register_rig_segment`, or the built-in overlay's); the pose composer places one
// instance per piece every frame. `load_avatar_rig` cuts once per (file, scale) and keeps the
// rig in the `RigRegistry`.
//
// Axes: vertex data stays in the file's axes (glTF, +Y up); bind positions and directions are in
// rig axes, where a file point (x, y, z) is (x, z, y), so that the third coordinate is up.
//
// Safe on any file: reading and parsing are the glTF reader's, and the cutting checks every
// joint and vertex index against the mesh's lists, keeps every piece within 16-bit indices and
// costs time and memory in proportion to the mesh.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/error.hpp"
#include "quarn/gltf/glb_file.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/rig/live_bones.hpp"

namespace quarn {

// A rig has at most this many pieces: the host renderer's slots are few.
inline constexpr std::size_t k_max_rig_segments = 24;
// A piece never holds more vertices than 16-bit indices can address.
inline constexpr std::size_t k_max_segment_vertices = 65535;
// The pose composer's diagnostic countdown of a new rig, in frames, and the frames between two
// diagnostic frames after the first (minus one).
inline constexpr std::uint32_t k_rig_diagnostic_countdown = 30;
inline constexpr std::uint32_t k_rig_diagnostic_interval = 600;

// Why a mesh cannot be rigged.
enum class RigError : std::uint8_t { NoSkin, NoMappedJoints };
std::string_view rig_error_text(RigError error);

// One rigid piece.
struct RigSegment {
    std::uint32_t has_child = 0;      // 1 when a child bone was found at a usable offset
    std::uint32_t child_tag = 0;      // the child bone's tag (meaningful when has_child is 1)
    std::uint32_t has_direction = 0;  // always equal to has_child
    std::array<float, 3> direction{}; // child bind position - this one, rig axes, not normalised
    std::uint64_t vertex_count = 0;
    std::uint32_t bone = 0;               // the game bone's tag
    std::array<float, 3> bind_position{}; // rig axes, scaled
    std::int32_t slot = -1;               // the segment callback's slot; -1 until registered
};

// The geometry of one piece, handed to the segment callback and dropped after registration.
struct RigSegmentMesh {
    std::vector<std::uint32_t> source_vertices; // index in the source mesh, one per piece vertex
    std::vector<std::array<float, 3>> local_positions; // file axes, scaled, bind-relative
    std::vector<std::uint32_t> local_indices;          // three per triangle, into the piece
    std::vector<std::uint32_t> source_triangles;       // triangle number in the source index list
};

// The pose composer's match of one piece to a game skeleton, worked out once per skeleton.
struct SegmentCalibration {
    bool valid = false;
    std::array<float, 4> offset_rotation{0, 0, 0, 1}; // quaternion x, y, z, w
    std::uint64_t record_index = 0;                   // the bone's record in the live block
    float length_ratio = 1;
    std::uint64_t bone_index = 0;
};

struct AvatarRig {
    std::string key; // resolved path + "@" + the scale with four decimals
    std::vector<RigSegment> segments;
    std::string report; // the joint mapping report
    std::vector<SegmentCalibration> calibration;
    std::uint64_t calibrated_skeleton = 0;
    std::int32_t axes_slot = -1; // the rig's axes gizmo, -1 for none
    std::uint32_t diagnostic_countdown = k_rig_diagnostic_countdown;
    std::uint8_t diagnostics_logged = 0;
    LivePose live; // the pose composer's buffers, reused from frame to frame
};

// The replace engine's list of rigs; an entry's index is its rig index. Entries are only
// appended; the rule reload empties the whole list.
class RigRegistry {
public:
    std::size_t size() const { return rigs_.size(); }
    bool empty() const { return rigs_.empty(); }
    AvatarRig& operator[](std::size_t index) { return rigs_[index]; }
    const AvatarRig& operator[](std::size_t index) const { return rigs_[index]; }
    // The index of the rig with exactly this key.
    std::optional<std::uint32_t> find(std::string_view key) const;
    std::uint32_t append(AvatarRig rig);
    void clear() { rigs_.clear(); }

private:
    std::vector<AvatarRig> rigs_;
};

// Registers one piece and answers its slot: called once per piece, in piece order.
using RigSegmentCallback = Result<std::uint32_t> (*)(void* context, const GlbMesh& mesh,
                                                     const RigSegmentMesh& piece);

// The rig of `file` (as the rule writes it) at `scale`, from the registry when its key is there
// (nothing is read then), else read, parsed, cut, registered piece by piece and appended.
// Failures, with their log lines ("bone_rig: '<resolved path>' ..." through `files.log`):
//   - the read's own error and line (`read_glb_file`);
//   - `InvalidArgument` "invalid .glb / .vrm mesh", logged "can't be read: <glTF error>";
//   - `Refused` "the .glb has no usable skin", logged "can't be rigged: NoSkin" or
//     "NoMappedJoints";
//   - the callback's first error, unchanged.
// A failure leaves the registry as it was; slots handed out before a failing piece stay taken.
// On success it logs "rig <report>" and "-> <n> segments (<bone>:<vertices>v@<slot> ...)".
// `callback` is required; `context` is handed to it unchanged.
Result<std::uint32_t> load_avatar_rig(RigRegistry& registry, std::string_view file, float scale,
                                      const GlbFileServices& files, RigSegmentCallback callback,
                                      void* context);

} // namespace quarn
