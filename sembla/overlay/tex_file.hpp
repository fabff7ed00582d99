// `.tex` side files: a raw RGBA texture stored beside a mesh file, and the one way to find and
// read one. The mod's tick, the vehicle textures and the NPC models all read them through here.
//
// Format (little-endian): width (u32), height (u32), then width x height pixels of 4 bytes (R,
// G, B, A), rows from the top. A file is taken only when it is exactly that long, both sides
// are at least 1 and it is no longer than 64 MiB + 8 bytes; any other file counts as absent.
// The size test is done with checked arithmetic, so no pair of sides can make a short file
// pass. An accepted file holds at most 16,777,216 pixels. Safe on untrusted input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sembla {

// The read limit of a side file: 4096 x 4096 pixels and the header.
inline constexpr std::uint64_t k_tex_file_limit = 64 * 1024 * 1024 + 8;
inline constexpr std::uint64_t k_tex_header_size = 8;

struct BakedTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width x height x 4 bytes
};

// The side file's path for a mesh file: the path without the extension of its file name (the
// text from the last "." after the last "\" or "/"), followed by ".tex". A file name without a
// dot keeps its whole path, so "models\x.y\body" gives "models\x.y\body.tex".
std::string tex_side_path(std::string_view mesh_path);

// The texture in a side file's bytes; none unless the size test passes.
std::optional<BakedTexture> parse_tex_file(std::span<const std::uint8_t> bytes);

// The side file at `path` (UTF-8), read through the framework's limited read; none when it is
// missing, too large or not exactly the size its header says.
std::optional<BakedTexture> read_tex_file(std::string_view path);

} // namespace sembla
