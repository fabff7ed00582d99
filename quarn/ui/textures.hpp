// Runtime textures: RGBA pixels made into an in-memory DDS file and registered with the game's
// texture-dictionary store under a name, so that the game binds them like its own; each
// registration is kept as a `TextureBinding` in the `Services` (quarn/core/services.hpp), which
// owns the file's bytes until the registration is undone.
//
// Names, sizes and pixel lengths come from callers that read outside files: every one is checked
// before anything reaches the game, and a refusal registers and keeps nothing. The game's tables
// are read through the guarded readers. Home thread only, with the `Services` cell free (the
// bindings are taken under its counter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/error.hpp"

namespace quarn {

inline constexpr std::size_t k_dds_header_size = 128;
inline constexpr std::size_t k_texture_name_max = 63;
inline constexpr std::uint32_t k_texture_size_max = 4096;

// A registered dictionary: the name's key and the game store's slot.
struct TextureDict {
    std::uint64_t key = 0;
    std::int32_t slot = -1;
    friend bool operator==(const TextureDict&, const TextureDict&) = default;
};

// The DDS file of a `width` x `height` RGBA image (uncompressed, 32 bits a pixel, one mip level):
// the 128-byte header, then `pixels` row by row. The caller has checked that `pixels` holds
// width * height * 4 bytes.
std::vector<std::uint8_t> build_dds(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> pixels);

// Registers `pixels` (RGBA, row by row) as the dictionary `name`, in this order of checks:
// InvalidArgument "the name is 1 to 63 printable characters" (ASCII 33..126); Refused "a
// texture dictionary by that name is loaded"; InvalidArgument "width and height are 1 to 4096";
// InvalidArgument "pixels must be width * height * 4 bytes (RGBA)"; then Refused "the game did
// not take the texture" for anything the game does not answer with a slot.
Result<TextureDict> create_texture_dict(ServicesCell& services, std::string_view name,
                                        std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> pixels);

// Undoes the registrations of `slot`: the game releases the slot, then every binding of it is
// dropped with its bytes. When the game's store cannot be reached, the game may still read the
// bytes, so the bindings stay (false) and a later call tries again. A negative slot reaches no
// game call and drops nothing.
bool release_texture_binding(std::int32_t slot, ServicesCell& services);

} // namespace quarn
