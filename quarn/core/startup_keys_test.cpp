/*
 * Checks the `[keys]` overrides by parsing small settings texts and comparing both the resulting
 * hotkeys and the exact warning texts. The cases cover single values, the matching of names, the
 * cap on unknown names and the report of shared hotkeys. Every action starts with F8 as its
 * default, so a kept default is easy to tell from an override.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/config.hpp"
#include "quarn/core/startup_keys.hpp"
#include "quarn/core/startup_settings.hpp"

using namespace quarn;

namespace {

// Because all actions get the same default, any two that keep it also share a hotkey; tests that
// expect no such warning use a single action.
std::vector<ActionEntry> actions_named(std::initializer_list<const char*> names) {
    std::vector<ActionEntry> actions;
    for (const char* name : names) {
        actions.push_back({name, {rt::Hotkey{0, 0, 0, rt::k_key_f8}}, ActionHandler::noop()});
    }
    return actions;
}

} // namespace

TEST(KeyOverrides, ValuesAndTheirResults) {
    struct Row {
        const char* value;
        std::vector<rt::Hotkey> hotkeys;
        const char* warning; // nullptr: none
    };
    const rt::Hotkey f8{0, 0, 0, rt::k_key_f8};
    const rt::Hotkey f5{0, 0, 0, rt::k_key_f5};
    // The first rows succeed without a warning: case and surrounding blanks do not matter for the
    // unbinding words, and F5 given three times is kept once. The remaining rows are refused and
    // must leave F8 in place. "nonesuch" shows that the unbinding word has to be the whole value,
    // not just its beginning.
    const Row rows[] = {
        {"' NONE '", {}, nullptr},
        {"Unbound", {}, nullptr},
        {"ctrl+shift+f5", {{1, 1, 0, rt::k_key_f5}}, nullptr},
        {"F5, F5, f5", {f5}, nullptr},
        {"''", {f8}, "`keys.jump` = : empty key binding; keeping the default"},
        {"Ctrl++F5", {f8}, "`keys.jump` = Ctrl++F5: unknown key name; keeping the default"},
        {"F1+F2",
         {f8},
         "`keys.jump` = F1+F2: a binding is modifiers plus exactly one key, e.g. Ctrl+F5; "
         "keeping the default"},
        {"nonesuch", {f8}, "`keys.jump` = nonesuch: unknown key name; keeping the default"},
    };
    for (const Row& row : rows) {
        // Names the value in a failure message, since all rows run through the same checks.
        SCOPED_TRACE(row.value);
        const std::vector<ActionEntry> actions = actions_named({"jump"});
        std::vector<std::string> warnings;
        const auto bindings = apply_key_overrides(
            actions, rt::parse_config(std::string("[keys]\njump = ") + row.value).entries, true,
            warnings);
        ASSERT_EQ(bindings.size(), 1u);
        EXPECT_EQ(bindings[0], row.hotkeys);
        if (row.warning == nullptr) {
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, (std::vector<std::string>{row.warning}));
        }
    }
}

TEST(KeyOverrides, KeysAreActionNamesComparedExactly) {
    const std::vector<ActionEntry> actions = actions_named({"jump"});
    std::vector<std::string> warnings;
    // The reader lower-cases keys, so only a key that differs otherwise can miss.
    const auto bindings = apply_key_overrides(
        actions, rt::parse_config("[keys]\nJUMP = F5\njump_ = F6").entries, true, warnings);
    // `JUMP` arrives as `jump` and binds F5, while `jump_` matches no action, so its F6 goes
    // nowhere and leaves only the warning.
    EXPECT_EQ(bindings[0], (std::vector<rt::Hotkey>{{0, 0, 0, rt::k_key_f5}}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"`keys.jump_`: no action has that name"}));
}

TEST(KeyOverrides, UnknownNamesOnlyWarnWithOneModAndAreCapped) {
    std::string text = "[keys]\n";
    // Ten names more than the cap, so the second call below has to drop exactly ten warnings.
    for (std::size_t i = 0; i < k_max_section_warnings + 10; ++i) {
        text += "other_" + std::to_string(i) + " = F1\n";
    }
    const std::vector<rt::SettingsEntry> entries = rt::parse_config(text).entries;
    const std::vector<ActionEntry> actions = actions_named({"jump"});
    std::vector<std::string> warnings;
    apply_key_overrides(actions, entries, false, warnings);
    EXPECT_TRUE(warnings.empty()) << "with several mods the names may be other mods' actions";
    // Appends to the same list as the call before. That call added nothing, so the size below
    // counts this call alone.
    apply_key_overrides(actions, entries, true, warnings);
    EXPECT_EQ(warnings.size(), k_max_section_warnings);
}

TEST(KeyOverrides, SharedHotkeysWarnForEveryPairInOrder) {
    const std::vector<ActionEntry> actions = actions_named({"a", "b", "c"});
    std::vector<std::string> warnings;
    // The override replaces the default of `b`, but F8 is listed again as its second key, so it
    // still overlaps with `a` and `c`, which kept F8. The expected order follows the first action
    // of each pair, then the second.
    apply_key_overrides(actions, rt::parse_config("[keys]\nb = F5, F8").entries, true, warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{"`a` and `b` share a hotkey; both will run",
                                                  "`a` and `c` share a hotkey; both will run",
                                                  "`b` and `c` share a hotkey; both will run"}));
}
