/*
 * Parses hotkey texts, tests hotkeys against a snapshot of the keyboard and records which key
 * codes a mod has claimed. A key is handled as its position in the key table, and virtual-key
 * codes come in only when a snapshot or the claim table is accessed. In each round read_key_state
 * takes the snapshot, detect_presses turns it into new presses, and update_key_claims needs those
 * presses together with the same snapshot to find the hotkey that fired.
 */
#include "quarn-rt/keys.hpp"

#include <algorithm>
#include <atomic>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/config.hpp"
#include "quarn-rt/utf8.hpp"

namespace quarn::rt {

namespace {

// The position of an entry is the key number stored in hotkeys and aliases, so inserting or
// reordering entries shifts those numbers, and the k_key_ constants for Shift, Ctrl and Alt have
// to match as well.
struct KeyInfo {
    std::string_view name; // display name, the first name of the binding table
    std::uint8_t vk;
};

// The key table: index = position. Virtual-key codes are the standard Windows ones.
constexpr KeyInfo k_keys[k_key_count] = {
    {"Backspace", 0x08},
    {"Tab", 0x09},
    {"Enter", 0x0D},
    {"Shift", 0x10},
    {"Ctrl", 0x11},
    {"Alt", 0x12},
    {"Pause", 0x13},
    {"CapsLock", 0x14},
    {"Escape", 0x1B},
    {"Space", 0x20},
    {"PageUp", 0x21},
    {"PageDown", 0x22},
    {"End", 0x23},
    {"Home", 0x24},
    {"Left", 0x25},
    {"Up", 0x26},
    {"Right", 0x27},
    {"Down", 0x28},
    {"Insert", 0x2D},
    {"Delete", 0x2E},
    {"0", 0x30},
    {"1", 0x31},
    {"2", 0x32},
    {"3", 0x33},
    {"4", 0x34},
    {"5", 0x35},
    {"6", 0x36},
    {"7", 0x37},
    {"8", 0x38},
    {"9", 0x39},
    {"A", 0x41},
    {"B", 0x42},
    {"C", 0x43},
    {"D", 0x44},
    {"E", 0x45},
    {"F", 0x46},
    {"G", 0x47},
    {"H", 0x48},
    {"I", 0x49},
    {"J", 0x4A},
    {"K", 0x4B},
    {"L", 0x4C},
    {"M", 0x4D},
    {"N", 0x4E},
    {"O", 0x4F},
    {"P", 0x50},
    {"Q", 0x51},
    {"R", 0x52},
    {"S", 0x53},
    {"T", 0x54},
    {"U", 0x55},
    {"V", 0x56},
    {"W", 0x57},
    {"X", 0x58},
    {"Y", 0x59},
    {"Z", 0x5A},
    {"Numpad0", 0x60},
    {"Numpad1", 0x61},
    {"Numpad2", 0x62},
    {"Numpad3", 0x63},
    {"Numpad4", 0x64},
    {"Numpad5", 0x65},
    {"Numpad6", 0x66},
    {"Numpad7", 0x67},
    {"Numpad8", 0x68},
    {"Numpad9", 0x69},
    {"NumpadMultiply", 0x6A},
    {"NumpadAdd", 0x6B},
    {"NumpadSubtract", 0x6D},
    {"NumpadDecimal", 0x6E},
    {"NumpadDivide", 0x6F},
    {"F1", 0x70},
    {"F2", 0x71},
    {"F3", 0x72},
    {"F4", 0x73},
    {"F5", 0x74},
    {"F6", 0x75},
    {"F7", 0x76},
    {"F8", 0x77},
    {"F9", 0x78},
    {"F10", 0x79},
    {"F11", 0x7A},
    {"F12", 0x7B},
    {"Comma", 0xBC},
    {"Minus", 0xBD},
    {"Period", 0xBE},
};

// A second spelling for a key; key is a position in k_keys, not a virtual-key code.
struct KeyAlias {
    std::string_view name;
    std::uint8_t key;
};

// The bare numbers must follow the order of k_keys: 2 is Enter, 8 is Escape, and 56 to 65 are
// Numpad0 to Numpad9. Aliases are accepted as input only, since key_name returns the table's name.
constexpr KeyAlias k_aliases[] = {
    {"Return", 2},      {"Control", k_key_ctrl},
    {"Esc", 8},         {"PgUp", 10},
    {"PgDn", 11},       {"Ins", 18},
    {"Del", 19},        {"Num0", 56},
    {"Num1", 57},       {"Num2", 58},
    {"Num3", 59},       {"Num4", 60},
    {"Num5", 61},       {"Num6", 62},
    {"Num7", 63},       {"Num8", 64},
    {"Num9", 65},       {"NumpadStar", 66},
    {"NumpadPlus", 67}, {"NumpadMinus", 68},
    {"NumpadDot", 69},  {"NumpadSlash", 70},
};

constexpr std::uint8_t k_vk_shift = 0x10;
constexpr std::uint8_t k_vk_ctrl = 0x11;
constexpr std::uint8_t k_vk_alt = 0x12;
// The high bit of a snapshot byte means that the key is down.
constexpr std::uint8_t k_down_bit = 0x80;
// GetAsyncKeyState is asked for every code in this range.
constexpr int k_first_polled_vk = 8;
constexpr int k_last_polled_vk = 254;

// Each family lists the generic code first, then the left and the right key.
constexpr std::array<std::uint8_t, 3> k_shift_family = {0x10, 0xA0, 0xA1};
constexpr std::array<std::uint8_t, 3> k_ctrl_family = {0x11, 0xA2, 0xA3};
constexpr std::array<std::uint8_t, 3> k_alt_family = {0x12, 0xA4, 0xA5};

// Packs the first eight characters with the first one in the lowest byte, so on a little-endian
// machine the number lies in memory as readable text. The text must have at least eight
// characters.
constexpr std::uint64_t magic_of(std::string_view text) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        v |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
    return v;
}
static_assert(magic_of("QUARCHM1") == k_key_claim_magic);

bool vk_down(const KeyState& state, std::uint8_t vk) {
    return (state[vk] & k_down_bit) != 0;
}

// One code is enough, because a snapshot may mark the generic code, a sided one or both.
bool family_down(const KeyState& state, const std::array<std::uint8_t, 3>& family) {
    return vk_down(state, family[0]) || vk_down(state, family[1]) || vk_down(state, family[2]);
}

enum class Modifier { None, Ctrl, Shift, Alt };

// None means that the part has to be looked up as an ordinary key name.
Modifier modifier_word(std::string_view part) {
    if (ascii_eq_ci(part, "Ctrl") || ascii_eq_ci(part, "Control")) {
        return Modifier::Ctrl;
    }
    if (ascii_eq_ci(part, "Shift")) {
        return Modifier::Shift;
    }
    if (ascii_eq_ci(part, "Alt")) {
        return Modifier::Alt;
    }
    return Modifier::None;
}

// Splits at each plus sign; modifiers set flags in whatever order they come, and one other name
// gives the key. "Ctrl+F5" sets ctrl and then key 75. "Ctrl+" ends in an empty part and fails with
// UnknownKey, "A+B" fails with NotOneKey. The plus sign cannot name a key itself, hence names such
// as NumpadAdd.
std::expected<Hotkey, KeyBindingError> parse_hotkey(std::string_view piece) {
    Hotkey hotkey;
    bool has_key = false;
    while (true) {
        const std::size_t plus = piece.find('+');
        const std::string_view part = trim_unicode(piece.substr(0, plus));
        switch (modifier_word(part)) {
        case Modifier::Ctrl:
            hotkey.ctrl = 1;
            break;
        case Modifier::Shift:
            hotkey.shift = 1;
            break;
        case Modifier::Alt:
            hotkey.alt = 1;
            break;
        case Modifier::None: {
            const std::optional<std::uint8_t> key = find_key(part);
            if (!key) {
                return std::unexpected(KeyBindingError::UnknownKey);
            }
            // Checked after the lookup, so a misspelt second key is reported as unknown and not as
            // one key too many.
            if (has_key) {
                return std::unexpected(KeyBindingError::NotOneKey);
            }
            hotkey.key = *key;
            has_key = true;
            break;
        }
        }
        if (plus == std::string_view::npos) {
            break;
        }
        piece.remove_prefix(plus + 1);
    }
    if (has_key) {
        return hotkey;
    }
    // A modifier bound alone is that modifier's own key, with its flag.
    if (hotkey.ctrl + hotkey.shift + hotkey.alt != 1) {
        return std::unexpected(KeyBindingError::NotOneKey);
    }
    // The flag stays set because hotkey_down compares it with the state of the family; with ctrl
    // at 0, a lone Ctrl binding could never match.
    hotkey.key = hotkey.ctrl ? k_key_ctrl : hotkey.shift ? k_key_shift : k_key_alt;
    return hotkey;
}

// A claimed code is held while it is down; a modifier code while any code of its family is.
bool claim_held(const KeyState& state, std::uint8_t vk) {
    // A claim on a modifier covers all three codes, so they stay held together even when the user
    // changes from the left key to the right one.
    if (const auto family = modifier_family(vk)) {
        return family_down(state, *family);
    }
    return vk_down(state, vk);
}

} // namespace

// Appends to out without clearing it, so the caller can put its own text in front.
void key_binding_error_text(KeyBindingError error, std::string& out) {
    switch (error) {
    case KeyBindingError::Empty:
        out.append("empty key binding");
        return;
    case KeyBindingError::UnknownKey:
        out.append("unknown key name");
        return;
    case KeyBindingError::NotOneKey:
        out.append("a binding is modifiers plus exactly one key, e.g. Ctrl+F5");
        return;
    }
}

// An out-of-range key gives an empty name. The view points into the constant table and stays
// valid.
std::string_view key_name(std::uint8_t key) {
    return key < k_key_count ? k_keys[key].name : "";
}

// Ignores ASCII case and tries the table before the aliases. The result is a position: "0" gives
// 20, not 0x30.
std::optional<std::uint8_t> find_key(std::string_view name) {
    for (std::uint8_t i = 0; i < k_key_count; ++i) {
        if (ascii_eq_ci(name, k_keys[i].name)) {
            return i;
        }
    }
    for (const KeyAlias& alias : k_aliases) {
        if (ascii_eq_ci(name, alias.name)) {
            return alias.key;
        }
    }
    return std::nullopt;
}

// One bad piece rejects the whole list, and an empty text, a doubled comma or a trailing comma
// gives Empty, so a successful result holds at least one hotkey. The comma key has to be written
// as Comma.
std::expected<std::vector<Hotkey>, KeyBindingError> parse_hotkey_list(std::string_view value) {
    std::vector<Hotkey> out;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view piece = trim_unicode(value.substr(0, comma));
        if (piece.empty()) {
            return std::unexpected(KeyBindingError::Empty);
        }
        const std::expected<Hotkey, KeyBindingError> hotkey = parse_hotkey(piece);
        if (!hotkey) {
            return std::unexpected(hotkey.error());
        }
        // Compares parsed hotkeys, not their spelling, so "Control+A, ctrl+a" yields one entry.
        // The first occurrence keeps its place.
        bool repeated = false;
        for (const Hotkey& seen : out) {
            repeated = repeated || seen == *hotkey;
        }
        if (!repeated) {
            out.push_back(*hotkey);
        }
        if (comma == std::string_view::npos) {
            return out;
        }
        value.remove_prefix(comma + 1);
    }
}

// Leaves out the flag that belongs to the key itself, so a lone Ctrl binding prints as "Ctrl" and
// not "Ctrl+Ctrl". Modifiers come out in a fixed order, whatever order they were typed in.
void hotkey_text(Hotkey hotkey, std::string& out) {
    if (hotkey.ctrl && hotkey.key != k_key_ctrl) {
        out.append("Ctrl+");
    }
    if (hotkey.shift && hotkey.key != k_key_shift) {
        out.append("Shift+");
    }
    if (hotkey.alt && hotkey.key != k_key_alt) {
        out.append("Alt+");
    }
    out.append(key_name(hotkey.key));
}

// Returns 0 for a key outside the table.
std::uint8_t key_vk(std::uint8_t key) {
    return key < k_key_count ? k_keys[key].vk : 0;
}

// Accepts the generic, left or right code and returns the whole family; other codes give nullopt,
// which callers take as an ordinary key.
std::optional<std::array<std::uint8_t, 3>> modifier_family(std::uint8_t vk) {
    for (const auto* family : {&k_shift_family, &k_ctrl_family, &k_alt_family}) {
        if (vk == (*family)[0] || vk == (*family)[1] || vk == (*family)[2]) {
            return *family;
        }
    }
    return std::nullopt;
}

// Modifier keys count as down on either side, while other keys check their single code.
bool key_down(const KeyState& state, std::uint8_t key) {
    if (key >= k_key_count) {
        return false;
    }
    switch (key) {
    case k_key_shift:
        return family_down(state, k_shift_family);
    case k_key_ctrl:
        return family_down(state, k_ctrl_family);
    case k_key_alt:
        return family_down(state, k_alt_family);
    default:
        return vk_down(state, k_keys[key].vk);
    }
}

// Modifiers must match exactly, not just include the wanted ones: with Ctrl held, a binding of
// plain F5 does not fire. This lets F5 and Ctrl+F5 serve different actions.
bool hotkey_down(Hotkey hotkey, const KeyState& state) {
    return key_down(state, hotkey.key) && family_down(state, k_ctrl_family) == (hotkey.ctrl != 0) &&
           family_down(state, k_shift_family) == (hotkey.shift != 0) &&
           family_down(state, k_alt_family) == (hotkey.alt != 0);
}

// Lists the key's code first and then the generic modifier codes, four at most. A lone Ctrl
// binding yields 0x11 twice, which does no harm where the codes are merged as bits.
HotkeyVks hotkey_vks(Hotkey hotkey) {
    HotkeyVks out;
    out.codes[out.count++] = key_vk(hotkey.key);
    if (hotkey.ctrl) {
        out.codes[out.count++] = k_vk_ctrl;
    }
    if (hotkey.shift) {
        out.codes[out.count++] = k_vk_shift;
    }
    if (hotkey.alt) {
        out.codes[out.count++] = k_vk_alt;
    }
    return out;
}

// Polls the system while the source reports the foreground, and otherwise copies the game's own
// key buffer. If a callback is null or a read fails, the result is a state with no key down,
// because state is filled from the game only after the reads have succeeded.
KeyState read_key_state(const KeyStateSource& source) {
    KeyState state{};
    if (source.in_foreground != nullptr && source.in_foreground(source.context)) {
        if (source.async_key_state == nullptr) {
            return state;
        }
        for (int vk = k_first_polled_vk; vk <= k_last_polled_vk; ++vk) {
            // The top bit of the 16-bit result means down now, which makes the value negative; the
            // low bit is ignored.
            if (source.async_key_state(source.context, vk) < 0) {
                state[static_cast<std::size_t>(vk)] = k_down_bit;
            }
        }
        return state;
    }
    if (source.read_game == nullptr) {
        return state;
    }
    // The game flips between two halves; copy until the index is the same before and after.
    std::uint8_t halves[2 * sizeof(KeyState)];
    std::uint32_t index = 0;
    if (!source.read_game(source.context, game_keys::k_index_offset, &index, sizeof index)) {
        return state;
    }
    for (int copy = 0; copy < game_keys::k_max_copies; ++copy) {
        if (!source.read_game(source.context, game_keys::k_buffer_offset, halves, sizeof halves)) {
            return state;
        }
        std::uint32_t after = 0;
        if (!source.read_game(source.context, game_keys::k_index_offset, &after, sizeof after)) {
            return state;
        }
        // The index read after this copy also serves as the one before the next copy. If the
        // copies run out before the index settles, the last copy is used with the newest index.
        const bool settled = after == index;
        index = after;
        if (settled) {
            break;
        }
    }
    // The lowest bit of the index picks the half: index 7 takes the second, index 8 the first.
    std::copy_n(halves + (index & 1) * sizeof(KeyState), sizeof(KeyState), state.data());
    return state;
}

// Reports an action once when it goes from up to down, by appending its position to out_presses,
// which is not cleared here. Any one of its hotkeys counts, so moving from one to another without
// a gap between snapshots is no new press.
void detect_presses(std::span<ActionKeys> actions, const KeyState& state, std::uint64_t now,
                    std::vector<std::size_t>& out_presses) {
    for (std::size_t i = 0; i < actions.size(); ++i) {
        ActionKeys& action = actions[i];
        bool down = false;
        for (const Hotkey& hotkey : action.hotkeys) {
            if (hotkey_down(hotkey, state)) {
                down = true;
                break;
            }
        }
        if (down && action.was_down == 0) {
            // A clock value before the release counts as no time passed instead of wrapping to a
            // huge difference. A release at 1000 and a press at 1030 give 30. The released flag
            // exempts the first press, which has no release to measure from.
            const std::uint64_t since = now > action.release_time ? now - action.release_time : 0;
            if (!(action.released != 0 && since < k_debounce_ms)) {
                out_presses.push_back(i);
            }
        } else if (!down && action.was_down != 0) {
            action.released = 1;
            action.release_time = now;
        }
        // Updated for a suppressed press too, so a bounce that stays down is not reported on a
        // later call.
        action.was_down = down ? 1 : 0;
    }
}

// Works in two steps: adds the codes of the hotkeys that just fired to this slot, then drops
// claims whose keys are up. Only the shared magic and this slot are written, and a slot number out
// of range does nothing.
void update_key_claims(KeyClaimTable& table, std::size_t slot, std::span<const ActionKeys> actions,
                       std::span<const std::size_t> presses, const KeyState& state,
                       std::uint64_t now) {
    if (slot >= k_key_claim_slots) {
        return;
    }
    KeyClaimSlot& mine = table.slots[slot];
    std::atomic_ref<std::uint64_t> magic(table.magic);
    std::atomic_ref<std::uint64_t> time(mine.time);

    for (std::size_t index : presses) {
        if (index >= actions.size()) {
            continue;
        }
        const Hotkey* fired = nullptr;
        for (const Hotkey& hotkey : actions[index].hotkeys) {
            if (hotkey_down(hotkey, state)) {
                fired = &hotkey;
                break;
            }
        }
        if (fired == nullptr) {
            continue;
        }
        // One bit per virtual-key code in four 64-bit words: F5 is 0x74, or 116, which is bit 52
        // of word 1.
        std::uint64_t set[4] = {};
        const HotkeyVks vks = hotkey_vks(*fired);
        for (std::uint8_t i = 0; i < vks.count; ++i) {
            const std::uint8_t vk = vks.codes[i];
            const auto family = modifier_family(vk);
            // A modifier claims its generic, left and right codes. An ordinary code is repeated
            // three times to get the same array type, and setting its bit again changes nothing.
            for (std::uint8_t code : family ? *family : std::array<std::uint8_t, 3>{vk, vk, vk}) {
                set[code / 64] |= std::uint64_t{1} << (code % 64);
            }
        }
        // The first press on a zeroed table installs the magic. If it is already there, the
        // exchange fails and leaves it in expected, which is accepted as well.
        std::uint64_t expected = 0;
        if (!magic.compare_exchange_strong(expected, k_key_claim_magic) &&
            expected != k_key_claim_magic) {
            return; // foreign data: write nothing at all
        }
        for (std::size_t w = 0; w < 4; ++w) {
            if (set[w] != 0) {
                std::atomic_ref<std::uint64_t>(mine.claimed[w]).fetch_or(set[w]);
            }
        }
        // Stored after the bits, so a reader that sees this time and then loads the words finds
        // the claims too.
        time.store(now);
    }

    // A table still without the magic holds no claims to release and is left as it is.
    if (magic.load() != k_key_claim_magic) {
        return;
    }
    bool any_held = false;
    for (std::size_t w = 0; w < 4; ++w) {
        std::atomic_ref<std::uint64_t> word(mine.claimed[w]);
        const std::uint64_t claimed = word.load();
        std::uint64_t released = 0;
        for (std::size_t bit = 0; bit < 64; ++bit) {
            if ((claimed >> bit & 1) == 0) {
                continue;
            }
            if (claim_held(state, static_cast<std::uint8_t>(w * 64 + bit))) {
                any_held = true;
            } else {
                released |= std::uint64_t{1} << bit;
            }
        }
        if (released != 0) {
            // Clears only the bits found released and keeps the rest of the word, even if it
            // changed after the load.
            word.fetch_and(~released);
        }
    }
    // The time moves on while a claimed key is held and stops at its last value once all are up.
    if (any_held) {
        time.store(now);
    }
}

} // namespace quarn::rt
