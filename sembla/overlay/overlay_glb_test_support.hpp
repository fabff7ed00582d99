// Test support: small mesh files for the overlay registration, written with the glTF reader's
// test writer: a textured quad standing 1.75 units tall, and meshes of any positions and
// triangles with base colour images embedded in the BIN chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/gltf/glb_writer_test_support.hpp"
#include "sembla/overlay/png_test_support.hpp"

namespace sembla::test {

struct MeshFile {
    std::vector<float> positions; // three per vertex
    std::vector<float> uvs;       // two per vertex, or none
    std::vector<std::uint32_t> indices;
    std::vector<Bytes> images;        // embedded base colour images
    std::vector<int> material_images; // per material: its image, or -1 for none
};

// A 2 x 2 RGBA PNG of one colour.
inline Bytes solid_png(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const Bytes raw = {0, r, g, b, 255, r, g, b, 255, 0, r, g, b, 255, r, g, b, 255};
    return simple_png(2, 2, 8, 6, raw);
}

// The GLB of `mesh`: one primitive on one node; its material is material 0 when there is any.
inline Bytes mesh_glb(const MeshFile& mesh) {
    quarn::test::GlbWriter w;
    std::string attributes = "\"POSITION\":" + std::to_string(w.vec3(mesh.positions));
    if (!mesh.uvs.empty()) {
        attributes += ",\"TEXCOORD_0\":" + std::to_string(w.vec2(mesh.uvs));
    }
    const int indices = w.indices_u32(mesh.indices);
    std::string images;
    std::string textures;
    for (std::size_t i = 0; i < mesh.images.size(); ++i) {
        const int view = w.add_view(mesh.images[i]);
        images += (i == 0 ? "" : ",") + std::string("{\"bufferView\":") + std::to_string(view) +
                  ",\"mimeType\":\"image/png\"}";
        textures += (i == 0 ? "" : ",") + std::string("{\"source\":") + std::to_string(i) + "}";
    }
    std::string materials;
    for (std::size_t m = 0; m < mesh.material_images.size(); ++m) {
        const int image = mesh.material_images[m];
        materials += m == 0 ? "" : ",";
        materials += image < 0 ? "{}"
                               : "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" +
                                     std::to_string(image) + "}}}";
    }
    std::string rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{" + attributes +
                       "},\"indices\":" + std::to_string(indices);
    if (!mesh.material_images.empty()) {
        rest += ",\"material\":0";
    }
    rest += "}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0";
    if (!mesh.images.empty()) {
        rest += ",\"images\":[" + images + "],\"textures\":[" + textures + "]";
    }
    if (!mesh.material_images.empty()) {
        rest += ",\"materials\":[" + materials + "]";
    }
    return w.glb(rest);
}

// A quad from (-0.5, 0) to (0.5, 1.75) facing +Z, textured with one red image.
inline MeshFile textured_quad() {
    MeshFile quad;
    quad.positions = {-0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 1.75f, 0, -0.5f, 1.75f, 0};
    quad.uvs = {0, 1, 1, 1, 1, 0, 0, 0};
    quad.indices = {0, 1, 2, 0, 2, 3};
    quad.images = {solid_png(220, 30, 30)};
    quad.material_images = {0};
    return quad;
}

} // namespace sembla::test
