// The framework's settings at start-up: the three sources merged into one document (the host's
// configuration text, `quarn.toml` beside the game executable, the mod's own `settings.toml`),
// and the `[quarn]` and `[speech]` tables read from it with their bounds.
//
// Every problem is a warning text for the start-up list, never an error: a setting that cannot
// be used keeps its default. All of this is safe on untrusted input: the texts go through the
// settings reader (quarn-rt/config.hpp), which takes any bytes; the work here is n log n in the
// number of entries, and the warnings of one source are capped (`k_max_section_warnings`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/config.hpp"
#include "quarn/core/runtime.hpp"

namespace quarn {

// `quarn.toml` is read with this limit: a framework file of a few lines, never more.
inline constexpr std::uint64_t k_quarn_toml_limit = 65536;
// Section warnings kept per source, as the reader keeps its own: a hostile 16 MiB file of one
// section per line would otherwise write a million log lines.
inline constexpr std::size_t k_max_section_warnings = 1000;

// Bounds of the `[quarn]` and `[speech]` values (inclusive).
inline constexpr std::uint64_t k_max_pad_menu_hold_ms = 5000;
inline constexpr std::uint64_t k_max_model_wait_ms = 60000;
inline constexpr float k_speech_size_min = 0.5f;
inline constexpr float k_speech_size_max = 2.0f;
inline constexpr float k_speech_secs_min = 0.0f;
inline constexpr float k_speech_secs_max = 30.0f;
inline constexpr float k_speech_distance_min = 2.0f;
inline constexpr float k_speech_distance_max = 100.0f;

// The `[quarn]` table with its defaults.
struct FrameworkSettings {
    bool enabled = true;
    bool log_file = true;
    bool update = true; // parsed and kept; nothing acts on it
    std::uint64_t profile_ms = 0;
    bool profile_actions = false;
    bool pad_menu = true;
    std::uint16_t pad_menu_chord = k_default_pad_menu_chord;
    std::uint64_t pad_menu_hold_ms = k_default_pad_menu_hold_ms;
    std::uint64_t model_wait_ms = k_default_model_wait_ms;
    std::optional<std::string> game_language; // none: follow the game
};

// The host's configuration text as start-up uses it: the bytes up to the first NUL (all of them
// when there is none), or an empty text when those bytes are not valid UTF-8.
std::string_view host_config_text(std::span<const char> record_text);

// Appends the warnings of a parsed source as start-up warnings: "embedded config line N: ..." for
// the host text (`source` "embedded config"), "quarn.toml line N: ..." and so on.
void add_parse_warnings(const rt::SettingsDoc& doc, std::string_view source,
                        std::vector<std::string>& out_warnings);

// Reads the `[quarn]` pairs of the merged settings. A value its parser refuses or that is beyond
// its bound warns "bad value for `quarn.{}`: {}" (for the chord: with the chord error's text) and
// keeps the previous value; an unknown key warns "unknown setting `quarn.{}`".
FrameworkSettings read_quarn_table(std::span<const rt::SettingsEntry> merged,
                                   std::vector<std::string>& out_warnings);

// "unknown section `[{}]` (known: [quarn], [keys], [mod], [speech])" once for every section (the
// key text before its first ".") other than quarn, keys, mod and speech, in order of first
// appearance.
void add_foreign_section_warnings(std::span<const rt::SettingsEntry> merged,
                                  std::vector<std::string>& out_warnings);

// Reads the `[speech]` pairs of the merged settings, with "unknown setting `speech.{}`" and "bad
// value for `speech.{}`: {}".
SpeechSettings read_speech_table(std::span<const rt::SettingsEntry> merged,
                                 std::vector<std::string>& out_warnings);

// The pairs of the mod's `settings.toml` that start-up accepts: the `[keys]` pairs (a short key
// with a "." in it is dropped) and every pair of `[mod]` and of its `[mod.xxx]` sections, each
// kept once by its full key with the last value. Any other section warns "settings.toml: section
// `[{}]` ignored (only [mod...] and [keys] are read there)". Keys are the reader's, lower case.
std::vector<rt::SettingsEntry> accept_saved_settings(const rt::SettingsDoc& saved,
                                                     std::vector<std::string>& out_warnings);

} // namespace quarn
