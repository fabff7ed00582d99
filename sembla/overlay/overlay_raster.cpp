/*
 * Draws a frame in two passes over the same instance list. The first projects the corners of each
 * usable slot's bounding box to find the screen rectangle worth drawing; the second places, sways,
 * lights and projects every vertex of an instance, then clips and fills its triangles into the
 * canvases. Both passes share one `Projection`, whose canvas origin stays 0 while the rectangle is
 * measured and must be set before anything is filled. The vertex list in `RasterTarget` is
 * rewritten for each instance, so an instance is drawn completely before the next one is prepared.
 */
#include "sembla/overlay/overlay_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "sembla/overlay/raster_math.hpp"

namespace sembla {

namespace {

using V3 = std::array<float, 3>;

constexpr float k_deg_to_half_rad = 0.00872664619f; // pi / 360
constexpr float k_min_fov = 5.0f;
constexpr float k_max_fov = 160.0f;
constexpr float k_byte_to_unit = 0.003921569f; // 1 / 255
// Compared with a squared length, so vectors up to 1e-6 long count as having no direction.
constexpr float k_tiny_square = 1e-12f;
constexpr float k_tiny_step = 1e-6f;
constexpr float k_rim_light = 0.18f;
// Sway: the weight byte is in percent; below this weight an instance stands still.
constexpr float k_sway_min_weight = 0.02f;
constexpr float k_sway_side = 0.03f;
constexpr float k_sway_lift = 0.045f;
constexpr float k_sway_min_height = 0.2f;
// Bit 8 is left out of the mask, so 0x264 and 0x364 both match `k_sway_modes` while 0x464 does
// not; bits above 15 are ignored.
constexpr std::uint32_t k_sway_mode_mask = 0xFE00; // modes 2 and 3
constexpr std::uint32_t k_sway_modes = 0x200;
constexpr std::array<float, 4> k_no_material_tint{0.85f, 0.85f, 0.88f, 1.0f};
constexpr std::array<float, 4> k_white_tint{1.0f, 1.0f, 1.0f, 1.0f};

V3 to_v3(const quarn::Vec3& v) {
    return {v.x, v.y, v.z};
}

float dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// v / |v| when its square length exceeds 1e-12, else (0, 0, 1).
V3 unit_or_up(const V3& v) {
    const float sq = dot(v, v);
    // Written as a negated comparison so that a NaN length also takes the fallback instead of
    // reaching the division.
    if (!(sq > k_tiny_square)) {
        return {0.0f, 0.0f, 1.0f};
    }
    const float len = std::sqrt(sq);
    return {v[0] / len, v[1] / len, v[2] / len};
}

struct Camera {
    V3 position, right, up, forward;
};

Camera camera_of(const quarn::Scene3dView& view) {
    return {to_v3(view.position), to_v3(view.right), to_v3(view.up), to_v3(view.forward)};
}

// An instance's mesh-to-world mapping: mesh x is mirrored along the X axis, mesh z runs along Y
// and mesh y along Z (the files are Y up, the world is Z up).
struct Placement {
    V3 position, x_axis, y_axis, z_axis;
    float scale;

    // Swapping y and z alone would turn the mesh inside out; negating x as well keeps its
    // handedness. With the world axes as the instance's axes and scale 2, mesh point (1, 2, 3)
    // lands at (-2, 6, 4) from `position`.
    V3 point(float x, float y, float z) const {
        const float a = -x * scale;
        const float b = z * scale;
        const float c = y * scale;
        V3 q;
        for (int k = 0; k < 3; ++k) {
            q[k] = position[k] + a * x_axis[k] + b * y_axis[k] + c * z_axis[k];
        }
        return q;
    }
    // Must follow the same axis mapping as `point`, without position and scale. The result is not
    // normalised here; `light_vertex` does that.
    V3 direction(const V3& n) const {
        V3 d;
        for (int k = 0; k < 3; ++k) {
            d[k] = -n[0] * x_axis[k] + n[2] * y_axis[k] + n[1] * z_axis[k];
        }
        return d;
    }
};

Placement placement_of(const quarn::Scene3dInstance& instance) {
    return {to_v3(instance.position), to_v3(instance.x_axis), to_v3(instance.y_axis),
            to_v3(instance.z_axis), instance.scale};
}

V3 offset(const V3& q, const Camera& camera) {
    return {q[0] - camera.position[0], q[1] - camera.position[1], q[2] - camera.position[2]};
}

// The third component is the depth along the camera's forward axis, which every near-plane test
// here reads.
V3 view_of(const V3& d, const Camera& camera) {
    return {dot(d, camera.right), dot(d, camera.up), dot(d, camera.forward)};
}

// The frame's projection onto the back buffer and the canvas origin.
struct Projection {
    float w = 0, h = 0, aspect = 0, tan_half = 0;
    float a = 0, b = 0, half_w = 0, half_h = 0;
    float x0 = 0, y0 = 0;

    // `depth` must not be 0: callers project only at or beyond the near plane. Screen y runs
    // downwards, hence the sign change. On a 1920-pixel-wide buffer with `x0` at 100, a point on
    // the view axis gets x = 960 - 100 = 860.
    ScreenVertex project(const V3& v, float depth) const {
        ScreenVertex s;
        const float inverse = 1.0f / depth;
        s.x = (v[0] * inverse * a + 1.0f) * half_w - x0;
        s.y = (1.0f - v[1] * inverse * b) * half_h - y0;
        s.z = depth;
        s.inv_z = inverse;
        return s;
    }
};

float tangent(float t) {
    const float c = poly_cos(t);
    const float s = poly_sin(t);
    if (c < k_tiny_step && c > -k_tiny_step) {
        return c < 0.0f ? -1000000.0f : 1000000.0f; // unreachable for the allowed angles
    }
    return s / c;
}

Projection projection_of(const quarn::Scene3dView& view, std::uint32_t width,
                         std::uint32_t height) {
    Projection p;
    p.w = static_cast<float>(width);
    p.h = static_cast<float>(height);
    p.aspect = p.w / p.h;
    // `view_half_angle` keeps the angle between 2.5 and 80 degrees, where the cosine stays well
    // away from 0.
    p.tan_half = tangent(view_half_angle(view.fov_degrees));
    p.a = 1.0f / (p.aspect * p.tan_half);
    p.b = 1.0f / p.tan_half;
    p.half_w = p.w / 2.0f;
    p.half_h = p.h / 2.0f;
    return p;
}

// The slot an instance draws, or null when it is skipped.
const OverlaySlot* instance_slot(const OverlaySlotTable& slots,
                                 const quarn::Scene3dInstance& instance) {
    if (instance.slot == quarn::k_shadow_slot || instance.slot >= slots.entries.size()) {
        return nullptr;
    }
    const std::optional<OverlaySlot>& entry = slots.entries[instance.slot];
    // Both passes come through this check, so an instance that was not measured for the canvas is
    // not drawn either. The pointer returned below refers into the table and holds only while the
    // table is unchanged.
    if (!entry.has_value() || !overlay_slot_consistent(*entry)) {
        return nullptr;
    }
    return &*entry;
}

// Screen extremes of the instances' bounding boxes.
struct Extremes {
    // The range starts inside out, so the first projected corner replaces both ends.
    float min_x = std::numeric_limits<float>::infinity();
    float min_y = std::numeric_limits<float>::infinity();
    float max_x = -std::numeric_limits<float>::infinity();
    float max_y = -std::numeric_limits<float>::infinity();
    bool visible = false;
};

void add_instance_box(Extremes& e, const OverlaySlot& slot, const Placement& place,
                      const Camera& camera, const Projection& p) {
    int behind = 0;
    // The bits of `m` choose the corner: 5 takes the maximum x, minimum y and maximum z. All eight
    // are needed because the instance's axes and the camera can turn any of them into a screen
    // extreme.
    for (int m = 0; m < 8; ++m) {
        const float x = (m & 1) != 0 ? slot.bounds_max[0] : slot.bounds_min[0];
        const float y = (m & 2) != 0 ? slot.bounds_max[1] : slot.bounds_min[1];
        const float z = m >= 4 ? slot.bounds_max[2] : slot.bounds_min[2];
        const V3 v = view_of(offset(place.point(x, y, z), camera), camera);
        // Dividing by a depth near or below 0 would throw the corner far away or mirror it, so it
        // is only counted.
        if (v[2] <= k_near_plane) {
            ++behind;
            continue;
        }
        // The same mapping as `Projection::project` with the canvas origin at 0; the two must
        // agree, or the canvas would not lie where the triangles land.
        const float sx = (v[0] / (p.aspect * v[2] * p.tan_half) * 0.5f + 0.5f) * p.w;
        const float sy = (0.5f - v[1] / (v[2] * p.tan_half) * 0.5f) * p.h;
        e.min_x = min_keep(e.min_x, sx);
        e.max_x = max_keep(e.max_x, sx);
        e.min_y = min_keep(e.min_y, sy);
        e.max_y = max_keep(e.max_y, sy);
        e.visible = true;
    }
    // A box that crosses the camera plane can reach any pixel.
    if (behind > 0 && behind < 8) {
        // Overwriting the extremes loses nothing, since `canvas_span` cuts them to the screen
        // anyway. A box with all eight corners behind adds nothing and leaves `visible` as it was.
        e.min_x = 0.0f;
        e.min_y = 0.0f;
        e.max_x = p.w;
        e.max_y = p.h;
        e.visible = true;
    }
}

// One axis of the canvas: [floor(lo) - 8, ceil(hi) + 8] within [0, size], at most `limit` long
// (a longer one keeps its middle). False when empty.
bool canvas_span(float lo, float hi, float size, std::uint32_t limit, std::uint32_t& out_start,
                 std::uint32_t& out_length) {
    const float margin = static_cast<float>(k_canvas_margin);
    // For a span of 100.4 to 200.2 on a 1920-pixel axis, `first` is 92 and `end` is 209, giving
    // 117 pixels. A span of 2000 to 2100 gives 1992 and 1920, which is empty.
    const std::uint32_t first = saturate_to<std::uint32_t>(max_keep(floor_exact(lo) - margin, 0));
    const std::uint32_t end = saturate_to<std::uint32_t>(min_keep(ceil_exact(hi) + margin, size));
    if (end <= first) {
        return false;
    }
    const std::uint32_t length = end - first;
    // With a length of 5120 from 0 and a limit of 3840, the start moves to 640, dropping equal
    // parts at both ends.
    out_start = length > limit ? first + (length - limit) / 2 : first;
    out_length = std::min(length, limit);
    return true;
}

// Pass 1: the canvas rectangle, or none when no instance can reach the screen.
std::optional<CanvasRect> covered_rect(const OverlaySlotTable& slots, const Camera& camera,
                                       std::span<const quarn::Scene3dInstance> instances,
                                       const Projection& p) {
    Extremes e;
    for (const quarn::Scene3dInstance& instance : instances) {
        if (const OverlaySlot* slot = instance_slot(slots, instance)) {
            add_instance_box(e, *slot, placement_of(instance), camera, p);
        }
    }
    CanvasRect rect;
    // The `canvas_span` calls fill `rect` as they test it. `drawn` stays 0 here because a
    // rectangle does not yet mean that a pixel was written.
    if (!e.visible || !canvas_span(e.min_x, e.max_x, p.w, k_max_canvas_width, rect.x, rect.width) ||
        !canvas_span(e.min_y, e.max_y, p.h, k_max_canvas_height, rect.y, rect.height)) {
        return std::nullopt;
    }
    return rect;
}

// The sway of one instance: how far the top of the mesh moves sideways and up.
struct Sway {
    // In mesh units, applied before the placement, so the instance's scale enlarges the sway too.
    float side = 0, lift = 0, height = 1;
    bool moves() const { return side != 0.0f || lift != 0.0f; }
};

Sway sway_of(const quarn::Scene3dInstance& instance, const OverlaySlot& slot) {
    Sway s;
    // A byte of 100 gives weight 1; the byte is not capped there, so 255 gives 2.55.
    const float weight = static_cast<float>(instance.animation_word & 0xFF) * 0.01f;
    if ((instance.animation_word & k_sway_mode_mask) == k_sway_modes &&
        weight > k_sway_min_weight) {
        s.side = poly_sin(instance.phase) * k_sway_side * weight;
        // Twice the phase, made positive, lifts the mesh while it passes between the middle and
        // either side and leaves it unlifted at the far ends. At weight 1, a phase of pi/2 gives
        // side 0.03 and lift 0; pi/4 gives about 0.021 and 0.045.
        const float twice = poly_sin(2.0f * instance.phase);
        s.lift = (twice < 0.0f ? -twice : twice) * k_sway_lift * weight;
    }
    // The minimum keeps `prepare_vertices` from dividing by 0 for a flat mesh.
    s.height = max_keep(slot.bounds_max[1] - slot.bounds_min[1], k_sway_min_height);
    return s;
}

// The lit colour of a vertex with world normal `normal` seen along `d` (camera to vertex).
V3 light_vertex(const FrameLight& light, const V3& normal, const V3& d,
                const std::array<std::uint8_t, 3>& color) {
    V3 n = unit_or_up(normal);
    const V3 view_dir = unit_or_up({-d[0], -d[1], -d[2]});
    float q = dot(n, view_dir);
    // After the flip `q` is the cosine between the normal and the direction to the camera, so
    // `fade` below is 0 face on and 1 at the silhouette, where the rim light peaks at 0.18.
    if (q < 0.0f) { // both faces are lit alike
        n = {-n[0], -n[1], -n[2]};
        q = -q;
    }
    const float diffuse = max_keep(dot(n, light.sun_direction), 0.0f);
    // World z is up: a normal pointing straight up takes only the sky colour, one pointing down
    // only the ground colour, a level one half of each.
    const float hemi = clamp_keep(0.5f * n[2] + 0.5f, 0.0f, 1.0f);
    const float fade = 1.0f - clamp_keep(q, 0.0f, 1.0f);
    const float rim = k_rim_light * fade * fade;
    V3 lit;
    for (int k = 0; k < 3; ++k) {
        // The sum is not clamped here, so a bright vertex facing the sun can exceed 1.
        lit[k] = (static_cast<float>(color[k]) * k_byte_to_unit) *
                 (light.sun_color[k] * diffuse +
                  (light.ground[k] * (1.0f - hemi) + light.sky[k] * hemi) + rim);
    }
    return lit;
}

void prepare_vertices(std::vector<RasterVertex>& out, const OverlaySlot& slot,
                      const quarn::Scene3dInstance& instance, const Camera& camera,
                      const Projection& p, const FrameLight& light) {
    const Placement place = placement_of(instance);
    const Sway sway = sway_of(instance, slot);
    // Resets every entry, so `in_front` from the previous instance cannot survive, while the
    // vector's storage is reused.
    out.assign(slot.positions.size(), RasterVertex{});
    for (std::size_t i = 0; i < out.size(); ++i) {
        float x = slot.positions[i][0];
        float y = slot.positions[i][1];
        const float z = slot.positions[i][2];
        if (sway.moves()) { // the top of the mesh moves most, its feet not at all
            // Measured from mesh height 0, where the mesh is taken to stand: at y = 1 of a height
            // of 2, the vertex gets half the sway, and anything below 0 gets none.
            const float f = clamp_keep(y / sway.height, 0.0f, 1.0f);
            x = x + f * sway.side;
            y = y + f * sway.lift;
        }
        const V3 d = offset(place.point(x, y, z), camera);
        RasterVertex& r = out[i];
        r.view = view_of(d, camera);
        // A NaN depth fails this test and leaves the vertex marked as behind the plane, without a
        // screen position.
        if (r.view[2] >= k_near_plane) {
            r.screen = p.project(r.view, r.view[2]);
            r.in_front = 1;
        }
        // Done for vertices behind the plane as well, because clipping interpolates their light
        // and texture coordinates along the cut edges. Reading the lists by position index relies
        // on the consistency check in `instance_slot`.
        r.screen.lit = light_vertex(light, place.direction(slot.normals[i]), d, slot.colors[i]);
        r.screen.u = slot.uvs[i][0];
        r.screen.v = slot.uvs[i][1];
    }
}

// A texture is sampled when its pixel list holds every texel; sides past the fill's limit (far
// beyond what a decoder makes) are not.
bool texture_usable(const DecodedTexture& t) {
    // Both sides are widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and let
    // an empty pixel list pass.
    return t.width >= 1 && t.height >= 1 && t.width <= k_max_sampled_side &&
           t.height <= k_max_sampled_side &&
           t.pixels.size() >= std::uint64_t{t.width} * std::uint64_t{t.height};
}

TriangleShading shading_of(const OverlaySlot& slot, std::size_t triangle) {
    TriangleShading s;
    const std::uint16_t part =
        triangle < slot.part_ids.size() ? slot.part_ids[triangle] : k_no_part;
    if (part != k_no_part && part < slot.materials.size()) {
        const OverlayMaterial& m = slot.materials[part];
        s.tint = m.base_color_factor;
        // When the texture cannot be used, the triangle still gets its material's tint.
        if (m.textured == 1 && m.texture_index < slot.textures.size() &&
            texture_usable(slot.textures[m.texture_index])) {
            s.texture = &slot.textures[m.texture_index];
        }
        return s;
    }
    // A slot without any materials gets a light grey; if it has materials but this triangle names
    // none of them, the tint is plain white.
    s.tint = slot.materials.empty() ? k_no_material_tint : k_white_tint;
    return s;
}

ClipVertex clip_vertex(const RasterVertex& r) {
    return {r.view, r.screen.u, r.screen.v, r.screen.lit};
}

ScreenVertex screen_of_clipped(const ClipVertex& c, const Projection& p) {
    ScreenVertex s = p.project(c.view, max_keep(c.view[2], k_near_plane));
    s.u = c.u;
    s.v = c.v;
    s.lit = c.lit;
    return s;
}

// Draws triangle (a, b, c) of the instance; true when a pixel was written.
bool draw_triangle(OverlayCanvases& canvases, const std::vector<RasterVertex>& verts,
                   std::uint32_t a, std::uint32_t b, std::uint32_t c,
                   const TriangleShading& shading, const Projection& p) {
    const RasterVertex& va = verts[a];
    const RasterVertex& vb = verts[b];
    const RasterVertex& vc = verts[c];
    if (va.in_front != 0 && vb.in_front != 0 && vc.in_front != 0) {
        return fill_screen_triangle(canvases, va.screen, vb.screen, vc.screen, shading);
    }
    std::array<ClipVertex, 4> clipped;
    // Clipping works on view-space corners, since a vertex behind the plane was never projected.
    const std::size_t n =
        clip_to_near_plane({clip_vertex(va), clip_vertex(vb), clip_vertex(vc)}, clipped);
    if (n < 3) {
        return false;
    }
    const ScreenVertex s0 = screen_of_clipped(clipped[0], p);
    const ScreenVertex s2 = screen_of_clipped(clipped[2], p);
    bool drawn = fill_screen_triangle(canvases, s0, screen_of_clipped(clipped[1], p), s2, shading);
    // One corner behind the plane leaves four corners, two behind leave three. The second triangle
    // shares the edge from `s0` to `s2` with the first.
    if (n == 4) {
        drawn |= fill_screen_triangle(canvases, s0, s2, screen_of_clipped(clipped[3], p), shading);
    }
    return drawn;
}

bool draw_instance(RasterTarget& target, const OverlaySlot& slot,
                   const quarn::Scene3dInstance& instance, const Camera& camera,
                   const Projection& p, const FrameLight& light) {
    prepare_vertices(target.vertices, slot, instance, camera, p, light);
    const std::vector<RasterVertex>& verts = target.vertices;
    const std::size_t vertex_count = verts.size();
    bool drawn = false;
    // Whole division drops leftover indices: 7 indices make 2 triangles.
    const std::size_t triangles = slot.indices.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t a = slot.indices[3 * t];
        const std::uint32_t b = slot.indices[3 * t + 1];
        const std::uint32_t c = slot.indices[3 * t + 2];
        // Must come before the reads of `verts` below, which would otherwise run past the list.
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) {
            continue;
        }
        if (verts[a].in_front == 0 && verts[b].in_front == 0 && verts[c].in_front == 0) {
            continue;
        }
        // `|=` evaluates its right side each time; a short-circuiting `||` with `drawn` first
        // would stop drawing after the first visible triangle.
        drawn |= draw_triangle(target.canvases, verts, a, b, c, shading_of(slot, t), p);
    }
    return drawn;
}

} // namespace

float view_half_angle(float fov_degrees) {
    // The negation sends NaN to the default too, along with exactly 5 and exactly 160.
    if (!(fov_degrees > k_min_fov && fov_degrees < k_max_fov)) {
        return k_default_half_angle;
    }
    return fov_degrees * k_deg_to_half_rad;
}

FrameLight frame_lighting(float hour) {
    float h = 12.0f;
    if (std::isfinite(hour)) {
        // Rounding down, not towards 0, is what makes negative hours wrap: 25.5 becomes 1.5 and -1
        // becomes 23.
        h = hour - 24.0f * floor_exact(hour / 24.0f);
    }
    if (h < 6.0f || h > 19.0f) {
        return {{0.356290609f, -0.458087921f, 0.81437856f},
                {0.42f, 0.48f, 0.62f},
                {0.18f, 0.21f, 0.30f},
                {0.12f, 0.12f, 0.15f}};
    }
    // Maps 6 to 19 o'clock onto half a turn. At 12.5 `u` is pi/2, so `c` is about 0 and `e` about
    // 1, the sun's highest point; `c` runs from 0.75 at 6 to -0.75 at 19.
    const float u = (h - 6.0f) / 13.0f * k_pi;
    // The floor of 0.15 keeps the sun above the horizon at both ends of the day.
    const float e = max_keep(poly_sin(u), 0.15f);
    const float c = 0.75f * poly_cos(u);
    // Low sun gives a warmer light: `k` is 0.88 at 6 o'clock and 0.3 around midday, so green rises
    // from about 0.80 to 0.88 and blue from 0.64 to 0.785.
    const float k = 1.0f - min_keep(0.7f, 0.8f * e);
    return {unit_or_up({c, 0.35f, e}),
            {0.95f, 0.92f - 0.14f * k, 0.86f - 0.25f * k},
            {0.32f, 0.36f, 0.44f},
            {0.20f, 0.18f, 0.16f}};
}

std::size_t clip_to_near_plane(const std::array<ClipVertex, 3>& in,
                               std::array<ClipVertex, 4>& out) {
    std::size_t n = 0;
    // Starting from the last corner makes the loop visit the closing edge first, and adding an
    // edge's cut point before its end corner keeps the winding.
    const ClipVertex* previous = &in[2];
    for (const ClipVertex& current : in) {
        const bool previous_inside = previous->view[2] >= k_near_plane;
        const bool current_inside = current.view[2] >= k_near_plane;
        if (previous_inside != current_inside) {
            const float step = current.view[2] - previous->view[2];
            // For depths 0.1 and 0.35 the plane is crossed at 0.05 / 0.25 = 0.2 of the edge. When
            // the two depths are almost equal, the division is skipped and the cut takes the
            // previous corner's values.
            float s = (step > k_tiny_step || step < -k_tiny_step)
                          ? (k_near_plane - previous->view[2]) / step
                          : 0.0f;
            s = clamp_keep(s, 0.0f, 1.0f);
            if (n < 4) {
                ClipVertex& e = out[n++];
                for (int k = 0; k < 3; ++k) {
                    e.view[k] = previous->view[k] + s * (current.view[k] - previous->view[k]);
                    e.lit[k] = previous->lit[k] + s * (current.lit[k] - previous->lit[k]);
                }
                e.u = previous->u + s * (current.u - previous->u);
                e.v = previous->v + s * (current.v - previous->v);
                // Replaces the interpolated depth, which rounding could leave slightly in front of
                // or behind the plane.
                e.view[2] = k_near_plane;
            }
        }
        if (current_inside && n < 4) {
            out[n++] = current;
        }
        previous = &current;
    }
    return n;
}

CanvasRect rasterize_overlay(const OverlaySlotTable& slots, const quarn::Scene3dView& view,
                             std::span<const quarn::Scene3dInstance> instances, std::uint32_t width,
                             std::uint32_t height, RasterTarget& target) {
    if (instances.empty() || width == 0 || height == 0) {
        return {};
    }
    const Camera camera = camera_of(view);
    Projection p = projection_of(view, width, height);
    const std::optional<CanvasRect> rect = covered_rect(slots, camera, instances, p);
    if (!rect) {
        return {};
    }
    target.canvases.reset(rect->width, rect->height);
    // From here `project` gives canvas pixels. Setting the origin before `covered_rect` would not
    // move the rectangle, but filling before it is set would shift every triangle.
    p.x0 = static_cast<float>(rect->x);
    p.y0 = static_cast<float>(rect->y);
    const FrameLight light = frame_lighting(view.clock_hours);
    bool drawn = false;
    for (const quarn::Scene3dInstance& instance : instances) {
        if (const OverlaySlot* slot = instance_slot(slots, instance)) {
            drawn |= draw_instance(target, *slot, instance, camera, p, light);
        }
    }
    // A rectangle was found, yet no triangle wrote a pixel, so the caller is told there is nothing
    // to copy.
    if (!drawn) {
        return {};
    }
    CanvasRect result = *rect;
    result.drawn = 1;
    return result;
}

} // namespace sembla
