// The record every consumer of external meshes works on, and the glTF reader's error.
//
// A `GlbMesh` is one flat, render-ready mesh made from a whole .glb / .vrm file: one vertex list,
// one triangle list, node transforms applied, skins merged into one joint list, and the file's
// materials with their embedded images. It is a plain value: copying it copies every list. The
// image bytes are immutable and shared by reference count between copies, which keeps the value
// semantics (nobody can change them) without copying encoded textures around.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// An immutable byte buffer shared by reference count. Copies share the bytes; the last one
// frees them. Safe to copy and release on different threads.
class SharedBytes {
public:
    SharedBytes() = default;
    // Copies `bytes` into a new buffer (no buffer at all when empty).
    explicit SharedBytes(std::span<const std::uint8_t> bytes);
    SharedBytes(const SharedBytes& other) noexcept;
    SharedBytes(SharedBytes&& other) noexcept;
    SharedBytes& operator=(const SharedBytes& other) noexcept;
    SharedBytes& operator=(SharedBytes&& other) noexcept;
    ~SharedBytes();

    const std::uint8_t* data() const { return block_ == nullptr ? nullptr : block_->bytes(); }
    std::size_t size() const { return block_ == nullptr ? 0 : block_->size; }
    bool empty() const { return size() == 0; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    std::span<const std::uint8_t> span() const { return {data(), size()}; }
    // True when both share one buffer (or both are empty).
    bool same_buffer(const SharedBytes& other) const { return block_ == other.block_; }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b);

private:
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::size_t size;
        std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
        const std::uint8_t* bytes() const {
            return reinterpret_cast<const std::uint8_t*>(this + 1);
        }
    };
    void release() noexcept;
    Block* block_ = nullptr;
};

// One embedded image, kept encoded exactly as the file holds it.
struct GlbImage {
    std::string mime_type; // "application/octet-stream" when an embedded image names none
    SharedBytes bytes;
};

struct GlbMaterial {
    std::string name;
    std::optional<GlbImage> base_color_image;
    std::optional<GlbImage> normal_image;
    std::optional<GlbImage> metallic_roughness_image;
    std::array<float, 4> base_color_factor{1.0f, 1.0f, 1.0f, 1.0f};
    float metallic = 1.0f;
    float roughness = 1.0f;
};

// Material index of a triangle that names no material.
inline constexpr std::uint16_t k_no_material = 0xFFFF;

// Every per-vertex list has the same length V >= 1; `indices` holds whole triangles whose entries
// are below V; `triangle_materials` has one entry per triangle (an entry at or past the end of
// `materials` names no material, like k_no_material). `joint_names`, `joint_parents` and
// `inverse_bind_matrices` have the joint count J; a parent is below J, and parents form no cycle.
struct GlbMesh {
    std::vector<std::array<float, 3>> positions; // file units and axes, in the common space
    std::vector<std::array<float, 3>> normals;   // unit length
    std::vector<std::array<float, 4>> tangents;  // unit xyz, w = +1 or -1
    std::vector<std::array<float, 2>> uvs;       // TEXCOORD_0 as stored (origin top left)
    std::vector<std::uint32_t> colors;           // RGBA bytes, R in the lowest byte
    std::vector<std::array<std::uint16_t, 4>> joints;
    std::vector<std::array<float, 4>> weights;
    std::vector<std::uint32_t> indices; // triangle list
    std::vector<std::uint16_t> triangle_materials;
    std::vector<std::string> joint_names;
    std::vector<std::optional<std::uint16_t>> joint_parents;
    std::vector<std::array<float, 16>> inverse_bind_matrices; // column-major, translation 12..14
    std::vector<GlbMaterial> materials;
    bool y_up = true; // positions are +Y up (every record parse_glb makes); false for +Z up
};

// The reader's one-byte error; glb_error_text gives the fixed text every caller logs.
enum class GlbError : std::uint8_t {
    Truncated = 0,
    BadMagic = 1,
    BadVersion = 2,
    NoJsonChunk = 3,
    BadJson = 4,
    NoBinChunk = 5,
    BadAccessor = 6,
    NoTriangles = 7,
};

std::string_view glb_error_text(GlbError error);

} // namespace quarn
