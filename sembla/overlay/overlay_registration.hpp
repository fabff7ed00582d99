// Overlay mesh registration: a mesh file named by a mesh rule turned into the slot number (0..63)
// under which a renderer draws it, and the pieces of its avatar rig turned into slots of their
// own.
//
// The host's 3D renderer takes the file when the host's emulator module offers one: its bytes
// are handed over unchanged. Otherwise the built-in overlay renderer gets it: its Direct3D 12
// hooks are installed (before the file is read, so they stay installed even when the file turns
// out unusable), the file is read, parsed and normalised (overlay_mesh_build.hpp) and the slot
// swapped into the shared table. A file registered once keeps its slot, without a second read,
// until the rule reload empties the name lists. A failure changes no counter, name list or
// table entry (only the hooks may have been installed).
//
// Game thread only, with the `ModState` borrowed exclusively; the `OverlayLock` is held only to
// look at or swap a table entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "quarn/error.hpp"
#include "quarn/gltf/glb_file.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "sembla/overlay/overlay_shared.hpp"

namespace sembla {

struct ModState;

// The slot `file` (as the rule writes it) is drawn under. Errors:
//   host renderer: `Refused` "no free scene3d mesh slots remaining" above slot 63; the read's
//     `NotFound` or `Refused` "the .glb file is too big"; the host's `InvalidArgument`;
//   built-in: `Refused` "no free fallback mesh slots remaining" above slot 63; `Unsupported`
//     "D3D12 fallback hook install failed"; `NotFound` or `Refused` "the .glb file is too big";
//     `InvalidArgument` "invalid .glb / .vrm mesh" for a file that does not parse or holds no
//     usable triangle (after "sembla: failed to parse '{file}' for D3D12 fallback: {error}").
// A file stored in the built-in table logs "sembla: '{file}' loaded for the built-in overlay
// renderer (slot=.., verts=.., tris=.., textures=..); ...".
quarn::Result<std::uint32_t> register_overlay_mesh(ModState& state, std::string_view file);

// What `build_rig_segment` works with: the built-in slot counter (read and advanced) and the
// whole mesh's slot, in the table of `shared` (null: the process-wide record).
struct RigSegmentEnv {
    std::uint32_t* counter = nullptr;
    std::uint32_t whole_slot = 0;
    OverlayShared* shared = nullptr;
};

// A `quarn::RigSegmentCallback` over a `RigSegmentEnv`: stores the piece as a slot of its own at
// the counter, sharing the whole mesh's materials and textures, and advances the counter.
// `Refused` "no free overlay mesh slots for the rig" above slot 63; `InvalidArgument` "a rig
// segment could not be built" for a whole slot above 63 or empty, or an unusable piece
// (overlay_mesh_build.hpp).
quarn::Result<std::uint32_t> build_rig_segment(void* env, const quarn::GlbMesh& mesh,
                                               const quarn::RigSegmentMesh& segment);

// The framework's mesh-file read over the runtime's whole-file read and log.
const quarn::GlbFileServices& runtime_glb_files();

} // namespace sembla
