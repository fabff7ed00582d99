/*
 * Lets a controller button chord open a mod menu when several mods share one bus. Each tick,
 * pad_menu_phase refreshes the election of a host mod when it is due, reads the controller, shares
 * its buttons if needed, holds back the game's controls and runs the hold timer. When the timer
 * fires, the chord closes an open menu, opens this mod's own menu or a picker, or leaves the work
 * to the host. PadMenuState carries the result between ticks, and chord_host_hold_phase relies on
 * the hosts flag and chord that the election stored there.
 */
#include "quarn/ui/pad_menu.hpp"

#include <atomic>
#include <string>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/ui/control_hold.hpp"
#include "quarn/ui/menu_frame.hpp"
#include "quarn/ui/menu_input.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "quarn/ui/pad_menu_picker.hpp"

namespace quarn {

namespace {

constexpr std::uint64_t k_pad_word_time_shift = 16;

// Clamps to 0 when `then` lies ahead of `now`, since the unsigned subtraction would otherwise wrap
// to a huge age and force an election.
constexpr std::uint64_t age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

bool attached(const rt::BusAttachment& bus) {
    return bus.state == rt::BusState::Attached && bus.region != nullptr &&
           bus.slot < rt::k_bus_slot_count;
}

// Returns a copy, so the borrow of the services ends here and isn't held through the caller's
// work.
rt::BusAttachment bus_of(Runtime& runtime) {
    return runtime.services.borrow()->bus;
}

// The capture is a deadline on the bus and ends at that very millisecond: with 500 stored, 499 is
// captured and 500 is not.
bool captured(const rt::BusAttachment& bus, std::uint64_t now) {
    return bus.region != nullptr &&
           now < std::atomic_ref<std::uint64_t>(bus.region->input_capture_until_ms)
                     .load(std::memory_order_acquire);
}

std::string chord_name(std::uint16_t chord) {
    return rt::chord_text(rt::Chord{chord});
}

// Step 1: host and chord from the bus exports.
void elect(Runtime& runtime, PadMenuState& pad, std::uint64_t now) {
    const rt::BusAttachment bus = bus_of(runtime);
    std::vector<rt::BusExportInfo> exports;
    if (bus.region != nullptr) {
        exports = rt::list_bus_exports(bus.region, now);
    }
    const std::optional<PadMenuEntry> host = choose_pad_menu_host(exports);
    // This mod's own chord and hold time apply only while no host is found.
    PadChord chord{runtime.pad_menu_chord, runtime.pad_menu_hold_ms};
    if (host) {
        chord = host_pad_chord(exports, host->owner_slot);
    }
    const bool hosts = host && attached(bus) && host->owner_slot == bus.slot;
    const std::optional<std::uint32_t> host_slot =
        host ? std::optional<std::uint32_t>(host->owner_slot) : std::nullopt;
    // Compared before the fields below are overwritten; afterwards nothing would differ and the
    // change would never be logged.
    const bool changed = !pad.elected || chord.chord != pad.chord || chord.hold_ms != pad.hold_ms ||
                         host_slot != pad.host_slot || hosts != pad.hosts;
    pad.elected = true;
    pad.election_ms = now;
    pad.chord = chord.chord;
    pad.hold_ms = chord.hold_ms;
    pad.host_slot = host_slot;
    pad.hosts = hosts;
    pad.sole_pad_host = host && !other_pad_host(exports, host->owner_slot);
    pad.menus = menu_exports(exports);
    set_pad_menu_chord(chord.chord);
    runtime.pad_host_hold_ms = chord.hold_ms;
    const bool moved = hosts && rt::move_menu_export_first(bus);
    if (moved) {
        rt::log("pad menu: this mod hosts the chord, {} held {} ms (its menu moved first on the "
                "bus for older mods)",
                chord_name(pad.chord), pad.hold_ms);
    } else if (changed) {
        rt::log("pad menu: {} held {} ms, hosted by {}", chord_name(pad.chord), pad.hold_ms,
                host ? host->owner : std::string("no mod"));
    }
}

// Step 2: the host shares the buttons of the controllers this process reads itself while
// another mod's menu captures the input (that mod may see none of them).
void share_pad_word(PadMenuState& pad, const rt::BusAttachment& bus,
                    const rt::ControllerReading& reading, std::uint64_t now) {
    if (bus.region == nullptr) {
        return;
    }
    std::atomic_ref<std::uint64_t> word(bus.region->pad_word);
    if (pad.hosts && pad.sole_pad_host && captured(bus, now)) {
        std::uint16_t buttons = 0;
        for (const rt::PadState* part : {&reading.game_input, &reading.game}) {
            if (part->connected == rt::k_part_present) {
                buttons |= part->buttons;
            }
        }
        // Buttons fill the low 16 bits and the time sits above them, so one atomic store publishes
        // both together. Buttons 0x1000 at 5 ms give 0x51000.
        word.store(buttons | (now << k_pad_word_time_shift), std::memory_order_release);
        pad.pad_word_written = true;
    } else if (pad.pad_word_written) {
        // One last word with no buttons, so the ones shared before don't linger as pressed.
        // Clearing the flag then stops further writes from this mod.
        word.store(now << k_pad_word_time_shift, std::memory_order_release);
        pad.pad_word_written = false;
    }
}

// Step 3: a chord other than L3 + R3 shares its buttons with the game's controls, so the game's
// controls stay off while it is down and for a moment after.
void hold_while_chord_down(Runtime& runtime, PadMenuState& pad, std::uint16_t held,
                           std::uint64_t now) {
    const bool whole = pad.chord != 0 && held == pad.chord;
    if (pad.chord != k_fallback_pad_chord && pad.host_slot && whole) {
        if (pad.controls_held_until_ms == 0) {
            rt::log("pad menu: {} down, game controls held back", chord_name(pad.chord));
        }
        pad.controls_held_until_ms = now + k_chord_controls_ms;
    }
    // Zero means no hold is running.
    if (pad.controls_held_until_ms == 0) {
        return;
    }
    // `held` has only chord buttons, so letting go of one of two still renews the deadline. The
    // countdown starts once all of them are up.
    if (held != 0) {
        pad.controls_held_until_ms = now + k_chord_controls_ms;
    } else if (now >= pad.controls_held_until_ms) {
        pad.controls_held_until_ms = 0;
        return;
    }
    if (!runtime_closing(runtime)) {
        hold_back_controls(runtime);
    }
}

std::optional<std::size_t> open_menu_index(const UiState& ui) {
    for (std::size_t m = 0; m < ui.menus.size(); ++m) {
        if (ui.menus[m].is_open()) {
            return m;
        }
    }
    return std::nullopt;
}

void open_picker(Runtime& runtime, PadMenuState& pad, std::uint32_t own_slot, std::uint64_t now) {
    UiState& ui = ui_state(runtime);
    // The picker's stack is added once and kept by index. Its handler is replaced at each opening,
    // so the list matches the latest election.
    if (!pad.picker) {
        pad.picker = add_menu_stack(ui, empty_menu_handler(), std::nullopt);
    }
    rt::log("pad menu: picker with {} mod menus", pad.menus.size());
    ui.menus[*pad.picker].handler = box_menu_handler<PadMenuPicker>(pad.menus, own_slot);
    open_menu(runtime, *pad.picker, now);
}

// Step 4: the chord held for its hold time.
void chord_fired(Runtime& runtime, PadMenuState& pad, std::uint64_t now) {
    // Taken before the election below, which may replace pad.chord; the log lines then still name
    // the chord that was pressed.
    const std::string chord = chord_name(pad.chord);
    rt::log("pad menu: {} held {} ms", chord, pad.hold_ms);
    // Starts the hold for L3 + R3 too, which hold_while_chord_down doesn't start by itself but
    // does carry on until release.
    pad.controls_held_until_ms = now + k_chord_controls_ms;
    if (!runtime_closing(runtime)) {
        hold_back_controls(runtime);
    }
    UiState& ui = ui_state(runtime);
    // An open menu uses up the chord: it closes unless it is a prompt, and no other menu opens in
    // either case.
    if (const std::optional<std::size_t> open = open_menu_index(ui)) {
        if (!ui.menus[*open].prompt) {
            rt::log("pad menu: closed with {}", chord);
            open_menu(runtime, *open, now);
        }
        return;
    }
    const rt::BusAttachment bus = bus_of(runtime);
    if (captured(bus, now)) {
        return; // another mod's menu is in use
    }
    // The last periodic election may be almost k_pad_election_ms old, so host and menu list are
    // renewed before choosing what to open.
    elect(runtime, pad, now);
    if (!pad.host_slot) {
        open_menu(runtime, 0, now);
    } else if (!pad.hosts) {
        // The host opens its picker.
    } else if (pad.menus.size() <= 1) {
        rt::log("pad menu: opened with {}", chord);
        open_menu(runtime, 0, now);
    } else {
        open_picker(runtime, pad, bus.slot, now);
    }
}

} // namespace

void hold_back_runtime_controls(Runtime&) {
    hold_back_game_controls();
}

void pad_menu_phase(Runtime& runtime, TickFrame& frame) {
    if (runtime.menus.empty() || runtime.menus.front().action >= runtime.actions.size()) {
        return;
    }
    const std::uint64_t now = frame.now_ms;
    PadMenuState& pad = ui_state(runtime).pad_menu;
    if (!pad.elected || age(now, pad.election_ms) >= k_pad_election_ms) {
        elect(runtime, pad, now);
    }
    const rt::ControllerReading reading = rt::read_controller(runtime.pad_source, frame.keys, now);
    share_pad_word(pad, bus_of(runtime), reading, now);
    // Other buttons are masked out and don't spoil the chord. With chord 0x00C0, buttons 0x10C0
    // give 0x00C0, which is whole, while 0x1080 gives 0x0080, which is only partly held.
    const std::uint16_t held = rt::merge_pad_readings(reading).buttons & pad.chord;
    hold_while_chord_down(runtime, pad, held, now);
    // Without the zero check, an empty chord would count as held whenever nothing is pressed, as 0
    // equals 0.
    const bool whole = pad.chord != 0 && held == pad.chord;
    if (pad.timer.update(whole, now, pad.hold_ms)) {
        chord_fired(runtime, pad, now);
    }
}

void chord_host_hold_phase(Runtime& runtime, TickFrame& frame) {
    PadMenuState& pad = ui_state(runtime).pad_menu;
    if (!pad.hosts) {
        return;
    }
    // The callbacks below capture nothing and get their data through this pointer. It lives on the
    // stack, so it is valid only until this function returns.
    struct HoldContext {
        Runtime* runtime;
        const TickFrame* frame;
    } context{&runtime, &frame};
    const rt::BusAttachment bus = bus_of(runtime);
    rt::ChordHostHoldIo io;
    io.context = &context;
    io.capture_until = bus.region != nullptr ? &bus.region->input_capture_until_ms : nullptr;
    // Reads the controller anew at each call and returns all merged buttons, not masked by the
    // chord as in pad_menu_phase.
    io.pad_buttons = [](void* c) -> std::uint16_t {
        const auto* hold = static_cast<HoldContext*>(c);
        const rt::ControllerReading reading =
            rt::read_controller(hold->runtime->pad_source, hold->frame->keys, hold->frame->now_ms);
        return rt::merge_pad_readings(reading).buttons;
    };
    io.hold_back_game_controls = [](void* c) {
        hold_back_controls(*static_cast<HoldContext*>(c)->runtime);
    };
    rt::chord_host_hold(pad.host_hold, frame.keys, pad.chord, frame.now_ms, io);
}

} // namespace quarn
