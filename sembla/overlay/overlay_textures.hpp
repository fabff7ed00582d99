// The base colour textures of one overlay mesh: each material's embedded image decoded once per
// distinct image and shared by every material that names the same bytes.
//
// Images are told apart by their bytes (length and content), so two image entries of a file that
// hold the same picture are decoded once. A mesh decodes at most 64 distinct images, successful
// or not: at 1 MiB of pixels each that bounds the mesh's textures at 64 MiB whatever the file
// holds (a character has a few to a few dozen), and a broken image is tried once however many
// materials name it. Materials past the cap, or whose image does not decode, stay untextured.
// Normal and metallic-roughness images are not used.
//
// Safe on any materials: the decoder is safe on any bytes, and the work is one decode per
// distinct image plus, per material, a lookup by buffer and at most 64 comparisons of a buffer
// seen for the first time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/mesh/glb_mesh.hpp"
#include "sembla/overlay/overlay_slots.hpp"

namespace sembla {

// Distinct images one mesh may decode (or fail to).
inline constexpr std::uint32_t k_max_mesh_images = 64;

// Turns encoded image bytes into a texture, or none. `decode_texture` in the product; tests
// count the calls.
using TextureDecoder = std::optional<DecodedTexture> (*)(std::span<const std::uint8_t> bytes);

struct OverlayMaterials {
    std::vector<OverlayMaterial> materials; // one per source material, in order
    SharedTextures textures;
    std::uint32_t decode_attempts = 0; // distinct images handed to the decoder
};

// The overlay materials of `materials`; `decoder` null means `decode_texture`.
OverlayMaterials decode_overlay_materials(std::span<const quarn::GlbMaterial> materials,
                                          TextureDecoder decoder = nullptr);

} // namespace sembla
