// glTF accessors: an accessor index resolved into a checked view of the BIN chunk, and the
// readers of single components with glTF normalisation.
//
// Safe on untrusted input: after resolve_accessor succeeds, every component of every element
// below `count` lies inside the BIN chunk; all offsets, lengths and products are checked in 64
// bits. Only the GLB's own BIN chunk is read: a buffer view that names another buffer, or a
// buffer 0 that names a file or data URI, does not count.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "quarn/glb/glb_mesh.hpp"
#include "quarn/glb/json.hpp"

namespace quarn {

// glTF componentType codes.
enum class ComponentType : std::uint32_t {
    I8 = 5120,
    U8 = 5121,
    I16 = 5122,
    U16 = 5123,
    I32 = 5124, // refused
    U32 = 5125,
    F32 = 5126,
};

// A resolved accessor, borrowed from the BIN chunk.
struct AccessorView {
    std::span<const std::uint8_t> data; // from the first element to the end of its buffer view
    std::uint64_t count = 0;
    std::uint64_t stride = 0;
    std::uint32_t components = 0; // 1, 2, 3, 4, 9 or 16
    std::uint32_t component_type = 0;
    bool normalized = false;
};

// Components of a glTF `type` string ("SCALAR" .. "MAT4"); none for any other text.
std::optional<std::uint32_t> accessor_components(std::string_view type);

// Code 5 when there is no BIN chunk (checked first), code 6 for anything else that is wrong.
// Sparse accessors are refused (code 6) rather than read without their substitutions.
std::expected<AccessorView, GlbError>
resolve_accessor(const JsonValue& doc, std::optional<std::span<const std::uint8_t>> bin,
                 std::uint64_t index);

// The buffer view `index` of `doc` as a byte range of the BIN chunk, checked against it; none
// when the view is missing or malformed, names another buffer, or runs past the chunk. `stride`
// receives the view's byteStride when it counts (nonzero), else 0.
std::optional<std::span<const std::uint8_t>> resolve_buffer_view(const JsonValue& doc,
                                                                 std::span<const std::uint8_t> bin,
                                                                 std::uint64_t index,
                                                                 std::uint64_t* stride = nullptr);

// Component `component` of element `element` (element below the view's count):
// as a float (normalised integers scaled to 0..1 or -1..1; u32 and floats never scaled),
std::optional<float> read_component_f32(const AccessorView& view, std::uint64_t element,
                                        std::uint32_t component);
// as an unsigned integer (u8, u16, u32 only),
std::optional<std::uint32_t> read_component_uint(const AccessorView& view, std::uint64_t element,
                                                 std::uint32_t component);
// as a colour byte (u8 as is, u16 its high byte, floats 0..1 to 0..255; others none).
std::optional<std::uint8_t> read_color_byte(const AccessorView& view, std::uint64_t element,
                                            std::uint32_t component);

} // namespace quarn
