/*
 * Turns an accessor index into a bounds-checked byte view by following the glTF JSON from accessor
 * to buffer view to BIN chunk. The accessor step reads the JSON fields first, then has the buffer
 * view step cut the chunk down to one range, and finally checks that the last element ends inside
 * that range. Each stage relies on the bounds proved by the one before, so the checks must stay
 * ahead of the subspan calls. Results borrow the chunk's bytes and own nothing.
 */
#include "quarn/gltf/accessor.hpp"

#include <limits>

namespace quarn {
namespace {

// True when the sum fits in 64 bits; `out` may be one of the operands' own variables, since both
// are passed by value.
bool add_checked(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return !__builtin_add_overflow(a, b, out);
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
    // A missing buffers array or entry 0 passes here, as does a view with no buffer key above;
    // only a uri on entry 0 refuses the view.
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
    // Without the overflow test, offset 8 with length 2^64 - 4 would wrap to an end of 4 and pass
    // the size comparison.
    std::uint64_t end = 0;
    if (!add_checked(offset, *length, &end) || end > bin.size()) {
        return std::nullopt;
    }
    // Written only on success, so a caller must not rely on it after a failure.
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
    // glTF lets an accessor omit bufferView to mean zeros; here that is refused too.
    if (!view_index || !count || !type_code || type == nullptr || !type->is_string()) {
        return fail;
    }
    const std::uint64_t accessor_offset = json_index(json_get(accessor, "byteOffset")).value_or(0);
    const JsonValue* normalized = json_get(accessor, "normalized");
    const auto components = accessor_components(type->text());
    const auto size = accessor_detail::component_size(*type_code);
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
    // A zero stride means tightly packed elements; a nonzero one smaller than an element would
    // make neighbours overlap.
    if (view_stride != 0) {
        if (view_stride < element_size) {
            return fail;
        }
        stride = view_stride;
    }
    // Needed even when count is 0, because subspan below requires an offset no greater than the
    // size.
    if (accessor_offset > view->size()) {
        return fail;
    }
    // The last element needs only its own bytes, not a full stride. Three float VEC3s with stride
    // 16 and offset 4 need 2 * 16 + 12 + 4 = 48 bytes, not 52. Zero is skipped because count - 1
    // would wrap.
    if (*count != 0) {
        std::uint64_t span = 0;
        if (__builtin_mul_overflow(*count - 1, stride, &span) ||
            !add_checked(span, element_size, &span) || !add_checked(span, accessor_offset, &span) ||
            span > view->size()) {
            return fail;
        }
    }
    AccessorView out;
    // The accessor offset is already applied here, so element 0 starts at byte 0 of `data`.
    out.data = view->subspan(static_cast<std::size_t>(accessor_offset));
    out.count = *count;
    out.stride = stride;
    out.components = *components;
    out.component_type = static_cast<std::uint32_t>(*type_code);
    out.normalized = normalized != nullptr && normalized->boolean();
    return out;
}

} // namespace quarn
