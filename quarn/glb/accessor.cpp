#include "quarn/glb/accessor.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace quarn {
namespace {

std::optional<std::uint32_t> component_size(std::uint64_t type) {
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

bool add_checked(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// Position of a component inside the view, or none when it does not lie wholly inside `data`.
const std::uint8_t* component_at(const AccessorView& view, std::uint64_t element,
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
float clamp_low(float v) {
    return v < -1.0f ? -1.0f : v;
}

template <class T>
T load(const std::uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v); // little-endian on every target of this program
    return v;
}

} // namespace

std::optional<std::uint32_t> accessor_components(std::string_view type) {
    if (type == "SCALAR") {
        return 1;
    }
    if (type == "VEC2") {
        return 2;
    }
    if (type == "VEC3") {
        return 3;
    }
    if (type == "VEC4" || type == "MAT2") {
        return 4;
    }
    if (type == "MAT3") {
        return 9;
    }
    if (type == "MAT4") {
        return 16;
    }
    return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> resolve_buffer_view(const JsonValue& doc,
                                                                 std::span<const std::uint8_t> bin,
                                                                 std::uint64_t index,
                                                                 std::uint64_t* stride) {
    const JsonValue* views = json_get(doc, "bufferViews");
    const JsonValue* view = views == nullptr ? nullptr : views->at(index);
    if (view == nullptr) {
        return std::nullopt;
    }
    // Only buffer 0, held in the BIN chunk, is ever read; a view of another buffer, or a buffer 0
    // that lives in a file or data URI, would otherwise read unrelated bytes of the BIN chunk.
    if (const JsonValue* buffer = json_get(view, "buffer")) {
        const auto b = json_index(buffer);
        if (!b || *b != 0) {
            return std::nullopt;
        }
    }
    const JsonValue* buffers = json_get(doc, "buffers");
    if (buffers != nullptr && buffers->at(0) != nullptr &&
        json_get(buffers->at(0), "uri") != nullptr) {
        return std::nullopt;
    }
    const std::uint64_t offset = json_index(json_get(view, "byteOffset")).value_or(0);
    const auto length = json_index(json_get(view, "byteLength"));
    if (!length) {
        return std::nullopt;
    }
    std::uint64_t end = 0;
    if (!add_checked(offset, *length, &end) || end > bin.size()) {
        return std::nullopt;
    }
    if (stride != nullptr) {
        *stride = json_index(json_get(view, "byteStride")).value_or(0);
    }
    return bin.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(*length));
}

std::expected<AccessorView, GlbError>
resolve_accessor(const JsonValue& doc, std::optional<std::span<const std::uint8_t>> bin,
                 std::uint64_t index) {
    const auto fail = std::unexpected(GlbError::BadAccessor);
    if (!bin) {
        return std::unexpected(GlbError::NoBinChunk);
    }
    const JsonValue* accessors = json_get(doc, "accessors");
    const JsonValue* accessor = accessors == nullptr ? nullptr : accessors->at(index);
    if (accessor == nullptr) {
        return fail;
    }
    const auto view_index = json_index(json_get(accessor, "bufferView"));
    const auto count = json_index(json_get(accessor, "count"));
    const auto type_code = json_index(json_get(accessor, "componentType"));
    const JsonValue* type = json_get(accessor, "type");
    if (!view_index || !count || !type_code || type == nullptr || !type->is_string()) {
        return fail;
    }
    const std::uint64_t accessor_offset = json_index(json_get(accessor, "byteOffset")).value_or(0);
    const JsonValue* normalized = json_get(accessor, "normalized");
    const auto components = accessor_components(type->text());
    const auto size = component_size(*type_code);
    if (!components || !size) {
        return fail;
    }
    // Sparse substitutions are not applied, so reading only the base data would give a silently
    // wrong mesh.
    if (json_get(accessor, "sparse") != nullptr) {
        return fail;
    }

    std::uint64_t view_stride = 0;
    const auto view = resolve_buffer_view(doc, *bin, *view_index, &view_stride);
    if (!view) {
        return fail;
    }
    const std::uint64_t element_size = std::uint64_t{*components} * *size;
    std::uint64_t stride = element_size;
    if (view_stride != 0) {
        if (view_stride < element_size) {
            return fail;
        }
        stride = view_stride;
    }
    if (accessor_offset > view->size()) {
        return fail;
    }
    if (*count != 0) {
        std::uint64_t span = 0;
        if (__builtin_mul_overflow(*count - 1, stride, &span) ||
            !add_checked(span, element_size, &span) || !add_checked(span, accessor_offset, &span) ||
            span > view->size()) {
            return fail;
        }
    }
    AccessorView out;
    out.data = view->subspan(static_cast<std::size_t>(accessor_offset));
    out.count = *count;
    out.stride = stride;
    out.components = *components;
    out.component_type = static_cast<std::uint32_t>(*type_code);
    out.normalized = normalized != nullptr && normalized->boolean();
    return out;
}

std::optional<float> read_component_f32(const AccessorView& view, std::uint64_t element,
                                        std::uint32_t component) {
    const auto size = component_size(view.component_type);
    if (!size) {
        return std::nullopt;
    }
    const std::uint8_t* at = component_at(view, element, component, *size);
    if (at == nullptr) {
        return std::nullopt;
    }
    switch (view.component_type) {
    case 5120: {
        const float v = load<std::int8_t>(at);
        return view.normalized ? clamp_low(v / 127.0f) : v;
    }
    case 5121: {
        const float v = load<std::uint8_t>(at);
        return view.normalized ? v / 255.0f : v;
    }
    case 5122: {
        const float v = load<std::int16_t>(at);
        return view.normalized ? clamp_low(v / 32767.0f) : v;
    }
    case 5123: {
        const float v = load<std::uint16_t>(at);
        return view.normalized ? v / 65535.0f : v;
    }
    case 5125:
        return static_cast<float>(load<std::uint32_t>(at));
    case 5126:
        return load<float>(at);
    default:
        return std::nullopt;
    }
}

std::optional<std::uint32_t> read_component_uint(const AccessorView& view, std::uint64_t element,
                                                 std::uint32_t component) {
    const std::uint32_t type = view.component_type;
    if (type != 5121 && type != 5123 && type != 5125) {
        return std::nullopt;
    }
    const std::uint32_t size = type == 5121 ? 1 : type == 5123 ? 2 : 4;
    const std::uint8_t* at = component_at(view, element, component, size);
    if (at == nullptr) {
        return std::nullopt;
    }
    if (type == 5121) {
        return load<std::uint8_t>(at);
    }
    if (type == 5123) {
        return load<std::uint16_t>(at);
    }
    return load<std::uint32_t>(at);
}

std::optional<std::uint8_t> read_color_byte(const AccessorView& view, std::uint64_t element,
                                            std::uint32_t component) {
    const std::uint32_t type = view.component_type;
    if (type != 5121 && type != 5123 && type != 5126) {
        return std::nullopt;
    }
    const std::uint32_t size = type == 5121 ? 1 : type == 5123 ? 2 : 4;
    const std::uint8_t* at = component_at(view, element, component, size);
    if (at == nullptr) {
        return std::nullopt;
    }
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

} // namespace quarn
