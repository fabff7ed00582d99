/*
 * Turns the shared board into values the press phase and the help line can use. A press goes
 * through pressed, which copies the board out under the lock, and then hits, which matches the
 * copy against the owner's entries; the help line goes from live_button_prompts to pad_help_line.
 * Both paths look at the magic before any entry and pass each button through valid_button. Nothing
 * is kept here between calls, and read_region_board and write_region_board take no lock
 * themselves.
 */
#include "quarn/ui/button_prompt_board.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/pad.hpp"

namespace quarn {

namespace {

constexpr std::string_view k_help_separator = "   ";

struct ButtonNames {
    std::string_view xbox;
    std::string_view playstation;
};
// By board button 1..14.
constexpr std::array<ButtonNames, k_prompt_button_max> k_button_names = {{
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"A", "Cross"},
    {"B", "Circle"},
    {"X", "Square"},
    {"Y", "Triangle"},
    {"LB", "L1"},
    {"RB", "R1"},
    {"Menu", "Options"},
    {"View", "Create"},
    {"LS", "L3"},
    {"RS", "R3"},
}};

// Out-of-range values fold to 0, so 15 and 200 both become none while 14 stays 14.
constexpr std::uint8_t valid_button(std::uint8_t button) {
    return button >= 1 && button <= k_prompt_button_max ? button : std::uint8_t{0};
}

} // namespace

void ButtonPromptBoard::initialise() {
    std::memset(this, 0, sizeof *this);
    std::memcpy(magic, k_prompt_board_magic, sizeof magic);
}

// Looks at the magic alone: leftover entry bytes under a zero magic still count as blank, and
// pressed then wipes them.
bool ButtonPromptBoard::blank() const {
    return std::all_of(std::begin(magic), std::end(magic), [](char c) { return c == 0; });
}

bool ButtonPromptBoard::ours() const {
    return std::memcmp(magic, k_prompt_board_magic, sizeof magic) == 0;
}

ButtonPromptBoard read_region_board(const rt::BusRegion& region) {
    ButtonPromptBoard board;
    std::memcpy(&board, region.prompt_board, sizeof board);
    return board;
}

void write_region_board(rt::BusRegion& region, const ButtonPromptBoard& board) {
    std::memcpy(region.prompt_board, &board, sizeof board);
}

std::optional<std::vector<PressedItem>>
ButtonPromptBoard::pressed(rt::BusRegion* region, std::span<const PressedItem> items,
                           std::uint16_t owner, std::uint64_t now_ms) {
    if (region == nullptr) {
        return std::nullopt;
    }
    ButtonPromptBoard board;
    {
        // The look and the initialising share one lock hold: if the lock were dropped between
        // them, another mod could set up the board and add entries that this write would erase.
        // The matching below works on the copy, after the lock is released.
        rt::BusLock lock(region);
        board = read_region_board(*region);
        if (board.blank()) {
            board.initialise();
            write_region_board(*region, board);
        }
    }
    // No value means there is no board to go by; an empty list means the board was read and
    // nothing matched.
    if (!board.ours()) {
        return std::nullopt;
    }
    return hits(items, board, owner, now_ms);
}

std::vector<PressedItem> ButtonPromptBoard::hits(std::span<const PressedItem> items,
                                                 const ButtonPromptBoard& board,
                                                 std::uint16_t owner, std::uint64_t now_ms) {
    std::vector<PressedItem> out;
    if (owner == 0 || !board.ours()) {
        return out;
    }
    for (const PressedItem& item : items) {
        // An entry's bad button folds to 0 in the test below, so an item with button 0 would match
        // it if it got that far.
        if (valid_button(item.button) == 0) {
            continue;
        }
        const bool held = std::any_of(
            std::begin(board.entries), std::end(board.entries), [&](const PromptEntry& entry) {
                return entry.owner == owner && valid_button(entry.button) == item.button &&
                       now_ms < entry.expiry_ms;
            });
        if (held) {
            out.push_back(item);
        }
    }
    return out;
}

std::optional<std::uint8_t> next_pressed_button(std::uint16_t word, std::uint8_t& from) {
    while (from < rt::k_pad_button_count) {
        // Stepping from before the test lets the next call resume past a hit: with buttons 4 and 7
        // set, the calls give 4, 7, then none.
        const std::uint8_t index = from++;
        if ((word & rt::pad_button_bit(index)) != 0) {
            return index;
        }
    }
    return std::nullopt;
}

std::vector<LiveBoardPrompt> live_button_prompts(const ButtonPromptBoard& board,
                                                 std::uint64_t now_ms) {
    std::vector<LiveBoardPrompt> live;
    if (!board.ours()) {
        return live;
    }
    for (const PromptEntry& entry : board.entries) {
        if (entry.owner == 0 || now_ms >= entry.expiry_ms) {
            continue;
        }
        // A bad button keeps its entry, as 0; it sorts before real buttons of the same priority,
        // and pad_help_line leaves it out.
        live.push_back({entry.owner, valid_button(entry.button), entry.priority, entry.expiry_ms,
                        rt::read_fixed_str(entry.label, k_prompt_label_size),
                        rt::read_fixed_str(entry.key, k_prompt_key_size)});
    }
    // Stable, so entries with equal priority and button stay in board order.
    std::stable_sort(live.begin(), live.end(),
                     [](const LiveBoardPrompt& a, const LiveBoardPrompt& b) {
                         if (a.priority != b.priority) {
                             return a.priority > b.priority;
                         }
                         return a.button < b.button;
                     });
    return live;
}

std::string_view prompt_button_name(std::uint8_t button, bool playstation) {
    if (valid_button(button) == 0) {
        return {};
    }
    const ButtonNames& names = k_button_names[button - 1];
    return playstation ? names.playstation : names.xbox;
}

std::string pad_help_line(std::span<const LiveBoardPrompt> entries, bool pad_mode,
                          bool playstation) {
    std::string line;
    // A flag rather than the index, because a skipped leading entry would otherwise put a
    // separator at the start.
    bool first = true;
    for (const LiveBoardPrompt& entry : entries) {
        if (valid_button(entry.button) == 0) {
            continue;
        }
        if (!first) {
            line += k_help_separator;
        }
        first = false;
        if (!pad_mode && !entry.key.empty()) {
            line += "[" + entry.key + "]";
        } else {
            line += "(";
            line += prompt_button_name(entry.button, playstation);
            line += ")";
        }
        line += " ";
        line += entry.label;
    }
    return line;
}

} // namespace quarn
