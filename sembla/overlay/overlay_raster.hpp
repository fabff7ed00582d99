// The built-in overlay's software rasteriser: one frame (a camera view and a list of placed mesh
// instances) into pixels on the CPU, for the render thread to copy into the game's back buffer.
//
// Every instanced mesh of the slot table is projected with the game camera, its vertices lit
// once per instance by a fixed sun-and-sky model chosen by the hour of the game clock, marked
// instances sway, triangles are clipped against a near plane and filled with a depth test into
// the canvases (raster_fill.hpp), which cover only the screen rectangle the meshes' bounding
// boxes can reach, plus a margin, at most 3840 x 2160 pixels.
//
// Safe on any view, instance and slot: non-finite positions, scales, axes, hours and fields of
// view, huge coordinates, degenerate triangles, indices, part ids and texture indices out of
// range give a frame or nothing, never a read out of range. No math library is called, so the
// native and the mingw build draw the same pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarn/game/scene3d.hpp"
#include "sembla/overlay/overlay_slots.hpp"
#include "sembla/overlay/raster_fill.hpp"

namespace sembla {

// The rasteriser's answer: when `drawn` is 1, the canvases hold `width` x `height` pixels whose
// top-left one belongs at (x, y) on the back buffer; when 0 (nothing written, or nothing to do)
// the other fields mean nothing.
struct CanvasRect {
    std::uint32_t drawn = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// One vertex of the instance being drawn, transformed, lit and projected once.
struct RasterVertex {
    std::array<float, 3> view{}; // right, up, depth
    ScreenVertex screen;         // valid when in_front
    std::uint8_t in_front = 0;   // depth at or beyond the near plane
};

// The render thread's storage, reused frame after frame.
struct RasterTarget {
    OverlayCanvases canvases;
    std::vector<RasterVertex> vertices; // per instance
};

inline constexpr float k_near_plane = 0.15f;
// Half the default vertical field of view of 50 degrees, in radians.
inline constexpr float k_default_half_angle = 0.436332315f;
inline constexpr std::uint32_t k_canvas_margin = 8;
inline constexpr std::uint32_t k_max_canvas_width = 3840;
inline constexpr std::uint32_t k_max_canvas_height = 2160;

// Half the vertical field of view in radians: the view's degrees halved, or the default when
// they are not finite or not strictly between 5 and 160.
float view_half_angle(float fov_degrees);

// The frame's light, chosen by the hour.
struct FrameLight {
    std::array<float, 3> sun_direction{}; // world, unit length
    std::array<float, 3> sun_color{};
    std::array<float, 3> sky{};
    std::array<float, 3> ground{};
};

// Night before 6 and after 19 o'clock, else a sun that rises in the east (the hour wraps to
// 0..24; a non-finite hour counts as noon).
FrameLight frame_lighting(float hour);

// A triangle corner in view space with what is interpolated along a clipped edge.
struct ClipVertex {
    std::array<float, 3> view{}; // right, up, depth
    float u = 0;
    float v = 0;
    std::array<float, 3> lit{};
};

// Clips the triangle against depth 0.15 and writes the 0, 3 or 4 corners of what stays in front
// (a corner made on the plane has exactly that depth), in the triangle's winding. Returns the
// count; 4 corners make the triangles (0, 1, 2) and (0, 2, 3).
std::size_t clip_to_near_plane(const std::array<ClipVertex, 3>& in, std::array<ClipVertex, 4>& out);

// Draws the frame into `target` for a back buffer of `width` x `height` pixels and returns where
// its canvases go. Instances with the shadow slot, a slot number past the table, an empty entry
// or an inconsistent slot are skipped. Called with the `OverlayLock` held (it reads `slots`).
CanvasRect rasterize_overlay(const OverlaySlotTable& slots, const quarn::Scene3dView& view,
                             std::span<const quarn::Scene3dInstance> instances, std::uint32_t width,
                             std::uint32_t height, RasterTarget& target);

} // namespace sembla
