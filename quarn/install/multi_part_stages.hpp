// The multi-part ped install's stages and the records they hand on: the host parts found on the
// ped with their budgets, the mesh split over them into part buffers, and the writes in place.
//
// Every game word is read through the guarded readers and followed only when plausible; every
// size that comes from game memory is bounded before it sizes a copy or a loop; every list
// indexed by a mesh joint is bounded by its own length first (a mesh's joint values need not be
// below its joint count). Game thread only, inside one tick.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/game/drawables.hpp"
#include "quarn/install/bone_match.hpp"
#include "quarn/install/geometry_info.hpp"
#include "quarn/install/install_record.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/skeleton_fit.hpp"
#include "quarn/install/vertex_encoder.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

inline constexpr std::size_t k_host_parts_max = 64;
inline constexpr std::uint32_t k_host_vertices_min = 1000;
inline constexpr float k_good_cost = 50;
inline constexpr float k_missing_cost = 1e9f;
inline constexpr std::uint32_t k_missing_tag = 0x8133DE19; // the own palette's filler bone
inline constexpr std::size_t k_split_attempts = 5;

// One outfit part that can carry the mesh.
struct HostPart {
    std::vector<std::uint16_t> joint_slots; // per mesh joint
    std::vector<float> joint_costs;         // per mesh joint
    std::vector<std::uint64_t> pointers;    // its shader groups and drawables, no duplicates
    std::uint32_t index = 0;                // part index, 0..63
    std::uint64_t drawable = 0;
    std::uint64_t model = 0;
    GeometryInfo geometry;
    std::uint64_t layout = 0;
    std::vector<std::uint32_t> palette; // the model's bone tags
};

struct BufferCapacity {
    std::uint64_t vertex_bytes = 0;
    std::uint64_t meshlet_bytes = 0;
    std::uint64_t meshlet_data = 0;
};

// The part taken over by the mesh's own bones, prepared before the split.
struct OwnPalette {
    std::uint32_t part = 0;  // part index
    std::uint64_t model = 0; //
    std::vector<std::uint32_t> tags;
    std::vector<std::int16_t> palette_bones; // per palette tag, -1 when missing
    std::vector<std::uint16_t> own_bones;    // per own tag
};

// What stage one of either install finds of the ped and the mesh: the ped's skeleton, the mesh's
// joints matched to its bones, and the fit of the mesh's bind pose onto them.
struct PedFit {
    std::uint64_t draw_object = 0;
    std::uint64_t skeleton = 0;
    std::vector<BonePosition> positions;
    std::vector<BoneParent> parents;
    JointBones bones;
    std::vector<SourceJoint> joints; // per mesh joint
    SkeletonFit fit;
    std::size_t samples = 0; // the joints the fit stands on
};

// What the scan of the ped hands on.
struct PedHosts {
    std::uint64_t draw_object = 0;
    std::uint64_t skeleton = 0;
    std::uint64_t render_data = 0; // the first
    std::uint32_t part_count = 0;
    std::vector<HostPart> parts;
};

// ---- Stage 1 operations ----
// Whether the mesh has vertices and every index names one of them.
bool mesh_is_sound(const GlbMesh& mesh);
// The mean error at or below which a fit lines up with the character.
inline constexpr float k_fit_error_max = 0.65f;
// A fit the installs take: a finite scale above 0 and a mean error of at most k_fit_error_max.
bool fit_lines_up(const SkeletonFit& fit);
// Reads the skeleton of `p` (its draw object and skeleton already set), matches the mesh's
// joints to its bones and fits the mesh onto them; the caller judges the fit.
void fit_mesh_to_skeleton(PedFit& p, const GlbMesh& mesh);
std::vector<float> host_vertex_capacity(std::span<const HostPart> parts);
std::vector<BufferCapacity> host_buffer_capacity(std::span<const HostPart> parts);
std::vector<float> host_bytes_per_vertex(std::span<const HostPart> parts);
// Encoded byte size of `n` synthetic vertices for the layout; none when the encoding fails.
std::optional<std::size_t> native_mesh_probe(const VertexLayout& layout, std::uint32_t n);
// Meshlet-data bytes per triangle of the mesh; 6.0 when its meshlets do not encode.
float pack_vertex_records(const GlbMesh& mesh);
std::vector<std::uint64_t>
part_triangle_budgets(std::span<const HostPart> parts, std::uint64_t mask,
                      std::span<const BufferCapacity> capacities,
                      std::span<const float> bytes_per_vertex, float meshlet_bytes_per_triangle,
                      float vertices_per_triangle, std::span<const float> multipliers);

// Part `index` of the render data when it passes the host check at the detail-level offset;
// `taken` holds the geometries and vertex data earlier hosts use.
std::optional<HostPart> check_host_part(std::uint64_t render_data, std::uint32_t index,
                                        std::uint64_t lod_offset,
                                        std::span<const std::uint64_t> taken);
// The slots and costs of the mesh joints for a host's palette, with the parent pass.
void match_host_joints(HostPart& part, std::uint64_t skeleton, std::span<const SourceJoint> joints,
                       std::span<const std::optional<std::uint16_t>> joint_parents,
                       std::span<const BoneParent> bone_parents,
                       std::span<const BonePosition> positions);

// ---- Stage 2 ----
struct SkinTop4 {
    std::array<float, 4> weights{};
    std::array<std::uint16_t, 4> joints{};
};
SkinTop4 skin_top4(const GlbMesh& mesh, std::size_t vertex);

struct TriangleGroup {
    std::int32_t key = -1;
    std::vector<std::uint32_t> triangles;
    std::vector<float> costs; // per host part
};

inline constexpr std::uint64_t k_unassigned = ~0ull;
// Per triangle its host part's position in the list; none when the budgets do not hold them.
std::optional<std::vector<std::uint64_t>> group_components(std::span<const TriangleGroup> groups,
                                                           std::span<const std::uint64_t> budgets,
                                                           std::size_t triangle_count);

struct BuiltPart {
    EncodedVertices vertices;
    std::vector<std::uint32_t> meshlet_words;
    std::uint64_t descriptor_word = 0;
    std::size_t host = 0; // position in the host list
    std::uint32_t vertex_count = 0;
    std::uint32_t triangle_count = 0;
};

// What the split works from: the mesh as fitted.
struct SplitInput {
    const GlbMesh* mesh = nullptr;
    std::span<const FitPoint> positions; // fitted, (z, y, x)
    std::span<const FitPoint> normals;
    std::span<const SourceJoint> joints;
    std::span<const BufferCapacity> capacities;
    std::span<const float> bytes_per_vertex;
    bool flip = false;
    bool use_palette = false; // vertex colours become palette texture coordinates
};
struct SplitResult {
    std::vector<BuiltPart> parts;
    std::vector<std::uint32_t> palette; // colours of the palette texture; empty without
};
// Fails with the message already set.
std::optional<SplitResult> split_over_parts(std::span<const HostPart> hosts,
                                            const SplitInput& input);

// ---- Stage 3 ----
struct WriteInput {
    std::span<const HostPart> hosts;
    std::span<const BufferCapacity> capacities;
    std::span<const BuiltPart> built;
};
// Writes every built part in place; on a part it cannot write, everything written is rolled
// back, the message set and false answered.
bool write_built_parts(const WriteInput& input, MeshInstallRecord& record);
// Where its own limits for testing are made plain.
HiddenParts hide_components_except(std::uint64_t draw_object,
                                   std::span<const std::uint32_t> used_parts);
// Hides the draw object's own drawable (the hide-direct setting) and saves its bytes in the
// record. Only a drawable is hidden: a stale word could point at any writable memory.
bool hide_own_drawable(std::uint64_t draw_object, MeshInstallRecord& record);
std::vector<DetailLevelSave> pin_detail_levels(std::uint64_t draw_object,
                                               std::span<const HostPart> hosts,
                                               std::span<const BuiltPart> built);
std::vector<EmptiedDescriptor> kill_components(std::uint64_t render_data, std::uint64_t mask,
                                               std::span<const std::uint32_t> used_parts);
std::vector<HiddenDrawable> hide_listed_drawables(std::uint64_t render_data,
                                                  std::span<const HideDrawablePair> pairs);
std::vector<std::uint64_t> find_palette_maps(std::uint64_t draw_object,
                                             std::span<const std::int16_t> bones);
void write_own_palette(const OwnPalette& own, std::uint64_t draw_object, MeshInstallRecord& record);

} // namespace quarn
