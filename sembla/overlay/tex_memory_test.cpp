// Decompression bombs: small files that claim huge images decode within the memory bound, or
// are refused before anything large is reserved. The program's allocation functions are
// replaced here by counting ones, so the tests see the peak of every block made through
// operator new (where stb_image's blocks come from too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sembla/overlay/jpeg_reader.hpp"
#include "sembla/overlay/png_reader.hpp"
#include "sembla/overlay/png_test_support.hpp"
#include "sembla/overlay/tex_decode.hpp"
#ifndef _WIN32
#include "sembla/overlay/tex_reference_test_support.hpp"
#endif

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

constexpr std::size_t k_header = 16; // the block's size and the malloc pointer

void* counted_alloc(std::size_t size, std::size_t alignment) {
    alignment = std::max(alignment, k_header);
    auto* base = static_cast<unsigned char*>(std::malloc(size + k_header + alignment));
    if (base == nullptr) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(base) + k_header;
    auto* user = reinterpret_cast<unsigned char*>((start + alignment - 1) & ~(alignment - 1));
    reinterpret_cast<std::size_t*>(user)[-1] = size;
    reinterpret_cast<void**>(user)[-2] = base;
    const std::size_t live = g_live.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return user;
}

void counted_free(void* block) {
    if (block == nullptr) {
        return;
    }
    g_live.fetch_sub(reinterpret_cast<std::size_t*>(block)[-1]);
    std::free(reinterpret_cast<void**>(block)[-2]);
}

void* must(void* block) {
    if (block == nullptr) {
        std::abort();
    }
    return block;
}

// The peak of live bytes above what was live when the scope began.
class PeakScope {
public:
    PeakScope() : base_(g_live.load()) { g_peak.store(base_); }
    std::size_t peak() const { return g_peak.load() - base_; }

private:
    std::size_t base_;
};

constexpr std::size_t k_mib = 1024 * 1024;
// The downscale's sums (512 x 512 x 4 channels of 4 bytes), its output and its index tables.
constexpr std::size_t k_downscale_bytes = 512 * 512 * 16 + 512 * 512 * 4 + 2 * 16384 * 2;

// A 16,384-pixel-wide image of one byte value throughout (so zlib_runs keeps it small).
sembla::test::Bytes uniform_png(std::uint32_t side, std::uint8_t depth, std::uint8_t colour,
                                std::uint8_t value, std::span<const std::uint8_t> palette) {
    using namespace sembla::test;
    const std::uint32_t samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const std::size_t stride = (std::size_t{side} * samples * depth + 7) / 8 + 1;
    Bytes raw(stride * side, value);
    for (std::size_t y = 0; y < side; ++y) {
        raw[y * stride] = 0; // filter none
    }
    Bytes file = png_file({ihdr(side, side, depth, colour)});
    const auto append = [&file](const Bytes& c) { file.insert(file.end(), c.begin(), c.end()); };
    if (!palette.empty()) {
        append(png_chunk("PLTE", palette));
    }
    append(png_chunk("IDAT", zlib_runs(raw)));
    append(png_chunk("IEND", {}));
    return file;
}

// SOI and a baseline frame header of one component: enough for the header to be read.
sembla::test::Bytes jpeg_header(std::uint16_t width, std::uint16_t height) {
    return {0xFF,
            0xD8,
            0xFF,
            0xC0,
            0x00,
            0x0B,
            0x08,
            static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(height),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(width),
            0x01,
            0x01,
            0x11,
            0x00,
            0xFF,
            0xD9};
}

} // namespace

void* operator new(std::size_t size) {
    return must(counted_alloc(size, 16));
}
void* operator new[](std::size_t size) {
    return must(counted_alloc(size, 16));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, 16);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, 16);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return must(counted_alloc(size, static_cast<std::size_t>(a)));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return must(counted_alloc(size, static_cast<std::size_t>(a)));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    counted_free(p);
}

using namespace sembla;

// A 16,384 x 16,384 image of 1-bit palette indices is a few hundred KiB and inflates to 32 MiB,
// within the limit. Its 1 GiB of RGBA is never made: the rows go into the box sums.
TEST(DecompressionBomb, LowDepthPngDecodesWithinTheInflatedDataAndTheSums) {
    const std::uint8_t palette[] = {10, 20, 30, 40, 50, 60};
    const test::Bytes file = uniform_png(16384, 1, 3, 0xFF, palette);
    const std::size_t inflated = std::size_t{16384} * (2048 + 1);
    PeakScope scope;
    const std::optional<DecodedTexture> t = decode_texture(file);
    const std::size_t peak = scope.peak();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 512u);
    EXPECT_EQ(t->height, 512u);
    EXPECT_EQ(t->pixels[12345], 0xFF3C3228u) << "palette entry 1, opaque";
    // The bound: the inflated data, its 64 KiB window, the sums, the output and a row.
    EXPECT_LE(peak, inflated + 128 * 1024 + k_downscale_bytes + 16384 * 4 * 2);
    std::printf("[ bomb ] 16384x16384 1-bit palette PNG, %zu bytes: peak %.1f MiB\n", file.size(),
                static_cast<double>(peak) / k_mib);
}

// An 8-bit palette image of that size needs 256 MiB of inflated data, above the 128 MiB limit:
// refused before anything is inflated.
TEST(DecompressionBomb, PngBeyondTheInflateLimitIsRefusedUpFront) {
    const test::Bytes file =
        test::png_file({test::ihdr(16384, 16384, 8, 3), test::png_chunk("PLTE", {1, 2, 3}),
                        test::png_chunk("IDAT", test::zlib_runs(test::Bytes(70'000, 0)))});
    PeakScope scope;
    EXPECT_FALSE(decode_texture(file));
    EXPECT_LT(scope.peak(), 2 * file.size() + 64 * 1024);
}

// Above 16,777,216 pixels a JPEG is refused from its header: the decoder would hold the whole
// image before failing on the missing scan.
TEST(DecompressionBomb, LargeJpegIsRefusedFromItsHeader) {
    struct Case {
        std::uint16_t width, height;
    };
    const Case cases[] = {{5000, 5000}, {4097, 4096}, {16384, 1025}, {16385, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        PeakScope scope;
        EXPECT_FALSE(decode_texture(jpeg_header(c.width, c.height)));
        EXPECT_LT(scope.peak(), 256 * 1024) << "nothing of the image's size reserved";
    }
    // At the limit the decoder is asked, and reserves the image. Without scan data its samples
    // stay as the zeroed blocks left them: a black texture, the same every time.
    PeakScope scope;
    const std::optional<DecodedTexture> t = decode_texture(jpeg_header(4096, 4096));
    EXPECT_GE(scope.peak(), std::size_t{4096} * 4096);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 512u);
    for (const std::uint32_t pixel : t->pixels) {
        ASSERT_EQ(pixel, 0xFF000000u);
    }
}

#ifndef _WIN32
// Native only (libjpeg-turbo makes the files): 4096 x 4096 still decodes, one more row does not.
TEST(DecompressionBomb, JpegOfFourThousandNinetySixSquaredStillDecodes) {
    struct Case {
        int components;
        bool progressive;
        std::uint32_t height;
    };
    const Case cases[] = {{1, false, 4096}, {1, true, 4096}, {3, true, 4096}, {1, false, 4097}};
    for (const Case& c : cases) {
        const char* kind = c.progressive ? "progressive" : "baseline";
        SCOPED_TRACE(testing::Message()
                     << "4096x" << c.height << " " << c.components << " " << kind);
        std::vector<std::uint8_t> samples(std::size_t{4096} * c.height * c.components);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::size_t pixel = i / c.components;
            samples[i] = static_cast<std::uint8_t>((pixel % 4096) / 16 + (pixel / 4096) / 32 +
                                                   (i % c.components) * 40);
        }
        const std::vector<std::uint8_t> file =
            test::libjpeg_encode(samples, 4096, c.height, c.components, c.progressive);
        ASSERT_FALSE(file.empty());
        PeakScope scope;
        const std::optional<DecodedTexture> t = decode_texture(file);
        if (c.height == 4096) {
            ASSERT_TRUE(t);
            EXPECT_EQ(t->width, 512u);
            EXPECT_EQ(t->height, 512u);
            std::printf("[ bomb ] 4096x4096 %s %s JPEG: peak %.1f MiB\n",
                        c.components == 1 ? "grey" : "colour", kind,
                        static_cast<double>(scope.peak()) / k_mib);
        } else {
            EXPECT_FALSE(t);
            EXPECT_LT(scope.peak(), 256 * 1024);
        }
    }
}
#endif
