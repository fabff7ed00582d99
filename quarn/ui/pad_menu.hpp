// The pad menu: a controller player opens menus by holding a button chord. Of the mods running
// together, one (the pad-menu host, elected over the bus every second) answers the chord for all:
// with several mod menus on the bus it shows a picker of them, with one it opens that menu. While
// the chord or a menu is in use the game's own controls are held back frame by frame, and the
// host shares its controller buttons with the other mods through the bus pad word.
//
// Log lines: "pad menu: {} held {} ms, hosted by {}" when the election changes chord, hold or
// host (or "pad menu: this mod hosts the chord, {} held {} ms (its menu moved first on the bus
// for older mods)"), "pad menu: {} down, game controls held back" once per hold of a chord other
// than L3 + R3, "pad menu: {} held {} ms" when the chord fires, then "pad menu: closed with {}",
// "pad menu: opened with {}" or "pad menu: picker with {} mod menus". Home thread, except the
// chord-host hold, which runs before the home-thread gate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quarn-rt/pad_chord.hpp"
#include "quarn/ui/pad_menu_election.hpp"

namespace quarn {

struct Runtime;
struct TickFrame;

inline constexpr std::uint64_t k_pad_election_ms = 1000;
// The game's controls stay held back this long after the chord's buttons were last down.
inline constexpr std::uint64_t k_chord_controls_ms = 350;

// The pad menu's records in the runtime (in the UI's records).
struct PadMenuState {
    rt::ChordTimer timer;
    // The picker's menu stack, once made (it stays, closed between uses).
    std::optional<std::size_t> picker;
    // The last election: when, and what it found.
    bool elected = false;
    std::uint64_t election_ms = 0;
    std::uint16_t chord = 0;
    std::uint64_t hold_ms = 0;
    std::optional<std::uint32_t> host_slot; // none: no host
    bool hosts = false;                     // this mod is the host
    bool sole_pad_host = false;             // no other mod publishes `pad_host`
    std::vector<PadMenuEntry> menus;        // the mod menus on the bus
    // Until then the game's controls are held back (0: none).
    std::uint64_t controls_held_until_ms = 0;
    // The bus pad word carries this mod's buttons (cleared once when that stops).
    bool pad_word_written = false;
    // The chord-host hold's byte (`rt::chord_host_hold`).
    std::uint8_t host_hold = 0;
};

// The driver's pad-menu phase: the election every 1000 ms, the bus pad word, the chord-down
// hold, and the chord timer that opens or closes this mod's menu or the picker. Nothing unless
// this mod has a menu opened by an action.
void pad_menu_phase(Runtime& runtime, TickFrame& frame);

// The driver's chord-host hold, while this mod is the elected host: the bus input capture and
// the menu navigation keep the game's controls held back (`rt::chord_host_hold`).
void chord_host_hold_phase(Runtime& runtime, TickFrame& frame);

// The UI's hold-back seam: the game's controls off for this frame (quarn/ui/control_hold.hpp).
void hold_back_runtime_controls(Runtime& runtime);

} // namespace quarn
