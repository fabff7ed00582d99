// libFuzzer target for the texture decoder, built and run by tools/fuzz: every input goes to
// decode_texture (PNG, JPEG, anything) and to the zlib inflate alone, and each answer is checked
// against the promises of its header.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sembla/overlay/inflate.hpp"
#include "sembla/overlay/tex_decode.hpp"

namespace {

constexpr std::size_t k_inflate_limit = 1 << 20;

void check(bool promise) {
    if (!promise) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto texture = sembla::decode_texture(bytes)) {
        check(texture->width >= 1 && texture->width <= 512);
        check(texture->height >= 1 && texture->height <= 512);
        check(texture->pixels.size() == std::size_t{texture->width} * texture->height);
    }
    // Keeping fewer bytes than the stream gives drives the sliding window.
    const std::size_t keep = size % 3 == 0 ? k_inflate_limit : size * 4;
    if (const auto out = sembla::zlib_inflate(bytes, k_inflate_limit, keep)) {
        check(out->total <= k_inflate_limit);
        check(out->bytes.size() == std::min<std::uint64_t>(out->total, keep));
    }
    return 0;
}
