// The menu movie the library carries: every menu page of the framework and, in a second
// instance, the pictures layer. A GFX file (an uncompressed SWF, version 10, whose signature
// reads "GFX") built from assets/movies/ at build time and embedded as a generated source; see
// assets/movies/README.md.
//
// Its contract with the bridge: the root methods quarn_set (title, search text or null, counter,
// rows text, highlighted row, description, search label, no-matches text), quarn_hide () and
// quarn_images (images text); classes MenuView and ImageLayer; fonts MenuFont and MenuFontBold.
#pragma once

#include <cstdint>
#include <span>

namespace quarn {

// The movie's bytes, "GFX" first; the same span on every call, valid for the library's life.
std::span<const std::uint8_t> menu_movie_bytes();

} // namespace quarn
