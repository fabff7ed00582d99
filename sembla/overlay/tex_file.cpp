#include "sembla/overlay/tex_file.hpp"

#include "quarn-rt/files.hpp"

namespace sembla {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

struct TexHeader {
    std::uint32_t width;
    std::uint32_t height;
};

// The sides when the file is exactly as long as they say.
std::optional<TexHeader> tex_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < k_tex_header_size || bytes.size() > k_tex_file_limit) {
        return std::nullopt;
    }
    const std::uint32_t width = le32(bytes.data());
    const std::uint32_t height = le32(bytes.data() + 4);
    // width x height fits 64 bits; four times it may not, and a wrapped product (both sides
    // 2^31 gives 0) would let a file without pixels through.
    std::uint64_t pixel_bytes = 0;
    if (width == 0 || height == 0 ||
        __builtin_mul_overflow(std::uint64_t{width} * height, std::uint64_t{4}, &pixel_bytes) ||
        pixel_bytes != bytes.size() - k_tex_header_size) {
        return std::nullopt;
    }
    return TexHeader{width, height};
}

} // namespace

std::string tex_side_path(std::string_view mesh_path) {
    const std::size_t separator = mesh_path.find_last_of("\\/");
    const std::size_t name = separator == std::string_view::npos ? 0 : separator + 1;
    const std::size_t dot = mesh_path.rfind('.');
    std::string out(dot != std::string_view::npos && dot >= name ? mesh_path.substr(0, dot)
                                                                 : mesh_path);
    out += ".tex";
    return out;
}

std::optional<BakedTexture> parse_tex_file(std::span<const std::uint8_t> bytes) {
    const std::optional<TexHeader> header = tex_header(bytes);
    if (!header) {
        return std::nullopt;
    }
    return BakedTexture{header->width, header->height,
                        std::vector<std::uint8_t>(bytes.begin() + k_tex_header_size, bytes.end())};
}

std::optional<BakedTexture> read_tex_file(std::string_view path) {
    const quarn::rt::WidePath wide = quarn::rt::wide_path(path);
    auto bytes = quarn::rt::read_file_limited(wide.c_str(), k_tex_file_limit);
    if (!bytes) {
        return std::nullopt;
    }
    const std::optional<TexHeader> header = tex_header(*bytes);
    if (!header) {
        return std::nullopt;
    }
    // The pixels stay in the block that was read: a side file may be 64 MiB.
    bytes->erase(bytes->begin(), bytes->begin() + k_tex_header_size);
    return BakedTexture{header->width, header->height, std::move(*bytes)};
}

} // namespace sembla
