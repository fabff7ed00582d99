// The button-prompt board: the shared-memory format in which the mods of one process keep their
// prompts (a pad button with a short label) in the bus region, which of a mod's prompts a press
// reaches, the live prompts in display order, and the help line's text with Xbox or PlayStation
// button names.
//
// The board is shared memory that other libraries write: it is read and written only under the
// bus lock word, every entry is copied out before use, text fields are read up to their NUL within
// their size (invalid UTF-8 reads as empty), a button outside 1..14 counts as none, and a board
// whose magic is neither ours nor blank yields no prompts and no presses. Without a bus the mod
// keeps a private board of the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn-rt/bus_layout.hpp"

namespace quarn {

inline constexpr char k_prompt_board_magic[8] = {'Q', 'U', 'A', 'R', 'P', 'R', 'M', '1'};
inline constexpr std::size_t k_prompt_entry_count = 16;
inline constexpr std::size_t k_prompt_label_size = 48;
inline constexpr std::size_t k_prompt_key_size = 24;
// Board buttons are 1..14, the pad button index (quarn-rt/pad.hpp) plus 1; 0 is none.
inline constexpr std::uint8_t k_prompt_button_max = 14;
// The owner id of this mod's entries on the private board.
inline constexpr std::uint16_t k_private_board_owner = 1;

// One prompt of the board (little-endian, as every mod of the family lays it out).
struct PromptEntry {
    std::uint16_t owner;             // 0x00 the owning mod's bus slot index + 1; 0 = free
    std::uint8_t button;             // 0x02 1..14: Up, Down, Left, Right, A, B, X, Y, LB, RB,
                                     //      start, back, L3, R3
    std::uint8_t priority;           // 0x03 higher shows first
    std::uint32_t reserved;          // 0x04 zero
    std::uint64_t expiry_ms;         // 0x08 live while now is below it (the hosts' shared clock)
    char label[k_prompt_label_size]; // 0x10 UTF-8, NUL-terminated when shorter
    char key[k_prompt_key_size];     // 0x40 UTF-8 keyboard key doing the same; may be empty
};
static_assert(sizeof(PromptEntry) == 88);
static_assert(offsetof(PromptEntry, owner) == 0x00);
static_assert(offsetof(PromptEntry, button) == 0x02);
static_assert(offsetof(PromptEntry, priority) == 0x03);
static_assert(offsetof(PromptEntry, reserved) == 0x04);
static_assert(offsetof(PromptEntry, expiry_ms) == 0x08);
static_assert(offsetof(PromptEntry, label) == 0x10);
static_assert(offsetof(PromptEntry, key) == 0x40);

// A prompt as this mod uses it: copied out of the board, its texts checked.
struct LiveBoardPrompt {
    std::uint16_t owner = 0;
    std::uint8_t button = 0; // 1..14, 0 when the board held anything else
    std::uint8_t priority = 0;
    std::uint64_t expiry_ms = 0;
    std::string label;
    std::string key;
    friend bool operator==(const LiveBoardPrompt&, const LiveBoardPrompt&) = default;
};

// Something pressed that a prompt may take: an item (for the press phase, a prompt index of this
// mod) with the board button it stands for.
struct PressedItem {
    std::size_t item = 0;
    std::uint8_t button = 0; // 1..14; 0 never matches
    friend bool operator==(const PressedItem&, const PressedItem&) = default;
};

struct ButtonPromptBoard {
    char magic[8];                             // 0x000 "QUARPRM1"; all zero = blank
    PromptEntry entries[k_prompt_entry_count]; // 0x008

    // Under the region's lock: a blank board is initialised first (entries zeroed, magic
    // written); a board with another magic gives none; else the `hits` of a copy of it.
    static std::optional<std::vector<PressedItem>> pressed(rt::BusRegion* region,
                                                           std::span<const PressedItem> items,
                                                           std::uint16_t owner,
                                                           std::uint64_t now_ms);
    // The items whose button is the button of an entry of `owner` that is live at `now_ms`
    // (now below its expiry), in the order of the items.
    static std::vector<PressedItem> hits(std::span<const PressedItem> items,
                                         const ButtonPromptBoard& board, std::uint16_t owner,
                                         std::uint64_t now_ms);

    // All zero, then the magic.
    void initialise();
    bool blank() const;
    bool ours() const;
};
static_assert(sizeof(ButtonPromptBoard) == 1416);
static_assert(offsetof(ButtonPromptBoard, magic) == 0x000);
static_assert(offsetof(ButtonPromptBoard, entries) == 0x008);
static_assert(sizeof(ButtonPromptBoard) <= rt::k_prompt_board_size);

// The board inside a bus region, copied out and back in; the caller holds the region's lock.
ButtonPromptBoard read_region_board(const rt::BusRegion& region);
void write_region_board(rt::BusRegion& region, const ButtonPromptBoard& board);

// The button number (0..13, as `rt::PadButton`) of each button set in `word` (XInput bits), in
// that order; `from` is where to look next. None past the last.
std::optional<std::uint8_t> next_pressed_button(std::uint16_t word, std::uint8_t& from);

// The entries of `board` with an owner and now below their expiry, copied out: highest priority
// first, then the lowest button.
std::vector<LiveBoardPrompt> live_button_prompts(const ButtonPromptBoard& board,
                                                 std::uint64_t now_ms);

// The help line: for each entry with a button 1..14, in order, three spaces before all but the
// first, then "(" + button name + ")" (or, out of pad mode, "[" + key + "]" when the key text is
// not empty), a space and the label. Xbox names, or PlayStation names when `playstation`.
std::string pad_help_line(std::span<const LiveBoardPrompt> entries, bool pad_mode,
                          bool playstation);

// The name of board button 1..14 in the help line; empty for any other value.
std::string_view prompt_button_name(std::uint8_t button, bool playstation);

} // namespace quarn
