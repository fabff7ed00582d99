// The multi-part ped install: an external skinned mesh written into the outfit parts a live ped
// already wears, in place, so that the game's own renderer animates and lights it.
//
// Three stages: the ped is checked, the skeleton fitted, the host parts found and the mesh
// brought within their triangle budget; the triangles are split over the parts and each part's
// buffers built; the buffers are written in place, the other parts hidden, the textures made and
// the record filled. Any failure leaves tag 2 in the record, a message where one is due, and the
// game as it was. Game thread only, inside one tick.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn/game/entity_pool.hpp"
#include "quarn/install/install_record.hpp"
#include "quarn/install/install_textures.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

struct InstallImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> pixels; // RGBA; empty for none
};

// A texture set the caller hands in for reuse (diffuse, normal, specular); the record takes it
// as not its own.
using InstallTextureSet = std::array<InstallBinding, 3>;

void install_multi_part(MeshInstallRecord& record, const InstallTextureContext& textures,
                        const EntityRef& ped, const GlbMesh& mesh, std::string_view texture_name,
                        const InstallImage& image,
                        const std::optional<InstallTextureSet>& existing);

} // namespace quarn
