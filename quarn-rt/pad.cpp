/*
 * Gathers controller input from several sources into one XInput-shaped state, and decides what is
 * pressed, which device was used last and how long the game's controls are held back.
 * read_controller keeps XInput, GameInput and the game's own pad slots as separate parts, next to
 * a flag for any key down; merge_pad_readings then folds them into the single state that
 * pad_pressed can be asked about. State that lasts between calls belongs to the caller: the
 * last-device edges, the hold flag and the capture deadline, which is accessed atomically.
 */
#include "quarn-rt/pad.hpp"

#include <atomic>
#include <cstring>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/pad_axis.hpp"
#include "quarn-rt/pad_gameinput.hpp"
#include "quarn-rt/pad_xinput.hpp"

namespace quarn::rt {
namespace {

// Indexed by button index. The order must match PadButton, because pad_pressed uses the same index
// for this table and for its switch.
constexpr std::array<std::uint16_t, k_pad_button_count> k_index_bits = {
    k_pad_up, k_pad_down, k_pad_left, k_pad_right, k_pad_a,    k_pad_b,  k_pad_x,
    k_pad_y,  k_pad_lb,   k_pad_rb,   k_pad_menu,  k_pad_view, k_pad_l3, k_pad_r3,
};

// The game's button-set bit numbers and the XInput bits they stand for; other bits are ignored.
struct GameButton {
    std::uint8_t bit_number;
    std::uint16_t xinput;
};
// A set of 0x44 has bits 2 and 6, which gives k_pad_lb | k_pad_a.
constexpr GameButton k_game_buttons[] = {
    {2, k_pad_lb},  {3, k_pad_rb},     {4, k_pad_y},     {5, k_pad_b},     {6, k_pad_a},
    {7, k_pad_x},   {8, k_pad_view},   {9, k_pad_l3},    {10, k_pad_r3},   {11, k_pad_menu},
    {12, k_pad_up}, {13, k_pad_right}, {14, k_pad_down}, {15, k_pad_left},
};

constexpr std::uint64_t k_time_bits = 48;
constexpr std::uint64_t k_time_mask = (1ull << k_time_bits) - 1;
constexpr std::uint8_t k_key_down_bit = 0x80;

// Copies the bytes because a raw byte record promises no alignment for T. The caller must keep
// offset + sizeof(T) inside the record.
template <class T>
T field(const std::uint8_t* record, std::uint64_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// The game's float stick value as XInput's: not finite reads as centred.
std::int16_t game_axis(float value) {
    return __builtin_isfinite(value) ? axis_from_unit(value) : std::int16_t{0};
}

// A button held on either pad counts, and each axis and trigger is chosen separately: triggers 40
// and 200 give 200. connected is left alone, so callers must set it themselves.
void merge_part(PadState& into, const PadState& part) {
    into.buttons |= part.buttons;
    keep_larger_axis(into.left_x, part.left_x);
    keep_larger_axis(into.left_y, part.left_y);
    into.left_trigger =
        into.left_trigger > part.left_trigger ? into.left_trigger : part.left_trigger;
    into.right_trigger =
        into.right_trigger > part.right_trigger ? into.right_trigger : part.right_trigger;
}

bool vk_down(const std::array<std::uint8_t, 256>& key_state, std::uint8_t vk) {
    return (key_state[vk] & k_key_down_bit) != 0;
}

} // namespace

std::uint16_t pad_button_bit(std::uint8_t index) {
    return index < k_index_bits.size() ? k_index_bits[index] : std::uint16_t{0};
}

// The word is a 48-bit time above 16 button bits, so now is cut to 48 bits before the comparison.
// The age is the distance in either direction: written 1000 and now 990 give 10, where a plain
// unsigned subtraction would wrap and look stale.
std::uint16_t bus_pad_buttons(std::uint64_t word, std::uint64_t now) {
    if (word == 0) {
        return 0;
    }
    const std::uint64_t written = word >> 16;
    const std::uint64_t current = now & k_time_mask;
    const std::uint64_t age = current >= written ? current - written : written - current;
    return age <= k_bus_pad_word_max_age_ms ? static_cast<std::uint16_t>(word & 0xFFFF) : 0;
}

PadState read_xinput(const PadSource& source, std::uint64_t now) {
    PadState out;
    // In the background nothing is read, bus buttons included; a missing callback counts as
    // background.
    if (source.in_foreground == nullptr || !source.in_foreground(source.context)) {
        return out;
    }
    if (const XInputGetStateFn get_state = xinput_get_state()) {
        for (std::uint32_t user = 0; user < k_xinput_user_count; ++user) {
            XInputState state{};
            // XInputGetState returns 0 on success. Users without a pad are skipped, and the pads
            // of the others add up to one state.
            if (get_state(user, &state) != 0) {
                continue;
            }
            PadState pad;
            pad.buttons = state.gamepad.buttons;
            pad.left_x = state.gamepad.thumb_left_x;
            pad.left_y = state.gamepad.thumb_left_y;
            pad.left_trigger = state.gamepad.left_trigger;
            pad.right_trigger = state.gamepad.right_trigger;
            merge_part(out, pad);
            out.connected = 1;
        }
    }
    if (source.bus_pad_word != nullptr) {
        out.bus_buttons = bus_pad_buttons(source.bus_pad_word(source.context), now);
    }
    return out;
}

PadState read_game_pad(const PadSource& source) {
    PadState out;
    // Set before the first return, so that the early exit also reports this part as absent.
    out.connected = k_part_absent;
    if (!link_ready() || source.read_game == nullptr) {
        return out;
    }
    const std::uint64_t live_class = QUARN_LINK.image_base + game_pad::k_slot_class_offset;
    bool found = false;
    for (std::uint32_t i = 0; i < game_pad::k_slot_count; ++i) {
        std::uint8_t slot[game_pad::k_read_size];
        if (!source.read_game(source.context, game_pad::k_slots_offset + game_pad::k_slot_size * i,
                              slot, sizeof slot)) {
            continue;
        }
        // The slot is raw game memory: it is taken as a pad only if its class field holds the
        // class address within the loaded image and its live byte is 1.
        if (field<std::uint64_t>(slot, game_pad::k_class_field) != live_class ||
            field<std::uint8_t>(slot, game_pad::k_live_field) != 1) {
            continue;
        }
        const auto set = field<std::uint32_t>(slot, game_pad::k_buttons_field);
        PadState pad;
        for (const GameButton& button : k_game_buttons) {
            if ((set >> button.bit_number) & 1u) {
                pad.buttons |= button.xinput;
            }
        }
        pad.left_x = game_axis(field<float>(slot, game_pad::k_stick_x_field));
        // The game's Y grows downwards; XInput's upwards.
        pad.left_y = game_axis(-field<float>(slot, game_pad::k_stick_y_field));
        merge_part(out, pad);
        found = true;
    }
    out.connected = found ? k_part_present : k_part_absent;
    return out;
}

ControllerReading read_controller(const PadSource& source,
                                  const std::array<std::uint8_t, 256>& key_state,
                                  std::uint64_t now) {
    ControllerReading reading;
    reading.xinput = read_xinput(source, now);
    reading.game_input = read_game_input(source);
    reading.game = read_game_pad(source);
    // The bus buttons stand in for a controller only where this process sees none of its own:
    // the host that wrote them read them from GameInput or the game.
    if (reading.game_input.connected == k_part_absent && reading.game.connected == k_part_absent) {
        reading.xinput.buttons |= reading.xinput.bus_buttons;
        if (reading.xinput.bus_buttons != 0) {
            reading.xinput.connected = 1;
        }
    }
    // Codes 0 and 255 are left out. Mouse buttons have codes from 1 up, so they count as keys if
    // key_state carries them.
    for (std::size_t vk = 1; vk <= 254; ++vk) {
        if ((key_state[vk] & k_key_down_bit) != 0) {
            reading.any_key = 1;
            break;
        }
    }
    return reading;
}

PadState merge_pad_readings(const ControllerReading& reading) {
    PadState out = reading.xinput;
    // While a key is down, the GameInput and game parts are dropped and the XInput part stands
    // alone, with any bus buttons read_controller folded into it.
    if (reading.any_key != 0) {
        return out;
    }
    for (const PadState* part : {&reading.game_input, &reading.game}) {
        if (part->connected == k_part_absent) {
            continue;
        }
        merge_part(out, *part);
        out.connected = 1;
    }
    return out;
}

// The left stick also presses the four directions. The comparisons are strict, so a stick exactly
// at the threshold presses nothing, while a diagonal can press two directions at once.
bool pad_pressed(const PadState& state, std::uint8_t button_index) {
    if ((state.buttons & pad_button_bit(button_index)) != 0) {
        return true;
    }
    switch (static_cast<PadButton>(button_index)) {
    case PadButton::Up:
        return state.left_y > k_stick_dpad_threshold;
    case PadButton::Down:
        return state.left_y < -k_stick_dpad_threshold;
    case PadButton::Left:
        return state.left_x < -k_stick_dpad_threshold;
    case PadButton::Right:
        return state.left_x > k_stick_dpad_threshold;
    default:
        return false;
    }
}

bool controller_active(const PadState& xinput) {
    return (xinput.buttons | xinput.bus_buttons) != 0 ||
           xinput.left_trigger > k_active_trigger_threshold ||
           xinput.right_trigger > k_active_trigger_threshold ||
           axis_magnitude(xinput.left_x) > k_active_stick_threshold ||
           axis_magnitude(xinput.left_y) > k_active_stick_threshold;
}

// Only a change from idle to active switches the device. If a key is pressed while a stick is
// held, controller_last becomes 0 and stays 0 after the key is released, until the pad goes idle
// and active again. When both start in one call the key wins, being tested second.
void LastInputDevice::update(bool active, bool key_down) {
    if (active && was_active == 0) {
        controller_last = 1;
    }
    if (key_down && was_key_down == 0) {
        controller_last = 0;
    }
    was_active = active ? 1 : 0;
    was_key_down = key_down ? 1 : 0;
}

// Moves the deadline forward, never back. Raising 500 to 800 while another thread stores 900 makes
// the exchange fail and reload current as 900, which ends the loop and keeps the later deadline.
void raise_capture_until(std::uint64_t& capture_until, std::uint64_t until) {
    std::atomic_ref<std::uint64_t> word(capture_until);
    std::uint64_t current = word.load(std::memory_order_acquire);
    while (current < until &&
           !word.compare_exchange_weak(current, until, std::memory_order_acq_rel)) {
    }
}

// A hold starts only during a capture, never from a held key alone, and outlasts it until the
// navigation keys, chord buttons and navigation buttons are all up. This keeps a press made during
// the capture from reaching the game when the deadline passes.
void chord_host_hold(std::uint8_t& hold, const std::array<std::uint8_t, 256>& key_state,
                     std::uint16_t chord_mask, std::uint64_t now, const ChordHostHoldIo& io) {
    const auto hold_back = [&io] {
        if (io.hold_back_game_controls != nullptr) {
            io.hold_back_game_controls(io.context);
        }
    };
    const bool captured =
        io.capture_until != nullptr &&
        now < std::atomic_ref<std::uint64_t>(*io.capture_until).load(std::memory_order_acquire);
    if (hold == 0) {
        if (captured) {
            hold = 1;
            hold_back();
        }
        return;
    }
    if (captured) {
        hold_back();
        return;
    }
    bool in_use = false;
    for (const std::uint8_t vk : k_menu_navigation_vks) {
        if (vk_down(key_state, vk)) {
            in_use = true;
            break;
        }
    }
    if (!in_use && io.pad_buttons != nullptr) {
        in_use = (io.pad_buttons(io.context) & (chord_mask | k_hold_navigation_buttons)) != 0;
    }
    if (!in_use) {
        hold = 0;
        return;
    }
    // Pushing the deadline on makes the next calls see a running capture again, so a release is
    // noticed only after the extension has run out.
    if (io.capture_until != nullptr) {
        raise_capture_until(*io.capture_until, now + k_capture_extend_ms);
    }
    hold_back();
}

} // namespace quarn::rt
