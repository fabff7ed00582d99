/*
 * Runs the hotkey code through Google Test in the order its data flows: binding text becomes
 * hotkeys, a 256-byte key state is matched against them, down edges become action indexes, and
 * those presses become claim bits in a shared table. Many cases are rows of a local table run in
 * one loop, with a trace or message naming the failing row. Key states are built by hand or read
 * through a fake source, and the time is passed in as a number, so no test sleeps or needs a real
 * keyboard. The claim tests inspect the table as raw bytes, which pins its memory layout as well
 * as its logic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quarn-rt/keys.hpp"

namespace {

using namespace quarn::rt;

// These are indexes into the key table, not virtual-key codes. Inserting a key ahead of one of
// them shifts its number and breaks the rows that use it.
constexpr std::uint8_t k_enter = 2, k_esc = 8, k_pgup = 10, k_ins = 18, k_del = 19;
constexpr std::uint8_t k_numpad_star = 66, k_numpad_dot = 69, k_f12 = 82, k_period = 85;

// Arguments follow the member order of Hotkey. All four have the same type, so swapping two of
// them still compiles: hk(1, 0, 0, k_key_a) is Ctrl+A, hk(0, 1, 0, k_key_a) is Shift+A.
Hotkey hk(std::uint8_t ctrl, std::uint8_t shift, std::uint8_t alt, std::uint8_t key) {
    return Hotkey{ctrl, shift, alt, key};
}

// hotkey_text appends to its output, so each call starts from a fresh string.
std::string text_of(Hotkey h) {
    std::string out;
    hotkey_text(h, out);
    return out;
}

// Rows sit at both ends of the regular runs, so an entry missing or doubled inside a run shows at
// its end: letters 30 to 55 must give 0x41 to 0x5A. The numpad codes have a gap, with index 67 at
// 0x6B and 68 at 0x6D, so one fixed offset from index to code does not hold there.
TEST(Hotkeys, KeyTableNamesAndCodes) {
    struct Row {
        std::uint8_t key;
        std::string_view name;
        std::uint8_t vk;
    };
    const Row rows[] = {
        {0, "Backspace", 0x08},
        {k_enter, "Enter", 0x0D},
        {k_key_shift, "Shift", 0x10},
        {k_key_alt, "Alt", 0x12},
        {k_esc, "Escape", 0x1B},
        {9, "Space", 0x20},
        {13, "Home", 0x24},
        {17, "Down", 0x28},
        {k_ins, "Insert", 0x2D},
        {k_del, "Delete", 0x2E},
        {k_key_digit0, "0", 0x30},
        {29, "9", 0x39},
        {k_key_a, "A", 0x41},
        {55, "Z", 0x5A},
        {k_key_numpad0, "Numpad0", 0x60},
        {65, "Numpad9", 0x69},
        {k_numpad_star, "NumpadMultiply", 0x6A},
        {67, "NumpadAdd", 0x6B},
        {68, "NumpadSubtract", 0x6D},
        {k_numpad_dot, "NumpadDecimal", 0x6E},
        {70, "NumpadDivide", 0x6F},
        {k_key_f1, "F1", 0x70},
        {k_key_f8, "F8", 0x77},
        {k_f12, "F12", 0x7B},
        {83, "Comma", 0xBC},
        {84, "Minus", 0xBD},
        {k_period, "Period", 0xBE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(key_name(row.key), row.name);
        EXPECT_EQ(key_vk(row.key), row.vk);
        EXPECT_EQ(find_key(row.name), row.key);
    }
    // Every display name finds its own index, and codes are unique.
    for (std::uint8_t k = 0; k < k_key_count; ++k) {
        // Two keys with the same display name would fail here, because the lookup can return just
        // one of their indexes.
        EXPECT_EQ(find_key(key_name(k)), k) << int(k);
        for (std::uint8_t j = 0; j < k; ++j) {
            // Two keys sharing a code would read the same byte of a KeyState and could not be told
            // apart.
            EXPECT_NE(key_vk(j), key_vk(k)) << int(j) << " " << int(k);
        }
    }
    // The count itself is the first index outside the table, the place where an off-by-one bound
    // check would read past the end.
    EXPECT_EQ(key_name(k_key_count), "");
    EXPECT_EQ(key_vk(k_key_count), 0);
}

TEST(Hotkeys, AliasesIgnoreCase) {
    struct Row {
        std::string_view name;
        std::uint8_t key;
    };
    const Row rows[] = {
        {"return", k_enter},
        {"ESC", k_esc},
        {"pgup", k_pgup},
        {"PgDn", 11},
        {"ins", k_ins},
        {"DEL", k_del},
        {"num0", k_key_numpad0},
        {"Num9", 65},
        {"numpadstar", k_numpad_star},
        {"NumpadPlus", 67},
        {"NumpadMinus", 68},
        {"NumpadDot", k_numpad_dot},
        {"NUMPADSLASH", 70},
        {"control", k_key_ctrl},
        {"f12", k_f12},
        {"a", k_key_a},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(find_key(row.name), row.key) << row.name;
    }
    // Near misses: names cut short ("Num", "Ctr"), numbers past the range ("F13", "Numpad10") and
    // an inner space ("F 5"). A lookup that matched by prefix or dropped inner spaces would accept
    // some of them.
    for (std::string_view bad : {"", "F13", "Num", "Numpad10", "Win", "F 5", "Ctr"}) {
        EXPECT_EQ(find_key(bad), std::nullopt) << bad;
    }
}

TEST(Hotkeys, ParseHotkeyList) {
    // The error member counts just for rows with an empty want; in the rows that succeed, E is a
    // filler.
    struct Row {
        std::string_view value;
        std::vector<Hotkey> want; // empty: the error below
        KeyBindingError error;
    };
    const auto E = KeyBindingError::Empty;
    const auto U = KeyBindingError::UnknownKey;
    const auto N = KeyBindingError::NotOneKey;
    // A lone modifier is expected as the key with its own flag set, since hotkey_down compares
    // flags exactly. Errors follow reading order: "F5+F6+Bogus" is refused for its second key
    // before Bogus matters, "Bogus+F5+F6" for the unknown name. An empty part beside "+" is an
    // unknown key, an empty piece beside "," an empty binding. The last literal is split before F5
    // because a hex escape swallows all hex digits that follow it.
    const Row rows[] = {
        {"ctrl+shift+f5", {hk(1, 1, 0, k_key_f5)}, E},
        {"Num0", {hk(0, 0, 0, k_key_numpad0)}, E},
        {"Shift", {hk(0, 1, 0, k_key_shift)}, E},
        {"Ctrl", {hk(1, 0, 0, k_key_ctrl)}, E},
        {"control", {hk(1, 0, 0, k_key_ctrl)}, E},
        {"Alt", {hk(0, 0, 1, k_key_alt)}, E},
        {"Shift+Shift", {hk(0, 1, 0, k_key_shift)}, E},
        {"Ctrl+Alt", {}, N},
        {"Ctrl+Shift+Alt", {}, N},
        {"F5+F6", {}, N},
        {"F5,", {}, E},
        {",F5", {}, E},
        {"", {}, E},
        {"   ", {}, E},
        {"Ctrl++F5", {}, U},
        {"Ctrl+", {}, U},
        {"+F5", {}, U},
        {"F5,F5", {hk(0, 0, 0, k_key_f5)}, E},
        {" Alt + F8 , ctrl+a ,F8",
         {hk(0, 0, 1, k_key_f8), hk(1, 0, 0, k_key_a), hk(0, 0, 0, k_key_f8)},
         E},
        {"Ctrl+Ctrl+F5", {hk(1, 0, 0, k_key_f5)}, E},
        {"Win+F5", {}, U},
        {"F5+F6+Bogus", {}, N},
        {"Bogus+F5+F6", {}, U},
        {"F5,,F6", {}, E},
        {"F5,Ctrl+Alt", {}, N},
        {"Shift+Ctrl", {}, N},
        {"\xC2\xA0"
         "F5\xE3\x80\x80",
         {hk(0, 0, 0, k_key_f5)},
         E},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const auto got = parse_hotkey_list(row.value);
        if (row.want.empty()) {
            // The fatal form matters here and in the other branch: it leaves the test before
            // error() is called on a value, or the result is dereferenced without one.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), row.error);
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, row.want);
        }
    }
}

TEST(Hotkeys, EveryPrefixOfABindingParsesOrFailsCleanly) {
    const std::string_view value = "Ctrl+Shift+F5, alt+NumpadDot ,Shift,Num0";
    // The bound is inclusive, so the empty prefix and the whole value are both tried. Either
    // outcome is fine for a cut: "Ctrl+S" is a complete binding, "Ctrl+Sh" is an unknown key.
    for (std::size_t n = 0; n <= value.size(); ++n) {
        const std::string_view prefix = value.substr(0, n);
        SCOPED_TRACE(prefix);
        const auto got = parse_hotkey_list(prefix);
        if (!got) {
            continue;
        }
        ASSERT_FALSE(got->empty());
        for (const Hotkey& h : *got) {
            EXPECT_LT(h.key, k_key_count);
        }
        // A value cut right after a separator always leaves an empty part.
        if (prefix.ends_with(',') || prefix.ends_with('+')) {
            ADD_FAILURE() << "a trailing separator must fail";
        }
    }
    // The four pieces give four different hotkeys, so dropping repeats does not lower the count.
    EXPECT_EQ(parse_hotkey_list(value)->size(), 4u);
}

TEST(Hotkeys, TextOfHotkeysAndErrors) {
    EXPECT_EQ(text_of(hk(1, 1, 0, k_key_f5)), "Ctrl+Shift+F5");
    EXPECT_EQ(text_of(hk(1, 1, 1, k_key_a)), "Ctrl+Shift+Alt+A");
    EXPECT_EQ(text_of(hk(0, 1, 0, k_key_shift)), "Shift");
    EXPECT_EQ(text_of(hk(1, 0, 0, k_key_ctrl)), "Ctrl");
    EXPECT_EQ(text_of(hk(0, 0, 1, k_key_alt)), "Alt");
    // This text does not read back. Two different modifiers without another key are refused as
    // NotOneKey, which is why the loop below skips the modifier keys.
    EXPECT_EQ(text_of(hk(1, 1, 0, k_key_shift)), "Ctrl+Shift");
    EXPECT_EQ(text_of(hk(0, 0, 0, k_numpad_star)), "NumpadMultiply");
    // Every text reads back as the same hotkey.
    for (std::uint8_t k = 0; k < k_key_count; ++k) {
        // The low three bits of m are the Ctrl, Shift and Alt flags, so m = 5 gives Ctrl+Alt and
        // the loop covers all eight combinations.
        for (std::uint8_t m = 0; m < 8; ++m) {
            const Hotkey h = hk(m & 1, (m >> 1) & 1, (m >> 2) & 1, k);
            const bool modifier_key = k == k_key_shift || k == k_key_ctrl || k == k_key_alt;
            if (modifier_key) {
                continue; // a modifier key with other flags has no text form of its own
            }
            const auto back = parse_hotkey_list(text_of(h));
            ASSERT_TRUE(back.has_value()) << text_of(h);
            EXPECT_EQ(*back, std::vector<Hotkey>{h}) << text_of(h);
        }
    }
    struct Row {
        KeyBindingError error;
        std::string_view text;
    };
    // The wording is pinned to the letter, so editing a message means editing its row.
    const Row rows[] = {
        {KeyBindingError::Empty, "empty key binding"},
        {KeyBindingError::UnknownKey, "unknown key name"},
        {KeyBindingError::NotOneKey, "a binding is modifiers plus exactly one key, e.g. Ctrl+F5"},
    };
    for (const Row& row : rows) {
        std::string out;
        key_binding_error_text(row.error, out);
        EXPECT_EQ(out, row.text);
    }
}

// Takes virtual-key codes, not key indexes: F5 is 0x74 here, while k_key_f5 is 75. Both fit the
// same type, so a mix-up compiles and presses another key.
KeyState state_with(std::initializer_list<std::uint8_t> down) {
    KeyState s{};
    for (std::uint8_t vk : down) {
        s[vk] = 0x80;
    }
    return s;
}

TEST(Hotkeys, DownNeedsExactModifiers) {
    struct Row {
        const char* what;
        Hotkey hotkey;
        KeyState state;
        bool want;
    };
    const Hotkey ctrl_shift_f5 = hk(1, 1, 0, k_key_f5);
    const Hotkey f5 = hk(0, 0, 0, k_key_f5);
    const Hotkey shift_alone = hk(0, 1, 0, k_key_shift);
    // Modifiers are matched by family in both directions: right Ctrl (0xA3) and left Shift (0xA0)
    // satisfy Ctrl+Shift+F5 with the generic codes up, and right Alt (0xA5) alone is enough to
    // block plain F5.
    const Row rows[] = {
        {"Ctrl+Shift+F5 held", ctrl_shift_f5, state_with({0x11, 0x10, 0x74}), true},
        {"left and right modifiers count", ctrl_shift_f5, state_with({0xA3, 0xA0, 0x74}), true},
        {"Ctrl+F5 is not Ctrl+Shift+F5", ctrl_shift_f5, state_with({0x11, 0x74}), false},
        {"F5 alone", f5, state_with({0x74}), true},
        {"F5 with Alt held", f5, state_with({0x12, 0x74}), false},
        {"F5 with right Alt held", f5, state_with({0xA5, 0x74}), false},
        {"F5 with Ctrl held", f5, state_with({0xA2, 0x74}), false},
        {"Shift alone, left", shift_alone, state_with({0xA0}), true},
        {"Shift alone, right", shift_alone, state_with({0xA1}), true},
        {"Shift alone, generic", shift_alone, state_with({0x10}), true},
        {"Shift alone with Ctrl", shift_alone, state_with({0xA1, 0x11}), false},
        {"bit 7 only", f5,
         [] {
             KeyState s{};
             // Every bit except bit 7 is set, so a check for a nonzero byte would wrongly report
             // the key as down.
             s[0x74] = 0x7F;
             return s;
         }(),
         false},
        {"other bits with bit 7", f5,
         [] {
             KeyState s{};
             // Bit 0 is set beside bit 7, so a comparison with exactly 0x80 would wrongly report
             // the key as up.
             s[0x74] = 0x81;
             return s;
         }(),
         true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hotkey_down(row.hotkey, row.state), row.want) << row.what;
    }
    EXPECT_FALSE(key_down(state_with({0x74}), k_key_count));
}

TEST(Hotkeys, VksAndModifierFamilies) {
    const HotkeyVks v = hotkey_vks(hk(1, 1, 1, k_key_a));
    ASSERT_EQ(v.count, 4);
    // The order is fixed: the key's own code first, then Ctrl, Shift and Alt.
    EXPECT_EQ(v.codes, (std::array<std::uint8_t, 4>{0x41, 0x11, 0x10, 0x12}));
    EXPECT_EQ(hotkey_vks(hk(0, 0, 1, k_key_f8)).count, 2);
    // Asking with a left, right or generic code gives the same kind of answer: the whole family,
    // generic code first.
    EXPECT_EQ(modifier_family(0xA1), (std::array<std::uint8_t, 3>{0x10, 0xA0, 0xA1}));
    EXPECT_EQ(modifier_family(0x11), (std::array<std::uint8_t, 3>{0x11, 0xA2, 0xA3}));
    EXPECT_EQ(modifier_family(0xA4), (std::array<std::uint8_t, 3>{0x12, 0xA4, 0xA5}));
    EXPECT_EQ(modifier_family(0x41), std::nullopt);
}

// ---- Key-state sources -----------------------------------------------------------------------

struct FakeKeyboard {
    // Selects the source under test: true leads to the per-code polling, false to the copy of the
    // game's buffer.
    bool foreground = false;
    // When false, source() leaves async_key_state null, which is how a KeyStateSource marks a
    // function that is not there.
    bool has_async = true;
    std::vector<int> async_down;
    int async_calls = 0;
    bool game_readable = true;
    // Two halves of 256 bytes, each indexed by virtual-key code; code 0x42 of the second half is
    // at 256 + 0x42.
    std::uint8_t buffer[512] = {};
    std::vector<std::uint32_t> index_reads; // successive answers; the last repeats
    std::size_t index_pos = 0;
    int buffer_copies = 0;

    // The lambdas capture nothing, as they must to convert to plain function pointers, and reach
    // the fake through context. The fake therefore has to outlive the returned source.
    KeyStateSource source() {
        KeyStateSource s;
        s.context = this;
        s.in_foreground = [](void* c) { return static_cast<FakeKeyboard*>(c)->foreground; };
        if (has_async) {
            s.async_key_state = [](void* c, int vk) -> std::int16_t {
                auto* self = static_cast<FakeKeyboard*>(c);
                ++self->async_calls;
                for (int d : self->async_down) {
                    if (d == vk) {
                        // Bit 15 makes the 16-bit value negative, which is the sign read_key_state
                        // takes as down; bit 0 is set as well.
                        return static_cast<std::int16_t>(0x8001);
                    }
                }
                return 1; // "pressed since the last call" alone is not down
            };
        }
        s.read_game = [](void* c, std::uint64_t offset, void* out, std::size_t size) {
            auto* self = static_cast<FakeKeyboard*>(c);
            if (!self->game_readable) {
                return false;
            }
            // Offset and size must both match exactly. Any other read is answered with false, so
            // changing how read_key_state splits its reads means changing this fake too.
            if (offset == game_keys::k_index_offset && size == 4) {
                // Each read takes the next answer and then stays on the last: {0, 1, 1} answers 0,
                // 1, 1, 1 and so on. With no answers listed the index reads as 0.
                const std::uint32_t v = self->index_reads.empty()
                                            ? 0
                                            : self->index_reads[std::min(
                                                  self->index_pos++, self->index_reads.size() - 1)];
                std::memcpy(out, &v, 4);
                return true;
            }
            if (offset == game_keys::k_buffer_offset && size == 512) {
                ++self->buffer_copies;
                std::memcpy(out, self->buffer, 512);
                return true;
            }
            return false;
        };
        return s;
    }
};

TEST(KeyState, ForegroundPollsEveryCode) {
    FakeKeyboard kb;
    kb.foreground = true;
    // 0xFE is the last code polled. 0xFF is held as well, but lies outside the range and must
    // still come back as up.
    kb.async_down = {0x08, 0x74, 0xFE, 0xFF};
    const KeyState s = read_key_state(kb.source());
    // Codes 8 to 254 inclusive make 247 calls, one for each code.
    EXPECT_EQ(kb.async_calls, 254 - 8 + 1);
    EXPECT_EQ(s[0x08], 0x80);
    EXPECT_EQ(s[0x74], 0x80);
    EXPECT_EQ(s[0xFE], 0x80);
    EXPECT_EQ(s[0xFF], 0); // never asked
    EXPECT_EQ(s[0x41], 0);
    EXPECT_EQ(kb.buffer_copies, 0);
}

TEST(KeyState, ForegroundWithoutWin32ReadsAllUp) {
    FakeKeyboard kb;
    kb.foreground = true;
    kb.has_async = false;
    // The game's buffer says F5 is down, so falling back to it while in the foreground would make
    // the comparison fail.
    kb.buffer[0x74] = 0x80;
    EXPECT_EQ(read_key_state(kb.source()), KeyState{});
}

TEST(KeyState, BackgroundCopiesTheGamesCurrentHalf) {
    struct Row {
        const char* what;
        std::vector<std::uint32_t> index_reads;
        int copies;
        bool second_half;
    };
    // The counts fit one index read before the first copy and one after each copy. For {0, 1, 1}
    // the index moves during the first copy and holds during the second: two copies, second half.
    // For {0, 1, 2, 3, 4, 5} it never settles, the fourth copy ends on index 4, and its low bit 0
    // picks the first half.
    const Row rows[] = {
        {"steady index 0", {0}, 1, false},
        {"steady index 1", {1}, 1, true},
        {"only the low bit selects", {6, 6}, 1, false},
        {"moves once", {0, 1, 1}, 2, true},
        {"keeps moving: four copies, last index read", {0, 1, 2, 3, 4, 5}, 4, false},
        {"keeps moving, odd at the end", {1, 2, 3, 4, 5, 6}, 4, true},
        {"settles at the last copy", {0, 1, 2, 3, 3}, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeKeyboard kb;
        kb.buffer[0x41] = 0x80;       // A down in the first half
        kb.buffer[256 + 0x42] = 0x80; // B down in the second
        kb.index_reads = row.index_reads;
        const KeyState s = read_key_state(kb.source());
        EXPECT_EQ(kb.buffer_copies, row.copies);
        // The halves hold different keys, so these two checks together catch both a wrong half and
        // a mix of the two.
        EXPECT_EQ(s[0x41] != 0, !row.second_half);
        EXPECT_EQ(s[0x42] != 0, row.second_half);
    }
}

TEST(KeyState, NoSourceReadsAllUp) {
    FakeKeyboard kb;
    kb.game_readable = false;
    kb.buffer[0x41] = 0x80;
    EXPECT_EQ(read_key_state(kb.source()), KeyState{});
    // Here in_foreground is null as well, so each function has to be tested before it is called.
    EXPECT_EQ(read_key_state(KeyStateSource{}), KeyState{});
}

// ---- Press detection -------------------------------------------------------------------------

TEST(Presses, DebounceAfterRelease) {
    struct Row {
        std::uint64_t gap_ms; // from release to the second press
        std::size_t presses;
    };
    // The expected counts include the first press, so 1 means the second was dropped as a bounce.
    // The limit is exclusive: after the release at 1020, a press at 1069 (49 ms) is dropped and
    // one at 1070 (50 ms) counts.
    const Row rows[] = {{30, 1}, {49, 1}, {50, 2}, {60, 2}};
    const KeyState f5 = state_with({0x74});
    const KeyState up{};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gap_ms);
        // A new vector for each row, because the press state kept in ActionKeys would carry over
        // from the row before.
        std::vector<ActionKeys> actions(1);
        actions[0].hotkeys = {hk(0, 0, 0, k_key_f5)};
        std::vector<std::size_t> presses;
        detect_presses(actions, f5, 1000, presses);
        detect_presses(actions, f5, 1010, presses); // held: nothing more
        detect_presses(actions, up, 1020, presses);
        detect_presses(actions, f5, 1020 + row.gap_ms, presses);
        EXPECT_EQ(presses.size(), row.presses);
    }
}

TEST(Presses, EdgesInActionOrderAndClockGoingBack) {
    std::vector<ActionKeys> actions(3);
    actions[0].hotkeys = {hk(0, 0, 0, k_key_f8)};
    actions[1].hotkeys = {hk(1, 0, 0, k_key_a), hk(0, 0, 0, k_key_f8)};
    actions[2].hotkeys = {};
    std::vector<std::size_t> presses;
    // F8 is the only binding of action 0 and the second of action 1, so both fire. Action 2 has no
    // bindings and must stay silent.
    detect_presses(actions, state_with({0x77}), 100, presses);
    EXPECT_EQ(presses, (std::vector<std::size_t>{0, 1}));
    // Released at 200, pressed again at a time before the release: the gap counts as 0.
    detect_presses(actions, KeyState{}, 200, presses);
    presses.clear();
    // Times are unsigned, so a plain 150 - 200 would wrap to a huge gap and let this bounce
    // through as a press.
    detect_presses(actions, state_with({0x77}), 150, presses);
    EXPECT_TRUE(presses.empty());
    // The first press ever is never a bounce, even at time 0.
    std::vector<ActionKeys> fresh(1);
    fresh[0].hotkeys = {hk(0, 0, 0, k_key_f8)};
    // With release_time still 0 the gap would be 0 ms, inside the debounce window. The released
    // flag is what tells "never released" from "released at time 0".
    detect_presses(fresh, state_with({0x77}), 0, presses);
    EXPECT_EQ(presses, (std::vector<std::size_t>{0}));
}

TEST(Presses, ExtraModifierBlocksAndSwitchingHotkeysIsOneEdge) {
    std::vector<ActionKeys> actions(1);
    actions[0].hotkeys = {hk(0, 0, 0, k_key_f5), hk(1, 0, 0, k_key_f5)};
    std::vector<std::size_t> presses;
    detect_presses(actions, state_with({0x74}), 0, presses);
    // Down is tracked for the action, not for each hotkey. Passing from F5 to Ctrl+F5 keeps one of
    // the two matched, so there is no new edge.
    detect_presses(actions, state_with({0x74, 0x11}), 10, presses); // other hotkey, still down
    EXPECT_EQ(presses.size(), 1u);
    // This counts as a release at time 20 although F5 itself never goes up. The match at 200 comes
    // 180 ms later, well past the debounce, and is the second press.
    detect_presses(actions, state_with({0x74, 0x12}), 20, presses); // Alt: neither matches
    detect_presses(actions, state_with({0x74}), 200, presses);
    EXPECT_EQ(presses.size(), 2u);
}

// ---- Key claims ------------------------------------------------------------------------------

struct ClaimBlock {
    // A byte array has no alignment of its own to rely on; the table's 64-bit words need eight
    // bytes.
    alignas(8) std::uint8_t bytes[sizeof(KeyClaimTable)] = {};
    KeyClaimTable& table() { return *reinterpret_cast<KeyClaimTable*>(bytes); }
    std::uint64_t word(std::size_t offset) {
        std::uint64_t v;
        std::memcpy(&v, bytes + offset, 8);
        return v;
    }
    bool claimed(std::size_t slot, std::uint8_t vk) {
        // Skips the 64-byte header and the slots before this one, then picks the word and the bit.
        // For slot 5 and code 0x41 (65) that is byte 64 + 320 + 8 = 392, bit 1.
        return (word(64 + 64 * slot + vk / 64 * 8) >> (vk % 64) & 1) != 0;
    }
    // The time follows the four claim words, 32 bytes into the slot.
    std::uint64_t time(std::size_t slot) { return word(64 + 64 * slot + 32); }
};

TEST(KeyClaims, ClaimAndReleaseCtrlA) {
    ClaimBlock block;
    std::vector<ActionKeys> actions(2);
    actions[0].hotkeys = {hk(0, 0, 0, k_key_f8)};
    actions[1].hotkeys = {hk(0, 0, 0, k_key_f5), hk(1, 0, 0, k_key_a)};
    const std::size_t slot = 5;
    // Indexes into actions, as detect_presses reports them. Action 1 lists F5 first, but only its
    // Ctrl+A is down in the state below, so that is the hotkey to claim.
    const std::size_t pressed[] = {1};
    update_key_claims(block.table(), slot, actions, pressed, state_with({0xA2, 0x41}), 1000);
    EXPECT_EQ(std::memcmp(block.bytes, "QUARCHM1", 8), 0);
    // Just the left Ctrl (0xA2) is held, yet the generic and right codes must be claimed with it.
    for (std::uint8_t vk : {0x41, 0x11, 0xA2, 0xA3}) {
        EXPECT_TRUE(block.claimed(slot, vk)) << int(vk);
    }
    EXPECT_FALSE(block.claimed(slot, 0x74));
    EXPECT_FALSE(block.claimed(slot, 0x10));
    EXPECT_EQ(block.time(slot), 1000u);
    // Only this slot's 64 bytes and the magic changed.
    for (std::size_t i = 8; i < sizeof block.bytes; ++i) {
        if (i < 64 + 64 * slot || i >= 64 + 64 * (slot + 1)) {
            ASSERT_EQ(block.bytes[i], 0) << i;
        }
    }
    // A released, Ctrl (right) still down: only A's bit goes, the time is refreshed.
    update_key_claims(block.table(), slot, actions, {}, state_with({0xA3}), 1100);
    EXPECT_FALSE(block.claimed(slot, 0x41));
    for (std::uint8_t vk : {0x11, 0xA2, 0xA3}) {
        EXPECT_TRUE(block.claimed(slot, vk)) << int(vk);
    }
    EXPECT_EQ(block.time(slot), 1100u);
    // Everything released: claims cleared, the time stays at the last confirmation.
    update_key_claims(block.table(), slot, actions, {}, KeyState{}, 1200);
    for (std::size_t w = 0; w < 4; ++w) {
        EXPECT_EQ(block.word(64 + 64 * slot + 8 * w), 0u);
    }
    EXPECT_EQ(block.time(slot), 1100u);
    // With no claim left, a later call must not stamp the slot again.
    update_key_claims(block.table(), slot, actions, {}, KeyState{}, 1300);
    EXPECT_EQ(block.time(slot), 1100u);
}

TEST(KeyClaims, ForeignBlockAndBadSlotAreLeftAlone) {
    std::vector<ActionKeys> actions(1);
    actions[0].hotkeys = {hk(0, 0, 0, k_key_f8)};
    const std::size_t pressed[] = {0};
    const KeyState f8 = state_with({0x77});
    {
        ClaimBlock block;
        std::memcpy(block.bytes, "SOMEONE!", 8);
        block.bytes[64 + 7] = 0x80; // slot 0 claims code 63 by foreign rules
        ClaimBlock before = block;
        // F8 is pressed and code 63 is not held, so an update that ignored the foreign magic would
        // both add a claim and drop the one already there.
        update_key_claims(block.table(), 0, actions, pressed, f8, 5);
        EXPECT_EQ(std::memcmp(block.bytes, before.bytes, sizeof block.bytes), 0);
    }
    {
        ClaimBlock block;
        // 64 is one past the last slot; using it would write beyond the end of the block.
        update_key_claims(block.table(), k_key_claim_slots, actions, pressed, f8, 5);
        // The slot is good this time, but the press names action 7 of a list of one. It is
        // skipped, and with nothing to claim even the magic stays 0.
        update_key_claims(block.table(), 0, actions, std::vector<std::size_t>{7}, f8, 5);
        ClaimBlock zero;
        EXPECT_EQ(std::memcmp(block.bytes, zero.bytes, sizeof block.bytes), 0);
    }
}

TEST(KeyClaims, PressWithNoHotkeyDownClaimsNothingAndHighCodesWork) {
    ClaimBlock block;
    std::vector<ActionKeys> actions(2);
    actions[0].hotkeys = {hk(0, 0, 0, k_key_f8)};
    actions[1].hotkeys = {hk(0, 1, 0, k_period)};
    const std::size_t pressed[] = {0, 1};
    // F8 is not down (say the press came from elsewhere); Shift+Period is.
    update_key_claims(block.table(), 63, actions, pressed, state_with({0xA1, 0xBE}), 77);
    EXPECT_FALSE(block.claimed(63, 0x77));
    for (std::uint8_t vk : {0xBE, 0x10, 0xA0, 0xA1}) {
        EXPECT_TRUE(block.claimed(63, vk)) << int(vk);
    }
    EXPECT_EQ(block.time(63), 77u);
}

} // namespace
