// Texts between the framework and the game: C texts for game functions, the game's own label
// texts, notifications (whose object also holds the help line) and subtitles.
//
// Each reaches its game object through a pointer at a fixed image offset, tested by the guarded
// readers before use, and does nothing when the object is absent; nothing is queued for later.
// Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The bytes of `text` with every NUL dropped, cut to at most `max_bytes`, then one NUL (the
// returned string's own terminator). NUL bytes are skipped, not counted.
std::string to_c_string(std::string_view text, std::size_t max_bytes);

// The game's NUL-ended text at `address`: at most `limit` bytes, read page by page and only
// where tested readable, so an unreadable page ends the text early. Bytes as they are (no UTF-8
// check).
std::string read_game_text(std::uint64_t address, std::size_t limit);

// The game's text of a label hash, at most 512 bytes of it, invalid UTF-8 replaced; none when
// the game has no text or an empty one. Only bytes tested readable are taken.
std::optional<std::string> label_text(std::uint32_t label_hash);

// Shows at most 250 bytes of `text` as a game notification; false when the game's notification
// object is absent (its pointer not plausible, or not pointing at readable memory).
bool notify(std::string_view text);

struct SubtitleShown {
    bool shown = false;
    std::int32_t answer = 0; // the game's
};
// Shows `text` (at most 1000 bytes) as a subtitle line for `milliseconds` (clamped to
// 0x7FFFFFFF); nothing for an empty text or without the game's subtitle manager (plausible,
// 8-aligned, readable).
SubtitleShown show_subtitle(std::string_view text, std::uint64_t milliseconds);

// Takes one of the game's subtitle lines off the screen: the subtitle manager read through the
// guarded readers (user range, 8-aligned); nothing when it does not pass.
void take_subtitle_off_screen(std::uint32_t game_line_id);
// Clears the help line: the notification object read through the guarded readers; nothing when
// it does not pass.
void clear_game_help_line();

} // namespace quarn
