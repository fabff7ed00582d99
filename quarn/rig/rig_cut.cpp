/*
 * Cuts a skinned avatar into rigid pieces, one per skeleton bone. `cut_avatar_rig` settles the
 * scale, maps joints to bones and gives each joint a piece; each vertex then follows its strongest
 * joint, and each triangle goes whole to one piece. Pieces with triangles become a segment and a
 * mesh with its own vertex list, positioned relative to the bone's bind point. Two axis orders are
 * in use: bind points are in rig axes, vertices in file axes, and the two differ by a swap of the
 * second and third component.
 */
#include "quarn/rig/rig_cut.hpp"

#include <cmath>

#include "quarn/gltf/scene.hpp"
#include "quarn/mesh/bone_names.hpp"
#include "quarn/mesh/joint_mapping.hpp"

namespace quarn {

namespace {

// Below this a skin's weights count as absent.
constexpr float k_min_weight_sum = 0.0001f;
// Heights in (0.0001, 0.25) or above 8 are taken as a wrong unit and rescaled to this height.
constexpr float k_min_height = 0.0001f;
constexpr float k_small_height = 0.25f;
constexpr float k_large_height = 8.0f;
constexpr float k_avatar_height = 1.75f;
// A scale must be above this to be used; others are replaced by 1.
constexpr float k_min_user_scale = 0.01f;
// A child closer than this gives no usable direction.
constexpr float k_min_child_distance = 0.0001f;
// Before a triangle the piece may hold at most this many vertices, so that three more stay
// within 16-bit indices.
constexpr std::size_t k_vertices_before_triangle = k_max_segment_vertices - 3;

// Marks a mesh vertex that has no place yet in the piece being built.
constexpr std::uint32_t k_no_local = 0xFFFFFFFF;

using Vec = std::array<float, 3>;

// `count` says how many candidates are in use; the rest of the array is zero filler and must not
// be read.
struct ChildRow {
    std::uint32_t bone;
    std::uint32_t candidates[5];
    std::size_t count;
};

// Candidates stand in order of preference, nearest first, so a chain with gaps still finds a
// child: without pieces for the upper spine bones, the lowest one points at the neck or the head.
// Bones without a row, such as the head and the hands, have no child.
constexpr ChildRow k_child_table[] = {
    {k_skel_spine0, {k_skel_spine1, k_skel_spine2, k_skel_spine3, k_skel_neck0, k_skel_head}, 5},
    {k_skel_spine1, {k_skel_spine2, k_skel_spine3, k_skel_neck0, k_skel_head}, 4},
    {k_skel_spine2, {k_skel_spine3, k_skel_neck0, k_skel_head}, 3},
    {k_skel_spine3, {k_skel_neck0, k_skel_head}, 2},
    {k_skel_neck0, {k_skel_head}, 1},
    {k_skel_l_clavicle, {k_skel_l_upperarm}, 1},
    {k_skel_r_clavicle, {k_skel_r_upperarm}, 1},
    {k_skel_l_upperarm, {k_skel_l_forearm}, 1},
    {k_skel_r_upperarm, {k_skel_r_forearm}, 1},
    {k_skel_l_forearm, {k_skel_l_hand}, 1},
    {k_skel_r_forearm, {k_skel_r_hand}, 1},
    {k_skel_l_thigh, {k_skel_l_calf}, 1},
    {k_skel_r_thigh, {k_skel_r_calf}, 1},
    {k_skel_l_calf, {k_skel_l_foot}, 1},
    {k_skel_r_calf, {k_skel_r_foot}, 1},
    {k_skel_l_foot, {k_skel_l_toe0}, 1},
    {k_skel_r_foot, {k_skel_r_toe0}, 1},
};

// One bone's share of the mesh while it is being cut. Pieces are referred to by their index in the
// list, so the list may grow but must not be reordered.
struct Piece {
    std::uint32_t bone = 0;
    Vec bind{};        // rig axes, scaled
    Vec translation{}; // the same point in file axes: what local positions are relative to
    std::vector<std::uint32_t> triangles;
};

// The tag the cutting uses for a mapping entry: the root is the pelvis, a face bone the head,
// an entry without a bone none.
JointBone cut_tag(JointBone entry) {
    if (entry.flag == 0) {
        return {0, 0};
    }
    if (entry.tag == k_skel_root) {
        return {1, k_skel_pelvis};
    }
    if (!bone_name(entry.tag)) {
        return {1, k_skel_head};
    }
    return entry;
}

// On equal weights the lower index wins: 0.4, 0.4, 0.2, 0 gives 0.
std::size_t dominant_influence(const std::array<float, 4>& weights) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < 4; ++i) {
        if (weights[i] > weights[best]) {
            best = i;
        }
    }
    return best;
}

// Creates the pieces and gives every joint its piece: recognised joints first, each group in
// joint order; beyond the last piece a new bone falls to piece 0.
std::vector<std::uint8_t> assign_joints(const std::vector<JointBone>& recognised,
                                        const std::vector<JointBone>& mapped,
                                        const std::vector<Vec>& binds, std::vector<Piece>& pieces) {
    const std::size_t joint_count = recognised.size();
    std::vector<std::uint8_t> joint_piece(joint_count, 0);
    // Recognised joints go first so that they set the bind points and take the limited pieces
    // before the others.
    for (const std::uint32_t want_recognised : {1u, 0u}) {
        for (std::size_t j = 0; j < joint_count; ++j) {
            if (recognised[j].flag != want_recognised) {
                continue;
            }
            // A joint without a mapped bone goes to the pelvis, so its vertices are kept.
            const std::uint32_t bone = mapped[j].flag != 0 ? mapped[j].tag : k_skel_pelvis;
            std::size_t piece = 0;
            // Joints with the same bone share a piece, and the joint that created it has set its
            // bind point.
            while (piece < pieces.size() && pieces[piece].bone != bone) {
                ++piece;
            }
            if (piece == pieces.size()) {
                if (pieces.size() == k_max_rig_segments) {
                    piece = 0;
                } else {
                    Piece p;
                    p.bone = bone;
                    // A piece first made in the second pass keeps a zero bind point and
                    // translation, so its local positions are just the scaled file positions.
                    if (want_recognised != 0) {
                        p.bind = binds[j];
                        // Back to file axes: a bind point of (1, 2, 3) gives a translation of (1,
                        // 3, 2).
                        p.translation = {p.bind[0], p.bind[2], p.bind[1]};
                    }
                    pieces.push_back(std::move(p));
                }
            }
            // The narrowing keeps the index only while `k_max_rig_segments` is at most 256.
            joint_piece[j] = static_cast<std::uint8_t>(piece);
        }
    }
    return joint_piece;
}

// The piece of a triangle: that of its second and third vertex when they agree, else that of the
// first; triangles with a corner outside the vertex list are dropped.
void assign_triangles(const GlbMesh& mesh, const std::vector<std::uint8_t>& vertex_piece,
                      std::vector<Piece>& pieces) {
    const std::size_t vertex_count = vertex_piece.size();
    // One or two indices left over at the end are ignored.
    const std::size_t triangle_count = mesh.indices.size() / 3;
    for (std::size_t t = 0; t < triangle_count; ++t) {
        const std::uint32_t a = mesh.indices[3 * t];
        const std::uint32_t b = mesh.indices[3 * t + 1];
        const std::uint32_t c = mesh.indices[3 * t + 2];
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) {
            continue;
        }
        // Corners in pieces 2, 5, 5 give 5; corners in 2, 2, 5 give 2, as do corners in 2, 5, 7.
        // The other corners move with the chosen piece, as a triangle is never split.
        const std::uint8_t piece =
            vertex_piece[b] == vertex_piece[c] ? vertex_piece[b] : vertex_piece[a];
        pieces[piece].triangles.push_back(static_cast<std::uint32_t>(t));
    }
}

// The piece's own vertex list and local indices, in triangle order. `local_of` is all
// k_no_local on entry and again on return.
RigSegmentMesh build_piece_mesh(const GlbMesh& mesh, const Piece& piece, float scale,
                                std::vector<std::uint32_t>& local_of) {
    RigSegmentMesh out;
    for (const std::uint32_t t : piece.triangles) {
        // The list never shrinks, so once this holds the remaining triangles of the piece are all
        // left out.
        if (out.source_vertices.size() > k_vertices_before_triangle) {
            continue;
        }
        for (std::size_t corner = 0; corner < 3; ++corner) {
            const std::uint32_t v = mesh.indices[3 * t + corner];
            // A vertex is stored once per piece. Triangles (7, 9, 4) and (4, 9, 2) give the
            // vertices 7, 9, 4, 2 and the indices 0, 1, 2, 2, 1, 3.
            if (local_of[v] == k_no_local) {
                local_of[v] = static_cast<std::uint32_t>(out.source_vertices.size());
                out.source_vertices.push_back(v);
            }
            out.local_indices.push_back(local_of[v]);
        }
        out.source_triangles.push_back(t);
    }
    out.local_positions.reserve(out.source_vertices.size());
    for (const std::uint32_t v : out.source_vertices) {
        const Vec& p = mesh.positions[v];
        // Scaled before the subtraction, because the translation already includes the scale.
        out.local_positions.push_back({p[0] * scale - piece.translation[0],
                                       p[1] * scale - piece.translation[1],
                                       p[2] * scale - piece.translation[2]});
        // Resets just the entries this piece used, which is cheaper than refilling the whole table
        // for each piece.
        local_of[v] = k_no_local;
    }
    return out;
}

// The direction to the first child candidate that some piece (empty ones too) has as its bone.
void find_child(const std::vector<Piece>& pieces, const Piece& piece, RigSegment& out) {
    for (const std::uint32_t candidate : rig_child_candidates(piece.bone)) {
        for (const Piece& other : pieces) {
            if (other.bone != candidate) {
                continue;
            }
            // The tag is set even when the distance turns out unusable. The search ends at this
            // candidate either way, so a later one is not tried.
            out.child_tag = candidate;
            const Vec d{other.bind[0] - piece.bind[0], other.bind[1] - piece.bind[1],
                        other.bind[2] - piece.bind[2]};
            const float length_squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // The first test turns away NaN, infinity, zero and values too small to be normal.
            if (std::isnormal(length_squared) && length_squared > 0 &&
                std::sqrt(length_squared) > k_min_child_distance) {
                out.has_child = 1;
                out.has_direction = 1;
                // Stored at its full length, not normalised.
                out.direction = d;
            }
            return;
        }
    }
}

} // namespace

// The span points into the constant table and stays valid for the whole run. Empty for a bone
// without a row.
std::span<const std::uint32_t> rig_child_candidates(std::uint32_t bone) {
    for (const ChildRow& row : k_child_table) {
        if (row.bone == bone) {
            return {row.candidates, row.count};
        }
    }
    return {};
}

// The factor from file units to rig units: the caller's scale, times a correction when the model's
// height looks like a wrong unit. Height is measured along the file's second axis, before the
// caller's scale.
float rig_working_scale(const GlbMesh& mesh, float scale) {
    // NaN and infinity fall back to 1 as well.
    float w = std::isfinite(scale) && scale > k_min_user_scale ? scale : 1.0f;
    bool any = false;
    float low = 0;
    float high = 0;
    for (const Vec& p : mesh.positions) {
        if (!std::isfinite(p[1])) {
            continue;
        }
        // The first finite value sets both bounds, so a model that lies far from zero is not
        // measured from the origin.
        low = any && low < p[1] ? low : p[1];
        high = any && high > p[1] ? high : p[1];
        any = true;
    }
    const float height = any ? high - low : 0.0f;
    // A height of 175 with scale 1 gives 1.75 / 175 = 0.01; with scale 2 it gives 0.02, so the
    // caller's factor survives. Heights of exactly 0.25 or 8 stay as they are.
    if (any && height > k_min_height && (height > k_large_height || height < k_small_height)) {
        w *= k_avatar_height / height;
    }
    return w;
}

bool has_usable_skin(const GlbMesh& mesh) {
    const std::size_t joint_count = mesh.joint_names.size();
    const std::size_t vertex_count = mesh.positions.size();
    // `cut_avatar_rig` indexes these arrays by joint and by vertex without further checks, so it
    // relies on this test. Surplus matrices are allowed.
    if (joint_count == 0 || mesh.inverse_bind_matrices.size() < joint_count ||
        mesh.joints.size() != vertex_count || mesh.weights.size() != vertex_count) {
        return false;
    }
    for (const auto& w : mesh.weights) {
        // One weighted vertex is enough; vertices without weights then follow their first joint
        // entry.
        if (w[0] + w[1] + w[2] + w[3] > k_min_weight_sum) {
            return true;
        }
    }
    return false;
}

std::expected<RigCut, RigError> cut_avatar_rig(const GlbMesh& mesh, float scale) {
    const float w = rig_working_scale(mesh, scale);
    if (!has_usable_skin(mesh)) {
        return std::unexpected(RigError::NoSkin);
    }
    const std::size_t joint_count = mesh.joint_names.size();
    std::vector<Vec> binds(joint_count);
    for (std::size_t j = 0; j < joint_count; ++j) {
        const Mat4 bind = invert_affine(mesh.inverse_bind_matrices[j]);
        // Elements 12 to 14 hold the translation; the last two are swapped to reach rig axes.
        binds[j] = {bind[12] * w, bind[14] * w, bind[13] * w};
    }
    // The parents count only when there is one entry per joint.
    std::span<const std::optional<std::uint16_t>> parents = mesh.joint_parents;
    const JointMapping mapping = map_skin_joints(mesh.joint_names, parents, binds);
    RigCut cut;
    cut.report = describe_joint_mapping(mapping, mesh.joint_names);

    std::vector<JointBone> recognised(joint_count);
    std::vector<JointBone> mapped(joint_count);
    bool any_recognised = false;
    for (std::size_t j = 0; j < joint_count; ++j) {
        // `recognised` decides a joint's pass in `assign_joints`, `mapped` the bone it ends up on.
        // Both go through `cut_tag`, so the root and the face bones do not get pieces of their
        // own.
        recognised[j] = cut_tag(mapping.recognised[j]);
        mapped[j] = cut_tag(mapping.mapped[j]);
        any_recognised = any_recognised || recognised[j].flag != 0;
    }
    if (!any_recognised) {
        return std::unexpected(RigError::NoMappedJoints);
    }

    std::vector<Piece> pieces;
    const std::vector<std::uint8_t> joint_piece = assign_joints(recognised, mapped, binds, pieces);
    const std::size_t vertex_count = mesh.positions.size();
    std::vector<std::uint8_t> vertex_piece(vertex_count, 0);
    for (std::size_t v = 0; v < vertex_count; ++v) {
        // A joint number beyond the list falls to piece 0, which exists because there is at least
        // one joint.
        const std::uint16_t joint = mesh.joints[v][dominant_influence(mesh.weights[v])];
        vertex_piece[v] = joint < joint_count ? joint_piece[joint] : 0;
    }
    assign_triangles(mesh, vertex_piece, pieces);

    // One table serves all pieces, as `build_piece_mesh` hands it back cleared.
    std::vector<std::uint32_t> local_of(vertex_count, k_no_local);
    for (const Piece& piece : pieces) {
        // An empty piece is not put out, but it stays in `pieces`, where `find_child` can still
        // aim at its bind point.
        if (piece.triangles.empty()) {
            continue;
        }
        RigSegment segment;
        find_child(pieces, piece, segment);
        RigSegmentMesh piece_mesh = build_piece_mesh(mesh, piece, w, local_of);
        segment.vertex_count = piece_mesh.source_vertices.size();
        segment.bone = piece.bone;
        segment.bind_position = piece.bind;
        // Pushed as a pair: `segments[i]` describes `meshes[i]`.
        cut.segments.push_back(segment);
        cut.meshes.push_back(std::move(piece_mesh));
    }
    // Reached when no triangle had all three corners inside the vertex list, and reported with the
    // same error as a skin without recognised joints.
    if (cut.segments.empty()) {
        return std::unexpected(RigError::NoMappedJoints);
    }
    return cut;
}

} // namespace quarn
