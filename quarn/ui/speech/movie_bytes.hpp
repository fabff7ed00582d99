// The speech movie the library carries: the bubbles and subtitles of every mod's speech lines.
// A GFX file (an uncompressed SWF, version 10, whose signature reads "GFX") built from
// assets/movies/speech at build time and embedded as a generated source; see
// assets/movies/README.md.
//
// Its contract: the root methods speech_frame (frame text) -> Int (boxes shown, -1 for a failed
// frame) and speech_hide (); the root variables speech_stage (1 while it sets up, 2 when set up)
// and speech_error ("error " and the id of the last failed frame); classes SpeechView and
// SpeechLine; fonts SpeechFont and SpeechFontBold over the characters of font_metrics.hpp.
#pragma once

#include <cstdint>
#include <span>

namespace quarn {

// The movie's bytes, "GFX" first; the same span on every call, valid for the library's life.
std::span<const std::uint8_t> speech_movie_bytes();

} // namespace quarn
