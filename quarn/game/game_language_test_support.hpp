// Test support for the game language switch: the measured build's signatures, a language table
// and a settings object laid out in the simulated game, and the fake apply-settings body.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "quarn/game/game_language.hpp"
#include "quarn/game/game_test_support.hpp"

namespace quarn::testing {

// The measured build's code at its offsets.
struct Signature {
    // An offset from the image base; the fixture hands it to write_code together with the bytes.
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};
// The first two offsets are repeated below as k_settings_current_fn and k_apply_jump, which
// make_settings puts in the vtable, so each pair has to change together.
inline const std::vector<Signature> k_signatures = {
    {0x5073a10, {0x48, 0x8d, 0x81, 0x48, 0x08, 0x00, 0x00, 0xc3}},
    {0x22427f0, {0xe9, 0xfb, 0x23, 0x00, 0x00}},
    {0x5b03783, {0xff, 0x50, 0x48, 0x8b, 0x90, 0x24, 0x04, 0x00, 0x00, 0x85, 0xd2}},
    {0x2234d82, {0x0f, 0xb6, 0x8c, 0x0e, 0xb8, 0x00, 0x00, 0x00, 0x0f, 0xa3, 0xc1}},
    {0x2234cf3, {0x8b, 0x05, 0x07, 0xf1, 0x21, 0x05}},
    {0x2217641, {0x39, 0x0d, 0x29, 0x16, 0xfa, 0x04}},
};
constexpr std::uint64_t k_apply_jump = 0x22427f0;
// The displacement counts from the end of the five-byte jump: 0x22427f0 + 5 + 0x23fb = 0x2244bf0.
// It must agree with the bytes listed for k_apply_jump.
constexpr std::uint64_t k_apply_body = 0x22427f5 + 0x23fb; // where the jump leads
constexpr std::uint64_t k_settings_current_fn = 0x5073a10;
constexpr std::uint64_t k_table_count = 0x7453e00;
constexpr std::uint64_t k_table_entries = 0x7453e08;
constexpr std::uint64_t k_current_hash = 0x71b8c70;
constexpr std::uint64_t k_settings_holder = 0xaad3ce0;
constexpr std::uint64_t k_settings_vtable = 0x6194cc0;
constexpr std::uint32_t k_default_hash = 140877528;

// Distinct and nonzero, so applied_language tells which row was chosen; the table's last row has
// hash 0.
constexpr std::uint32_t k_english = 0x11110001;
constexpr std::uint32_t k_french = 0x22220002;
constexpr std::uint32_t k_german = 0x33330003;

// What the apply-settings body saw.
struct ApplyCall {
    std::uint64_t settings;
    std::uint64_t block;
    // A copy made during the call, so later changes to the block do not alter what a test
    // compares.
    std::vector<std::uint8_t> bytes;
};
// Global because fake_apply is a plain function with no fixture to reach; the constructor empties
// it for each test.
inline std::vector<ApplyCall> g_applies;

// Reads a full 1784 bytes from `block`, so the caller must pass a whole settings block.
inline QUARN_WINAPI void fake_apply(std::uint64_t settings, const std::uint8_t* block) {
    g_applies.push_back({settings, reinterpret_cast<std::uint64_t>(block),
                         std::vector<std::uint8_t>(block, block + 1784)});
}

struct EntrySpec {
    std::uint32_t hash;
    std::uint8_t flags;
    // In the order of text_at in make_table: texts[0] goes to 0x30, texts[1] to 0x28, texts[2] to
    // 0x40 and texts[3] to 0x48.
    const char* texts[4];
};

// Each test starts with English current, French requested and no recorded applies. The base class
// has already set up the simulated game when this constructor writes into it.
class LanguageSwitchTest : public quarn::testing::GameTest {
protected:
    LanguageSwitchTest() {
        forget_language_build_check();
        g_applies.clear();
        for (const Signature& s : k_signatures) {
            game.write_code(s.offset, s.bytes);
        }
        // A call through the vtable slot lands on the jump at k_apply_jump, which leads here.
        game.place_function(k_apply_body, reinterpret_cast<void*>(&fake_apply));
        make_table({{k_english, 0x01, {"en-US", "English", "english", "en"}},
                    {k_french, 0x01, {"fr-FR", "French", "francais", "fr"}},
                    {k_german, 0x02, {"de-DE", "German", "deutsch", "de"}},
                    {0, 0, {"xx", "Empty", "empty", "xx"}}});
        game.write<std::uint32_t>(k_current_hash, k_english);
        make_settings();
        language.requested = "French";
    }
    ~LanguageSwitchTest() override { forget_language_build_check(); }

    // Copies the string with its terminator into simulated game memory, so "English" takes 8
    // bytes, and returns its address for a table entry.
    std::uint64_t text(const char* t) {
        const std::size_t n = std::strlen(t);
        auto* p = static_cast<char*>(game.game_alloc(n + 1));
        std::memcpy(p, t, n + 1);
        return reinterpret_cast<std::uint64_t>(p);
    }
    // Lays out 192 bytes per row and points the count and entries globals at the new table. A test
    // may call it again; references from entry_flags then still refer to the old table.
    void make_table(const std::vector<EntrySpec>& entries) {
        auto* table = static_cast<std::uint8_t*>(game.game_alloc(192 * entries.size()));
        const std::uint64_t text_at[4] = {0x30, 0x28, 0x40, 0x48};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::uint8_t* e = table + 192 * i;
            std::memcpy(e, &entries[i].hash, 4);
            e[0xb8] = entries[i].flags;
            for (int t = 0; t < 4; ++t) {
                const std::uint64_t p = text(entries[i].texts[t]);
                std::memcpy(e + text_at[t], &p, 8);
            }
        }
        entries_ = table;
        game.write<std::uint32_t>(k_table_count, static_cast<std::uint32_t>(entries.size()));
        game.write<std::uint64_t>(k_table_entries, reinterpret_cast<std::uint64_t>(table));
    }
    // Row 2 has its flags at 2 * 192 + 0xb8 = 568. The index is not checked against the table's
    // size.
    std::uint8_t& entry_flags(std::size_t i) { return entries_[192 * i + 0xb8]; }
    // Builds the chain a reader follows: the global leads to the holder, the holder's second word
    // to the settings object, and the object's first word to the vtable.
    void make_settings() {
        settings_ = static_cast<std::uint8_t*>(game.game_alloc(9360));
        auto* holder = static_cast<std::uint8_t*>(game.game_alloc(16));
        const std::uint64_t object = reinterpret_cast<std::uint64_t>(settings_);
        std::memcpy(holder + 8, &object, 8);
        game.write<std::uint64_t>(k_settings_holder, reinterpret_cast<std::uint64_t>(holder));
        put<std::uint64_t>(0, game.address(k_settings_vtable));
        game.write<std::uint64_t>(k_settings_vtable + 64, game.address(k_apply_jump));
        game.write<std::uint64_t>(k_settings_vtable + 72, game.address(k_settings_current_fn));
        put<std::uint32_t>(3180, k_english);
        // Gives neighbouring bytes different values (3, 10, 17, wrapping past 255), so a shifted
        // or incomplete copy of the block shows up.
        for (int i = 0; i < 1784; ++i) {
            settings_[2120 + i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        // Has to follow the fill, which covers this field: 2120 + 1060 = 3180.
        put<std::uint32_t>(2120 + 1060, k_english);
    }
    // Needs settings_ to be allocated already; memcpy lets the offset have any alignment.
    template <class T>
    void put(std::size_t offset, T value) {
        std::memcpy(settings_ + offset, &value, sizeof value);
    }
    // Runs attempts 500 ms apart from `now_`, `count` times.
    void attempts(int count) {
        for (int i = 0; i < count; ++i) {
            run_language_switch(language, now_);
            // The clock carries over between calls: attempts(3) from 10000 runs at 10000, 10500
            // and 11000 and leaves 11500.
            now_ += 500;
        }
    }
    // Takes the language hash from the copied block; at() throws if there was no such call.
    std::uint32_t applied_language(std::size_t call) const {
        std::uint32_t value;
        std::memcpy(&value, g_applies.at(call).bytes.data() + 1060, 4);
        return value;
    }

    // The log lines since the last mark.
    void mark() { mark_ = log_texts().size(); }
    std::vector<std::string> lines() const {
        const std::vector<std::string> all = log_texts();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
    }

    std::size_t mark_ = 0;
    // Clears the switch's progress but keeps the requested language, the clock and the recorded
    // applies.
    void reset_state() {
        language.next_check_ms = 0;
        language.failed_attempts = 0;
        language.done = 0;
        language.flag_writes.clear();
    }

    LanguageSwitchState language;
    std::uint64_t now_ = 10'000;
    std::uint8_t* entries_ = nullptr;
    std::uint8_t* settings_ = nullptr;
};

} // namespace quarn::testing
