/*
 * Turns the "materials" array of a parsed glTF document into GlbMaterial records with their
 * factors and image bytes. read_materials walks the array and asks one ImageCache, shared by all
 * materials of the call, for each texture; the cache follows texture to source to image and takes
 * the bytes from a buffer view or a base64 data URI. A missing or malformed part leaves a default
 * or an absent image and does not stop the rest. The cache only refers to the document and the
 * binary data, so both must outlive it.
 */
#include "quarn/gltf/material.hpp"

#include "quarn/gltf/accessor.hpp"

namespace quarn {
namespace {

constexpr std::string_view k_default_mime = "application/octet-stream";
constexpr std::string_view k_base64_suffix = ";base64";

// The images of one import, each decoded on first use and then shared.
class ImageCache {
public:
    ImageCache(const JsonValue& doc, std::optional<std::span<const std::uint8_t>> bin)
        : doc_(doc), bin_(bin) {
        const JsonValue* images = json_get(doc, "images");
        if (images != nullptr && images->is_array()) {
            images_ = images;
            // One slot per image, sized once: slot i belongs to image i, and references to slots
            // stay valid. Without an images array, images_ stays null and resolve finds nothing.
            slots_.resize(images->size());
        }
    }

    // The image of a texture info value, or none.
    std::optional<GlbImage> resolve(const JsonValue* texture_info) {
        // A null texture_info needs no check, since json_get and json_index pass null on as none.
        const auto texture_index = json_index(json_get(texture_info, "index"));
        const JsonValue* textures = json_get(doc_, "textures");
        if (!texture_index || textures == nullptr) {
            return std::nullopt;
        }
        const JsonValue* texture = textures->at(*texture_index);
        const auto source = json_index(json_get(texture, "source"));
        // The range check is done on the 64-bit index before it is narrowed to size_t. An
        // oversized number, which json_index clamps to the largest value, ends here.
        if (texture == nullptr || !source || images_ == nullptr || *source >= images_->size()) {
            return std::nullopt;
        }
        Slot& slot = slots_[static_cast<std::size_t>(*source)];
        // The flag is separate from the image because load may give none; a failed image is then
        // not tried again for each material that names it.
        if (!slot.tried) {
            slot.tried = true;
            slot.image = load(images_->element(static_cast<std::size_t>(*source)));
        }
        return slot.image;
    }

private:
    struct Slot {
        bool tried = false;
        std::optional<GlbImage> image;
    };

    std::optional<GlbImage> load(const JsonValue& image) const {
        // A usable bufferView index decides the source: if its bytes cannot be had, the result is
        // none and "uri" is not consulted.
        if (const auto view_index = json_index(json_get(image, "bufferView"))) {
            if (!bin_) {
                return std::nullopt;
            }
            const auto bytes = resolve_buffer_view(doc_, *bin_, *view_index);
            if (!bytes) {
                return std::nullopt;
            }
            const JsonValue* mime = json_get(image, "mimeType");
            GlbImage out;
            out.mime_type = mime != nullptr && mime->is_string() ? mime->text() : k_default_mime;
            out.bytes = SharedBytes(*bytes);
            return out;
        }
        const JsonValue* uri = json_get(image, "uri");
        if (uri == nullptr || !uri->is_string() || !uri->text().starts_with("data:")) {
            return std::nullopt; // a file next to the mesh is never loaded
        }
        // Drops "data:". For "data:image/png;base64,TQ==" the parts are "image/png;base64" and
        // "TQ==", and cutting the 7-character suffix below leaves "image/png".
        const auto parts = split_data_uri(uri->text().substr(5));
        if (!parts || parts->first.size() < k_base64_suffix.size() ||
            !parts->first.ends_with(k_base64_suffix)) {
            return std::nullopt;
        }
        auto bytes = decode_base64(parts->second);
        if (!bytes) {
            return std::nullopt;
        }
        GlbImage out;
        out.mime_type = parts->first.substr(0, parts->first.size() - k_base64_suffix.size());
        out.bytes = SharedBytes(*bytes);
        return out;
    }

    const JsonValue& doc_;
    std::optional<std::span<const std::uint8_t>> bin_;
    // Points into doc_, or null when the document has no images array.
    const JsonValue* images_ = nullptr;
    std::vector<Slot> slots_;
};

float number_or_one(const JsonValue* v) {
    return v != nullptr && v->is_number() ? static_cast<float>(v->number()) : 1.0f;
}

} // namespace

// Splits at the first comma; later commas stay in the second part. Both views point into `text`,
// and without a comma the result is none.
std::optional<std::pair<std::string_view, std::string_view>> split_data_uri(std::string_view text) {
    // A plain loop: string_view::find would call the C library's memchr.
    std::size_t comma = 0;
    while (comma < text.size() && text[comma] != ',') {
        ++comma;
    }
    if (comma == text.size()) {
        return std::nullopt;
    }
    // comma + 1 is at most text.size(), so a comma at the very end gives an empty second part and
    // no exception.
    return std::pair{text.substr(0, comma), text.substr(comma + 1)};
}

// Each character adds 6 bits, and a byte is taken off the top once 8 are there. For "TQ==", T is
// 19 and Q is 16: 19 * 64 + 16 = 1232 with 12 bits pending, and 1232 >> 4 gives the byte 77.
// Leftover bits are dropped.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Enough for every length: 4k + 3 characters give at most 3k + 2 bytes.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        int v = 0;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            // Padding ends the decoding; nothing after it is looked at.
            break;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        } else {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> pending));
            // Keeps just the 0, 2 or 4 bits not yet written out.
            bits &= (1u << pending) - 1;
        }
    }
    return out;
}

std::vector<GlbMaterial> read_materials(const JsonValue& doc,
                                        std::optional<std::span<const std::uint8_t>> bin) {
    std::vector<GlbMaterial> out;
    const JsonValue* materials = json_get(doc, "materials");
    if (materials == nullptr || !materials->is_array()) {
        return out;
    }
    ImageCache images(doc, bin);
    // Materials past the limit are left out. Below it each element gives one entry, even one that
    // is not an object, so positions in the result match the document's indices.
    const std::size_t count = materials->size() < k_max_materials
                                  ? materials->size()
                                  : static_cast<std::size_t>(k_max_materials);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const JsonValue& m = materials->element(i);
        const JsonValue* pbr = json_get(m, "pbrMetallicRoughness");
        const JsonValue* sg =
            json_get(json_get(m, "extensions"), "KHR_materials_pbrSpecularGlossiness");
        GlbMaterial mat;
        if (const JsonValue* name = json_get(m, "name"); name != nullptr && name->is_string()) {
            mat.name = name->text();
        }
        const JsonValue* base_factor = json_get(pbr, "baseColorFactor");
        // A baseColorFactor that is present wins even when malformed: one with too few elements
        // gives white, not the diffuseFactor.
        mat.base_color_factor = json_vec4(
            base_factor != nullptr ? base_factor : json_get(sg, "diffuseFactor"), {1, 1, 1, 1});
        // Without this block metallic and roughness keep GlbMaterial's own initial values; the
        // fallback of 1 applies only inside it.
        if (pbr != nullptr) {
            mat.metallic = number_or_one(json_get(pbr, "metallicFactor"));
            mat.roughness = number_or_one(json_get(pbr, "roughnessFactor"));
            mat.base_color_image = images.resolve(json_get(pbr, "baseColorTexture"));
            mat.metallic_roughness_image =
                images.resolve(json_get(pbr, "metallicRoughnessTexture"));
        }
        // Also reached when a baseColorTexture is given but its image could not be loaded.
        if (!mat.base_color_image) {
            mat.base_color_image = images.resolve(json_get(sg, "diffuseTexture"));
        }
        mat.normal_image = images.resolve(json_get(m, "normalTexture"));
        out.push_back(std::move(mat));
    }
    return out;
}

} // namespace quarn
