/*
 * Builds each named scene in memory from generated geometry and lays a finished canvas over a
 * plain background. A scene function fills mesh slots with vertices, triangles, materials and
 * checker textures, then hands them to scene_with together with a camera and the instances. An
 * instance refers to its mesh by number, and that number is the mesh's place in the list given to
 * scene_with. In the mesh data y is height and z is depth, while in the world z is height and the
 * level camera looks along +Y.
 */
#include "tools/overlay-frame/frame_scenes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sembla/overlay/raster_math.hpp"

namespace sembla {

namespace {

using V3 = std::array<float, 3>;

constexpr float k_degree = k_pi / 180.0f;
// Animation word of a swaying instance: weight 100 %, mode 2.
constexpr std::uint32_t k_sway_word = 100 | (2u << 8);

// The names that frame_scene_names reports. Each also needs its own branch in make_frame_scene,
// since nothing derives one from the other.
constexpr std::string_view k_names[] = {"box",        "textured",    "night",        "near",
                                        "bench-mesh", "bench-crowd", "bench-inside", "bench-near"};

// Computes the box around all positions, starting from the first vertex so that no sentinel values
// are needed. Call it after the last add_vertex, as later vertices do not widen the bounds. A slot
// without vertices keeps the bounds it had.
void add_bounds(OverlaySlot& slot) {
    if (slot.positions.empty()) {
        return;
    }
    slot.bounds_min = slot.positions[0];
    slot.bounds_max = slot.positions[0];
    for (const V3& p : slot.positions) {
        for (int k = 0; k < 3; ++k) {
            slot.bounds_min[k] = std::min(slot.bounds_min[k], p[k]);
            slot.bounds_max[k] = std::max(slot.bounds_max[k], p[k]);
        }
    }
}

// Appends to four parallel arrays, so one index addresses the position, normal, texture coordinate
// and colour of the same vertex.
void add_vertex(OverlaySlot& slot, const V3& position, const V3& normal,
                const std::array<float, 2>& uv, const std::array<std::uint8_t, 3>& color) {
    slot.positions.push_back(position);
    slot.normals.push_back(normal);
    slot.uvs.push_back(uv);
    slot.colors.push_back(color);
}

// Adds three indices and one part id together, which keeps part_ids at a third of the length of
// indices.
void add_triangle(OverlaySlot& slot, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                  std::uint16_t part) {
    slot.indices.insert(slot.indices.end(), {a, b, c});
    slot.part_ids.push_back(part);
}

// The leading 1 marks a material that uses a texture, and `texture` is its place in the slot's own
// texture list. plain_material puts 0 in both fields.
OverlayMaterial textured_material(std::uint16_t texture, const std::array<float, 4>& factor) {
    return {1, texture, factor};
}

OverlayMaterial plain_material(const std::array<float, 4>& factor) {
    return {0, 0, factor};
}

// The instance turned by `degrees` about the world's up axis.
quarn::Scene3dInstance turned(quarn::Scene3dInstance instance, float degrees) {
    // Both axes are overwritten, not rotated further, so a second call replaces the first turn. At
    // 90 degrees the x axis becomes about (0, 1, 0) and the y axis about (-1, 0, 0). The z axis,
    // position and scale stay as they were.
    const float c = poly_cos(degrees * k_degree);
    const float s = poly_sin(degrees * k_degree);
    instance.x_axis = {c, s, 0.0f};
    instance.y_axis = {-s, c, 0.0f};
    return instance;
}

FrameScene scene_with(std::vector<OverlaySlot> slots, const quarn::Scene3dView& view,
                      std::vector<quarn::Scene3dInstance> instances) {
    FrameScene scene;
    // The loop below assigns by index, so the table has to be grown first.
    grow_slot_table(scene.slots, std::nullopt);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // List position i becomes slot number i, the number that make_instance takes.
        scene.slots.entries[i] = std::move(slots[i]);
    }
    scene.view = view;
    scene.instances = std::move(instances);
    return scene;
}

FrameScene box_scene() {
    return scene_with({make_box_slot({-1, 0, -1}, {1, 2, 1})}, make_view({0, 0, 0}),
                      {make_instance(0, {0, 10, 0})});
}

// A box of two materials: checker faces with holes and alpha-200 squares, and plain red faces.
OverlaySlot two_material_box() {
    // Part ids pick the material: the low x, high y and low z faces get 0 (checker), the other
    // three get 1 (red). Low z is the side nearest the camera before any turn.
    OverlaySlot box = make_box_slot({-1, 0, -1}, {1, 2, 1}, 2.0f, {0, 1, 1, 0, 0, 1});
    box.materials = {textured_material(0, {1.0f, 1.0f, 1.0f, 1.0f}),
                     plain_material({0.9f, 0.35f, 0.25f, 1.0f})};
    box.textures = SharedTextures({make_checker_texture(64, 8, true)});
    return box;
}

FrameScene textured_scene(float hour) {
    // The view axis drops by 7 * tan 20, about 2.5, on the way to the box and so meets it near
    // height 0.85, close to the middle of its span from -0.2 to 1.8.
    quarn::Scene3dView view = make_view({0, 0, 3.4f}, 20.0f);
    view.clock_hours = hour;
    return scene_with({two_material_box()}, view,
                      {turned(make_instance(0, {0.0f, 7.0f, -0.2f}), 30.0f)});
}

// A flat ground of `quads` x `quads` checker squares from -half to half in mesh x and z.
OverlaySlot ground_slot(float half, std::uint32_t quads) {
    OverlaySlot slot;
    // With half 30 and 12 quads the step is 5, giving 13 x 13 = 169 vertices and 288 triangles.
    const float step = 2.0f * half / static_cast<float>(quads);
    for (std::uint32_t i = 0; i <= quads; ++i) {
        for (std::uint32_t j = 0; j <= quads; ++j) {
            const float x = -half + step * static_cast<float>(j);
            const float z = -half + step * static_cast<float>(i);
            // Half a texture per quad matches the checker of two cells a side made below, so each
            // quad shows one square.
            add_vertex(slot, {x, 0.0f, z}, {0.0f, 1.0f, 0.0f},
                       {static_cast<float>(j) * 0.5f, static_cast<float>(i) * 0.5f},
                       {255, 255, 255});
        }
    }
    const std::uint32_t row = quads + 1;
    for (std::uint32_t i = 0; i < quads; ++i) {
        for (std::uint32_t j = 0; j < quads; ++j) {
            // Vertices are stored row by row along x, so a + 1 is the neighbour in x and a + row
            // the neighbour in z.
            const std::uint32_t a = i * row + j;
            add_triangle(slot, a, a + 1, a + row + 1, 0);
            add_triangle(slot, a, a + row + 1, a + row, 0);
        }
    }
    slot.materials = {textured_material(0, {0.8f, 0.9f, 0.8f, 1.0f})};
    slot.textures = SharedTextures({make_checker_texture(32, 2, false)});
    add_bounds(slot);
    return slot;
}

// The ground reaches behind the camera, so its triangles are clipped at the near plane.
FrameScene near_scene() {
    return scene_with(
        {ground_slot(30.0f, 12), two_material_box()}, make_view({0, 0, 1.6f}, 6.0f),
        {make_instance(0, {0, 0, 0}), turned(make_instance(1, {2.0f, 8.0f, 0}), -20)});
}

OverlaySlot bench_torus() {
    // The outer radius is 2.6 + 1.4 = 4 and the hole's radius 1.2. 200 x 120 quads give the 48,000
    // triangles that the benchmark scenes count on.
    OverlaySlot torus = make_torus_slot(2.6f, 1.4f, 200, 120);
    torus.materials = {textured_material(0, {1.0f, 0.95f, 0.9f, 1.0f})};
    torus.textures = SharedTextures({make_checker_texture(128, 16, false)});
    return torus;
}

// One 48,000-triangle torus covering about 30 % of a 16:9 screen.
FrameScene bench_mesh_scene() {
    return scene_with({bench_torus()}, make_view({0, 0, 0}), {make_instance(0, {0, 10, 0})});
}

// Sixteen of them, every other one swaying.
FrameScene bench_crowd_scene() {
    std::vector<quarn::Scene3dInstance> instances;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Columns stand at x -10.5 to 10.5 and rows at heights -6 to 6. A torus is 8 high but
            // the rows are only 4 apart, so neighbours in a column overlap. All sixteen share slot
            // 0.
            quarn::Scene3dInstance instance =
                make_instance(0, {-10.5f + 7.0f * static_cast<float>(column), 36.0f,
                                  -6.0f + 4.0f * static_cast<float>(row)});
            instance = turned(instance, static_cast<float>(10 * (row * 4 + column)));
            // Odd sums form a chessboard pattern of eight instances. Their phases run from 0.4 to
            // 5.6, so no two sway in step.
            if ((row + column) % 2 == 1) {
                instance.animation_word = k_sway_word;
                instance.phase = 0.4f * static_cast<float>(row * 4 + column);
            }
            instances.push_back(instance);
        }
    }
    return scene_with({bench_torus()}, make_view({0, 0, 0}), std::move(instances));
}

// The camera inside a textured room: the canvas is the whole screen.
FrameScene bench_inside_scene() {
    // The room spans depth -3 to 14 around a camera at the origin, so there are walls behind it
    // too. Part 0 on every face selects the single material set below.
    OverlaySlot room = make_box_slot({-4, -1.5f, -3}, {4, 3, 14}, 3.0f, {0, 0, 0, 0, 0, 0});
    room.materials = {textured_material(0, {1.0f, 1.0f, 1.0f, 1.0f})};
    room.textures = SharedTextures({make_checker_texture(128, 16, false)});
    return scene_with({std::move(room)}, make_view({0, 0, 0}), {make_instance(0, {0, 0, 0})});
}

// Eight large triangles in a fan around the view axis, each with a corner behind the camera.
FrameScene bench_near_scene() {
    OverlaySlot fan;
    for (std::uint32_t k = 0; k < 8; ++k) {
        const float a = static_cast<float>(k) * k_two_pi / 8.0f;
        // The fan's step is about 0.785 radians and each triangle spans 0.6, which leaves a gap
        // between neighbours.
        const float b = a + 0.6f;
        const std::uint32_t first = static_cast<std::uint32_t>(fan.positions.size());
        // Runs from 120 to 232. More than nine triangles would overflow the byte.
        const std::uint8_t shade = static_cast<std::uint8_t>(120 + 16 * k);
        // Depth -2 lies behind the camera and the other two corners lie at depth 40, so each
        // triangle crosses the near plane.
        add_vertex(fan, {0.3f * poly_cos(a), 0.3f * poly_sin(a), -2.0f}, {0, 0, -1}, {0, 0},
                   {shade, 200, 255});
        add_vertex(fan, {9.0f * poly_cos(a), 9.0f * poly_sin(a), 40.0f}, {0, 0, -1}, {4, 0},
                   {255, shade, 200});
        add_vertex(fan, {9.0f * poly_cos(b), 9.0f * poly_sin(b), 40.0f}, {0, 0, -1}, {4, 4},
                   {200, 255, shade});
        add_triangle(fan, first, first + 1, first + 2, 0);
    }
    fan.materials = {textured_material(0, {1.0f, 1.0f, 1.0f, 1.0f})};
    fan.textures = SharedTextures({make_checker_texture(64, 8, false)});
    add_bounds(fan);
    return scene_with({std::move(fan)}, make_view({0, 0, 0}), {make_instance(0, {0, 0, 0})});
}

} // namespace

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const std::string_view> frame_scene_names() {
    return k_names;
}

// Matches the exact, case-sensitive name and builds a new scene on each call. "textured" and
// "night" differ only in the hour.
std::optional<FrameScene> make_frame_scene(std::string_view name) {
    if (name == "box") {
        return box_scene();
    }
    if (name == "textured") {
        return textured_scene(12.5f);
    }
    if (name == "night") {
        return textured_scene(23.0f);
    }
    if (name == "near") {
        return near_scene();
    }
    if (name == "bench-mesh") {
        return bench_mesh_scene();
    }
    if (name == "bench-crowd") {
        return bench_crowd_scene();
    }
    if (name == "bench-inside") {
        return bench_inside_scene();
    }
    if (name == "bench-near") {
        return bench_near_scene();
    }
    return std::nullopt;
}

std::vector<std::uint32_t> compose_frame(const OverlayCanvases& canvases, const CanvasRect& rect,
                                         std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint32_t> frame(std::size_t{width} * height, k_frame_background);
    // Without a drawn canvas the rectangle and canvases are not read, and the frame stays plain
    // background.
    if (rect.drawn != 1) {
        return frame;
    }
    // The second condition of each loop cuts off whatever would pass the frame's bottom or right
    // edge.
    for (std::uint32_t r = 0; r < rect.height && rect.y + r < height; ++r) {
        for (std::uint32_t c = 0; c < rect.width && rect.x + c < width; ++c) {
            // Rows are canvases.width apart, which need not equal rect.width. With a canvas 64
            // wide, r = 2 and c = 3 read pixel 131.
            const std::size_t from = std::size_t{r} * canvases.width + c;
            if (std::isfinite(canvases.depth[from])) {
                // The pixel replaces the background, alpha byte included; nothing is blended here.
                frame[std::size_t{rect.y + r} * width + rect.x + c] = canvases.color[from];
            }
        }
    }
    return frame;
}

OverlaySlot make_box_slot(const std::array<float, 3>& low, const std::array<float, 3>& high,
                          float repeat, const std::array<std::uint16_t, 6>& part_of_face) {
    OverlaySlot slot;
    // Face k: axis k / 2, on the high side when k is odd.
    for (std::uint32_t face = 0; face < 6; ++face) {
        const int axis = static_cast<int>(face / 2);
        const bool high_side = face % 2 == 1;
        // The other two axes follow in cyclic order. Face 3 has axis 1 on the high side, so b is 2
        // (z) and c is 0 (x).
        const int b = (axis + 1) % 3;
        const int c = (axis + 2) % 3;
        V3 normal{0, 0, 0};
        normal[axis] = high_side ? 1.0f : -1.0f;
        // Taken before the four corners are added, so the triangles below index this face's own
        // vertices; for face 3 it is 12.
        const std::uint32_t first = static_cast<std::uint32_t>(slot.positions.size());
        constexpr float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& corner : corners) {
            V3 p;
            p[axis] = high_side ? high[axis] : low[axis];
            p[b] = corner[0] == 0 ? low[b] : high[b];
            p[c] = corner[1] == 0 ? low[c] : high[c];
            add_vertex(slot, p, normal, {corner[0] * repeat, corner[1] * repeat}, {255, 255, 255});
        }
        add_triangle(slot, first, first + 1, first + 2, part_of_face[face]);
        add_triangle(slot, first, first + 2, first + 3, part_of_face[face]);
    }
    add_bounds(slot);
    return slot;
}

// Sweeps a circle of `sides` steps around a ring of `rings` steps. Both counts must be at least 1,
// because the loops divide by them.
OverlaySlot make_torus_slot(float major_radius, float minor_radius, std::uint32_t rings,
                            std::uint32_t sides) {
    OverlaySlot slot;
    for (std::uint32_t i = 0; i <= rings; ++i) {
        const float theta = k_two_pi * static_cast<float>(i) / static_cast<float>(rings);
        for (std::uint32_t j = 0; j <= sides; ++j) {
            const float phi = k_two_pi * static_cast<float>(j) / static_cast<float>(sides);
            const V3 n{poly_cos(phi) * poly_cos(theta), poly_cos(phi) * poly_sin(theta),
                       poly_sin(phi)};
            // Distance from the torus axis: major plus minor radius on the outside (phi 0), major
            // minus minor on the inside (phi half a turn).
            const float ring = major_radius + minor_radius * poly_cos(phi);
            const V3 p{ring * poly_cos(theta), ring * poly_sin(theta), minor_radius * n[2]};
            // Integer steps from 150 at the first ring to exactly 255 at the last, which still
            // fits the byte. The blue channel falls from 255 to 165 in the same way.
            const auto shade = static_cast<std::uint8_t>(150 + (105 * i) / rings);
            add_vertex(slot, p, n,
                       {8.0f * static_cast<float>(i) / static_cast<float>(rings),
                        2.0f * static_cast<float>(j) / static_cast<float>(sides)},
                       {shade, 230, static_cast<std::uint8_t>(255 - (90 * j) / sides)});
        }
    }
    // Each ring holds sides + 1 vertices because of the seam, so a + row is the same side on the
    // next ring. Using `sides` here would skew every quad.
    const std::uint32_t row = sides + 1;
    for (std::uint32_t i = 0; i < rings; ++i) {
        for (std::uint32_t j = 0; j < sides; ++j) {
            const std::uint32_t a = i * row + j;
            add_triangle(slot, a, a + row, a + row + 1, 0);
            add_triangle(slot, a, a + row + 1, a + 1, 0);
        }
    }
    add_bounds(slot);
    return slot;
}

DecodedTexture make_checker_texture(std::uint32_t size, std::uint32_t cells, bool holes) {
    DecodedTexture t;
    t.width = size;
    t.height = size;
    t.pixels.resize(std::size_t{size} * size);
    // At least one pixel, so that more cells than pixels does not lead to a division by zero
    // below; `cells` itself must not be 0. A size that is no multiple of `cells` gives extra
    // squares: 10 pixels with 4 cells make squares of 2, five across.
    const std::uint32_t cell = std::max<std::uint32_t>(1, size / cells);
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t cx = x / cell;
            const std::uint32_t cy = y / cell;
            const bool light = (cx + cy) % 2 == 0;
            std::uint32_t alpha = 255;
            // Odd-odd and even-even squares both have an even sum, so holes and alpha-200 squares
            // fall on light squares only and the dark ones stay opaque.
            if (holes && cx % 2 == 1 && cy % 2 == 1) {
                alpha = 0;
            } else if (holes && cx % 2 == 0 && cy % 2 == 0) {
                alpha = 200;
            }
            const std::uint32_t rgb = light ? 0xE8F0F4 : 0x30508C; // B, G, R from the top byte
            t.pixels[std::size_t{y} * size + x] = rgb | (alpha << 24);
        }
    }
    return t;
}

// Does not set animation_word or phase; bench_crowd_scene fills them in afterwards for the swaying
// instances.
quarn::Scene3dInstance make_instance(std::uint32_t slot, const std::array<float, 3>& position) {
    quarn::Scene3dInstance instance;
    instance.slot = slot;
    instance.position = {position[0], position[1], position[2]};
    instance.scale = 1.0f;
    instance.x_axis = {1, 0, 0};
    instance.y_axis = {0, 1, 0};
    instance.z_axis = {0, 0, 1};
    return instance;
}

quarn::Scene3dView make_view(const std::array<float, 3>& position, float pitch_degrees) {
    // A level camera gets exact axes (the polynomial's cos 0 is a few millionths above 1).
    const float c = pitch_degrees == 0.0f ? 1.0f : poly_cos(pitch_degrees * k_degree);
    const float s = pitch_degrees == 0.0f ? 0.0f : poly_sin(pitch_degrees * k_degree);
    quarn::Scene3dView view;
    view.position = {position[0], position[1], position[2]};
    view.fov_degrees = 50.0f;
    view.right = {1, 0, 0};
    view.clock_hours = 12.5f;
    // Forward and up use the same sine and cosine, which keeps them perpendicular to each other
    // and to `right`. For 20 degrees forward is about (0, 0.94, -0.34) and up about (0, 0.34,
    // 0.94).
    view.forward = {0, c, -s};
    view.up = {0, s, c};
    return view;
}

} // namespace sembla
