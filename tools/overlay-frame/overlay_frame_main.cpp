// overlay-frame (--scene NAME | --glb FILE) --size WxH --out FILE.png [--hour H] [--fov F]
//
// Rasterises one of the overlay's built-in scenes for a back buffer of W x H pixels, places the
// canvas at its rectangle on a plain background of that size, writes the frame as a PNG and
// prints the canvas rectangle as one line "rect F X Y W H". --hour and --fov replace the scene's
// clock and field of view.
//
// --glb loads a mesh file as the built-in overlay's registration does (the file at most 256 MiB,
// parsed, normalised, its textures decoded, reduced when large), prints "glb verts=V tris=T
// textures=N" and draws it alone, its front towards a level camera that sees it whole; a file
// that cannot be used prints "overlay-frame: FILE: " and the reason.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "quarn/gltf/glb_file.hpp"
#include "sembla/overlay/overlay_mesh_build.hpp"
#include "sembla/overlay/overlay_raster.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

namespace {

// Larger frames are refused: the canvas is limited anyway and the PNG would only grow.
constexpr unsigned long k_max_side = 16384;

struct Options {
    std::string scene;
    std::string glb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string out;
    std::optional<float> hour;
    std::optional<float> fov;
};

int usage(const char* why) {
    std::fprintf(stderr, "overlay-frame: %s\n", why);
    std::fprintf(stderr, "usage: overlay-frame (--scene NAME | --glb FILE) --size WxH --out "
                         "FILE.png [--hour H] [--fov F]\nscenes:");
    for (std::string_view name : sembla::frame_scene_names()) {
        std::fprintf(stderr, " %.*s", static_cast<int>(name.size()), name.data());
    }
    std::fprintf(stderr, "\n");
    return 2;
}

std::optional<std::uint32_t> parse_side(const char* text, char** out_end) {
    errno = 0;
    const unsigned long value = std::strtoul(text, out_end, 10);
    if (*out_end == text || errno != 0 || value == 0 || value > k_max_side || text[0] == '-') {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool parse_size(const char* text, Options& out) {
    char* end = nullptr;
    const auto width = parse_side(text, &end);
    if (!width || *end != 'x') {
        return false;
    }
    const char* rest = end + 1;
    const auto height = parse_side(rest, &end);
    if (!height || *end != '\0') {
        return false;
    }
    out.width = *width;
    out.height = *height;
    return true;
}

std::optional<float> parse_float(const char* text) {
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// Fills `out` from the arguments; an error text, or null when they are complete.
const char* parse_options(int argc, char** argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) {
            return "every option needs a value";
        }
        const char* value = argv[++i];
        if (flag == "--scene") {
            out.scene = value;
        } else if (flag == "--glb") {
            out.glb = value;
        } else if (flag == "--size") {
            if (!parse_size(value, out)) {
                return "--size takes WxH, each side 1..16384";
            }
        } else if (flag == "--out") {
            out.out = value;
        } else if (flag == "--hour") {
            if (!(out.hour = parse_float(value))) {
                return "--hour takes a number";
            }
        } else if (flag == "--fov") {
            if (!(out.fov = parse_float(value))) {
                return "--fov takes a number";
            }
        } else {
            return "unknown option";
        }
    }
    if (out.scene.empty() == out.glb.empty() || out.width == 0 || out.out.empty()) {
        return "one of --scene and --glb, --size and --out are needed";
    }
    return nullptr;
}

// The whole file, or none when it cannot be read or is larger than a mesh file may be.
std::optional<std::vector<std::uint8_t>> read_mesh_file(const std::string& path, const char** why) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *why = "not found";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > quarn::k_glb_file_limit) {
            std::fclose(file);
            *why = "larger than 256 MB";
            return std::nullopt;
        }
    }
    std::fclose(file);
    return bytes;
}

// The mesh of `path` in slot 0, placed so that a level camera with the default field of view
// sees it whole, its front (the file's +Z) towards the camera.
std::optional<sembla::FrameScene> glb_scene(const std::string& path) {
    const char* why = "";
    const auto bytes = read_mesh_file(path, &why);
    if (!bytes) {
        std::fprintf(stderr, "overlay-frame: %s: %s\n", path.c_str(), why);
        return std::nullopt;
    }
    auto built = sembla::load_overlay_slot(*bytes);
    if (!built) {
        const std::string_view text = quarn::glb_error_text(built.error());
        std::fprintf(stderr, "overlay-frame: %s: %.*s\n", path.c_str(),
                     static_cast<int>(text.size()), text.data());
        return std::nullopt;
    }
    const sembla::OverlaySlot& slot = built->slot;
    std::printf("glb verts=%zu tris=%zu textures=%zu\n", slot.positions.size(),
                slot.indices.size() / 3, slot.textures.size());
    float extent = 0.0f;
    for (int k = 0; k < 3; ++k) {
        extent = std::max(extent, slot.bounds_max[k] - slot.bounds_min[k]);
    }
    // Far enough for the larger side to fill about 70 % of the view's height.
    const float distance = extent / (2.0f * 0.7f * std::tan(sembla::k_default_half_angle)) +
                           std::max(std::fabs(slot.bounds_min[2]), std::fabs(slot.bounds_max[2]));
    const float middle = 0.5f * (slot.bounds_min[1] + slot.bounds_max[1]);
    sembla::FrameScene scene;
    sembla::grow_slot_table(scene.slots, std::nullopt);
    scene.slots.entries[0] = std::move(built->slot);
    scene.view = sembla::make_view({0.0f, 0.0f, middle});
    quarn::Scene3dInstance instance = sembla::make_instance(0, {0.0f, distance, 0.0f});
    instance.x_axis = {-1.0f, 0.0f, 0.0f};
    instance.y_axis = {0.0f, -1.0f, 0.0f};
    scene.instances.push_back(instance);
    return scene;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const char* error = parse_options(argc, argv, options)) {
        return usage(error);
    }
    std::optional<sembla::FrameScene> scene;
    if (!options.glb.empty()) {
        scene = glb_scene(options.glb);
        if (!scene) {
            return 1;
        }
    } else if (!(scene = sembla::make_frame_scene(options.scene))) {
        return usage("unknown scene");
    }
    if (options.hour) {
        scene->view.clock_hours = *options.hour;
    }
    if (options.fov) {
        scene->view.fov_degrees = *options.fov;
    }
    sembla::RasterTarget target;
    const sembla::CanvasRect rect = sembla::rasterize_overlay(
        scene->slots, scene->view, scene->instances, options.width, options.height, target);
    const std::vector<std::uint32_t> frame =
        sembla::compose_frame(target.canvases, rect, options.width, options.height);
    const int stride = static_cast<int>(options.width * 4);
    if (stbi_write_png(options.out.c_str(), static_cast<int>(options.width),
                       static_cast<int>(options.height), 4, frame.data(), stride) == 0) {
        std::fprintf(stderr, "overlay-frame: could not write %s\n", options.out.c_str());
        return 1;
    }
    std::printf("rect %u %u %u %u %u\n", rect.drawn, rect.x, rect.y, rect.width, rect.height);
    return 0;
}
