/*
 * Turns a frame's raw key and controller state into the open menu's pending keys, and decides how
 * long the game's controls stay held back. collect_menu_keys picks the first open stack,
 * menu_pad_state reduces the controller to one word, and collect_stack_keys finds the presses of
 * both devices and merges them. What is remembered between frames (latches, releases, masks,
 * timers, bit ownership) lives in the MenuStack, which reset_menu_input fills when a menu opens.
 * The merge compares against last frame's held bits, so those are replaced last.
 */
#include "quarn/ui/menu_input.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "quarn-rt/log.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/ui/menu_keys.hpp"

namespace quarn {

namespace {

// The 14 buttons of a controller, as XInput bits.
constexpr std::uint16_t k_pad_buttons = rt::k_pad_up | rt::k_pad_down | rt::k_pad_left |
                                        rt::k_pad_right | rt::k_pad_menu | rt::k_pad_view |
                                        rt::k_pad_l3 | rt::k_pad_r3 | rt::k_pad_lb | rt::k_pad_rb |
                                        rt::k_pad_a | rt::k_pad_b | rt::k_pad_x | rt::k_pad_y;

// Bit 7 of a key-state byte: the key is down.
constexpr std::uint8_t k_key_down_bit = 0x80;

// Unsigned subtraction would wrap to a huge age if `then` lies ahead of `now`; a time of 130 seen
// at 100 gives 0, so it counts as just now.
constexpr std::uint64_t age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

// Turns a bit's position into its mask: position 6 gives 0x40.
constexpr std::uint8_t bit_of(NavBit bit) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(bit));
}

// Decides which pad latches get a repeat time. A button outside this list gives one press however
// long it is held.
bool repeatable(std::uint8_t button) {
    switch (static_cast<rt::PadButton>(button)) {
    case rt::PadButton::Up:
    case rt::PadButton::Down:
    case rt::PadButton::Left:
    case rt::PadButton::Right:
    case rt::PadButton::LB:
    case rt::PadButton::RB:
        return true;
    default:
        return false;
    }
}

// Asked of the game's pad and GameInput only; menu_pad_state tries the XInput part without this
// test.
bool present(const rt::PadState& part) {
    return part.connected == rt::k_part_present;
}

// The buttons of the game-pad and GameInput readings, as the held mask sees them.
std::uint16_t held_now(const rt::ControllerReading& reading) {
    std::uint16_t held = 0;
    for (const rt::PadState* part : {&reading.game, &reading.game_input}) {
        // An absent part adds nothing, so leftover button bits in it can't enter the mask.
        if (present(*part)) {
            held |= pad_word(*part);
        }
    }
    return held;
}

// Runs before the lookups of a frame, because released_recently compares no times: whatever is
// still listed counts as recent. A release 49 ms old stays and blocks a press; at 50 ms it is
// dropped.
void forget_old_releases(std::vector<KeyRelease>& releases, std::uint64_t now) {
    std::erase_if(releases,
                  [now](const KeyRelease& r) { return age(now, r.at_ms) >= k_menu_bounce_ms; });
}

bool released_recently(const std::vector<KeyRelease>& releases, std::uint8_t key) {
    return std::any_of(releases.begin(), releases.end(),
                       [key](const KeyRelease& r) { return r.key == key; });
}

void record_release(std::vector<KeyRelease>& releases, std::uint8_t key, std::uint64_t now) {
    // Keeps one entry per key, so a newer release restarts the bounce window instead of leaving an
    // older time beside it.
    std::erase_if(releases, [key](const KeyRelease& r) { return r.key == key; });
    releases.push_back({key, now});
}

// Step 1: new key presses, in key order.
void key_presses(MenuStack& stack, const rt::KeyState& keys, std::uint64_t now,
                 std::vector<MenuKey>& out) {
    forget_old_releases(stack.key_releases, now);
    const bool shift = rt::key_down(keys, rt::k_key_shift);
    for (std::uint8_t key = 0; key < rt::k_key_count; ++key) {
        const bool down = rt::key_down(keys, key);
        // Looked up again for each key, since the erase and push_back below can invalidate
        // iterators into the latches.
        auto latch = std::find(stack.key_latches.begin(), stack.key_latches.end(), key);
        const bool latched = latch != stack.key_latches.end();
        if (latched && !down) {
            stack.key_latches.erase(latch);
            record_release(stack.key_releases, key, now);
        } else if (!latched && down) {
            // Latched even when the press is dropped as a bounce or maps to no menu key. Otherwise
            // a bounced key still held after 50 ms would look like a new press.
            stack.key_latches.push_back(key);
            if (!released_recently(stack.key_releases, key)) {
                if (const auto menu_key = key_to_menu_key(key, shift)) {
                    out.push_back(*menu_key);
                }
            }
        }
    }
}

// Step 2: new and repeated pad presses, in button order.
void pad_presses(MenuStack& stack, std::uint16_t pad, std::uint64_t now,
                 std::vector<MenuKey>& out) {
    forget_old_releases(stack.pad_releases, now);
    for (std::uint8_t button = 0; button < rt::k_pad_button_count; ++button) {
        const bool down = (pad & rt::pad_button_bit(button)) != 0;
        auto latch = std::find_if(stack.pad_latches.begin(), stack.pad_latches.end(),
                                  [button](const PadLatch& l) { return l.button == button; });
        bool pressed = false;
        if (latch != stack.pad_latches.end()) {
            if (!down) {
                stack.pad_latches.erase(latch);
                record_release(stack.pad_releases, button, now);
            } else if (latch->next_repeat_ms && now >= *latch->next_repeat_ms) {
                // Counted from this frame and not from the time that was due, so a long frame
                // gives one repeat and no burst of missed ones.
                latch->next_repeat_ms = now + k_pad_repeat_ms;
                pressed = true;
            }
        } else if (down) {
            std::optional<std::uint64_t> next;
            if (repeatable(button)) {
                next = now + k_pad_repeat_delay_ms;
            }
            // A bounce gets its latch and repeat time too: Down released at 100 and down again at
            // 130 gives nothing at 130, but if still held it repeats at 480.
            stack.pad_latches.push_back({button, next});
            pressed = !released_recently(stack.pad_releases, button);
        }
        if (pressed) {
            if (const auto menu_key = next_nav_press(button)) {
                out.push_back(*menu_key);
            }
        }
    }
}

// Step 3 for one navigation key: whether it passes, given the bits passed so far this frame.
bool nav_passes(MenuStack& stack, std::uint8_t bit, bool from_keys, std::uint64_t now) {
    // Still last frame's bits here, because hold_nav_bits runs after both merges.
    const std::uint8_t held_last = stack.key_nav_held | stack.pad_nav_held;
    if ((held_last & bit) != 0) {
        const std::uint8_t source_held = from_keys ? stack.key_nav_held : stack.pad_nav_held;
        const bool keys_own = (stack.keys_own & bit) != 0;
        // While a direction is held, its owner's presses pass, which lets the pad's repeats
        // through. If the keys own Down and the pad holds it too, the pad's repeats are dropped,
        // even after the key is let go, until neither source holds the bit.
        return (source_held & bit) != 0 && keys_own == from_keys;
    }
    // The other source held it a moment ago: the same press read twice. (The same source
    // pressing again is a new press; its bounces are the 50 ms rule's.)
    const auto& other = from_keys ? stack.pad_repeat : stack.key_repeat;
    // Goes from the mask back to the array index: 0x40 gives 6. `bit` must have exactly one bit
    // set; zero would give 8.
    const RepeatTimer& timer = other[static_cast<std::size_t>(std::countr_zero(bit))];
    if (timer.active && age(now, timer.last_held_ms) < k_read_twice_ms) {
        return false;
    }
    // Ownership changes only here, when a press passes on a bit that neither source held last
    // frame.
    stack.keys_own = from_keys ? (stack.keys_own | bit) : (stack.keys_own & ~bit);
    return true;
}

// Saves this frame's bits for the next nav_passes. The time of a bit that is no longer held is
// left alone, as it is what tells how long ago that source let go.
void hold_nav_bits(MenuStack& stack, std::uint8_t keys, std::uint8_t pad, std::uint64_t now) {
    stack.key_nav_held = keys;
    stack.pad_nav_held = pad;
    for (std::size_t b = 0; b < k_nav_bit_count; ++b) {
        if ((keys >> b) & 1u) {
            // Stamped again on every frame the bit is held, so the 120 ms run from the last held
            // frame and not from the press.
            stack.key_repeat[b] = {true, now};
        }
        if ((pad >> b) & 1u) {
            stack.pad_repeat[b] = {true, now};
        }
    }
}

// Only the top page's filter counts; a filter on a page beneath it takes no typing. The empty test
// must come first, as back() needs an element.
bool typing_into(const MenuStack& stack) {
    return stack.prompt.has_value() ||
           (!stack.pages.empty() && stack.pages.back().filter.has_value());
}

// Step 5: a hotkey of the menu's own action that can't be a typed character.
bool hotkey_beside_typing(const rt::ActionKeys& action, const rt::KeyState& keys) {
    const bool shift = rt::key_down(keys, rt::k_key_shift);
    return std::any_of(action.hotkeys.begin(), action.hotkeys.end(), [&](rt::Hotkey hotkey) {
        if (!rt::hotkey_down(hotkey, keys)) {
            return false;
        }
        // Mapped with the same shift state as key_presses uses, so this judges the very character
        // the key would type. A plain M hotkey is refused while typing; the same key with Ctrl
        // passes.
        const auto typed = key_to_menu_key(hotkey.key, shift);
        return hotkey.ctrl != 0 || hotkey.alt != 0 || !typed || !is_menu_char(*typed);
    });
}

void keep_only_menu_action(Runtime& runtime, const MenuStack& stack, TickFrame& frame) {
    // The range test guards the indexing of action_keys below it, so the order of these conditions
    // matters.
    const bool own_allowed = stack.action && *stack.action < runtime.action_keys.size() &&
                             (!typing_into(stack) ||
                              hotkey_beside_typing(runtime.action_keys[*stack.action], frame.keys));
    // With the menu's own action not allowed, this empties the list, so no action's press is left
    // for the frame.
    std::erase_if(frame.presses,
                  [&](std::size_t index) { return !own_allowed || index != *stack.action; });
}

// A key the menus navigate with, or a key of the menu's own hotkeys, is down.
bool capture_key_down(const Runtime& runtime, const MenuStack& stack, const rt::KeyState& keys) {
    for (const std::uint8_t vk : rt::k_menu_navigation_vks) {
        if ((keys[vk] & k_key_down_bit) != 0) {
            return true;
        }
    }
    if (!stack.action || *stack.action >= runtime.action_keys.size()) {
        return false;
    }
    const auto& hotkeys = runtime.action_keys[*stack.action].hotkeys;
    // Asks for the hotkey's key alone. Letting go of Ctrl before the letter therefore doesn't end
    // the capture while the letter is still down.
    return std::any_of(hotkeys.begin(), hotkeys.end(),
                       [&](rt::Hotkey hotkey) { return rt::key_down(keys, hotkey.key); });
}

// The controller, read once per phase and only when somebody needs it.
class ControllerOnce {
public:
    ControllerOnce(Runtime& runtime, const TickFrame& frame) : runtime_(runtime), frame_(frame) {}
    const rt::ControllerReading& get() {
        // The first call reads and later calls reuse the result, so the open menu and the closed
        // menus' windows judge the same reading. The object holds references and must not outlive
        // the runtime or the frame.
        if (!reading_) {
            reading_ = rt::read_controller(runtime_.pad_source, frame_.keys, frame_.now_ms);
        }
        return *reading_;
    }

private:
    Runtime& runtime_;
    const TickFrame& frame_;
    std::optional<rt::ControllerReading> reading_;
};

} // namespace

std::uint16_t pad_word(const rt::PadState& state) {
    // Drops bits that belong to no button, so they can't keep a source active or reach a mask.
    std::uint16_t word = state.buttons & k_pad_buttons;
    for (const rt::PadButton dpad :
         {rt::PadButton::Up, rt::PadButton::Down, rt::PadButton::Left, rt::PadButton::Right}) {
        const auto index = static_cast<std::uint8_t>(dpad);
        if (rt::pad_pressed(state, index)) {
            word |= rt::pad_button_bit(index);
        }
    }
    return word;
}

std::uint8_t reset_menu_input(MenuStack& stack, const rt::KeyState& keys,
                              const rt::ControllerReading& reading, std::uint16_t chord,
                              std::uint64_t now) {
    stack.key_latches.clear();
    for (std::uint8_t key = 0; key < rt::k_key_count; ++key) {
        if (rt::key_down(keys, key)) {
            stack.key_latches.push_back(key);
        }
    }
    stack.key_releases.clear();
    // Latches come from all parts merged, whichever source drives the menu later. XInput buttons
    // depend on this, because held_mask leaves them out.
    const std::uint16_t pad = pad_word(rt::merge_pad_readings(reading));
    stack.pad_latches.clear();
    for (std::uint8_t button = 0; button < rt::k_pad_button_count; ++button) {
        if ((pad & rt::pad_button_bit(button)) != 0) {
            stack.pad_latches.push_back({button, std::nullopt});
        }
    }
    stack.pad_releases.clear();
    stack.keyboard_busy = reading.any_key != 0;
    stack.held_mask = stack.keyboard_busy ? 0 : held_now(reading);
    stack.active_source = PadSourceKind::None;
    stack.idle_timer = false;
    // Without the zero test an empty chord would count as held and wipe what remains of the old
    // mask.
    const bool chord_held = chord != 0 && (pad & chord) == chord;
    stack.chord_mask = chord_held ? chord : (stack.chord_mask & pad);
    stack.key_repeat = {};
    stack.pad_repeat = {};
    const std::uint8_t key_bits = key_nav_bits(keys);
    const std::uint8_t pad_bits = pad_nav_bits(pad);
    // A bit held by both devices at opening belongs to the keyboard; one held by the pad alone
    // belongs to the pad.
    stack.keys_own = key_bits;
    hold_nav_bits(stack, key_bits, pad_bits, now);
    return key_bits | pad_bits;
}

std::uint16_t menu_pad_state(MenuStack& stack, const rt::ControllerReading& reading,
                             std::uint64_t now) {
    const bool key_down = reading.any_key != 0;
    stack.keyboard_busy = key_down;
    // The mask only loses bits: once a button has been seen up, its next press counts. A key down
    // empties it.
    stack.held_mask = key_down ? 0 : (stack.held_mask & held_now(reading));
    const auto source_word = [&](PadSourceKind kind) -> std::uint16_t {
        switch (kind) {
        case PadSourceKind::GamePad:
            return pad_word(reading.game) & ~stack.held_mask;
        case PadSourceKind::GameInput:
            return pad_word(reading.game_input) & ~stack.held_mask;
        default:
            return pad_word(reading.xinput);
        }
    };
    std::uint16_t word = 0;
    if (stack.active_source != PadSourceKind::None) {
        // The active source is kept even when a key goes down; the keyboard only limits which
        // source can be chosen anew.
        word = source_word(stack.active_source);
        // The chord is still in the word here, so holding it keeps the source active.
        if (word != 0) {
            stack.idle_timer = false;
        } else {
            if (!stack.idle_timer) {
                stack.idle_timer = true;
                stack.idle_since_ms = now;
            }
            if (age(now, stack.idle_since_ms) >= k_pad_source_idle_ms) {
                // Falls through to the choice below, so another source can supply this same
                // frame's word.
                stack.active_source = PadSourceKind::None; // another source may take over now
                stack.idle_timer = false;
            }
        }
    }
    if (stack.active_source == PadSourceKind::None) {
        const struct {
            PadSourceKind kind;
            const rt::PadState& part;
        } order[] = {{PadSourceKind::GamePad, reading.game},
                     {PadSourceKind::GameInput, reading.game_input},
                     {PadSourceKind::XInput, reading.xinput}};
        for (const auto& source : order) {
            // XInput is tried whatever its connected field says and whether or not a key is down.
            // The other two need a present part and a quiet keyboard.
            if (source.kind != PadSourceKind::XInput && (key_down || !present(source.part))) {
                continue;
            }
            word = source_word(source.kind);
            if (word != 0) {
                stack.active_source = source.kind;
                break;
            }
        }
    }
    // Shrinks before it is applied: with View and Down masked and View let go, Down stays masked
    // until it is up as well.
    stack.chord_mask &= word;
    return word & ~stack.chord_mask;
}

void collect_stack_keys(MenuStack& stack, const rt::KeyState& keys, std::uint16_t pad,
                        std::uint64_t now) {
    std::vector<MenuKey> from_keys;
    std::vector<MenuKey> from_pad;
    key_presses(stack, keys, now, from_keys);
    pad_presses(stack, pad, now, from_pad);
    std::uint8_t passed_bits = 0;
    std::size_t passed = 0;
    const auto merge = [&](const std::vector<MenuKey>& presses, bool keyboard) {
        for (const MenuKey key : presses) {
            const auto nav = nav_key_bit(key);
            if (nav) {
                const std::uint8_t bit = bit_of(*nav);
                // A second press of one bit in the same frame is dropped here, also when both come
                // from one device. Typed characters have no bit and skip this test.
                if ((passed_bits & bit) != 0 || !nav_passes(stack, bit, keyboard, now)) {
                    continue;
                }
                passed_bits |= bit;
            }
            stack.pending.push_back(key);
            ++passed;
        }
    };
    // Keyboard first, so it takes ownership when both devices press a direction in the same frame.
    merge(from_keys, true);
    merge(from_pad, false);
    const std::size_t came = from_keys.size() + from_pad.size();
    if (passed < came) {
        rt::log("menu: {} press(es) read twice counted once", came - passed);
    }
    // Must follow both merges. Run earlier, it would make every new press look like one held since
    // last frame.
    hold_nav_bits(stack, key_nav_bits(keys), pad_nav_bits(pad), now);
}

void collect_menu_keys(Runtime& runtime, TickFrame& frame) {
    UiState& ui = ui_state(runtime);
    const std::uint64_t now = frame.now_ms;
    ControllerOnce controller(runtime, frame);
    MenuStack* open = nullptr;
    for (MenuStack& stack : ui.menus) {
        // The first open stack gets the input; a further open one is cleared like the closed ones,
        // so no old keys wait in it.
        if (open == nullptr && stack.is_open()) {
            open = &stack;
        } else {
            stack.pending.clear();
        }
    }
    if (open != nullptr) {
        const std::uint16_t pad = menu_pad_state(*open, controller.get(), now);
        collect_stack_keys(*open, frame.keys, pad, now);
        keep_only_menu_action(runtime, *open, frame);
        open->capture_until_ms = now + k_menu_capture_ms;
    }
    const std::uint16_t capture_buttons = rt::k_hold_navigation_buttons | pad_menu_chord();
    std::uint64_t until = 0;
    for (MenuStack& stack : ui.menus) {
        // A window is extended only while it still runs. Closed with its window ending at 1350, a
        // menu whose arrow key is down at 1300 holds on until 1650; an arrow first pressed at 1400
        // reopens nothing. The controller is tested last, so it is read only if the keys didn't
        // decide.
        if (&stack != open && now < stack.capture_until_ms &&
            (capture_key_down(runtime, stack, frame.keys) ||
             (pad_word(rt::merge_pad_readings(controller.get())) & capture_buttons) != 0)) {
            stack.capture_until_ms = now + k_menu_capture_ms;
        }
        until = std::max(until, stack.capture_until_ms);
    }
    if (now < until && !runtime_closing(runtime)) {
        raise_bus_capture(runtime, until);
        hold_back_controls(runtime);
    }
}

bool runtime_closing(Runtime& runtime) {
    return runtime.services.borrow()->closing != 0;
}

void raise_bus_capture(Runtime& runtime, std::uint64_t until) {
    // The inner block limits the borrow to the closing test and the copy of the pointer; the word
    // is raised after it ends.
    rt::BusRegion* region = nullptr;
    {
        const auto services = runtime.services.borrow();
        if (services->closing != 0) {
            return;
        }
        region = services->bus.region;
    }
    if (region != nullptr) {
        rt::raise_capture_until(region->input_capture_until_ms, until);
    }
}

void hold_back_controls(Runtime& runtime) {
    UiState& ui = ui_state(runtime);
    if (ui.hold_back_game_controls != nullptr && ui.held_back_tick != runtime.tick_count) {
        // Recorded before the call, so a nested request during the same tick does nothing.
        ui.held_back_tick = runtime.tick_count;
        ui.hold_back_game_controls(runtime);
    }
}

} // namespace quarn
