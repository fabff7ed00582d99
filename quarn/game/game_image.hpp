// The running game's image as the host reported it, and calls into it.
//
// Every game function and global is an offset from the image base in the `HostLink`, for the
// one game build the library was made for. Nothing is reached before the host filled the record.
#pragma once

#include <cstdint>

namespace quarn {

// The game's image base, or 0 while the link record is not in place (magic "QUARLNK1", filled
// flag set) or names no image.
std::uint64_t game_image_base();

// image base + offset, or 0 when there is no image.
std::uint64_t game_address(std::uint64_t offset);

// The game function at `offset` as a callable of type Fn (a QUARN_WINAPI function pointer), or
// null when there is no image.
template <class Fn>
Fn game_function(std::uint64_t offset) {
    return reinterpret_cast<Fn>(game_address(offset));
}

} // namespace quarn
