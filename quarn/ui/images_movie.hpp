// The images layer: a second instance of the menu movie that shows the pictures of the
// `Services` image list, brought up to date once a frame by the driver's images phase.
//
// The instance is loaded on the first non-empty list and kept; a load or readiness failure turns
// it off for the rest of the library's life (can't-show). Unload sends it an empty list, which
// hides every picture; the movie stays loaded, with its file block.
//
// Home thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quarn/core/runtime.hpp"
#include "quarn/core/services.hpp"
#include "quarn/ui/movie.hpp"

namespace quarn {

struct ImagesState {
    std::string last_text; // the text the movie took last
    MovieSlot slot;
    bool cant_show = false;
    std::uint32_t mod_index = 0; // names the instance
};

// One line per picture, joined by LF: url, TAB, x, TAB, y, TAB, width, TAB, height, the numbers
// as 32-bit floats in shortest form ("100", "0.5"). TAB, LF and CR inside a url become spaces, so
// a url cannot break the list. An empty list gives an empty text.
std::string images_text(std::span<const ImageEntry> images);

// Sends `text` to the images movie unless it is the last text sent or the instance can't be
// shown: loads the instance on first need, makes it ready once the game has loaded it, and calls
// `root.quarn_images`. A call the movie could not take yet ("not loaded") is sent again on the
// next call; a load or readiness failure logs "images: can't be shown: {}" and sets can't-show.
void update_images_movie(ImagesState& state, std::string_view text);

// The driver's images phase: the text of the `Services` image list to the movie of the UI's
// images state (quarn/ui/menu_stack.hpp).
void images_phase(Runtime& runtime, TickFrame& frame);
// Unload: an empty image list to that movie.
void clear_images_for_unload(Runtime& runtime);

} // namespace quarn
