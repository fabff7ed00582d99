/*
 * Turns a snapshot of the bus's export list into the pad menu's decisions: which menus are on
 * offer, which mod hosts and with what chord. Each function works from its arguments alone and
 * keeps nothing between calls, so two mods that read the same list in the same order settle on the
 * same host without talking to each other. Numbers go through one strict decimal reader, and text
 * that can't be read turns into a default, so a malformed export doesn't stop an election.
 */
#include "quarn/ui/pad_menu_election.hpp"

#include <limits>

#include "quarn-rt/pad_chord.hpp"
#include "quarn-rt/utf8.hpp"

namespace quarn {

namespace {

// The kind is checked along with the name, so a menu export that happens to be called "pad_host"
// doesn't count.
bool is_live_pad_export(const rt::BusExportInfo& e, std::string_view name) {
    return e.owner_alive && e.kind == rt::k_export_pad_host && e.name == name;
}

} // namespace

std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text, std::uint64_t max) {
    text = rt::trim_unicode(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so the next value can't pass max or wrap. With max 255
        // and value 25, digit 5 passes because (255 - 5) / 10 is 25, while digit 6 gives 24 and is
        // refused. This relies on max being at least 9, as the callers' 32-bit and 64-bit limits
        // are.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::vector<PadMenuEntry> menu_exports(std::span<const rt::BusExportInfo> exports) {
    std::vector<PadMenuEntry> entries;
    for (const rt::BusExportInfo& e : exports) {
        if (e.owner_alive && e.kind == rt::k_export_menu) {
            entries.push_back({e.owner_slot, e.owner_name, e.name, e.text});
        }
    }
    return entries;
}

std::uint32_t pad_host_version(std::span<const rt::BusExportInfo> exports,
                               std::uint32_t owner_slot) {
    for (const rt::BusExportInfo& e : exports) {
        if (e.owner_slot != owner_slot || !is_live_pad_export(e, k_pad_host_export)) {
            continue;
        }
        if (const auto value =
                read_unsigned_decimal(e.text, std::numeric_limits<std::uint32_t>::max())) {
            return static_cast<std::uint32_t>(*value);
        }
    }
    return 0;
}

std::optional<PadMenuEntry> choose_pad_menu_host(std::span<const rt::BusExportInfo> exports) {
    std::optional<PadMenuEntry> host;
    std::uint32_t best = 0;
    for (PadMenuEntry& entry : menu_exports(exports)) {
        const std::uint32_t version = pad_host_version(exports, entry.owner_slot);
        // The strict comparison keeps the earlier menu on a tie, and the test for no host lets a
        // menu of version 0 win when nobody publishes a value.
        if (!host || version > best) {
            best = version;
            host = std::move(entry);
        }
    }
    return host;
}

bool other_pad_host(std::span<const rt::BusExportInfo> exports, std::uint32_t host_slot) {
    for (const rt::BusExportInfo& e : exports) {
        if (e.owner_slot != host_slot && is_live_pad_export(e, k_pad_host_export)) {
            return true;
        }
    }
    return false;
}

PadChord parse_pad_chord(std::string_view text) {
    const std::size_t semicolon = text.find(';');
    PadChord out;
    // Without a semicolon the position is npos and substr takes the whole text, so "X + Y" still
    // gives its chord.
    if (const auto chord = rt::parse_chord(text.substr(0, semicolon))) {
        out.chord = chord->mask;
    }
    if (semicolon != std::string_view::npos) {
        out.hold_ms = read_unsigned_decimal(text.substr(semicolon + 1),
                                            std::numeric_limits<std::uint64_t>::max())
                          .value_or(0);
    }
    return out;
}

PadChord host_pad_chord(std::span<const rt::BusExportInfo> exports, std::uint32_t owner_slot) {
    for (const rt::BusExportInfo& e : exports) {
        // The owner's first live export decides even if its text doesn't parse, unlike
        // pad_host_version, which goes on to the next.
        if (e.owner_slot == owner_slot && is_live_pad_export(e, k_pad_chord_export)) {
            return parse_pad_chord(e.text);
        }
    }
    return {};
}

} // namespace quarn
