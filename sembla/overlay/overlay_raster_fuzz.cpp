// libFuzzer target: random small slots, views and instances rasterised on small back buffers.
// Any float may come in (NaN, infinities, huge values), as may indices, part ids and texture
// indices out of range and textures with too few pixels; the frame must stay inside its canvas.
//
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "sembla/overlay/overlay_raster.hpp"

namespace {

// Reads the input front to back; past its end every value is 0.
class Input {
public:
    // Keeps only a pointer to the fuzzer's bytes, so the data must outlive the reader.
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Puts four bytes together with the lowest first: 01 02 00 00 gives 0x0201. The byte order is
    // fixed here, so an input means the same on any machine.
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int k = 0; k < 4; ++k) {
            w |= std::uint32_t{byte()} << (8 * k);
        }
        return w;
    }
    // Mostly small values near the scene, sometimes special or raw bits.
    float number() {
        // Eight entries, matching the eight choices 16 to 23 below; a longer or shorter list has
        // to move the 24 as well.
        constexpr float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      1e30f,
                                      -1e30f,
                                      3.4e38f,
                                      1e-30f,
                                      0.0f};
        // One byte picks the kind: 0 to 15 takes raw bits, 16 to 23 a special, and the remaining
        // 232 values a multiple of 1/8 from -16 to 15.875. Choice 200 followed by byte 0x50 gives
        // 80 / 8 = 10.
        const std::uint8_t choice = byte();
        if (choice < 16) {
            const std::uint32_t bits = word();
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        if (choice < 24) {
            return specials[choice - 16];
        }
        return static_cast<float>(static_cast<std::int8_t>(byte())) / 8.0f;
    }
    std::array<float, 3> vec3() { return {number(), number(), number()}; }
    // Keeps the fallback for three bytes in four, so that many frames have a usable camera and
    // axes. After the end of the input the byte is 0, which takes the other branch and gives a
    // zero vector, not the fallback.
    quarn::Vec3 vec3_or(const quarn::Vec3& fallback) {
        if ((byte() & 3) != 0) {
            return fallback;
        }
        return {number(), number(), number()};
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Builds a slot from counts read just before their data. Vertices and materials come first because
// the ranges of indices and part ids are worked out from them.
sembla::OverlaySlot read_slot(Input& in) {
    sembla::OverlaySlot slot;
    const std::size_t vertices = in.byte() % 12;
    for (std::size_t v = 0; v < vertices; ++v) {
        slot.positions.push_back(in.vec3());
        slot.normals.push_back(in.vec3());
        slot.uvs.push_back({in.number(), in.number()});
        slot.colors.push_back({in.byte(), in.byte(), in.byte()});
    }
    if (in.byte() == 0xFF && !slot.normals.empty()) {
        slot.normals.pop_back(); // an inconsistent slot
    }
    const std::size_t indices = in.byte() % 40;
    for (std::size_t i = 0; i < indices; ++i) {
        // Goes up to two past the last vertex: with 5 vertices the index is 0 to 6, and 5 and 6
        // are out of range. With no vertices, 0 and 1 are both out of range.
        slot.indices.push_back(in.byte() % (vertices + 2));
    }
    const std::size_t materials = in.byte() % 3;
    for (std::size_t m = 0; m < materials; ++m) {
        sembla::OverlayMaterial material;
        material.textured = in.byte() & 1;
        material.texture_index = in.byte() % 3;
        material.base_color_factor = {in.number(), in.number(), in.number(), in.number()};
        slot.materials.push_back(material);
    }
    // May give one part id more than there are whole triangles, or too few: 9 indices allow 0 to 4
    // ids for 3 triangles.
    const std::size_t parts = in.byte() % (indices / 3 + 2);
    for (std::size_t p = 0; p < parts; ++p) {
        const std::uint8_t b = in.byte();
        slot.part_ids.push_back(b == 0xFF ? sembla::k_no_part
                                          : static_cast<std::uint16_t>(b % (materials + 2)));
    }
    std::vector<sembla::DecodedTexture> textures(in.byte() % 3);
    for (sembla::DecodedTexture& t : textures) {
        t.width = 1 + in.byte() % 4;
        t.height = 1 + in.byte() % 4;
        // A 1 by 1 texture that loses its pixel ends up with no pixels at all.
        t.pixels.resize(t.width * t.height - (in.byte() & 1)); // sometimes one pixel short
        for (std::uint32_t& pixel : t.pixels) {
            pixel = in.word();
        }
    }
    slot.textures = sembla::SharedTextures(std::move(textures));
    slot.bounds_min = in.vec3();
    slot.bounds_max = in.vec3();
    return slot;
}

quarn::Scene3dInstance read_instance(Input& in) {
    quarn::Scene3dInstance instance;
    const std::uint8_t slot = in.byte();
    // At most three entries get filled by the caller, so 3 and 4 point at entries without a mesh,
    // and the shadow slot comes up for one byte value.
    instance.slot = slot == 0xFE ? quarn::k_shadow_slot : slot % 5;
    // The low byte is the sway weight and bits 8 and 9 are the mode, 0 to 3.
    instance.animation_word = in.byte() | (static_cast<std::uint32_t>(in.byte() % 4) << 8);
    // The 6 added to y moves instances ahead of the default camera, which sits at the origin and
    // looks along y. Small values then land between -10 and 21.875.
    instance.position = {in.number(), in.number() + 6.0f, in.number()};
    instance.scale = (in.byte() & 3) == 0 ? in.number() : 1.0f;
    instance.x_axis = in.vec3_or({1, 0, 0});
    instance.phase = in.number();
    instance.y_axis = in.vec3_or({0, 1, 0});
    instance.z_axis = in.vec3_or({0, 0, 1});
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint32_t width = 1 + in.byte() % 48;
    const std::uint32_t height = 1 + in.byte() % 48;
    quarn::Scene3dView view;
    view.position = in.vec3_or({0, 0, 0});
    // Small values spread over -160 to 158.75 degrees, so both usable and unusable angles occur.
    view.fov_degrees = in.number() * 10.0f;
    view.right = in.vec3_or({1, 0, 0});
    view.clock_hours = in.number() * 3.0f;
    view.forward = in.vec3_or({0, 1, 0});
    view.up = in.vec3_or({0, 0, 1});

    sembla::OverlaySlotTable slots;
    // The table has to be grown before entries are assigned by index below.
    sembla::grow_slot_table(slots, std::nullopt);
    const std::size_t slot_count = 1 + in.byte() % 3;
    for (std::size_t s = 0; s < slot_count; ++s) {
        slots.entries[s] = read_slot(in);
    }
    std::vector<quarn::Scene3dInstance> instances(1 + in.byte() % 4);
    for (quarn::Scene3dInstance& instance : instances) {
        instance = read_instance(in);
    }

    sembla::RasterTarget target;
    const sembla::CanvasRect rect =
        sembla::rasterize_overlay(slots, view, instances, width, height, target);
    // The rectangle and canvas are checked only for a drawn frame; a frame with nothing to draw
    // passes.
    if (rect.drawn == 1) {
        const bool inside = rect.width >= 1 && rect.height >= 1 && rect.x + rect.width <= width &&
                            rect.y + rect.height <= height &&
                            target.canvases.color.size() == std::size_t{rect.width} * rect.height;
        if (!inside) {
            // Stops the process so that libFuzzer keeps the input as a failing case.
            __builtin_trap();
        }
    }
    return 0;
}
