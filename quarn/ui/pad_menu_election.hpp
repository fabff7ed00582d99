// The pad menu's election over the bus exports: which mods offer a menu (exports of kind 3),
// which of them answers the pad chord for all (the pad-menu host: the first menu whose owner
// publishes the highest `pad_host` value), and the chord and hold time the host publishes in its
// `pad_chord` export ("L3 + R3;600").
//
// The exports come from other libraries: a text that does not read as the number or chord it
// should be counts as 0, or as no chord; nothing here trusts an owner's name to be unique (two
// copies of one mod share theirs), so owners are told apart by their bus slot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/bus.hpp"

namespace quarn {

// L3 + R3: the chord of a host whose `pad_chord` does not read as a chord.
inline constexpr std::uint16_t k_fallback_pad_chord = 0x00C0;
inline constexpr std::string_view k_pad_host_export = "pad_host";
inline constexpr std::string_view k_pad_chord_export = "pad_chord";

// One mod's menu on the bus.
struct PadMenuEntry {
    std::uint32_t owner_slot = 0; // the owner's bus slot index
    std::string owner;            // the owner's mod name
    std::string export_name;      // what the owner's entry function is asked to open
    std::string label;            // the export's text
    friend bool operator==(const PadMenuEntry&, const PadMenuEntry&) = default;
};

// The live exports of kind 3, in bus order.
std::vector<PadMenuEntry> menu_exports(std::span<const rt::BusExportInfo> exports);

// The value of the first live kind-4 `pad_host` export of the mod in `owner_slot` whose trimmed
// text reads as an unsigned 32-bit decimal (one leading "+" allowed); 0 when there is none.
std::uint32_t pad_host_version(std::span<const rt::BusExportInfo> exports,
                               std::uint32_t owner_slot);

// The first menu entry whose owner has the largest `pad_host_version`; none without menus.
std::optional<PadMenuEntry> choose_pad_menu_host(std::span<const rt::BusExportInfo> exports);

// Whether a live `pad_host` export of a mod other than the one in `host_slot` is on the bus.
bool other_pad_host(std::span<const rt::BusExportInfo> exports, std::uint32_t host_slot);

struct PadChord {
    std::uint16_t chord = k_fallback_pad_chord;
    std::uint64_t hold_ms = 0;
    friend bool operator==(const PadChord&, const PadChord&) = default;
};

// The chord and hold of a `pad_chord` text: the chord before the first ";" (as a player writes
// it; L3 + R3 when it does not parse), the trimmed unsigned decimal after it (0 when it does not
// read as one).
PadChord parse_pad_chord(std::string_view text);

// The host's chord from its first live kind-4 `pad_chord` export; L3 + R3 and 0 ms without one.
PadChord host_pad_chord(std::span<const rt::BusExportInfo> exports, std::uint32_t owner_slot);

// The trimmed text as an unsigned decimal of at most `max` (one leading "+" allowed, digits
// only); none for anything else.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text, std::uint64_t max);

} // namespace quarn
