// glTF materials and their embedded images (BIN chunk buffer views or base64 data: URIs).
//
// Safe on untrusted input: never fails; every unreadable piece falls back to its default. Each
// image is read once however many materials name it, and its bytes are shared by reference
// count. Materials past k_max_materials cannot be named by a triangle and are not listed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/gltf/json.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// Triangle material indices are 16-bit with 0xFFFF for none, so only these can be named.
inline constexpr std::uint64_t k_max_materials = 0xFFFF;

// The document's materials in order; an absent or non-array `materials` gives none.
std::vector<GlbMaterial> read_materials(const JsonValue& doc,
                                        std::optional<std::span<const std::uint8_t>> bin);

// Text before and after the first comma of a data URI's body; none without a comma.
std::optional<std::pair<std::string_view, std::string_view>> split_data_uri(std::string_view text);

// Standard base64: whitespace skipped, '=' ends the data, any other stray byte fails; padding
// optional.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

} // namespace quarn
