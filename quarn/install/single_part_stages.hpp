// The single-part install's stages and the values they hand on: the ped and the fit, the host
// part, the built buffers and the write. Small pure helpers are here too, for their tests.
//
// Game memory is read through the guarded readers and followed only when plausible; every list
// indexed by a mesh joint is bounded by its own length first (a mesh's joint values need not be
// below its joint count). Game thread only, inside one tick.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/install/bone_match.hpp"
#include "quarn/install/meshlet_table.hpp"
#include "quarn/install/multi_part_install.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "quarn/install/ped_skeleton.hpp"
#include "quarn/install/skeleton_fit.hpp"
#include "quarn/install/vertex_encoder.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// The chosen host: a candidate of the multi-part host check with its slots for every joint.
struct SingleHost {
    HostPart part;
    double cost = 0;
    std::vector<std::uint32_t> own_tags;     // empty without the own palette
    std::vector<std::int16_t> palette_bones; // per palette tag, -1 when missing
};

// What the second stage builds.
struct SingleBuild {
    VertexLayout layout;
    GeometryInfo geometry;
    std::uint64_t layout_address = 0;
    EncodedVertices vertices;
    MeshletTable meshlets;
    std::vector<std::uint32_t> palette; // colours of the palette texture; empty without
};

std::optional<PedFit> read_single_ped(const EntityRef& ref, const GlbMesh& mesh);
std::optional<SingleHost> choose_single_host(const PedFit& ped);
// The own palette of step 8: the mesh's resolved tags (sorted, unique) and each joint's slot in
// them, when the own list is no longer than the host's palette; otherwise the host keeps its
// slots and `own_tags` stays empty.
void apply_own_palette(const PedFit& ped, SingleHost& host);
std::optional<SingleBuild> build_single_buffers(const PedFit& ped, const SingleHost& host,
                                                const GlbMesh& mesh, bool image_given);
void write_single_part(const PedFit& ped, const SingleHost& host, const SingleBuild& build,
                       const EntityRef& ref, MeshInstallRecord& record);

// The three textures of step 23 into the record: normal and specular solid, the diffuse from
// the image, the palette, or 4 x 4 pixels of the base colour.
void make_single_part_textures(MeshInstallRecord& record, const InstallTextureContext& context,
                               std::string_view name, const InstallImage& image,
                               std::span<const std::uint32_t> palette, std::uint32_t base_colour);

// ---- Pure helpers ----
struct SkinLanes {
    std::array<float, 4> weights{};
    std::array<std::uint16_t, 4> slots{};
};
// The lanes sorted by weight, largest first (a lane moves ahead only over a strictly smaller
// weight, so NaN moves nothing); weights (1, 0, 0, 0) when the first is then not above 0.
SkinLanes order_skin_lanes(const std::array<float, 4>& weights,
                           const std::array<std::uint16_t, 4>& slots);
// Meshlet word 0 with region r: (w & 0x8001FFFF) | ((r << 17) & 0x1FFE0000) | 0x60000000.
std::uint32_t region_meshlet_word(std::uint32_t word, std::uint32_t region);
// A colour channel as a byte: 0 when negative or NaN, else min(c, 1) x 255 + 0.5 truncated.
std::uint8_t colour_channel_byte(float channel);
// The first material's base colour factor as RGBA (red low), opaque white without a material.
std::uint32_t base_colour_rgba(const GlbMesh& mesh);
// True when some vertex colour differs from opaque white (the reader fills white for none).
bool mesh_has_vertex_colours(const GlbMesh& mesh);

} // namespace quarn
