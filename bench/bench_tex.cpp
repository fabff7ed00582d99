// Texture decoding: decode_texture against stb_image's own PNG decoder, libpng and libspng for
// 2048 x 2048 PNGs (RGBA8, 4-bit palette, Adam7), against libjpeg-turbo for 2048 and 4096 square
// baseline and progressive JPEGs (our JPEG decoder is stb's, so this shows its cost), and our
// inflate against zlib's uncompress on the same stream (the RGBA file's image data). The references
// give the full image; decode_texture also filters it down to 512 x 512, so its times include that
// work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <spng.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include "sembla/overlay/inflate.hpp"
#include "sembla/overlay/tex_decode.hpp"
#include "sembla/overlay/tex_reference_test_support.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sembla::test::PngSource;

// Both PNG images use this side, and `rgb_samples` maps its own coordinates onto the same range.
// It must stay even, because `palette_source` packs pixels in pairs.
constexpr std::uint32_t k_side = 2048;

// A painted-texture look: smooth gradients, some edges and a little noise.
std::uint8_t channel(std::uint32_t x, std::uint32_t y, int c, std::uint32_t& noise) {
    // The generator's state belongs to the caller and moves on with every sample, so the picture
    // depends on the order of the calls: row, pixel, then channel. The unsigned product wraps by
    // definition, and a fixed seed gives the same input in every run.
    noise = noise * 1664525u + 1013904223u;
    const std::uint32_t edge = ((x / 64 + y / 64) % 2) * 48;
    // For coordinates below 2048 each gradient ends at 127. With 48 from the checkerboard and at
    // most 3 of noise the sum is 178, so the cast to a byte cuts nothing off.
    const std::uint32_t base = c == 0 ? x / 16 : c == 1 ? y / 16 : (x + y) / 32;
    return static_cast<std::uint8_t>(base + edge + ((noise >> 28) & 3));
}

// The flag changes nothing in the samples: the plain and the Adam7 file hold the same picture, and
// their times differ by the storage order alone.
PngSource rgba_source(bool interlaced) {
    PngSource s;
    s.width = k_side;
    s.height = k_side;
    s.depth = 8;
    s.colour = PNG_COLOR_TYPE_RGBA;
    s.interlaced = interlaced;
    s.rows.resize(std::size_t{k_side} * k_side * 4);
    std::uint32_t noise = 1;
    for (std::uint32_t y = 0; y < k_side; ++y) {
        for (std::uint32_t x = 0; x < k_side; ++x) {
            std::uint8_t* p = s.rows.data() + (std::size_t{y} * k_side + x) * 4;
            for (int c = 0; c < 3; ++c) {
                p[c] = channel(x, y, c, noise);
            }
            // Alpha falls by 8 every 256 columns, from 255 at the left to 199 in the last band, so
            // the fourth channel is not constant and has to be decoded like the others.
            p[3] = static_cast<std::uint8_t>(255 - (x / 256) * 8);
        }
    }
    return s;
}

PngSource palette_source() {
    PngSource s;
    s.width = k_side;
    s.height = k_side;
    s.depth = 4;
    s.colour = PNG_COLOR_TYPE_PALETTE;
    // Sixteen entries are as many as a 4-bit index can name. The last one is 240, 120, 75, so no
    // component overflows its byte.
    for (int i = 0; i < 16; ++i) {
        s.palette.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9),
                             static_cast<png_byte>(i * 5)});
    }
    // Two pixels share a byte, so a row takes 1024 bytes and the image 2,097,152.
    s.rows.resize(std::size_t{k_side} * k_side / 2);
    for (std::uint32_t y = 0; y < k_side; ++y) {
        for (std::uint32_t x = 0; x < k_side; x += 2) {
            // The product stays below 2^22 for these coordinates, so it cannot wrap, and the mask
            // keeps the result within the 16 palette entries. The product term breaks up the plain
            // tiles, so that rows do not just repeat.
            const auto index = [&](std::uint32_t px) {
                return ((px / 96 + y / 80) ^ (px * y / 4096)) & 15;
            };
            // PNG puts the left pixel in the high half of the byte. Pixels 6 and 7 of row 0 thus
            // go into byte 3, as index(6) << 4 | index(7).
            s.rows[(std::size_t{y} * k_side + x) / 2] =
                static_cast<std::uint8_t>((index(x) << 4) | index(x + 1));
        }
    }
    return s;
}

// Everything the benchmarks read, encoded once by `inputs` and constant afterwards. The file
// members are picked through pointers to members in the case tables below.
struct Inputs {
    Bytes png_rgba, png_palette, png_adam7;
    Bytes jpeg_2048, jpeg_2048_progressive, jpeg_4096, jpeg_4096_progressive;
    Bytes stream;                // the zlib stream of the RGBA image's filtered rows
    std::size_t stream_size = 0; // what it inflates to
};

// Makes tightly packed RGB rows, three bytes a pixel, for the JPEG encoder, which gets no alpha.
Bytes rgb_samples(std::uint32_t side) {
    Bytes out(std::size_t{side} * side * 3);
    std::uint32_t noise = 7;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Coordinates are scaled to the 2048 range, so the 4096 image is the same picture
                // enlarged: its column 4095 reads as 2047. Without this the gradients would run
                // past a byte. The noise is still drawn anew for each sample.
                out[(std::size_t{y} * side + x) * 3 + c] =
                    channel(x * k_side / side, y * k_side / side, c, noise);
            }
        }
    }
    return out;
}

// Made once per program, so a brief run takes seconds.
const Inputs& inputs() {
    // A function-local static is built on the first call. `main` makes that call before any
    // benchmark runs, so no timed loop pays for the encoding.
    static const Inputs made = [] {
        Inputs in;
        const PngSource rgba = rgba_source(false);
        in.png_rgba = sembla::test::libpng_encode(rgba);
        in.png_palette = sembla::test::libpng_encode(palette_source());
        in.png_adam7 = sembla::test::libpng_encode(rgba_source(true));
        const Bytes rgb2048 = rgb_samples(2048);
        const Bytes rgb4096 = rgb_samples(4096);
        in.jpeg_2048 = sembla::test::libjpeg_encode(rgb2048, 2048, 2048, 3, false);
        in.jpeg_2048_progressive = sembla::test::libjpeg_encode(rgb2048, 2048, 2048, 3, true);
        in.jpeg_4096 = sembla::test::libjpeg_encode(rgb4096, 4096, 4096, 3, false);
        in.jpeg_4096_progressive = sembla::test::libjpeg_encode(rgb4096, 4096, 4096, 3, true);
        // The RGBA file's own image data: its IDAT chunks joined.
        for (std::size_t pos = 8; pos + 12 <= in.png_rgba.size();) {
            // The walk starts at 8 to pass the PNG signature. A chunk is a 4-byte length, a 4-byte
            // type, the data and a 4-byte checksum, so 12 bytes come on top of the data, and the
            // loop needs at least that many left.
            const std::uint8_t* p = in.png_rgba.data() + pos;
            // The length is big-endian. The first byte is widened before its shift, since a shift
            // by 24 in a plain int could reach the sign bit.
            const std::size_t length =
                (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
            if (std::string_view(reinterpret_cast<const char*>(p + 4), 4) == "IDAT") {
                // An encoder may split one zlib stream over several IDAT chunks at any byte, so
                // only their data, without length, type and checksum, is joined, in file order.
                in.stream.insert(in.stream.end(), p + 8, p + 8 + length);
            }
            pos += 12 + length;
        }
        // Each filtered row has one filter byte before its pixels: 8193 bytes times 2048 rows is
        // 16,779,264. This holds for the non-interlaced file only, as Adam7 would have more and
        // shorter rows.
        in.stream_size = (std::size_t{k_side} * 4 + 1) * k_side;
        return in;
    }();
    return made;
}

// The throughput counts the bytes of the compressed file, not of the pixels, so it cannot be set
// beside the inflate figures, which count output. The result is freed inside the timed loop.
void ours(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        const auto t = sembla::decode_texture(file);
        if (!t) {
            state.SkipWithError("decode_texture failed");
            break;
        }
        benchmark::DoNotOptimize(t->pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void stb_png(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        int w = 0;
        int h = 0;
        int n = 0;
        // Asking for 4 channels makes stb expand the palette file to RGBA too, so its output has
        // the same form for every PNG case. `n` receives the file's own channel count and is not
        // used.
        stbi_uc* p =
            stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
        if (p == nullptr) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}

void libpng(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        const auto image = sembla::test::libpng_decode(file);
        if (image.pixels.empty()) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(image.pixels.data());
    }
}

// The output buffer lives outside the loop, so it is allocated and zeroed in the first iteration
// only, and later resizes to the same size cost nothing. The other references hand back a new
// image each time.
void libspng(benchmark::State& state, const Bytes& file) {
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        std::size_t size = 0;
        // The order matters: the size is known only after the buffer is set, and `out` must be
        // resized before its pointer is taken for the decode. The comma expression fits the resize
        // into the chain, which stops at the first failure.
        const bool ok =
            spng_set_png_buffer(ctx, file.data(), file.size()) == 0 &&
            spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0 && (out.resize(size), true) &&
            spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
        // Freed before the result is looked at, so a failed decode does not leak the context.
        spng_ctx_free(ctx);
        if (!ok) {
            state.SkipWithError("libspng failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void libjpeg(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        const auto image = sembla::test::libjpeg_decode(file);
        if (image.pixels.empty()) {
            state.SkipWithError("libjpeg-turbo failed");
            break;
        }
        benchmark::DoNotOptimize(image.pixels.data());
    }
}

void BM_Inflate_Ours(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state) {
        const auto out = sembla::zlib_inflate(in.stream, in.stream_size);
        if (!out) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out->bytes.data());
    }
    // Counted in inflated bytes, as in the zlib benchmark, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.stream_size));
}

void BM_Inflate_Zlib(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state) {
        const Bytes out = sembla::test::zlib_uncompress(in.stream, in.stream_size);
        if (out.empty()) {
            state.SkipWithError("uncompress failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.stream_size));
}

// A pointer to member names a file without needing the inputs to exist, so the tables can be set
// up before `inputs` has run.
struct Case {
    const char* label;
    const Bytes Inputs::*file;
};
const Case k_png_cases[] = {{"Png2048Rgba8", &Inputs::png_rgba},
                            {"Png2048Palette4", &Inputs::png_palette},
                            {"Png2048Adam7", &Inputs::png_adam7}};
const Case k_jpeg_cases[] = {{"Jpeg2048Baseline", &Inputs::jpeg_2048},
                             {"Jpeg2048Progressive", &Inputs::jpeg_2048_progressive},
                             {"Jpeg4096Baseline", &Inputs::jpeg_4096},
                             {"Jpeg4096Progressive", &Inputs::jpeg_4096_progressive}};

// Registers a pair or group of benchmarks per case under names of the form BM_label_decoder.
// `print_ratio` rebuilds those names to find the times, so a change to the pattern must be made in
// both places.
void register_all() {
    using Run = void (*)(benchmark::State&, const Bytes&);
    const auto add = [](const std::string& name, Run run, const Bytes Inputs::*file) {
        // The lambda outlives this call, so it captures by value.
        benchmark::RegisterBenchmark(name.c_str(), [run, file](benchmark::State& s) {
            run(s, inputs().*file);
        })->Unit(benchmark::kMillisecond);
    };
    for (const Case& c : k_png_cases) {
        add(std::string("BM_") + c.label + "_Ours", ours, c.file);
        add(std::string("BM_") + c.label + "_Stb", stb_png, c.file);
        add(std::string("BM_") + c.label + "_Libpng", libpng, c.file);
        add(std::string("BM_") + c.label + "_Libspng", libspng, c.file);
    }
    for (const Case& c : k_jpeg_cases) {
        add(std::string("BM_") + c.label + "_Ours", ours, c.file);
        add(std::string("BM_") + c.label + "_LibjpegTurbo", libjpeg, c.file);
    }
    benchmark::RegisterBenchmark("BM_Inflate_Ours", BM_Inflate_Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Inflate_Zlib", BM_Inflate_Zlib)->Unit(benchmark::kMillisecond);
}

// Console output as usual, and the real times kept for the ratio lines at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Adjusted time is per iteration in the benchmark's own unit. The ratios are right
            // only because every benchmark here is registered in milliseconds. A repeated name
            // overwrites the earlier time.
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void print_ratio(const std::string& label, const char* reference) const {
        const auto a = times_.find("BM_" + label + "_Ours");
        const auto b = times_.find("BM_" + label + "_" + reference);
        // A filter on the command line can leave out either side, and then no line is printed. The
        // last test keeps a zero reference time out of the division. A ratio of 2.00 means ours
        // took twice as long.
        if (a != times_.end() && b != times_.end() && b->second > 0) {
            std::printf("%s: ours / %s time = %.2f\n", label.c_str(), reference,
                        a->second / b->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of the arguments, so it comes before anything that depends
    // on them.
    benchmark::Initialize(&argc, argv);
    const Inputs& in = inputs();
    std::printf("inputs: PNG RGBA8 %zu, palette %zu, Adam7 %zu bytes; JPEG 2048 %zu / %zu, 4096 "
                "%zu / %zu bytes (baseline / progressive); zlib stream %zu -> %zu bytes\n",
                in.png_rgba.size(), in.png_palette.size(), in.png_adam7.size(), in.jpeg_2048.size(),
                in.jpeg_2048_progressive.size(), in.jpeg_4096.size(),
                in.jpeg_4096_progressive.size(), in.stream.size(), in.stream_size);
    register_all();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the times of all runs, so they are printed after the console table is
    // finished.
    for (const Case& c : k_png_cases) {
        for (const char* reference : {"Stb", "Libpng", "Libspng"}) {
            reporter.print_ratio(c.label, reference);
        }
    }
    for (const Case& c : k_jpeg_cases) {
        reporter.print_ratio(c.label, "LibjpegTurbo");
    }
    reporter.print_ratio("Inflate", "Zlib");
    benchmark::Shutdown();
    return 0;
}
