// The vehicle textures: the baked texture beside the `vehicle_glb` file (its `.tex` side file)
// made into a runtime texture once per install, then bound into the shaders of every drawable
// that carries the mesh, with what each bind replaced remembered for the put-back.
//
// The side file is read through the one checked `.tex` reader; a missing, unreadable or wrongly
// sized file leaves the mesh without its texture and logs nothing. The bind waits, tick after
// tick, until the game has registered the texture's dictionary. Game memory is read through the
// guarded readers only. Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/services.hpp"
#include "sembla/overlay/tex_file.hpp"
#include "sembla/overlay/vehicle_state.hpp"

namespace sembla {

// "quarn_veh_" and the low 32 bits of the time in milliseconds, lower-case hexadecimal.
std::string vehicle_texture_name(std::uint64_t now_ms);

// The pixel settings, in order: red and blue swapped, rows flipped (the middle row of an odd
// height stays), every alpha byte set.
void adjust_vehicle_pixels(BakedTexture& texture, bool swap_rb, bool flip_v,
                           std::optional<std::uint8_t> alpha);

// Makes the runtime texture from the side file at `tex_path`; without a valid file nothing
// changes.
void load_vehicle_texture(VehicleState& vehicles, const quarn::Ctx& ctx, std::string_view tex_path);

// Binds the texture into the replaced drawables not bound yet, once it is usable.
void bind_vehicle_textures(VehicleState& vehicles);

} // namespace sembla
