/*
 * Turns already parsed key and value pairs into typed settings structs, and picks the pairs of the
 * mod's saved file that may join them. The two table readers start from a struct of defaults, walk
 * the pairs of one section and hand each value to a `take_` helper, which writes the field on
 * success and otherwise leaves it alone and appends a warning. The foreign-section check and the
 * saved-settings filter share one routine that lists distinct sections and caps the refused ones.
 * No state is kept between calls: warnings are appended to the caller's list, so the order of
 * calls is the order in the log.
 */
#include "quarn/core/startup_settings.hpp"

#include <algorithm>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/pad_chord.hpp"
#include "quarn-rt/utf8.hpp"

namespace quarn {

namespace {

using rt::SettingsEntry;
using Pair = std::pair<std::string_view, std::string_view>;

// Quotes the value as the pair holds it, before any trimming or lower-casing, so that the user
// finds the same text in the file. `take_chord` builds its own message because it adds a reason.
void bad_value(std::string_view section, const Pair& pair, std::vector<std::string>& out) {
    out.push_back(rt::format("bad value for `{}.{}`: {}", section, pair.first, pair.second));
}

// `parse_bool` into `out_value`; a refused text warns and keeps the value.
void take_bool(std::string_view section, const Pair& pair, bool& out_value,
               std::vector<std::string>& out) {
    if (const std::optional<bool> value = rt::parse_bool(pair.second)) {
        out_value = *value;
    } else {
        bad_value(section, pair, out);
    }
}

// `parse_u64` with an inclusive upper bound.
void take_u64(std::string_view section, const Pair& pair, std::uint64_t max,
              std::uint64_t& out_value, std::vector<std::string>& out) {
    const std::optional<std::uint64_t> value = rt::parse_u64(pair.second);
    // The presence test must come first, as an empty optional may not be read. Beyond the bound
    // the value is refused, not clamped: with a `max` of 5000, "5001" leaves the field at its
    // default instead of making it 5000.
    if (value && *value <= max) {
        out_value = *value;
    } else {
        bad_value(section, pair, out);
    }
}

void take_float(std::string_view section, const Pair& pair, float min, float max, float& out_value,
                std::vector<std::string>& out) {
    // The bounds go to the parser here, so text that is no number and a number out of range come
    // back as the same empty result and share one warning.
    if (const std::optional<float> value = rt::parse_float_in(pair.second, min, max)) {
        out_value = *value;
    } else {
        bad_value(section, pair, out);
    }
}

// Takes no section argument: the message names `quarn.pad_menu_chord` outright, so a second chord
// setting could not use this helper unchanged.
void take_chord(const Pair& pair, std::uint16_t& out_chord, std::vector<std::string>& out) {
    const auto chord = rt::parse_chord(pair.second);
    if (chord) {
        out_chord = chord->mask;
        return;
    }
    // `chord_error_text` delivers its words through this string, which then goes in brackets
    // behind the refused value.
    std::string reason;
    rt::chord_error_text(chord.error(), reason);
    out.push_back(rt::format("bad value for `quarn.pad_menu_chord`: {} ({})", pair.second, reason));
}

// The section of a full key: the text before its first ".", the whole key without one.
std::string_view section_of(std::string_view key) {
    // Without a "." `find` gives `npos`, and `substr(0, npos)` is the whole key.
    // "mod.overlay.scale" gives "mod". The view points into the key, so the entries must outlive
    // it.
    return key.substr(0, key.find('.'));
}

// The distinct sections of `entries` in order of first appearance, at most `limit` of those for
// which `keep` is false. Sorting copies of the names keeps a file of many sections n log n.
template <class Keep>
std::vector<std::string_view> sections_in_order(std::span<const SettingsEntry> entries, Keep keep) {
    // A section name with the index of an entry that used it; the index brings the file's order
    // back after sorting by name.
    struct Seen {
        std::string_view name;
        std::size_t first;
    };
    std::vector<Seen> seen;
    seen.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        seen.push_back({section_of(entries[i].key), i});
    }
    // Stability matters: `unique` keeps the first of each run, which must be the earliest entry.
    // For the keys z.a, m.b, a.c, z.d the sort gives a(2), m(1), z(0), z(3); z(3) is dropped and
    // the last sort yields z, m, a.
    std::stable_sort(seen.begin(), seen.end(),
                     [](const Seen& a, const Seen& b) { return a.name < b.name; });
    seen.erase(std::unique(seen.begin(), seen.end(),
                           [](const Seen& a, const Seen& b) { return a.name == b.name; }),
               seen.end());
    // An ordinary sort is enough here, since the indices left are all different.
    std::sort(seen.begin(), seen.end(),
              [](const Seen& a, const Seen& b) { return a.first < b.first; });
    std::vector<std::string_view> out;
    std::size_t refused = 0;
    for (const Seen& item : seen) {
        if (keep(item.name)) {
            // Names that `keep` accepts don't count towards the cap, so a `[mod]` that follows
            // thousands of refused sections is still returned. Refused names beyond the cap are
            // left out without a trace.
            out.push_back(item.name);
        } else if (refused < k_max_section_warnings) {
            ++refused;
            out.push_back(item.name);
        }
    }
    return out;
}

bool is_known_section(std::string_view name) {
    return name == "quarn" || name == "keys" || name == "mod" || name == "speech";
}

} // namespace

std::string_view host_config_text(std::span<const char> record_text) {
    const std::string_view all(record_text.data(), record_text.size());
    // Cutting comes before the UTF-8 check, so stray bytes after the NUL cannot cost the host its
    // text. The result is a view into `record_text` and is valid as long as that buffer is.
    const std::string_view text = all.substr(0, all.find('\0'));
    return rt::is_valid_utf8(text) ? text : std::string_view();
}

void add_parse_warnings(const rt::SettingsDoc& doc, std::string_view source,
                        std::vector<std::string>& out_warnings) {
    for (const rt::ParseWarning& warning : doc.warnings) {
        std::string text(source);
        text += ' ';
        rt::parse_warning_display(warning, text);
        out_warnings.push_back(std::move(text));
    }
}

FrameworkSettings read_quarn_table(std::span<const SettingsEntry> merged,
                                   std::vector<std::string>& out_warnings) {
    constexpr std::string_view section = "quarn";
    FrameworkSettings settings;
    // All 64 bits set, the largest value of the type, so the bound in `take_u64` refuses nothing
    // that the parser accepted.
    constexpr std::uint64_t any = ~std::uint64_t{0};
    // The pairs carry short keys, without the "quarn." in front, so the comparisons below and the
    // warning texts add the section themselves where they need it.
    for (const Pair& pair : rt::section_entries(merged, section)) {
        const std::string_view key = pair.first;
        if (key == "enabled") {
            take_bool(section, pair, settings.enabled, out_warnings);
        } else if (key == "log_file") {
            take_bool(section, pair, settings.log_file, out_warnings);
        } else if (key == "update") {
            take_bool(section, pair, settings.update, out_warnings);
        } else if (key == "profile_ms") {
            take_u64(section, pair, any, settings.profile_ms, out_warnings);
        } else if (key == "profile_actions") {
            take_bool(section, pair, settings.profile_actions, out_warnings);
        } else if (key == "pad_menu") {
            take_bool(section, pair, settings.pad_menu, out_warnings);
        } else if (key == "pad_menu_chord") {
            take_chord(pair, settings.pad_menu_chord, out_warnings);
        } else if (key == "pad_menu_hold_ms") {
            take_u64(section, pair, k_max_pad_menu_hold_ms, settings.pad_menu_hold_ms,
                     out_warnings);
        } else if (key == "model_wait_ms") {
            take_u64(section, pair, k_max_model_wait_ms, settings.model_wait_ms, out_warnings);
        } else if (key == "game_language") {
            // This setting has no bad value. " AUTO " and an empty text both clear the field, and
            // other text is copied with its case kept, as in "pt-BR", so the settings don't depend
            // on the life of `merged`.
            const std::string_view text = rt::trim_unicode(pair.second);
            if (text.empty() || rt::ascii_eq_ci(text, "auto")) {
                settings.game_language.reset();
            } else {
                settings.game_language = std::string(text);
            }
        } else if (key == "language" || key == "runtime") {
            // Accepted as they stand: the language step reads `quarn.language` whole.
        } else {
            out_warnings.push_back(rt::format("unknown setting `quarn.{}`", key));
        }
    }
    return settings;
}

void add_foreign_section_warnings(std::span<const SettingsEntry> merged,
                                  std::vector<std::string>& out_warnings) {
    // `is_known_section` is used twice: as `keep` it stops known sections from using up the cap,
    // and in the loop it drops them, because the list returns kept and refused names together.
    for (const std::string_view name : sections_in_order(merged, is_known_section)) {
        if (!is_known_section(name)) {
            out_warnings.push_back(rt::format(
                "unknown section `[{}]` (known: [quarn], [keys], [mod], [speech])", name));
        }
    }
}

SpeechSettings read_speech_table(std::span<const SettingsEntry> merged,
                                 std::vector<std::string>& out_warnings) {
    constexpr std::string_view section = "speech";
    SpeechSettings speech;
    for (const Pair& pair : rt::section_entries(merged, section)) {
        const std::string_view key = pair.first;
        bool flag = false;
        if (key == "enabled" || key == "ambient") {
            std::uint8_t& field = key == "enabled" ? speech.enabled : speech.ambient;
            // The field is a byte while `take_bool` writes a `bool`, so the value passes through
            // `flag`. Loading the field first is what keeps it on a refused text: `ambient =
            // maybe` writes the old 1 back.
            flag = field != 0;
            take_bool(section, pair, flag, out_warnings);
            field = flag ? 1 : 0;
        } else if (key == "mode") {
            // Only the comparison uses the trimmed, lower-case copy: " Subtitles " matches and
            // gives 2, while a refused mode is quoted as it was written.
            const std::string mode = rt::ascii_lower(rt::trim_unicode(pair.second));
            if (mode == "auto") {
                speech.mode = 0;
            } else if (mode == "bubble" || mode == "bubbles") {
                speech.mode = 1;
            } else if (mode == "subtitle" || mode == "subtitles") {
                speech.mode = 2;
            } else {
                bad_value(section, pair, out_warnings);
            }
        } else if (key == "size") {
            take_float(section, pair, k_speech_size_min, k_speech_size_max, speech.size,
                       out_warnings);
        } else if (key == "secs") {
            take_float(section, pair, k_speech_secs_min, k_speech_secs_max, speech.seconds,
                       out_warnings);
        } else if (key == "distance") {
            take_float(section, pair, k_speech_distance_min, k_speech_distance_max, speech.distance,
                       out_warnings);
        } else {
            out_warnings.push_back(rt::format("unknown setting `speech.{}`", key));
        }
    }
    return speech;
}

// Works section by section, so the result is grouped: if `[mod]` appears before `[keys]`, all the
// pairs of `mod` come first, wherever they stood in the file.
std::vector<SettingsEntry> accept_saved_settings(const rt::SettingsDoc& saved,
                                                 std::vector<std::string>& out_warnings) {
    const auto accepted = [](std::string_view name) {
        return name == "keys" || name == "mod" || name.starts_with("mod.");
    };
    std::vector<SettingsEntry> kept;
    for (const std::string_view name : sections_in_order(saved.entries, accepted)) {
        if (!accepted(name)) {
            out_warnings.push_back(
                rt::format("{}: section `[{}]` ignored (only [mod...] and [keys] are read there)",
                           "settings.toml", name));
            continue;
        }
        // Sections are named by the text before the first ".", so `[mod.xxx]` pairs arrive here
        // as short keys with a dot in them. They are the mod's own settings and stay; only a
        // `[keys]` key with a dot is no action's name.
        const bool is_keys = name == "keys";
        for (const Pair& pair : rt::section_entries(saved.entries, name)) {
            if (is_keys && pair.first.find('.') != std::string_view::npos) {
                // Dropped without a warning: `a.b` under `[keys]` just disappears.
                continue;
            }
            // Rebuilds the full key that `section_entries` shortened: "mod" and "overlay.scale"
            // become "mod.overlay.scale". Key and value are copies, so the result can outlive
            // `saved`; the value keeps its case.
            std::string key(name);
            key += '.';
            key += pair.first;
            kept.push_back({rt::ascii_lower(key), std::string(pair.second)});
        }
    }
    return kept;
}

} // namespace quarn
