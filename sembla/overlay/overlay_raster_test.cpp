// Rasterising whole frames: the canvas rectangle, the field of view, near-plane clipping,
// lighting by the hour, materials, sway, and frames made of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "sembla/overlay/overlay_raster.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

using namespace sembla;

namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Gives a fresh scene on each call, so a test may spoil its copy without touching another's.
FrameScene box_scene() {
    return *make_frame_scene("box");
}

// The caller keeps the target and can read its canvases after the frame, or use it again for the
// next one.
CanvasRect draw(const FrameScene& scene, std::uint32_t w, std::uint32_t h, RasterTarget& target) {
    return rasterize_overlay(scene.slots, scene.view, scene.instances, w, h, target);
}

// For tests that need just the rectangle; the pixels go away with the local target.
CanvasRect draw(const FrameScene& scene, std::uint32_t w, std::uint32_t h) {
    RasterTarget target;
    return draw(scene, w, h, target);
}

// The mesh goes into entry 0, so the instance passed in has to name slot 0. The table is grown
// first because the entry must exist before it is assigned.
FrameScene scene_of(OverlaySlot slot, const quarn::Scene3dInstance& instance) {
    FrameScene scene;
    grow_slot_table(scene.slots, std::nullopt);
    scene.slots.entries[0] = std::move(slot);
    scene.view = make_view({0, 0, 0});
    scene.instances = {instance};
    return scene;
}

// A unit quad in mesh x and y (x -0.5..0.5, y 0..1) facing the camera, white, no materials.
OverlaySlot quad_slot() {
    OverlaySlot slot;
    slot.positions = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}, {-0.5f, 1, 0}};
    slot.normals.assign(4, {0, 0, -1});
    slot.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    slot.colors.assign(4, {255, 255, 255});
    // Two triangles sharing the diagonal from corner 0 to corner 2; part_ids holds one value for
    // each.
    slot.indices = {0, 1, 2, 0, 2, 3};
    slot.part_ids = {k_no_part, k_no_part};
    slot.bounds_min = {-0.5f, 0, 0};
    slot.bounds_max = {0.5f, 1, 0};
    return slot;
}

// The covered pixels of a frame in back-buffer coordinates.
struct Coverage {
    // Stays -1 when no pixel is covered.
    int top = -1, bottom = -1;           // first and last covered row
    int top_left = -1, bottom_left = -1; // first covered column of those rows
    std::vector<std::uint32_t> colours;  // every covered pixel's colour
};

// Walks the canvas row by row, left to right, and adds the rectangle's corner to turn canvas
// positions into back-buffer ones. The rectangle must come from the same frame as the target.
Coverage coverage(const RasterTarget& t, const CanvasRect& rect) {
    Coverage c;
    const OverlayCanvases& cv = t.canvases;
    for (std::uint32_t i = 0; i < cv.height; ++i) {
        for (std::uint32_t j = 0; j < cv.width; ++j) {
            // Coverage is read from the depth, not the colour: a pixel with no finite depth was
            // not drawn. A black pixel that was drawn still counts.
            if (!std::isfinite(cv.depth[i * cv.width + j])) {
                continue;
            }
            const int row = static_cast<int>(rect.y + i);
            const int column = static_cast<int>(rect.x + j);
            if (c.top < 0) {
                c.top = row;
                c.top_left = column;
            }
            // True once for each covered row, at its leftmost covered pixel. Later rows overwrite
            // both values, so the last covered row remains at the end.
            if (row != c.bottom) {
                c.bottom = row;
                c.bottom_left = column;
            }
            c.colours.push_back(cv.color[i * cv.width + j]);
        }
    }
    return c;
}

// Red sits in the lowest byte and alpha is full: rgb(56, 58, 67) is 0xFF433A38.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

} // namespace

// Both limits are themselves outside: 5 and 160 fall back to 50 degrees, half of which is 25
// degrees or 0.4363 radians, while 5.5 is kept and gives 2.75 degrees or 0.0480.
TEST(RasterView, FieldOfViewOutsideFiveToOneSixtyIsFifty) {
    struct Row {
        float fov;
        float half_angle;
    };
    const Row rows[] = {{5.0f, 0.436332315f},  {160.0f, 0.436332315f}, {k_nan, 0.436332315f},
                        {k_inf, 0.436332315f}, {-30.0f, 0.436332315f}, {60.0f, 0.5235988f},
                        {50.0f, 0.436332315f}, {5.5f, 0.0479966f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fov);
        EXPECT_NEAR(view_half_angle(row.fov), row.half_angle, 1e-6f);
    }
}

// The three angles that fall back must give the same rectangle as 50. A wider view of 60 makes the
// box smaller, 36 pixels instead of 40, still centred on column 50 (30 + 20 and 32 + 18).
TEST(RasterRect, BoxSceneAndFieldsOfView) {
    struct Row {
        float fov;
        CanvasRect rect;
    };
    const Row rows[] = {{50.0f, {1, 30, 18, 40, 40}},
                        {5.0f, {1, 30, 18, 40, 40}},
                        {160.0f, {1, 30, 18, 40, 40}},
                        {k_nan, {1, 30, 18, 40, 40}},
                        {60.0f, {1, 32, 22, 36, 36}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fov);
        FrameScene scene = box_scene();
        scene.view.fov_degrees = row.fov;
        EXPECT_EQ(draw(scene, 100, 100), row.rect);
    }
}

// Corners behind the near plane have no usable place on the screen, so a rectangle can't be drawn
// around them and the whole back buffer is taken.
TEST(RasterRect, BoxPartlyBehindTheCameraGivesTheWholeScreen) {
    FrameScene scene = box_scene();
    scene.instances[0].position = {0.0f, 0.5f, 0.0f};
    EXPECT_EQ(draw(scene, 200, 100), (CanvasRect{1, 0, 0, 200, 100}));
}

TEST(RasterRect, CanvasIsLimitedToThe3840By2160Middle) {
    struct Row {
        std::uint32_t w, h;
        CanvasRect rect;
    };
    // The cut is centred on each axis by itself: (5120 - 3840) / 2 = 640 columns are left out on
    // each side while 1440 rows fit whole, and 4000 by 3000 loses 80 columns and 420 rows on each
    // side.
    const Row rows[] = {{5120, 1440, {1, 640, 0, 3840, 1440}},
                        {4000, 3000, {1, 80, 420, 3840, 2160}},
                        {1920, 1080, {1, 0, 0, 1920, 1080}}};
    const FrameScene room = *make_frame_scene("bench-inside");
    // Shared by the rows on purpose: the canvas grows from the first to the second and shrinks for
    // the third, and its colour count has to follow the rectangle both ways.
    RasterTarget target;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.w);
        EXPECT_EQ(draw(room, row.w, row.h, target), row.rect);
        EXPECT_EQ(target.canvases.color.size(), std::size_t{row.rect.width} * row.rect.height);
    }
}

TEST(RasterRect, NothingToDrawGivesFlagZero) {
    // Stays unchanged; each case below spoils its own copy, so that a single cause is tested at a
    // time.
    const FrameScene box = box_scene();
    EXPECT_EQ(draw(box, 0, 100).drawn, 0u);
    EXPECT_EQ(draw(box, 100, 0).drawn, 0u);
    FrameScene none = box;
    none.instances.clear();
    EXPECT_EQ(draw(none, 100, 100).drawn, 0u);
    FrameScene behind = box;
    // The camera looks along y, so a negative y is behind it.
    behind.instances[0].position = {0, -10, 0};
    EXPECT_EQ(draw(behind, 100, 100).drawn, 0u);
    FrameScene aside = box;
    // In front of the camera but 500 to the side, so the instance is dropped by the screen edges
    // and not by its depth.
    aside.instances[0].position = {500, 10, 0};
    EXPECT_EQ(draw(aside, 100, 100).drawn, 0u) << "off screen: the rectangle is empty";
}

// Four reasons to pass over an instance. As it is the only one in the scene, skipping it has to
// leave the frame undrawn.
TEST(RasterRect, SkippedInstancesDrawNothing) {
    struct Row {
        const char* name;
        std::uint32_t slot;
    };
    const Row rows[] = {{"shadow record", quarn::k_shadow_slot},
                        {"past the table", 64},
                        {"empty entry", 5},
                        {"inconsistent slot", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameScene scene = box_scene();
        // A copy with one normal fewer than positions goes into entry 1, while entry 0 stays
        // whole. A lookup that wrongly ended at entry 0 would draw the box and fail the test.
        OverlaySlot broken = *scene.slots.entries[0];
        broken.normals.pop_back();
        scene.slots.entries[1] = std::move(broken);
        scene.instances[0].slot = row.slot;
        EXPECT_EQ(draw(scene, 100, 100).drawn, 0u);
    }
}

TEST(NearPlane, ClippingKeepsWhatLiesInFront) {
    // A corner straight ahead of the camera. Its u serves as a tracer that shows how far along an
    // edge a new corner was made.
    const auto at = [](float depth, float u) {
        ClipVertex v;
        v.view = {0.0f, 0.0f, depth};
        v.u = u;
        return v;
    };
    struct Row {
        const char* name;
        std::array<ClipVertex, 3> in;
        std::size_t count;
    };
    // Cutting off one corner leaves four, cutting off two leaves three. The plane lies at 0.15, so
    // a depth of 0.149 is still behind it.
    const Row rows[] = {
        {"all in front", {at(1, 0), at(2, 0), at(3, 0)}, 3},
        {"one behind", {at(-0.85f, 0), at(1.15f, 1), at(1.15f, 1)}, 4},
        {"two behind", {at(-0.85f, 0), at(-1, 0), at(1.15f, 1)}, 3},
        {"all behind", {at(-1, 0), at(0.1f, 0), at(0.149f, 0)}, 0},
        {"a NaN depth counts as behind", {at(k_nan, 0), at(1.15f, 1), at(1.15f, 1)}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::array<ClipVertex, 4> out;
        // Checked with ASSERT because the count bounds the loop below; the corners of out past it
        // are not looked at.
        ASSERT_EQ(clip_to_near_plane(row.in, out), row.count);
        for (std::size_t i = 0; i < row.count; ++i) {
            // A NaN fails this comparison too, so the NaN corner has to be replaced by ones on the
            // plane and must not spread into them.
            EXPECT_GE(out[i].view[2], k_near_plane) << i;
        }
    }
    // The corners made on the plane sit there exactly, halfway along these edges.
    std::array<ClipVertex, 4> out;
    // From -0.85 to 1.15 the plane is (0.15 + 0.85) / 2 = 0.5 of the way, hence u = 0.5. The
    // output starts with the cut on the edge from the last corner to the first, then the cut on
    // the next edge, then the corners that were kept.
    ASSERT_EQ(clip_to_near_plane({at(-0.85f, 0), at(1.15f, 1), at(1.15f, 1)}, out), 4u);
    EXPECT_EQ(out[0].view[2], k_near_plane);
    EXPECT_FLOAT_EQ(out[0].u, 0.5f) << "from the last corner to the first";
    EXPECT_EQ(out[1].view[2], k_near_plane);
    EXPECT_FLOAT_EQ(out[1].u, 0.5f);
    EXPECT_EQ(out[2].u, 1.0f);
}

TEST(RasterLight, HourChoosesDayOrNight) {
    const FrameLight night = frame_lighting(1.5f);
    EXPECT_FLOAT_EQ(night.sun_direction[1], -0.458087921f);
    EXPECT_FLOAT_EQ(night.sun_color[2], 0.62f);
    struct Row {
        float hour;
        float same_as;
    };
    const Row rows[] = {
        {25.5f, 1.5f}, {-0.5f, 23.5f}, {k_nan, 12.0f}, {k_inf, 12.0f}, {48.0f + 7.0f, 7.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hour);
        const FrameLight a = frame_lighting(row.hour);
        const FrameLight b = frame_lighting(row.same_as);
        // Compared exactly, since these hours are exact in a float and wrapping them should leave
        // the very same hour.
        EXPECT_EQ(a.sun_direction, b.sun_direction);
        EXPECT_EQ(a.sun_color, b.sun_color);
        EXPECT_EQ(a.sky, b.sky);
    }
    const FrameLight noon = frame_lighting(12.5f);
    EXPECT_NEAR(noon.sun_direction[0], 0.0f, 1e-3f);
    EXPECT_NEAR(noon.sun_direction[1], 0.330f, 1e-3f);
    EXPECT_NEAR(noon.sun_direction[2], 0.944f, 1e-3f);
    EXPECT_NEAR(noon.sun_color[1], 0.878f, 1e-3f);
    EXPECT_NEAR(noon.sun_color[2], 0.785f, 1e-3f);
    // The end of the day belongs to the day: night starts just after 19, not at it.
    EXPECT_EQ(frame_lighting(19.0f).sky, noon.sky) << "19 o'clock is still day";
    EXPECT_EQ(frame_lighting(19.01f).sky, night.sky);
}

TEST(RasterLight, UntexturedPixelWithoutMaterialsByDayAndByNight) {
    // A small quad 50 units ahead, facing the camera: away from the noon sun, towards the night
    // one. Its colour is (ground + sky) / 2 (+ the night sun's diffuse) times the grey-blue tint
    // (0.85, 0.85, 0.88).
    struct Row {
        float hour;
        std::uint32_t colour;
    };
    // 25.5 is 1.5 at night, so the row also takes the wrapped hour through a whole frame.
    for (const Row row : {Row{12.5f, rgb(56, 58, 67)}, Row{25.5f, rgb(74, 83, 114)}}) {
        SCOPED_TRACE(row.hour);
        // The quad is 1 unit tall, so -0.5 centres it on the line of sight.
        FrameScene scene = scene_of(quad_slot(), make_instance(0, {0, 50, -0.5f}));
        scene.view.clock_hours = row.hour;
        RasterTarget target;
        const CanvasRect rect = draw(scene, 100, 100, target);
        ASSERT_EQ(rect.drawn, 1u);
        const Coverage c = coverage(target, rect);
        // Without this a frame that drew nothing would pass, as the loop would have no colours to
        // compare.
        ASSERT_FALSE(c.colours.empty());
        for (std::uint32_t colour : c.colours) {
            EXPECT_EQ(colour, row.colour);
        }
    }
}

// Both pairs of triangles lie at the same depth, so only the drawing order can decide between
// them. Swapping the parts shows that the first one wins and not a certain colour.
TEST(RasterMaterial, PartsChooseTintsAndCoincidentTrianglesKeepTheFirst) {
    OverlaySlot slot = quad_slot();
    // Both triangles twice over: first part 0 (red), then part 1 (blue).
    slot.indices = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3};
    slot.part_ids = {0, 0, 1, 1};
    // Each material is its textured flag, its texture index and its tint.
    slot.materials = {{0, 0, {1, 0, 0, 1}}, {0, 0, {0, 0, 1, 1}}};
    struct Row {
        const char* name;
        std::vector<std::uint16_t> parts;
        bool red, blue;
    };
    // The loop sets these parts anew in each row. White has both red and blue in it, so that row
    // expects both.
    const Row rows[] = {
        {"the first drawn keeps its pixels", {0, 0, 1, 1}, true, false},
        {"in the other order", {1, 1, 0, 0}, false, true},
        {"a part past the materials is white", {7, 7, 7, 7}, true, true},
        {"an untextured alpha of 0.4 is not drawn", {2, 2, 2, 2}, false, false},
    };
    // Becomes material 2, which the last row uses; part 7 is still past the three materials.
    slot.materials.push_back({0, 0, {1, 1, 1, 0.4f}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        slot.part_ids = row.parts;
        FrameScene scene = scene_of(slot, make_instance(0, {0, 5, -0.5f}));
        RasterTarget target;
        const CanvasRect rect = draw(scene, 64, 64, target);
        const Coverage c = coverage(target, rect);
        // Coverage must be empty exactly when neither colour is expected, so the loop below can't
        // pass by having nothing to check.
        ASSERT_EQ(c.colours.empty(), !row.red && !row.blue);
        for (std::uint32_t colour : c.colours) {
            // The masks pick the red byte and the blue byte. Every pixel is checked for both, so a
            // single pixel of the wrong part fails the row.
            EXPECT_EQ((colour & 0xFF) != 0, row.red);
            EXPECT_EQ((colour & 0xFF0000) != 0, row.blue);
        }
    }
}

TEST(RasterSway, TopOfTheMeshMovesBySweightAndMode) {
    // A quad 10 units tall, 20 ahead: 0.03 mesh units of sway at its top are 0.3 world units,
    // 3.2 pixels of a 200-pixel screen; 0.045 of lift are 4.8 pixels.
    FrameScene still = scene_of(quad_slot(), make_instance(0, {0, 20, -5}));
    // Makes the 1 unit quad 10 units tall. With its foot at -5 it reaches from -5 to 5 around the
    // line of sight.
    still.instances[0].scale = 10.0f;
    RasterTarget target;
    // The target goes in by reference and coverage runs after draw has returned, so it reads the
    // finished frame.
    const Coverage base = coverage(target, draw(still, 200, 200, target));
    ASSERT_GE(base.top, 0);
    struct Row {
        const char* name;
        std::uint32_t word;
        float phase;
        int left_shift, up_shift; // expected, in pixels, within one
    };
    // The word holds the weight in its low byte and the mode above it: 0x264 is mode 2 with weight
    // 100. At a quarter turn the sine is 1 and the shift is the full 3.2 pixels; at an eighth it
    // is 0.707, so about 2.3 pixels, while the lift is at its full 4.8.
    const Row rows[] = {
        {"weight 2 stands still", 0x202, 1.5707964f, 0, 0},
        {"mode 1 stands still", 0x164, 1.5707964f, 0, 0},
        {"mode 2 at a quarter turn sways sideways", 0x264, 1.5707964f, 3, 0},
        {"mode 3 at an eighth sways and lifts", 0x364, 0.7853982f, 2, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameScene scene = still;
        scene.instances[0].animation_word = row.word;
        scene.instances[0].phase = row.phase;
        const Coverage c = coverage(target, draw(scene, 200, 200, target));
        // Base minus new, so a positive number means the top moved left or up.
        EXPECT_NEAR(base.top_left - c.top_left, row.left_shift, 1);
        EXPECT_NEAR(base.top - c.top, row.up_shift, 1);
        EXPECT_EQ(c.bottom, base.bottom) << "the feet stay";
        EXPECT_NEAR(c.bottom_left, base.bottom_left, 1);
    }
}

// Each row spoils one thing in a fresh box scene. Either outcome is accepted, a frame or nothing,
// as long as a drawn frame stays inside the 100 by 100 buffer and its canvas matches the
// rectangle.
TEST(RasterInput, BadInstancesViewsAndSlotsGiveAFrameOrNothing) {
    struct Row {
        const char* name;
        void (*spoil)(FrameScene&);
    };
    const Row rows[] = {
        {"NaN position", [](FrameScene& s) { s.instances[0].position.x = k_nan; }},
        {"NaN scale", [](FrameScene& s) { s.instances[0].scale = k_nan; }},
        {"infinite scale", [](FrameScene& s) { s.instances[0].scale = k_inf; }},
        {"huge scale", [](FrameScene& s) { s.instances[0].scale = 1e30f; }},
        {"zero scale", [](FrameScene& s) { s.instances[0].scale = 0.0f; }},
        {"NaN axis", [](FrameScene& s) { s.instances[0].z_axis.z = k_nan; }},
        {"NaN phase",
         [](FrameScene& s) {
             // This mode and weight do sway, so the phase is really used; the scene with a still
             // mesh could ignore it.
             s.instances[0].animation_word = 0x264;
             s.instances[0].phase = k_nan;
         }},
        {"huge phase",
         [](FrameScene& s) {
             s.instances[0].animation_word = 0x264;
             s.instances[0].phase = 3e38f;
         }},
        {"NaN camera", [](FrameScene& s) { s.view.position.y = k_nan; }},
        {"NaN camera axis", [](FrameScene& s) { s.view.forward.y = k_nan; }},
        {"huge camera position", [](FrameScene& s) { s.view.position.x = -1e38f; }},
        {"NaN hour and field of view",
         [](FrameScene& s) {
             s.view.clock_hours = k_nan;
             s.view.fov_degrees = k_nan;
         }},
        {"NaN vertex", [](FrameScene& s) { s.slots.entries[0]->positions[3][1] = k_nan; }},
        {"huge vertex", [](FrameScene& s) { s.slots.entries[0]->positions[3][1] = 3e38f; }},
        {"NaN bounds", [](FrameScene& s) { s.slots.entries[0]->bounds_max[2] = k_nan; }},
        {"index past the vertices", [](FrameScene& s) { s.slots.entries[0]->indices[4] = 24; }},
        {"dangling index count", [](FrameScene& s) { s.slots.entries[0]->indices.push_back(0); }},
        {"part past the materials", [](FrameScene& s) { s.slots.entries[0]->part_ids[0] = 3; }},
        {"texture index past the textures",
         [](FrameScene& s) {
             s.slots.entries[0]->materials = {{1, 9, {1, 1, 1, 1}}};
             // Points the triangles at material 0, so that its bad texture index is reached when
             // drawing.
             s.slots.entries[0]->part_ids.assign(12, 0);
         }},
        {"texture with too few pixels",
         [](FrameScene& s) {
             DecodedTexture t = make_checker_texture(4, 2, false);
             // Width and height stay as they were, so the texture claims more pixels than it
             // holds.
             t.pixels.resize(3);
             s.slots.entries[0]->textures = SharedTextures({t});
             s.slots.entries[0]->materials = {{1, 0, {1, 1, 1, 1}}};
             s.slots.entries[0]->part_ids.assign(12, 0);
         }},
        {"NaN tint",
         [](FrameScene& s) {
             s.slots.entries[0]->materials = {{0, 0, {k_nan, 1, 1, 1}}};
             s.slots.entries[0]->part_ids.assign(12, 0);
         }},
    };
    // Kept from row to row, so each frame is drawn over whatever a bad one left behind.
    RasterTarget target;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameScene scene = box_scene();
        row.spoil(scene);
        const CanvasRect rect = draw(scene, 100, 100, target);
        if (rect.drawn == 1) {
            EXPECT_LE(rect.x + rect.width, 100u);
            EXPECT_LE(rect.y + rect.height, 100u);
            EXPECT_EQ(target.canvases.color.size(), std::size_t{rect.width} * rect.height);
        }
    }
}
