#include "sembla/overlay/overlay_textures.hpp"

#include <algorithm>
#include <unordered_map>

#include "sembla/overlay/tex_decode.hpp"

namespace sembla {

namespace {

// The overlay's texture indices are 16-bit.
constexpr std::size_t k_max_textures = 65536;

// One distinct image and what decoding it gave.
struct DecodedImage {
    quarn::SharedBytes bytes;
    std::optional<std::uint16_t> texture; // none: it failed, or the list was full
};

class ImageMemo {
public:
    explicit ImageMemo(TextureDecoder decoder) : decoder_(decoder) {}

    // The texture index of `bytes`, decoding it when it is new and the cap allows.
    std::optional<std::uint16_t> texture_of(const quarn::SharedBytes& bytes) {
        const auto seen = by_buffer_.find(bytes.data());
        if (seen != by_buffer_.end()) {
            return seen->second;
        }
        const std::optional<std::uint16_t> texture = lookup_or_decode(bytes);
        by_buffer_.emplace(bytes.data(), texture);
        return texture;
    }

    std::vector<DecodedTexture> take_textures() { return std::move(textures_); }
    std::uint32_t attempts() const { return static_cast<std::uint32_t>(images_.size()); }

private:
    std::optional<std::uint16_t> lookup_or_decode(const quarn::SharedBytes& bytes) {
        for (const DecodedImage& image : images_) {
            if (image.bytes.size() == bytes.size() &&
                std::equal(bytes.begin(), bytes.end(), image.bytes.begin())) {
                return image.texture;
            }
        }
        if (images_.size() >= k_max_mesh_images) {
            return std::nullopt;
        }
        DecodedImage image{bytes, std::nullopt};
        std::optional<DecodedTexture> decoded = decoder_(bytes.span());
        if (decoded && textures_.size() < k_max_textures) {
            image.texture = static_cast<std::uint16_t>(textures_.size());
            textures_.push_back(std::move(*decoded));
        }
        images_.push_back(std::move(image));
        return images_.back().texture;
    }

    TextureDecoder decoder_;
    std::vector<DecodedImage> images_; // at most k_max_mesh_images
    std::vector<DecodedTexture> textures_;
    // Every buffer met, so a buffer named by many materials is looked up once. Image bytes stay
    // alive in the mesh for as long as the memo lives, so their addresses stay unique.
    std::unordered_map<const std::uint8_t*, std::optional<std::uint16_t>> by_buffer_;
};

} // namespace

OverlayMaterials decode_overlay_materials(std::span<const quarn::GlbMaterial> materials,
                                          TextureDecoder decoder) {
    ImageMemo memo(decoder != nullptr ? decoder : &decode_texture);
    OverlayMaterials out;
    out.materials.reserve(materials.size());
    for (const quarn::GlbMaterial& source : materials) {
        OverlayMaterial material;
        material.base_color_factor = source.base_color_factor;
        if (source.base_color_image) {
            if (const auto texture = memo.texture_of(source.base_color_image->bytes)) {
                material.textured = 1;
                material.texture_index = *texture;
            }
        }
        out.materials.push_back(material);
    }
    out.decode_attempts = memo.attempts();
    out.textures = SharedTextures(memo.take_textures());
    return out;
}

} // namespace sembla
