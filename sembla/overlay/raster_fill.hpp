// Filling one screen triangle into the overlay's canvases: a colour canvas and a depth canvas
// that cover the screen rectangle the frame's meshes can reach.
//
// Every pixel whose centre lies inside the triangle or on its edges is tested (both windings, no
// back-face culling; a pixel on an edge shared by two triangles belongs to both), keeps the
// nearer depth (an equal depth keeps the earlier pixel), and takes its colour from the three
// vertices' lit colours (interpolated on the screen) times the triangle's tint, or from the
// texture (perspective-correct texture coordinates that wrap) times that. Coordinates may be
// anything: NaN, infinite and huge values give fewer pixels, never a write outside the canvas.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sembla/overlay/decoded_texture.hpp"

namespace sembla {

// The two canvases, row-major, width x height entries each: RGBA8 colour (R in the lowest
// byte), and view depth, +infinity where nothing was drawn (a finite depth marks a covered
// pixel, the one the draw copies).
struct OverlayCanvases {
    std::vector<std::uint32_t> color;
    std::vector<float> depth;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Resizes both to width x height, colour 0 and depth +infinity, keeping their storage.
    void reset(std::uint32_t new_width, std::uint32_t new_height);
};

// A triangle corner on the canvas.
struct ScreenVertex {
    float x = 0;     // canvas column (pixel centres at j + 0.5)
    float y = 0;     // canvas row
    float z = 0;     // view depth
    float inv_z = 0; // 1 / z
    float u = 0;     // texture coordinate
    float v = 0;
    std::array<float, 3> lit{}; // lit colour, R, G, B (1 is full light)
};

// How a triangle is coloured.
struct TriangleShading {
    // Sampled when set; the caller passes only a texture whose pixel list holds width x height
    // entries, both sides 1..k_max_sampled_side.
    const DecodedTexture* texture = nullptr;
    std::array<float, 4> tint{1.0f, 1.0f, 1.0f, 1.0f}; // R, G, B, A
};

// Twice the screen area below which a triangle is not drawn, in square pixels.
inline constexpr float k_degenerate_area = 0.001f;
// Smallest interpolated 1 / depth that is drawn.
inline constexpr float k_min_inv_depth = 1e-6f;
// Largest texture side the fill samples (texel indices are computed in 24-bit floats).
inline constexpr std::uint32_t k_max_sampled_side = 1u << 24;
// A texel is drawn when its alpha times the tint's alpha reaches this.
inline constexpr float k_texel_alpha_threshold = 128.0f;
// An untextured triangle is drawn when the tint's alpha reaches this.
inline constexpr float k_untextured_alpha_threshold = 0.5f;

// Fills the triangle (p0, p1, p2) into `canvases`; true when at least one pixel was written.
bool fill_screen_triangle(OverlayCanvases& canvases, const ScreenVertex& p0, const ScreenVertex& p1,
                          const ScreenVertex& p2, const TriangleShading& shading);

} // namespace sembla
