// The overlay frame tool's built-in scenes: small worlds of mesh slots, a camera and placed
// instances that show what the overlay's rasteriser draws. The golden frames of the tests and
// the rasteriser's benchmark are made of the same scenes.
//
// Every number is computed with the rasteriser's own sine polynomial, so that the native and the
// mingw build make the very same scenes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/game/scene3d.hpp"
#include "sembla/overlay/overlay_raster.hpp"
#include "sembla/overlay/overlay_slots.hpp"

namespace sembla {

struct FrameScene {
    OverlaySlotTable slots;
    quarn::Scene3dView view;
    std::vector<quarn::Scene3dInstance> instances;
};

// "box", "textured", "night", "near", "bench-mesh", "bench-crowd", "bench-inside",
// "bench-near".
std::span<const std::string_view> frame_scene_names();

// The scene of that name, or none.
std::optional<FrameScene> make_frame_scene(std::string_view name);

// The plain background the tool puts the canvas on (R, G, B, A bytes 40, 44, 52, 255).
inline constexpr std::uint32_t k_frame_background = 0xFF342C28;

// A whole frame of `width` x `height` pixels: the background, with every covered canvas pixel
// (finite depth) placed at the rectangle, as the present-side draw copies it.
std::vector<std::uint32_t> compose_frame(const OverlayCanvases& canvases, const CanvasRect& rect,
                                         std::uint32_t width, std::uint32_t height);

// Building blocks, also used by tests and benchmarks.

// The box from `low` to `high` in mesh units: 24 vertices (4 per face, face normals, texture
// coordinates 0..repeat across each face), 12 triangles; face k gets part id part_of_face[k].
OverlaySlot make_box_slot(const std::array<float, 3>& low, const std::array<float, 3>& high,
                          float repeat = 1.0f,
                          const std::array<std::uint16_t, 6>& part_of_face = {
                              k_no_part, k_no_part, k_no_part, k_no_part, k_no_part, k_no_part});

// A torus around the mesh z axis (facing a camera that looks along world Y), `rings` x `sides`
// quads as 2 x rings x sides triangles, with a seam of duplicated vertices where the texture
// coordinates wrap; every triangle has part 0.
OverlaySlot make_torus_slot(float major_radius, float minor_radius, std::uint32_t rings,
                            std::uint32_t sides);

// A `size` x `size` checker of `cells` x `cells` squares in two colours. With `holes`, one square
// in four is transparent (alpha 0) and one in four has alpha 200.
DecodedTexture make_checker_texture(std::uint32_t size, std::uint32_t cells, bool holes);

// An instance of `slot` at `position` with the world axes, scale 1.
quarn::Scene3dInstance make_instance(std::uint32_t slot, const std::array<float, 3>& position);

// The camera at `position` looking along +Y, tilted down by `pitch_degrees`; field of view 50,
// hour 12.5.
quarn::Scene3dView make_view(const std::array<float, 3>& position, float pitch_degrees = 0.0f);

} // namespace sembla
