// Golden frames: every scene of the overlay frame tool, drawn and placed on its background as the
// tool does, against the frames kept in testdata/frames/. Both builds compare against the raw
// frames (width and height as two little-endian 32-bit words, then RGBA bytes row after row), so
// that the mingw build of the library must draw what the native one draws; natively the PNG
// beside each raw frame must hold the same pixels.
//
// To make the frames again after a deliberate change of the drawing, run the native test program
// with QUARN_UPDATE_GOLDEN_FRAMES=1 and look at the PNGs before committing them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sembla/overlay/overlay_raster.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

#if QUARN_GOLDEN_PNG
#include <png.h>
#endif

using namespace sembla;

namespace {

struct Golden {
    const char* scene;
    std::uint32_t width, height;
};

constexpr Golden k_goldens[] = {
    {"box", 100, 100},         {"textured", 128, 96},   {"night", 128, 96},
    {"near", 128, 96},         {"bench-mesh", 128, 72}, {"bench-crowd", 128, 72},
    {"bench-inside", 128, 72}, {"bench-near", 128, 72},
};

// A channel may differ by this much, and this many pixels in a thousand by more.
constexpr int k_channel_tolerance = 2;
constexpr std::size_t k_differing_per_mille = 5;

struct Frame {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

std::string golden_path(const Golden& g, const char* extension) {
    return std::string(QUARN_TESTDATA_DIR) + "/frames/" + g.scene + extension;
}

Frame draw_scene(const Golden& g) {
    const std::optional<FrameScene> scene = make_frame_scene(g.scene);
    RasterTarget target;
    const CanvasRect rect =
        rasterize_overlay(scene->slots, scene->view, scene->instances, g.width, g.height, target);
    return {g.width, g.height, compose_frame(target.canvases, rect, g.width, g.height)};
}

std::optional<Frame> read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    Frame f;
    if (bytes.size() < 8) {
        return std::nullopt;
    }
    std::memcpy(&f.width, bytes.data(), 4);
    std::memcpy(&f.height, bytes.data() + 4, 4);
    if (bytes.size() != 8 + std::uint64_t{f.width} * f.height * 4) {
        return std::nullopt;
    }
    f.pixels.resize(std::size_t{f.width} * f.height);
    std::memcpy(f.pixels.data(), bytes.data() + 8, bytes.size() - 8);
    return f;
}

void write_raw(const std::string& path, const Frame& f) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&f.width), 4);
    out.write(reinterpret_cast<const char*>(&f.height), 4);
    out.write(reinterpret_cast<const char*>(f.pixels.data()),
              static_cast<std::streamsize>(f.pixels.size() * 4));
}

#if QUARN_GOLDEN_PNG
std::optional<Frame> read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Frame f{image.width, image.height, {}};
    f.pixels.resize(std::size_t{f.width} * f.height);
    if (png_image_finish_read(&image, nullptr, f.pixels.data(), 0, nullptr) == 0) {
        return std::nullopt;
    }
    return f;
}

bool write_png(const std::string& path, const Frame& f) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = f.width;
    image.height = f.height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, f.pixels.data(), 0, nullptr) != 0;
}
#endif

// How many pixels differ in some channel by more than the tolerance.
std::size_t differing_pixels(const Frame& a, const Frame& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        for (int k = 0; k < 4; ++k) {
            const int ca = static_cast<int>((a.pixels[i] >> (8 * k)) & 0xFF);
            const int cb = static_cast<int>((b.pixels[i] >> (8 * k)) & 0xFF);
            if (ca - cb > k_channel_tolerance || cb - ca > k_channel_tolerance) {
                ++n;
                break;
            }
        }
    }
    return n;
}

} // namespace

TEST(OverlayFrames, ScenesMatchTheGoldenFrames) {
    const bool update = std::getenv("QUARN_UPDATE_GOLDEN_FRAMES") != nullptr;
    for (const Golden& g : k_goldens) {
        SCOPED_TRACE(g.scene);
        const Frame frame = draw_scene(g);
        if (update) {
            write_raw(golden_path(g, ".rgba"), frame);
#if QUARN_GOLDEN_PNG
            ASSERT_TRUE(write_png(golden_path(g, ".png"), frame));
#endif
            continue;
        }
        const std::optional<Frame> golden = read_raw(golden_path(g, ".rgba"));
        ASSERT_TRUE(golden.has_value()) << golden_path(g, ".rgba");
        ASSERT_EQ(golden->width, g.width);
        ASSERT_EQ(golden->height, g.height);
        const std::size_t differing = differing_pixels(frame, *golden);
        EXPECT_LE(differing * 1000, frame.pixels.size() * k_differing_per_mille)
            << differing << " pixels differ";
#if QUARN_GOLDEN_PNG
        const std::optional<Frame> png = read_png(golden_path(g, ".png"));
        ASSERT_TRUE(png.has_value()) << golden_path(g, ".png");
        EXPECT_EQ(png->pixels, golden->pixels) << "the PNG and the raw frame are one frame";
#endif
    }
}

TEST(OverlayFrames, EveryToolSceneIsAGoldenFrame) {
    const auto names = frame_scene_names();
    ASSERT_EQ(names.size(), std::size(k_goldens));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], k_goldens[i].scene);
    }
    EXPECT_FALSE(make_frame_scene("no-such-scene").has_value());
}
