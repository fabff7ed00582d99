// The one source file that compiles stb_image (with its own warning flags, see CMakeLists.txt).
#include "sembla/overlay/stb_jpeg.hpp"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Zeroed: stb leaves a component without scan data as it found its block, and such a file must
// give the same dark texture every time, not whatever the heap held.
void* stb_alloc(std::size_t size) {
    void* block = ::operator new(size, std::nothrow);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}
void stb_free(void* block) {
    ::operator delete(block);
}
// The JPEG decoder never grows a block; this keeps the contract for the parts that might.
[[maybe_unused]] void* stb_realloc(void* block, std::size_t old_size, std::size_t new_size) {
    void* moved = stb_alloc(new_size);
    if (moved != nullptr && block != nullptr) {
        std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    }
    stb_free(block);
    return moved;
}

} // namespace

#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_NO_FAILURE_STRINGS
#define STBI_NO_THREAD_LOCALS
#define STBI_MAX_DIMENSIONS 16384
#define STBI_MALLOC(size) stb_alloc(size)
#define STBI_FREE(block) stb_free(block)
#define STBI_REALLOC_SIZED(block, old_size, new_size) stb_realloc(block, old_size, new_size)
// Its assertions guard its own invariants; none may end the game's process.
#define STBI_ASSERT(x) ((void)0)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION

// On a corrupt stream stb's bit reader shifts by counts past 31 and lets sums of coefficients
// wrap: garbage samples, never a bad memory access. The sanitizers are told so for its code
// alone (here for clang, in CMakeLists.txt for g++); their address checks still watch it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("shift", "signed-integer-overflow"))),     \
                             apply_to = function)
#endif
// The build names the package's own folder; elsewhere (the fuzz build) the header is found
// through the default include path.
#if __has_include(<stb_image.h>)
#include <stb_image.h>
#else
#include <stb/stb_image.h>
#endif
#if defined(__clang__)
#pragma clang attribute pop
#endif

static_assert(STBI_MAX_DIMENSIONS == sembla::k_max_jpeg_side);

namespace sembla {

void StbFree::operator()(std::uint8_t* samples) const {
    stbi_image_free(samples);
}

std::optional<JpegInfo> jpeg_info(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > INT_MAX) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int components = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                              &components) == 0 ||
        width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return JpegInfo{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    static_cast<std::uint32_t>(components)};
}

std::optional<JpegSamples> jpeg_samples(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > INT_MAX) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int components = 0;
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &components, 0);
    if (data == nullptr) {
        return std::nullopt;
    }
    JpegSamples out;
    out.data.reset(data);
    if (width <= 0 || height <= 0 || components <= 0) {
        return std::nullopt;
    }
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.components = static_cast<std::uint32_t>(components);
    return out;
}

} // namespace sembla
