// The record of an external mesh built into a ped's own drawable, and its undo.
//
// The in-game installers fill a record with everything they changed (the patched geometries and
// the bytes they replaced, hidden parts, palettes, textures); the mod keeps the player's record
// until the mesh is taken off and hands it to `restore_mesh_install` exactly once. The
// installers are not built yet, so no record is ever made and the undo has nothing to put back.
#pragma once

#include <cstdint>

namespace quarn {

// State words of a record.
inline constexpr std::uint64_t k_install_state_installed = 0;
inline constexpr std::uint64_t k_install_state_own_hidden = 1; // the ped's own drawable hidden
inline constexpr std::uint64_t k_install_state_failed = 2;     // nothing to undo

// Move-only: one install, undone once.
struct MeshInstallRecord {
    std::uint64_t state = k_install_state_failed;

    MeshInstallRecord() = default;
    MeshInstallRecord(MeshInstallRecord&&) = default;
    MeshInstallRecord& operator=(MeshInstallRecord&&) = default;
    MeshInstallRecord(const MeshInstallRecord&) = delete;
    MeshInstallRecord& operator=(const MeshInstallRecord&) = delete;
};

// Undoes the install: puts back what it changed, only where the game still holds what the
// install wrote, and empties the record, which must not be restored again. Until the installers
// exist a record holds no change, and this writes nothing.
void restore_mesh_install(MeshInstallRecord& record);

} // namespace quarn
