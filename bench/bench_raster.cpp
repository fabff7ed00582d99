// The built-in overlay's software rasteriser at 1920 x 1080: milliseconds per frame for the frame
// tool's benchmark scenes (one textured 48,000-triangle torus over about 30 % of the screen,
// sixteen of them, the camera inside a textured room, eight large triangles through the near
// plane). This is how long the render thread holds the overlay's lock every frame.
//
// Beside it, in the same run, Mesa's llvmpipe through OSMesa draws the same triangles at the same
// size with a depth test, one texture and per-vertex lighting (fixed function, two-sided, one
// directional light), on one thread unless LP_NUM_THREADS says otherwise; the program prints the
// time ratios after the runs.
//
// The render thread's work after the rasterisation, per frame: the runs of covered pixels of a
// 3840 x 2160 canvas a third covered (runs of 64 pixels) and the conversion of every row that
// has one into each of the six back-buffer formats (no reference).
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_collector.hpp"
#include "sembla/overlay/overlay_raster.hpp"
#include "sembla/overlay/overlay_rows.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

namespace {

constexpr std::uint32_t k_width = 1920;
constexpr std::uint32_t k_height = 1080;
constexpr const char* k_scenes[] = {"bench-mesh", "bench-crowd", "bench-inside", "bench-near"};

const sembla::FrameScene& scene_of(int index) {
    static std::array<std::unique_ptr<sembla::FrameScene>, std::size(k_scenes)> scenes;
    if (!scenes[index]) {
        scenes[index] =
            std::make_unique<sembla::FrameScene>(*sembla::make_frame_scene(k_scenes[index]));
    }
    return *scenes[index];
}

double triangles_of(const sembla::FrameScene& scene) {
    double n = 0;
    for (const quarn::Scene3dInstance& instance : scene.instances) {
        n += static_cast<double>(scene.slots.entries[instance.slot]->indices.size() / 3);
    }
    return n;
}

void BM_raster_ours(benchmark::State& state) {
    const sembla::FrameScene& scene = scene_of(static_cast<int>(state.range(0)));
    sembla::RasterTarget target;
    sembla::CanvasRect rect;
    for (auto _ : state) {
        rect = sembla::rasterize_overlay(scene.slots, scene.view, scene.instances, k_width,
                                         k_height, target);
        benchmark::DoNotOptimize(target.canvases.color.data());
    }
    double covered = 0;
    for (float d : target.canvases.depth) {
        covered += std::isfinite(d) ? 1 : 0;
    }
    state.SetLabel(std::string(k_scenes[state.range(0)]) + ", canvas " +
                   std::to_string(rect.width) + "x" + std::to_string(rect.height));
    state.counters["tris/s"] =
        benchmark::Counter(triangles_of(scene), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["px/s"] =
        benchmark::Counter(covered, benchmark::Counter::kIsIterationInvariantRate);
}

// The llvmpipe side: one OSMesa context for the program, and the scene's meshes as client
// arrays with one texture each.
struct GlContext {
    OSMesaContext context = nullptr;
    std::vector<std::uint8_t> buffer;
    std::string renderer;
};

GlContext* gl_context() {
    static GlContext* made = [] {
        // One rasteriser thread, like ours, unless the caller asks for more.
        setenv("LP_NUM_THREADS", "1", 0);
        auto* gl = new GlContext;
        gl->context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        gl->buffer.resize(std::size_t{k_width} * k_height * 4);
        if (gl->context == nullptr || !OSMesaMakeCurrent(gl->context, gl->buffer.data(),
                                                         GL_UNSIGNED_BYTE, k_width, k_height)) {
            return static_cast<GlContext*>(nullptr);
        }
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        gl->renderer = name != nullptr ? name : "?";
        return gl;
    }();
    return made;
}

// Column-major 4 x 4 products and the camera and instance matrices in OpenGL's eye space
// (looking down -z), matching the rasteriser's mapping.
using Mat4 = std::array<float, 16>;

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < 4; ++k) {
                r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
            }
        }
    }
    return r;
}

Mat4 view_matrix(const quarn::Scene3dView& v) {
    const quarn::Vec3 rows[3] = {v.right, v.up, {-v.forward.x, -v.forward.y, -v.forward.z}};
    Mat4 m{};
    for (int r = 0; r < 3; ++r) {
        m[0 * 4 + r] = rows[r].x;
        m[1 * 4 + r] = rows[r].y;
        m[2 * 4 + r] = rows[r].z;
        m[3 * 4 + r] =
            -(rows[r].x * v.position.x + rows[r].y * v.position.y + rows[r].z * v.position.z);
    }
    m[15] = 1;
    return m;
}

// Mesh x mirrored along X, mesh y along Z, mesh z along Y, then scale and position.
Mat4 instance_matrix(const quarn::Scene3dInstance& i) {
    const float s = i.scale;
    return {-s * i.x_axis.x, -s * i.x_axis.y, -s * i.x_axis.z, 0,
            s * i.z_axis.x,  s * i.z_axis.y,  s * i.z_axis.z,  0,
            s * i.y_axis.x,  s * i.y_axis.y,  s * i.y_axis.z,  0,
            i.position.x,    i.position.y,    i.position.z,    1};
}

Mat4 projection(float fov_degrees) {
    const float f = 1.0f / std::tan(fov_degrees * 3.14159265f / 360.0f);
    const float aspect = static_cast<float>(k_width) / static_cast<float>(k_height);
    const float n = 0.15f, far = 1000.0f;
    return {f / aspect,
            0,
            0,
            0,
            0,
            f,
            0,
            0,
            0,
            0,
            (far + n) / (n - far),
            -1,
            0,
            0,
            2 * far * n / (n - far),
            0};
}

std::vector<GLuint> upload_textures(const sembla::FrameScene& scene) {
    std::vector<GLuint> names(scene.slots.entries.size(), 0);
    for (std::size_t s = 0; s < scene.slots.entries.size(); ++s) {
        const auto& slot = scene.slots.entries[s];
        if (!slot || slot->textures.empty()) {
            continue;
        }
        const sembla::DecodedTexture& t = slot->textures[0];
        glGenTextures(1, &names[s]);
        glBindTexture(GL_TEXTURE_2D, names[s]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(t.width),
                     static_cast<GLsizei>(t.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, t.pixels.data());
    }
    return names;
}

void set_up_fixed_function(const sembla::FrameScene& scene) {
    glViewport(0, 0, k_width, k_height);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
    glMatrixMode(GL_PROJECTION);
    const Mat4 p = projection(scene.view.fov_degrees);
    glLoadMatrixf(p.data());
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
}

void draw_gl_frame(const sembla::FrameScene& scene, const std::vector<GLuint>& textures,
                   const Mat4& view) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    // The sun in world space, given while the view alone is loaded.
    glLoadMatrixf(view.data());
    const GLfloat sun[4] = {0.0f, 0.33f, 0.944f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    for (const quarn::Scene3dInstance& instance : scene.instances) {
        const sembla::OverlaySlot& slot = *scene.slots.entries[instance.slot];
        const Mat4 mv = multiply(view, instance_matrix(instance));
        glLoadMatrixf(mv.data());
        glBindTexture(GL_TEXTURE_2D, textures[instance.slot]);
        glVertexPointer(3, GL_FLOAT, 0, slot.positions.data());
        glNormalPointer(GL_FLOAT, 0, slot.normals.data());
        glTexCoordPointer(2, GL_FLOAT, 0, slot.uvs.data());
        glColorPointer(3, GL_UNSIGNED_BYTE, 0, slot.colors.data());
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(slot.indices.size()), GL_UNSIGNED_INT,
                       slot.indices.data());
    }
    glFinish();
}

void BM_raster_llvmpipe(benchmark::State& state) {
    GlContext* gl = gl_context();
    if (gl == nullptr) {
        state.SkipWithError("no OSMesa context");
        return;
    }
    const sembla::FrameScene& scene = scene_of(static_cast<int>(state.range(0)));
    const std::vector<GLuint> textures = upload_textures(scene);
    set_up_fixed_function(scene);
    const Mat4 view = view_matrix(scene.view);
    draw_gl_frame(scene, textures, view); // the first frame compiles llvmpipe's shaders
    for (auto _ : state) {
        draw_gl_frame(scene, textures, view);
    }
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string(k_scenes[state.range(0)]) + ", " + gl->renderer + ", " +
                   (threads != nullptr ? threads : "?") + " thread(s)");
    state.counters["tris/s"] =
        benchmark::Counter(triangles_of(scene), benchmark::Counter::kIsIterationInvariantRate);
}

constexpr std::uint32_t k_row_formats[] = {
    sembla::k_format_r8g8b8a8_unorm,    sembla::k_format_r8g8b8a8_unorm_srgb,
    sembla::k_format_b8g8r8a8_unorm,    sembla::k_format_b8g8r8a8_unorm_srgb,
    sembla::k_format_r10g10b10a2_unorm, sembla::k_format_r16g16b16a16_float};

// The largest canvas, every third run of 64 pixels covered, in colours that vary.
const sembla::OverlayCanvases& third_covered_canvas() {
    static const sembla::OverlayCanvases* made = [] {
        auto* c = new sembla::OverlayCanvases;
        c->reset(sembla::k_max_canvas_width, sembla::k_max_canvas_height);
        for (std::uint32_t y = 0; y < c->height; ++y) {
            for (std::uint32_t x = 0; x < c->width; ++x) {
                const std::size_t i = std::size_t{y} * c->width + x;
                if ((x / 64 + y / 64) % 3 == 0) {
                    c->depth[i] = 1.0f + static_cast<float>(x % 7);
                    c->color[i] = 0xFF000000u | (x * 2654435761u >> 8);
                }
            }
        }
        return c;
    }();
    return *made;
}

void BM_rows_spans_and_conversion(benchmark::State& state) {
    const std::uint32_t format = k_row_formats[state.range(0)];
    const sembla::OverlayCanvases& canvas = third_covered_canvas();
    const std::uint32_t pitch =
        sembla::overlay_row_pitch(canvas.width, sembla::overlay_format_bytes(format));
    std::vector<std::uint8_t> upload(std::size_t{pitch} * canvas.height);
    std::vector<sembla::RowSpan> spans;
    for (auto _ : state) {
        spans.clear();
        for (std::uint32_t r = 0; r < canvas.height; ++r) {
            const std::size_t row = std::size_t{r} * canvas.width;
            if (sembla::collect_row_spans(std::span(canvas.depth).subspan(row, canvas.width), r,
                                          spans) == 0) {
                continue;
            }
            sembla::convert_row(std::span(upload).subspan(std::size_t{r} * pitch, pitch),
                                std::span(canvas.color).subspan(row, canvas.width), format);
        }
        benchmark::DoNotOptimize(upload.data());
    }
    state.SetLabel("format " + std::to_string(format) + ", " + std::to_string(spans.size()) +
                   " spans");
    state.counters["px/s"] = benchmark::Counter(static_cast<double>(canvas.width) * canvas.height,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_raster_ours)->DenseRange(0, std::size(k_scenes) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rows_spans_and_conversion)
    ->DenseRange(0, std::size(k_row_formats) - 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raster_llvmpipe)
    ->DenseRange(0, std::size(k_scenes) - 1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nTime ratios at %ux%u (ours / llvmpipe, below 1 is faster):\n", k_width,
                k_height);
    for (std::size_t i = 0; i < std::size(k_scenes); ++i) {
        const double ours = collector.time_of("BM_raster_ours/" + std::to_string(i));
        const double theirs = collector.time_of("BM_raster_llvmpipe/" + std::to_string(i));
        if (ours > 0 && theirs > 0) {
            std::printf("  %-14s %8.2f ms / %8.2f ms = %.2f\n", k_scenes[i], ours, theirs,
                        ours / theirs);
        }
    }
    benchmark::Shutdown();
    return 0;
}
