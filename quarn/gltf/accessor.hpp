// glTF accessors: an accessor index resolved into a checked view of the BIN chunk, and the
// readers of single components with glTF normalisation.
//
// Safe on untrusted input: after resolve_accessor succeeds, every component of every element
// below `count` lies inside the BIN chunk; all offsets, lengths and products are checked in 64
// bits. Only the GLB's own BIN chunk is read: a buffer view that names another buffer, or a
// buffer 0 that names a file or data URI, does not count.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "quarn/gltf/json.hpp"
#include "quarn/mesh/glb_mesh.hpp"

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

// Component `component` of element `element` (element below the view's count), or none when it
// would not lie wholly inside `data` or the component type is not one the reader handles:
// read_component_f32 as a float (normalised integers scaled to 0..1 or -1..1; u32 and floats
// never scaled), read_component_uint as an unsigned integer (u8, u16, u32 only), read_color_byte
// as a colour byte (u8 as is, u16 its high byte, floats 0..1 to 0..255). Defined inline below:
// they run once per component of every vertex.
std::optional<float> read_component_f32(const AccessorView& view, std::uint64_t element,
                                        std::uint32_t component);
std::optional<std::uint32_t> read_component_uint(const AccessorView& view, std::uint64_t element,
                                                 std::uint32_t component);
std::optional<std::uint8_t> read_color_byte(const AccessorView& view, std::uint64_t element,
                                            std::uint32_t component);

namespace accessor_detail {

inline bool add_checked(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// Position of a component inside the view, or none when it does not lie wholly inside `data`.
inline const std::uint8_t* component_at(const AccessorView& view, std::uint64_t element,
                                        std::uint32_t component, std::uint32_t size) {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    if (__builtin_mul_overflow(element, view.stride, &offset) ||
        !add_checked(offset, std::uint64_t{component} * size, &offset) ||
        !add_checked(offset, size, &end) || end > view.data.size()) {
        return nullptr;
    }
    return view.data.data() + offset;
}

// The most negative signed values reach just below -1 when normalised.
inline float clamp_low(float v) {
    return v < -1.0f ? -1.0f : v;
}

template <class T>
inline T load(const std::uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v); // little-endian on every target of this program
    return v;
}

inline std::optional<std::uint32_t> component_size(std::uint64_t type) {
    switch (type) {
    case 5120:
    case 5121:
        return 1;
    case 5122:
    case 5123:
        return 2;
    case 5125:
    case 5126:
        return 4;
    default:
        return std::nullopt; // 5124 (signed 32-bit) is refused like unknown codes
    }
}

} // namespace accessor_detail

// Decoding of one component at `at`, for callers that have proven the position in range (an
// element below the view's count, a component below its components). The checked readers below
// use the same functions, so both give the same value for every input.

// Bytes of one component of an accepted type (the view's component_type).
inline std::uint32_t component_bytes(std::uint32_t type) {
    return type == 5120 || type == 5121 ? 1 : type == 5122 || type == 5123 ? 2 : 4;
}

// The first byte of element `element` (below the view's count).
inline const std::uint8_t* element_at(const AccessorView& view, std::uint64_t element) {
    return view.data.data() + element * view.stride;
}

// Any accepted component type as a float, glTF normalisation applied.
inline float decode_f32(const std::uint8_t* at, std::uint32_t type, bool normalized) {
    using namespace accessor_detail;
    switch (type) {
    case 5120: {
        const float v = load<std::int8_t>(at);
        return normalized ? clamp_low(v / 127.0f) : v;
    }
    case 5121: {
        const float v = load<std::uint8_t>(at);
        return normalized ? v / 255.0f : v;
    }
    case 5122: {
        const float v = load<std::int16_t>(at);
        return normalized ? clamp_low(v / 32767.0f) : v;
    }
    case 5123: {
        const float v = load<std::uint16_t>(at);
        return normalized ? v / 65535.0f : v;
    }
    case 5125:
        return static_cast<float>(load<std::uint32_t>(at));
    default:
        return load<float>(at);
    }
}

// True for the component types read_component_uint reads.
inline bool is_uint_type(std::uint32_t type) {
    return type == 5121 || type == 5123 || type == 5125;
}

// An unsigned type (is_uint_type) as its value.
inline std::uint32_t decode_uint(const std::uint8_t* at, std::uint32_t type) {
    using namespace accessor_detail;
    if (type == 5121) {
        return load<std::uint8_t>(at);
    }
    if (type == 5123) {
        return load<std::uint16_t>(at);
    }
    return load<std::uint32_t>(at);
}

// True for the component types read_color_byte reads.
inline bool is_color_type(std::uint32_t type) {
    return type == 5121 || type == 5123 || type == 5126;
}

// A colour type (is_color_type) as a colour byte.
inline std::uint8_t decode_color_byte(const std::uint8_t* at, std::uint32_t type) {
    using namespace accessor_detail;
    if (type == 5121) {
        return load<std::uint8_t>(at);
    }
    if (type == 5123) {
        return static_cast<std::uint8_t>(load<std::uint16_t>(at) >> 8);
    }
    const float v = load<float>(at);
    if (!(v >= 0.0f)) {
        return 0; // below zero, and NaN
    }
    const float scaled = std::floor((v < 1.0f ? v : 1.0f) * 255.0f + 0.5f);
    return static_cast<std::uint8_t>(scaled > 255.0f ? 255.0f : scaled);
}

inline std::optional<float> read_component_f32(const AccessorView& view, std::uint64_t element,
                                               std::uint32_t component) {
    using namespace accessor_detail;
    const auto size = component_size(view.component_type);
    if (!size) {
        return std::nullopt;
    }
    const std::uint8_t* at = component_at(view, element, component, *size);
    if (at == nullptr) {
        return std::nullopt;
    }
    return decode_f32(at, view.component_type, view.normalized);
}

inline std::optional<std::uint32_t>
read_component_uint(const AccessorView& view, std::uint64_t element, std::uint32_t component) {
    using namespace accessor_detail;
    const std::uint32_t type = view.component_type;
    if (!is_uint_type(type)) {
        return std::nullopt;
    }
    const std::uint8_t* at = component_at(view, element, component, component_bytes(type));
    if (at == nullptr) {
        return std::nullopt;
    }
    return decode_uint(at, type);
}

inline std::optional<std::uint8_t> read_color_byte(const AccessorView& view, std::uint64_t element,
                                                   std::uint32_t component) {
    using namespace accessor_detail;
    const std::uint32_t type = view.component_type;
    if (!is_color_type(type)) {
        return std::nullopt;
    }
    const std::uint8_t* at = component_at(view, element, component, component_bytes(type));
    if (at == nullptr) {
        return std::nullopt;
    }
    return decode_color_byte(at, type);
}

} // namespace quarn
