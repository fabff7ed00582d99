// The game controller, read without the game's help: XInput (up to four users), GameInput and
// the game's own controller slots, merged into one `PadState` in XInput's button bits and stick
// ranges; the bus pad word through which the pad-menu host shares its buttons; the button test
// with the stick standing in for the d-pad; and the driver's input phases that read the
// controller (controller activity, the chord-host hold).
//
// XInput and GameInput are found once per process and kept (quarn-rt/pad_xinput.hpp,
// quarn-rt/pad_gameinput.hpp). Game memory (the controller slots, the game's import directory)
// is read only through the `PadSource`'s reader, which the runtime backs with its guarded
// reader; every value read there is checked before use, so a damaged slot or image gives an
// absent part, never a fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn::rt {

// XInput's button bits.
inline constexpr std::uint16_t k_pad_up = 0x0001;
inline constexpr std::uint16_t k_pad_down = 0x0002;
inline constexpr std::uint16_t k_pad_left = 0x0004;
inline constexpr std::uint16_t k_pad_right = 0x0008;
inline constexpr std::uint16_t k_pad_menu = 0x0010; // Start
inline constexpr std::uint16_t k_pad_view = 0x0020; // Back
inline constexpr std::uint16_t k_pad_l3 = 0x0040;
inline constexpr std::uint16_t k_pad_r3 = 0x0080;
inline constexpr std::uint16_t k_pad_lb = 0x0100;
inline constexpr std::uint16_t k_pad_rb = 0x0200;
inline constexpr std::uint16_t k_pad_a = 0x1000;
inline constexpr std::uint16_t k_pad_b = 0x2000;
inline constexpr std::uint16_t k_pad_x = 0x4000;
inline constexpr std::uint16_t k_pad_y = 0x8000;

// Button indexes, as menus, prompts and the pad menu number the buttons.
enum class PadButton : std::uint8_t {
    Up = 0,
    Down,
    Left,
    Right,
    A,
    B,
    X,
    Y,
    LB,
    RB,
    Menu,
    View,
    L3,
    R3,
};
inline constexpr std::size_t k_pad_button_count = 14;

// The XInput bit of a button index; 0 for an index outside the 14.
std::uint16_t pad_button_bit(std::uint8_t index);

// The connected byte of a GameInput or game part: a reading was taken, or none was.
inline constexpr std::uint8_t k_part_present = 1;
inline constexpr std::uint8_t k_part_absent = 2;

// Where the game keeps its controller slots, for the one game build supported.
namespace game_pad {
inline constexpr std::uint64_t k_slots_offset = 0x9ab1ce0; // four slot records
inline constexpr std::uint64_t k_slot_size = 1200;
inline constexpr std::uint32_t k_slot_count = 4;
inline constexpr std::uint64_t k_slot_class_offset = 0x65f1cc0;   // image offset of the class
inline constexpr std::uint64_t k_class_field = 0x000;             // 64-bit: image base + class
inline constexpr std::uint64_t k_live_field = 0x028;              // byte: 1 while in use
inline constexpr std::uint64_t k_stick_x_field = 0x498;           // float, right positive
inline constexpr std::uint64_t k_stick_y_field = 0x49c;           // float, down positive
inline constexpr std::uint64_t k_buttons_field = 0x4a8;           // 32-bit button set
inline constexpr std::uint64_t k_read_size = k_buttons_field + 4; // the part of a slot we read
} // namespace game_pad

// One controller state in XInput's terms.
struct PadState {
    std::uint16_t buttons = 0; // XInput bits
    std::int16_t left_x = 0;   // right positive
    std::int16_t left_y = 0;   // up positive
    std::uint8_t left_trigger = 0;
    std::uint8_t right_trigger = 0;
    std::uint8_t connected = 0;    // 1 when a source answered; a part marker in ControllerReading
    std::uint16_t bus_buttons = 0; // set by `read_xinput` only: the bus pad word's buttons
    friend bool operator==(const PadState&, const PadState&) = default;
};

// The three sources side by side.
struct ControllerReading {
    PadState game_input; // marker k_part_present / k_part_absent
    PadState game;       // marker k_part_present / k_part_absent; triggers always 0
    PadState xinput;     // `read_xinput`, with the bus buttons folded in as `read_controller` says
    std::uint8_t any_key = 0; // 1 when a virtual key 1..254 is down in the key state passed in
};

// What the controller code needs from the rest of the process. The runtime fills it from its
// Win32 table, its guarded game-memory reader and its bus attachment; tests fill it with fakes.
// A null function is a source that is not there.
struct PadSource {
    void* context = nullptr;
    // The game's window is the foreground window (`game_in_foreground`).
    bool (*in_foreground)(void* context) = nullptr;
    // Copies `size` bytes of game memory at `image_offset` from the game's image base; false
    // when they cannot be read.
    bool (*read_game)(void* context, std::uint64_t image_offset, void* out,
                      std::size_t size) = nullptr;
    // The bus region's pad word (0 while nobody wrote it); null without a bus region.
    std::uint64_t (*bus_pad_word)(void* context) = nullptr;
};

// A bus pad word older than this is stale: its writer stopped hosting or stopped running.
inline constexpr std::uint64_t k_bus_pad_word_max_age_ms = 250;

// The buttons of a bus pad word (time in ms in the upper 48 bits, buttons in the lower 16) when
// it is not 0 and at most k_bus_pad_word_max_age_ms old at `now` (lower 48 bits of now); else 0.
// A word stamped after `now` (another mod's clock a little ahead) counts as fresh.
std::uint16_t bus_pad_buttons(std::uint64_t word, std::uint64_t now);

// XInput for all four users merged (buttons OR-ed, each stick axis from the user with the
// largest magnitude, triggers the maximum), plus the bus buttons. All zeros while the game is not
// in the foreground.
PadState read_xinput(const PadSource& source, std::uint64_t now);

// The game's own controller slots; marker k_part_absent when the host link is not ready, the
// reader is missing or no slot is live.
PadState read_game_pad(const PadSource& source);

// The three sources, read now. `key_state` is the 256-byte key state of this frame.
ControllerReading read_controller(const PadSource& source,
                                  const std::array<std::uint8_t, 256>& key_state,
                                  std::uint64_t now);

// One state from a reading: the XInput part alone while a key is down (the keyboard is in use),
// else with the GameInput and game parts merged in.
PadState merge_pad_readings(const ControllerReading& reading);

// The left stick counts as a d-pad direction beyond this (exactly this does not).
inline constexpr std::int16_t k_stick_dpad_threshold = 16000;

// The button's bit is set; for the d-pad the left stick beyond k_stick_dpad_threshold counts too.
bool pad_pressed(const PadState& state, std::uint8_t button_index);

// ---- The driver's phases that read the controller --------------------------------------------

// A trigger above this, or a stick axis beyond k_active_stick_threshold, is the player using the
// controller rather than a resting one drifting.
inline constexpr std::uint8_t k_active_trigger_threshold = 40;
inline constexpr std::int16_t k_active_stick_threshold = 12000;

// The controller is in use: any button or bus button, a trigger above the threshold, or the
// left stick beyond it on either axis in either direction.
bool controller_active(const PadState& xinput);

// Which device the player used last, for button prompts: it follows the edges of controller
// activity and of key presses.
struct LastInputDevice {
    std::uint8_t controller_last = 0; // 1 controller, 0 keyboard
    std::uint8_t was_active = 0;
    std::uint8_t was_key_down = 0;

    // Controller newly active makes it the controller; then a key newly down makes it the
    // keyboard (a key wins when both start in the same frame).
    void update(bool active, bool key_down);
};

// How long one sighting of menu input keeps the bus input capture raised.
inline constexpr std::uint64_t k_capture_extend_ms = 350;

// Raises the bus region's capture-until word to at least `until`, never lowering it (another
// mod may have raised it further). Atomic, for words shared between mods of the process.
void raise_capture_until(std::uint64_t& capture_until, std::uint64_t until);

// The chord-host hold's view of the process: the bus region's capture-until word and the two
// things it does. A null function is not called; a null word means no bus region.
struct ChordHostHoldIo {
    void* context = nullptr;
    std::uint64_t* capture_until = nullptr;
    // The merged controller button word (`read_controller` then `merge_pad_readings`).
    std::uint16_t (*pad_buttons)(void* context) = nullptr;
    // Switches the game's own control actions off for this frame.
    void (*hold_back_game_controls)(void* context) = nullptr;
};

// The navigation keys of the menu input: any of them down keeps the hold.
inline constexpr std::array<std::uint8_t, 15> k_menu_navigation_vks = {
    0x25, 0x26, 0x27, 0x28,             // Left, Up, Right, Down
    0x0D, 0x1B, 0x08,                   // Enter, Escape, Backspace
    0x21, 0x22,                         // PageUp, PageDown
    0x60, 0x62, 0x64, 0x65, 0x66, 0x68, // Numpad0, 2, 4, 5, 6, 8
};

// The buttons besides the chord's own that keep the hold: menu navigation on the pad.
inline constexpr std::uint16_t k_hold_navigation_buttons =
    k_pad_up | k_pad_down | k_pad_left | k_pad_right | k_pad_lb | k_pad_rb | k_pad_a | k_pad_b;

// One frame of the chord-host hold, run only while this mod is the elected pad-menu host.
// `hold` is the runtime's hold byte. While the bus capture runs (now below capture-until) the
// game's controls are held back and the hold starts; once it has run out, the hold lasts while a
// navigation key or a chord or navigation button is down, each sighting raising the capture to
// now + k_capture_extend_ms; otherwise the hold ends. The controller is read at most once.
void chord_host_hold(std::uint8_t& hold, const std::array<std::uint8_t, 256>& key_state,
                     std::uint16_t chord_mask, std::uint64_t now, const ChordHostHoldIo& io);

} // namespace quarn::rt
