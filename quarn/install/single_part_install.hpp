// The single-part ped install: an external skinned mesh written whole into the one outfit part
// of a live ped whose bone palette serves the mesh's skeleton best. The alternative to the
// multi-part install (the mod's tick calls it for the player when `native_multi` is off): it never
// simplifies or splits the mesh, and when the mesh does not fit the part's own buffers it gives
// the part new game buffers made by the game's buffer constructor.
//
// Its notes go to the log only: the installer message stays empty after a single-part failure.
// Every failure leaves state 2 in the record and nothing else; failures before any write leave
// the game untouched. Game memory is read through the guarded readers, and nothing is written
// before every range to be written tested readable and writable. Game thread only, inside one
// tick.
//
// How to call it (the mod's player mesh step):
//     MeshInstallRecord record;
//     install_single_part(record, textures, ped, mesh, "quarn_player", image);
//     if (record.state != k_install_state_failed) { keep the record; undo with
//     restore_mesh_install(record) }
// The switches come from `install_settings()` (quarn/install/install_settings.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "quarn/game/entity_pool.hpp"
#include "quarn/install/install_record.hpp"
#include "quarn/install/install_textures.hpp"
#include "quarn/install/multi_part_install.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// Installs `mesh` into the best part of `ped`, filling `record` (state 2 = failed). The textures
// are made through `textures` under `texture_name` ("{name}_n" and "{name}_s" for the normal and
// specular ones) from `image`, or from the mesh's colours or base colour when it has no pixels.
void install_single_part(MeshInstallRecord& record, const InstallTextureContext& textures,
                         const EntityRef& ped, const GlbMesh& mesh, std::string_view texture_name,
                         const InstallImage& image);

} // namespace quarn
