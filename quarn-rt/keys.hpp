// Keyboard hotkeys: the 86 bindable keys, the binding text parser and display, the 256-byte key
// state with its two sources, press detection with a release debounce, and the key claims this
// mod publishes to the other mods of the process.
//
// `parse_hotkey_list` reads player-written settings values and is safe on untrusted input: any
// bytes give hotkeys or a `KeyBindingError`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::rt {

inline constexpr std::uint8_t k_key_count = 86;

// Indexes of the keys the code names; the whole table is in keys.cpp.
inline constexpr std::uint8_t k_key_backspace = 0;
inline constexpr std::uint8_t k_key_enter = 2;
inline constexpr std::uint8_t k_key_shift = 3;
inline constexpr std::uint8_t k_key_ctrl = 4;
inline constexpr std::uint8_t k_key_alt = 5;
inline constexpr std::uint8_t k_key_escape = 8;
inline constexpr std::uint8_t k_key_space = 9;
inline constexpr std::uint8_t k_key_page_up = 10;
inline constexpr std::uint8_t k_key_page_down = 11;
inline constexpr std::uint8_t k_key_left = 14;
inline constexpr std::uint8_t k_key_up = 15;
inline constexpr std::uint8_t k_key_right = 16;
inline constexpr std::uint8_t k_key_down = 17;
inline constexpr std::uint8_t k_key_digit0 = 20;
inline constexpr std::uint8_t k_key_a = 30;
inline constexpr std::uint8_t k_key_numpad0 = 56;
inline constexpr std::uint8_t k_key_numpad_subtract = 68;
inline constexpr std::uint8_t k_key_numpad_decimal = 69;
inline constexpr std::uint8_t k_key_f1 = 71;
inline constexpr std::uint8_t k_key_f5 = 75;
inline constexpr std::uint8_t k_key_f8 = 78;
inline constexpr std::uint8_t k_key_comma = 83;
inline constexpr std::uint8_t k_key_minus = 84;
inline constexpr std::uint8_t k_key_period = 85;

// A key with the exact set of modifiers it needs. Four bytes, compared as a whole.
struct Hotkey {
    std::uint8_t ctrl = 0;  // 0 or 1
    std::uint8_t shift = 0; // 0 or 1
    std::uint8_t alt = 0;   // 0 or 1
    std::uint8_t key = 0;   // index into the key table, below k_key_count
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};
static_assert(sizeof(Hotkey) == 4);

enum class KeyBindingError : std::uint8_t {
    Empty,      // "empty key binding"
    UnknownKey, // "unknown key name"
    NotOneKey,  // "a binding is modifiers plus exactly one key, e.g. Ctrl+F5"
};

void key_binding_error_text(KeyBindingError error, std::string& out);

// The display name of a key ("F8", "Numpad0"); empty for an index outside the table.
std::string_view key_name(std::uint8_t key);

// The key index of a name or alias, ASCII case ignored.
std::optional<std::uint8_t> find_key(std::string_view name);

// A binding value: hotkeys separated by ",", each modifiers and one key joined by "+" ("Ctrl+F5",
// "Shift", "Num0"). Repeats are kept once; the first error refuses the whole value.
std::expected<std::vector<Hotkey>, KeyBindingError> parse_hotkey_list(std::string_view value);

// Appends "Ctrl+", "Shift+", "Alt+" as flagged (not for the key's own modifier) and the key name.
void hotkey_text(Hotkey hotkey, std::string& out);

// ---- Key state -------------------------------------------------------------------------------

// One byte per virtual-key code; bit 7 set means down.
using KeyState = std::array<std::uint8_t, 256>;

// The Windows virtual-key code of a key index (0 for an index outside the table).
std::uint8_t key_vk(std::uint8_t key);

// The three codes (generic, left, right) of the modifier family of `vk`, or nothing.
std::optional<std::array<std::uint8_t, 3>> modifier_family(std::uint8_t vk);

// The key's byte has bit 7 set; Shift, Ctrl and Alt also count when a left or right code is down.
bool key_down(const KeyState& state, std::uint8_t key);

// The key is down and each of Ctrl, Shift and Alt is down exactly when the hotkey asks for it.
bool hotkey_down(Hotkey hotkey, const KeyState& state);

struct HotkeyVks {
    std::array<std::uint8_t, 4> codes{};
    std::uint8_t count = 0;
};

// The key's own code, then 0x11 (ctrl), 0x10 (shift), 0x12 (alt) as flagged.
HotkeyVks hotkey_vks(Hotkey hotkey);

// Where the key state comes from. The runtime fills it from its `Win32Api` table and its guarded
// game-memory reader; tests fill it with fakes. A null function is a source that is not there.
struct KeyStateSource {
    void* context = nullptr;
    // game_in_foreground: the game's window is the foreground window.
    bool (*in_foreground)(void* context) = nullptr;
    // GetAsyncKeyState of one virtual-key code.
    std::int16_t (*async_key_state)(void* context, int vk) = nullptr;
    // Copies `size` bytes of game memory at `image_offset`; false when they cannot be read.
    bool (*read_game)(void* context, std::uint64_t image_offset, void* out,
                      std::size_t size) = nullptr;
};

// Where the game keeps its own copy of the key state, for the one game build supported.
namespace game_keys {
inline constexpr std::uint64_t k_buffer_offset = 0x9ab17e8; // two 256-byte halves
inline constexpr std::uint64_t k_index_offset = 0x9ab1ae8;  // 32-bit; lowest bit: current half
inline constexpr int k_max_copies = 4;                      // the index may move while we copy
} // namespace game_keys

// In the foreground: GetAsyncKeyState of codes 8 to 254 (a negative answer is down). Otherwise
// the game's current half of its key buffer, copied until the index stays put (at most four
// copies). With neither source every key reads as up.
KeyState read_key_state(const KeyStateSource& source);

// ---- Press detection -------------------------------------------------------------------------

// A new key-down edge within this long of the last release is a bounce.
inline constexpr std::uint64_t k_debounce_ms = 50;

// The press state of one action, in action order.
struct ActionKeys {
    std::vector<Hotkey> hotkeys; // its bindings, without repeats
    std::uint8_t was_down = 0;
    std::uint32_t released = 0; // 1 once the hotkey has been released at least once
    std::uint64_t release_time = 0;
};

// Appends the index of every action whose hotkeys went down since the last call, in action
// order. A held key gives one press; a new edge within k_debounce_ms of the release gives none.
void detect_presses(std::span<ActionKeys> actions, const KeyState& state, std::uint64_t now,
                    std::vector<std::size_t>& out_presses);

// ---- Key claims shared with the other mods ---------------------------------------------------

// The table sits at this offset of the bus region; the magic reads "QUARCHM1" in memory.
inline constexpr std::size_t k_key_claim_table_offset = 0x3E800;
inline constexpr std::uint64_t k_key_claim_magic = 0x314D484352415551; // "QUARCHM1"
inline constexpr std::size_t k_key_claim_slots = 64;

struct KeyClaimSlot {
    std::uint64_t claimed[4];  // 0x00 bit v of the 256-bit set: virtual-key code v is claimed
    std::uint64_t time;        // 0x20 ms of the last claim or confirmation
    std::uint64_t reserved[3]; // 0x28
};

struct KeyClaimTable {
    std::uint64_t magic;                   // 0x00 0 while unused, else k_key_claim_magic
    std::uint64_t reserved[7];             // 0x08
    KeyClaimSlot slots[k_key_claim_slots]; // 0x40, 64 bytes each
};

static_assert(sizeof(KeyClaimSlot) == 64);
static_assert(offsetof(KeyClaimSlot, time) == 0x20);
static_assert(sizeof(KeyClaimTable) == 64 + 64 * 64);
static_assert(offsetof(KeyClaimTable, slots) == 0x40);

// Claims the keys of the hotkey that fired for each pressed action (the first of its hotkeys
// that is down; a modifier claims its whole family), then drops claimed keys that are no longer
// held and stamps the slot's time while any is. Shared without a lock: the magic is set by one
// compare-exchange, claim words change only by atomic OR and AND. A table whose magic is neither
// 0 nor ours holds foreign data and is left alone; so is a slot index of 64 or more.
void update_key_claims(KeyClaimTable& table, std::size_t slot, std::span<const ActionKeys> actions,
                       std::span<const std::size_t> presses, const KeyState& state,
                       std::uint64_t now);

} // namespace quarn::rt
