// The two records a 3D renderer receives every frame: the camera and clock (`Scene3dView`) and one
// placed mesh (`Scene3dInstance`). Their byte layouts are the host renderer's interface and the
// built-in overlay's input, so they are plain little-endian records of 32-bit fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn/game/vec3.hpp"

namespace quarn {

// The camera and clock of one frame, world space Z up.
struct Scene3dView {
    Vec3 position;           // 0x00 camera position
    float fov_degrees = 0;   // 0x0C vertical field of view
    Vec3 right;              // 0x10 first camera matrix row
    float clock_hours = 0;   // 0x1C hours + minutes / 60
    Vec3 forward;            // 0x20 second camera matrix row
    std::uint32_t zero0 = 0; // 0x2C always 0
    Vec3 up;                 // 0x30 third camera matrix row
    std::uint32_t zero1 = 0; // 0x3C always 0
};
static_assert(sizeof(Scene3dView) == 64);
static_assert(offsetof(Scene3dView, position) == 0x00);
static_assert(offsetof(Scene3dView, fov_degrees) == 0x0C);
static_assert(offsetof(Scene3dView, right) == 0x10);
static_assert(offsetof(Scene3dView, clock_hours) == 0x1C);
static_assert(offsetof(Scene3dView, forward) == 0x20);
static_assert(offsetof(Scene3dView, zero0) == 0x2C);
static_assert(offsetof(Scene3dView, up) == 0x30);
static_assert(offsetof(Scene3dView, zero1) == 0x3C);

// A shadow disc drawn under the instance that follows it; renderers without shadows skip it.
inline constexpr std::uint32_t k_shadow_slot = 0xFFFFFFFE;

// One placed mesh of a frame.
struct Scene3dInstance {
    std::uint32_t slot = 0;           // 0x00 mesh slot, or k_shadow_slot
    std::uint32_t animation_word = 0; // 0x04 low byte weight 0..100 %, next byte the mode
    Vec3 position;                    // 0x08 world position of the mesh origin
    float scale = 0;                  // 0x14 scale (a shadow disc: its size)
    Vec3 x_axis;                      // 0x18 the entity's right axis
    float phase = 0;                  // 0x24 animation phase, radians
    Vec3 y_axis;                      // 0x28 the entity's forward axis
    float zero0 = 0;                  // 0x34 always 0
    Vec3 z_axis;                      // 0x38 the entity's up axis
    float zero1 = 0;                  // 0x44 always 0

    std::uint8_t animation_weight() const { return static_cast<std::uint8_t>(animation_word); }
    std::uint8_t animation_mode() const { return static_cast<std::uint8_t>(animation_word >> 8); }
};
static_assert(sizeof(Scene3dInstance) == 72);
static_assert(offsetof(Scene3dInstance, slot) == 0x00);
static_assert(offsetof(Scene3dInstance, animation_word) == 0x04);
static_assert(offsetof(Scene3dInstance, position) == 0x08);
static_assert(offsetof(Scene3dInstance, scale) == 0x14);
static_assert(offsetof(Scene3dInstance, x_axis) == 0x18);
static_assert(offsetof(Scene3dInstance, phase) == 0x24);
static_assert(offsetof(Scene3dInstance, y_axis) == 0x28);
static_assert(offsetof(Scene3dInstance, zero0) == 0x34);
static_assert(offsetof(Scene3dInstance, z_axis) == 0x38);
static_assert(offsetof(Scene3dInstance, zero1) == 0x44);

} // namespace quarn
