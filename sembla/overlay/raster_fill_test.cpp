// Filling single screen triangles: which pixels a triangle covers, the depth test, texture
// sampling and the alpha thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "sembla/overlay/raster_fill.hpp"

using namespace sembla;

namespace {

// A corner at depth z with full light (a little above 1, so that byte products truncate to the
// byte itself despite rounding in the weights).
ScreenVertex corner(float x, float y, float z = 1.0f, float u = 0.0f, float v = 0.0f) {
    // inv_z is derived from z, so the two agree: depth 2 gives 0.5, and depth -1 gives -1, which
    // is below k_min_inv_depth.
    ScreenVertex s;
    s.x = x;
    s.y = y;
    s.z = z;
    s.inv_z = 1.0f / z;
    s.u = u;
    s.v = v;
    // For a byte b up to 255 the extra 0.0025 x b is at most 0.64, so the product truncates back
    // to b: 200 becomes 200.5 and then 200. A larger excess could step to the next byte.
    s.lit = {1.0025f, 1.0025f, 1.0025f};
    return s;
}

OverlayCanvases canvases(std::uint32_t w, std::uint32_t h) {
    OverlayCanvases c;
    c.reset(w, h);
    return c;
}

int covered_count(const OverlayCanvases& c) {
    int n = 0;
    for (float d : c.depth) {
        // Relies on reset() filling the depth with +infinity: a finite entry is a pixel that some
        // triangle wrote.
        n += std::isfinite(d) ? 1 : 0;
    }
    return n;
}

std::uint32_t red(std::uint32_t pixel) {
    return pixel & 0xFF;
}

} // namespace

TEST(FillTriangle, CoversThePixelCentresInsideOrOnTheEdgesInEitherWinding) {
    // The long edge is x + y = 4. The centre of row i, column j is (j + 0.5, i + 0.5), so it is
    // inside when i + j + 1 <= 4. Centres with i + j = 3 lie exactly on that edge and must be
    // covered too.
    const ScreenVertex a = corner(0, 0), b = corner(4, 0), c = corner(0, 4);
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "clockwise" : "counter-clockwise");
        OverlayCanvases canvas = canvases(8, 8);
        // Swapping b and c flips the sign of the area and leaves the shape as it was, so both
        // passes expect the same pixels.
        EXPECT_TRUE(reversed ? fill_screen_triangle(canvas, a, c, b, {})
                             : fill_screen_triangle(canvas, a, b, c, {}));
        for (std::uint32_t i = 0; i < 8; ++i) {
            for (std::uint32_t j = 0; j < 8; ++j) {
                const bool inside = i + j <= 3;
                EXPECT_EQ(std::isfinite(canvas.depth[i * 8 + j]), inside) << i << "," << j;
            }
        }
        // Rows 0 to 3 hold 4 + 3 + 2 + 1 pixels.
        EXPECT_EQ(covered_count(canvas), 10);
    }
}

TEST(FillTriangle, DegenerateAndUnreachableTrianglesDrawNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        ScreenVertex a, b, c;
    };
    // The rows fail for different reasons: no area, coordinates that are not finite, bounds that
    // miss the 8 x 8 canvas, and a 1 / depth of -1, under the smallest one drawn.
    const Row rows[] = {
        {"zero area", corner(0, 0), corner(4, 4), corner(2, 2)},
        {"a NaN corner", corner(0, 0), corner(nan, 0), corner(0, 4)},
        {"an infinite corner", corner(0, 0), corner(inf, 0), corner(0, 4)},
        {"left of the canvas", corner(-20, 0), corner(-10, 0), corner(-20, 6)},
        {"below the canvas", corner(0, 30), corner(6, 30), corner(0, 40)},
        {"behind the eye", corner(0, 0, -1), corner(4, 0, -1), corner(0, 4, -1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OverlayCanvases canvas = canvases(8, 8);
        EXPECT_FALSE(fill_screen_triangle(canvas, row.a, row.b, row.c, {}));
        EXPECT_EQ(covered_count(canvas), 0);
    }
}

TEST(FillTriangle, HugeCoordinatesStayInsideTheCanvas) {
    OverlayCanvases canvas = canvases(8, 8);
    // Edge products here reach about 2e15 x 2e15 = 4e30, still within a float's range of about
    // 3.4e38. With 1e30 below they would be 4e60, which overflows.
    EXPECT_TRUE(fill_screen_triangle(canvas, corner(-1e15f, -1e15f), corner(1e15f, -1e15f),
                                     corner(0, 1e15f), {}));
    EXPECT_EQ(covered_count(canvas), 64) << "the whole canvas, and nothing beyond it";
    EXPECT_EQ(canvas.color.size(), 64u);
    // Products beyond the float range give NaN weights: nothing is drawn.
    OverlayCanvases other = canvases(8, 8);
    EXPECT_FALSE(fill_screen_triangle(other, corner(-1e30f, -1e30f), corner(1e30f, -1e30f),
                                      corner(0, 1e30f), {}));
}

TEST(FillTriangle, AnEqualDepthKeepsTheEarlierPixel) {
    OverlayCanvases canvas = canvases(8, 8);
    TriangleShading first;
    first.tint = {1.0f, 0.0f, 0.0f, 1.0f};
    TriangleShading second;
    second.tint = {0.0f, 1.0f, 0.0f, 1.0f};
    const ScreenVertex a = corner(0, 0), b = corner(8, 0), c = corner(0, 8);
    ASSERT_TRUE(fill_screen_triangle(canvas, a, b, c, first));
    // The same corners are used again, so both passes compute identical depths and the tie is
    // exact. False means that not one pixel was replaced.
    EXPECT_FALSE(fill_screen_triangle(canvas, a, b, c, second));
    EXPECT_EQ(canvas.color[0], 0xFF0000FFu);

    // A nearer triangle wins, a farther one does not.
    EXPECT_TRUE(fill_screen_triangle(canvas, corner(0, 0, 0.5f), corner(8, 0, 0.5f),
                                     corner(0, 8, 0.5f), second));
    // The depth canvas now holds 0.5, so the depth 2 triangle below loses at each pixel.
    EXPECT_EQ(canvas.color[0], 0xFF00FF00u);
    EXPECT_FALSE(
        fill_screen_triangle(canvas, corner(0, 0, 2), corner(8, 0, 2), corner(0, 8, 2), first));
}

TEST(FillTriangle, TextureCoordinatesWrap) {
    // Ten texels across, red bytes 10, 20, ..., 100: a coordinate's fraction f samples texel
    // f x 10 (the rows stay clear of texel borders).
    DecodedTexture texture;
    texture.width = 10;
    texture.height = 1;
    // Texel i holds red 10 x (i + 1), so a red byte read back names the texel that was sampled.
    for (std::uint32_t i = 0; i < 10; ++i) {
        texture.pixels.push_back(0xFF000000u | (10 * (i + 1)));
    }
    struct Row {
        float u;
        std::uint32_t red;
    };
    // Worked: 0.25 is place 2.5, texel 2, red 30, and 1.25 has the same fraction. -0.25 wraps to
    // 0.75, texel 7, red 80; 2.55 to 0.55, texel 5, red 60; -1.05 to 0.95, texel 9, red 100.
    // Truncating toward zero instead of flooring would break the negative rows.
    const Row rows[] = {{0.25f, 30}, {1.25f, 30}, {-0.25f, 80}, {2.55f, 60}, {-1.05f, 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.u);
        OverlayCanvases canvas = canvases(4, 4);
        TriangleShading shading;
        shading.texture = &texture;
        // All three corners share one u and one depth, so interpolation leaves the coordinate
        // unchanged and the wrap alone picks the texel.
        ASSERT_TRUE(fill_screen_triangle(canvas, corner(0, 0, 1, row.u), corner(4, 0, 1, row.u),
                                         corner(0, 4, 1, row.u), shading));
        EXPECT_EQ(red(canvas.color[0]), row.red);
    }
}

TEST(FillTriangle, TexelAlphaTimesTintAlphaDecides) {
    DecodedTexture texture;
    texture.width = 1;
    texture.height = 1;
    texture.pixels = {0xC8204060u}; // alpha 200
    struct Row {
        float tint_alpha;
        bool drawn;
    };
    // Against the threshold of 128: 200 x 0.6 = 120 is dropped, 200 x 0.7 = 140 is drawn.
    const Row rows[] = {{0.6f, false}, {0.7f, true}, {1.0f, true}, {0.0f, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tint_alpha);
        OverlayCanvases canvas = canvases(4, 4);
        TriangleShading shading;
        shading.texture = &texture;
        shading.tint[3] = row.tint_alpha;
        EXPECT_EQ(fill_screen_triangle(canvas, corner(0, 0), corner(4, 0), corner(0, 4), shading),
                  row.drawn);
        // A dropped texel that still wrote its depth would hide farther triangles drawn later.
        EXPECT_EQ(covered_count(canvas), row.drawn ? 10 : 0) << "a discarded texel leaves depth";
        if (row.drawn) {
            EXPECT_EQ(canvas.color[0], 0xFF204060u) << "drawn opaque";
        }
    }
}

TEST(FillTriangle, UntexturedColourIsLightTimesTintAndNeedsHalfAlpha) {
    struct Row {
        float alpha;
        bool drawn;
    };
    // 0.5 is the threshold itself, so this row also pins that the comparison includes it.
    for (const Row row : {Row{0.4f, false}, Row{0.5f, true}}) {
        SCOPED_TRACE(row.alpha);
        OverlayCanvases canvas = canvases(4, 4);
        TriangleShading shading;
        // The blue tint of 2 pushes the product past 255, to show that it is limited and does not
        // spill into the alpha byte.
        shading.tint = {0.5f, 0.25f, 2.0f, row.alpha};
        EXPECT_EQ(fill_screen_triangle(canvas, corner(0, 0), corner(4, 0), corner(0, 4), shading),
                  row.drawn);
        if (row.drawn) {
            // 1.0025 x 0.5 x 255 = 127.8, x 0.25: 63.9, x 2: limited to 255.
            EXPECT_EQ(canvas.color[0], 0xFFFF3F7Fu);
        }
    }
}

TEST(FillTriangle, DepthAndTextureArePerspectiveCorrect) {
    // Texture coordinate 0 at depth 1 on the left, 1 at depth 3 on the right: halfway across
    // the screen the coordinate is 1/4 (the depth-weighted mean), not 1/2.
    DecodedTexture texture;
    texture.width = 8;
    texture.height = 1;
    for (std::uint32_t i = 0; i < 8; ++i) {
        texture.pixels.push_back(0xFF000000u | (10 * (i + 1)));
    }
    OverlayCanvases canvas = canvases(64, 2);
    TriangleShading shading;
    shading.texture = &texture;
    // Both left corners have the same depth and coordinate, so the right corner's weight is simply
    // x / 64 in either row. Interpolating u on the screen without depth would give 0.492, texel 3,
    // red 40 instead of 20.
    ASSERT_TRUE(fill_screen_triangle(canvas, corner(0, -64, 1, 0), corner(64, 0, 3, 0.9999f),
                                     corner(0, 64, 1, 0), shading));
    // Column 31.5 of 64: w(right) = 0.492, u = 0.492 x 0.9999 / 3 / (0.508 + 0.492 / 3) = 0.244.
    EXPECT_EQ(red(canvas.color[31]), 20u) << "texel 1 of 8";
    // The expected depth is about 1.49. Averaging the depths themselves would give 0.508 + 3 x
    // 0.492 = 1.98, far outside the tolerance.
    EXPECT_NEAR(canvas.depth[31], 1.0f / (0.508f + 0.492f / 3.0f), 0.01f);
}

TEST(FillTriangle, CoverageIsThatOfTestingEveryPixelCentre) {
    // Random triangles, slivers among them, partly off the canvas; the pixels covered are the
    // centres (j + 0.5, i + 0.5) whose three edge weights, computed as documented, are all >= 0.
    std::uint32_t seed = 12345;
    // A linear congruential generator whose 32-bit product wraps. The top 24 bits fit a float
    // exactly, so the result is a fraction in [0, 1) times the range.
    const auto next = [&seed](float range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f * range;
    };
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        // One trial in four keeps its corners within 3 pixels of each other per axis, where few or
        // no centres are hit. The others spread over 100 and can reach past the 64 x 64 canvas.
        const float spread = trial % 4 == 0 ? 3.0f : 100.0f;
        const float cx = next(64.0f), cy = next(64.0f);
        const ScreenVertex a =
            corner(cx + next(spread) - spread / 2, cy + next(spread) - spread / 2);
        const ScreenVertex b =
            corner(cx + next(spread) - spread / 2, cy + next(spread) - spread / 2);
        ScreenVertex c = corner(cx + next(spread) - spread / 2, cy + next(spread) - spread / 2);
        if (trial % 5 == 0) { // a sliver: c almost on the line through a and b
            // c sits 37% of the way from a to b, moved 0.01 sideways, so twice the area is about
            // 0.01 x the height from a to b. At a height of 50 that is 0.5; below about 0.1 it
            // falls under the degenerate limit.
            c.x = a.x + (b.x - a.x) * 0.37f + 0.01f;
            c.y = a.y + (b.y - a.y) * 0.37f;
        }
        OverlayCanvases canvas = canvases(64, 64);
        // The result is ignored because a random triangle may rightly cover no centre.
        fill_screen_triangle(canvas, a, b, c, {});
        // Twice the signed area. Dividing the weights by it cancels its sign, so inside points
        // have weights >= 0 in both windings.
        const float e = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
        for (std::uint32_t i = 0; i < 64; ++i) {
            for (std::uint32_t j = 0; j < 64; ++j) {
                const float px = static_cast<float>(j) + 0.5f, py = static_cast<float>(i) + 0.5f;
                // The weight of c, measured from edge a-b; w0 and w1 belong to a and b in the same
                // way. The comparison below is exact, so reordering this arithmetic can flip a
                // pixel at an edge through rounding.
                const float w2 = ((py - a.y) * (b.x - a.x) - (px - a.x) * (b.y - a.y)) / e;
                const float w0 = ((py - b.y) * (c.x - b.x) - (px - b.x) * (c.y - b.y)) / e;
                const float w1 = ((py - c.y) * (a.x - c.x) - (px - c.x) * (a.y - c.y)) / e;
                // A zero area makes the weights infinite or NaN, but the area test already makes
                // the expectation false.
                const bool expected =
                    std::fabs(e) >= 0.001f && w0 >= 0.0f && w1 >= 0.0f && w2 >= 0.0f;
                // ASSERT ends the test at the first wrong pixel, which keeps one bad triangle from
                // printing up to 4096 failures.
                ASSERT_EQ(std::isfinite(canvas.depth[i * 64 + j]), expected) << i << "," << j;
            }
        }
    }
}
