/*
 * Exercises the `Registry` alone, without a runtime or driver. Probe handlers and fake menus count
 * their calls and releases, which lets the tests tell a registration that was kept from one that
 * was refused and dropped. Warnings are compared as whole texts, so changing the wording in the
 * registry means changing it here too. The settings tests run small config texts through the real
 * parser before the lookups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/registry.hpp"
#include "quarn/core/services.hpp"

namespace {

using namespace quarn;
using rt::Hotkey;

// Counts how often the handler ran and whether its object was released.
struct Probe {
    int calls = 0;
    int released = 0;
};

// A move-only callable that reports to a `Probe` it does not own. However often it is moved on its
// way into an `ActionHandler` or `Hook`, it counts one release, when the last holder of the
// pointer is destroyed.
struct ProbeHandler {
    Probe* probe;
    explicit ProbeHandler(Probe* p) : probe(p) {}
    // Emptying the source keeps the destructors of moved-from temporaries from counting as
    // releases.
    ProbeHandler(ProbeHandler&& o) noexcept : probe(std::exchange(o.probe, nullptr)) {}
    ProbeHandler& operator=(ProbeHandler&&) = delete;
    ~ProbeHandler() {
        if (probe != nullptr) {
            ++probe->released;
        }
    }
    Result<> operator()(const Ctx&) {
        ++probe->calls;
        return {};
    }
};

ActionHandler probe_handler(Probe* probe) {
    return ActionHandler::from(ProbeHandler(probe));
}

// `ProbeHandler` ignores its `Ctx`, so a null pointer and time 0 are enough to call it.
Result<> call(ActionHandler& handler) {
    const Ctx ctx{nullptr, 0};
    return handler.call(ctx);
}

// Stands in for a `MenuHandler`, which is only declared here. The registry merely stores and
// releases the box, so the object is never used as a real menu.
struct FakeMenu {
    int* released;
};

MenuBox fake_menu(int* released) {
    // The deleter casts back to the type that was allocated, so `delete` sees a `FakeMenu` and not
    // the incomplete `MenuHandler`.
    return MenuBox(reinterpret_cast<MenuHandler*>(new FakeMenu{released}), [](MenuHandler* m) {
        auto* menu = reinterpret_cast<FakeMenu*>(m);
        ++*menu->released;
        delete menu;
    });
}

rt::SettingsDoc settings_of(std::string_view text) {
    return rt::parse_config(text);
}

TEST(Registry, ActionNameRule) {
    struct Row {
        std::string_view name;
        bool ok;
    };
    // The accepted rows include a leading digit and a lone underscore: the rule is about which
    // characters occur, not where. The row with two escaped bytes is a UTF-8 letter outside ASCII.
    const Row rows[] = {
        {"spawn_car2", true},  {"a", true},          {"_", true}, {"9lives", true},
        {"Spawn", false},      {"spawn-car", false}, {"", false}, {"spawn car", false},
        {"sp\xC3\xA9", false}, {"menu.x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Registry registry({});
        Probe probe;
        registry.register_action(row.name, {Hotkey{0, 0, 0, rt::k_key_f5}}, probe_handler(&probe));
        EXPECT_EQ(registry.actions.size(), row.ok ? 1u : 0u);
        if (row.ok) {
            EXPECT_TRUE(registry.warnings.empty());
            // Still 0 because the registry now holds the handler.
            EXPECT_EQ(probe.released, 0);
        } else {
            ASSERT_EQ(registry.warnings.size(), 1u);
            EXPECT_EQ(registry.warnings[0],
                      "action name `" + std::string(row.name) +
                          "` is not lower-case letters, digits and `_`; not registered");
            EXPECT_EQ(probe.released, 1); // released at once
        }
    }
}

TEST(Registry, FirstRegistrationWins) {
    Registry registry({});
    Probe first, second, other;
    // "spawn2" shares its start with "spawn" but is a name of its own, since names are compared
    // whole.
    registry.register_action("spawn", {Hotkey{0, 0, 0, rt::k_key_f5}}, probe_handler(&first))
        .register_action("spawn", {Hotkey{1, 0, 0, rt::k_key_a}}, probe_handler(&second))
        .register_action("spawn2", {}, probe_handler(&other));
    ASSERT_EQ(registry.actions.size(), 2u);
    EXPECT_EQ(second.released, 1);
    EXPECT_EQ(first.released, 0);
    EXPECT_EQ(registry.actions[0].default_hotkeys,
              (std::vector<Hotkey>{Hotkey{0, 0, 0, rt::k_key_f5}}));
    // Calling the stored handler proves that the first one stayed in place and was not replaced by
    // the second.
    ASSERT_TRUE(call(registry.actions[0].handler).has_value());
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(registry.warnings,
              (std::vector<std::string>{"action `spawn` registered twice; keeping the first"}));
    EXPECT_TRUE(registry.actions[1].default_hotkeys.empty());
}

// The registry stores the hotkey list just as it is given, repeats included.
TEST(Registry, DuplicateHotkeysAreKeptUntilTheKeysStep) {
    Registry registry({});
    Probe probe;
    const Hotkey f5{0, 0, 0, rt::k_key_f5};
    registry.register_action("a", {f5, f5}, probe_handler(&probe));
    EXPECT_EQ(registry.actions[0].default_hotkeys.size(), 2u);
}

TEST(Registry, MenusGetMenuActionsWithF8) {
    Registry registry({});
    int released = 0;
    Probe probe;
    // Takes index 0, so that the menus' action indexes (1 and 2) differ from their own positions
    // (0 and 1) and a mix-up would show.
    registry.register_action("spawn", {}, probe_handler(&probe));
    registry.register_menu(fake_menu(&released));
    registry.register_menu(fake_menu(&released));
    ASSERT_EQ(registry.actions.size(), 3u);
    EXPECT_EQ(registry.actions[1].name, "menu");
    EXPECT_EQ(registry.actions[2].name, "menu_2");
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(registry.actions[i].default_hotkeys, (std::vector<Hotkey>{k_menu_hotkey}));
        EXPECT_TRUE(call(registry.actions[i].handler).has_value()); // does nothing, answers ok
    }
    ASSERT_EQ(registry.menus.size(), 2u);
    EXPECT_EQ(registry.menus[0].action, 1u);
    EXPECT_EQ(registry.menus[1].action, 2u);
    // Both menus are now owned by `registry.menus`, so neither has been released.
    EXPECT_EQ(released, 0);
    EXPECT_TRUE(registry.warnings.empty());
    EXPECT_EQ(menu_action_name(2), "menu_3");
}

// The mod's own action may take the name "menu" first. The refusal then comes from
// `register_action`, and `register_menu` notices it by the unchanged number of actions.
TEST(Registry, MenuWhoseNameIsTakenIsDropped) {
    Registry registry({});
    int released = 0;
    Probe own;
    registry.register_action("menu", {}, probe_handler(&own));
    registry.register_menu(fake_menu(&released));
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(registry.menus.empty());
    ASSERT_EQ(registry.actions.size(), 1u);
    // The duplicate-name warning is the only trace.
    EXPECT_EQ(registry.warnings,
              (std::vector<std::string>{"action `menu` registered twice; keeping the first"}));
    // The next menu is still the first one registered, so it asks for "menu" again.
    registry.register_menu(fake_menu(&released));
    // `menus` is still empty, so the name asked for was "menu" and not "menu_2", and this handler
    // was released as well.
    EXPECT_EQ(released, 2);
}

TEST(Registry, SettingsLookups) {
    // The `[quarn]` entry has the same key but another section, so it must not be found. "speed"
    // and "Speed" are one key when case is ignored, and the later value, 2, wins.
    const rt::SettingsDoc doc =
        settings_of("[quarn]\nspeed = 9\n[mod]\nspeed = 1\nSpeed = 2\nname = Jason\n"
                    "[mod.extra]\nx = 3\n");
    Registry registry(doc.entries);
    EXPECT_EQ(registry.setting("speed"), "2");
    EXPECT_EQ(registry.setting("SPEED"), "2");
    EXPECT_EQ(registry.setting("name"), "Jason");
    EXPECT_EQ(registry.setting("extra.x"), "3");
    EXPECT_EQ(registry.setting("missing"), std::nullopt);
    EXPECT_TRUE(registry.warnings.empty());
}

TEST(Registry, SettingIntAndBool) {
    // One value with the result expected from each reader; an empty optional means that reader
    // refuses it and adds a warning.
    struct Row {
        std::string_view value;
        std::optional<std::uint64_t> number;
        std::optional<bool> flag;
    };
    // The two readers accept different sets: "1" and "0" pass both, "2" is only a number, "on" is
    // only a flag, and "-1" fails both because numbers are unsigned.
    const Row rows[] = {
        {"0x10", 16, std::nullopt},
        {"1_000", 1000, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"1", 1, true},
        {"0", 0, false},
        {"on", std::nullopt, true},
        {"TRUE", std::nullopt, true},
        {"2", 2, std::nullopt},
        {"y", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const rt::SettingsDoc doc = settings_of("[mod]\nv = " + std::string(row.value));
        Registry registry(doc.entries);
        // The number is read before the flag, and `want` is built in the same order. A value that
        // both refuse, such as "y", gives two warnings.
        EXPECT_EQ(registry.setting_int("v"), row.number);
        EXPECT_EQ(registry.setting_bool("v"), row.flag);
        std::vector<std::string> want;
        if (!row.number) {
            want.push_back("`mod.v` = " + std::string(row.value) + " is not a number; ignored");
        }
        if (!row.flag) {
            want.push_back("`mod.v` = " + std::string(row.value) + " is not true/false; ignored");
        }
        EXPECT_EQ(registry.warnings, want);
    }
    // Without any settings both readers give nothing, just as for a value that does not parse, but
    // here silently.
    Registry empty({});
    EXPECT_EQ(empty.setting_int("v"), std::nullopt);
    EXPECT_EQ(empty.setting_bool("v"), std::nullopt);
    EXPECT_TRUE(empty.warnings.empty()); // absent is not a warning
}

TEST(Registry, HooksInOrder) {
    Registry registry({});
    Probe a, b, c;
    registry.add_start_hook(Hook::from(ProbeHandler(&a)))
        .add_start_hook(Hook::from(ProbeHandler(&b)))
        .add_unload_hook(Hook::from(ProbeHandler(&c)));
    ASSERT_EQ(registry.start_hooks.size(), 2u);
    ASSERT_EQ(registry.unload_hooks.size(), 1u);
    const Ctx ctx{nullptr, 0};
    // Calling the second hook runs `b` and leaves `a` alone, which shows that the list keeps the
    // order of registration.
    EXPECT_TRUE(registry.start_hooks[1].call(ctx).has_value());
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(a.calls, 0);
}

} // namespace

TEST(Registry, ButtonPromptsNameRegisteredActionsOnly) {
    Registry registry({});
    registry.register_action("jump", {}, ActionHandler::noop());
    // Only action 0 exists, so 1 is the first number out of range. The refused call comes second
    // in the chain and leaves the accepted prompt untouched.
    registry.register_button_prompt(0, 4, {0x11, 0x22}).register_button_prompt(1, 5, {0x33});
    ASSERT_EQ(registry.button_prompts.size(), 1u);
    EXPECT_EQ(registry.button_prompts[0].action, 0u);
    EXPECT_EQ(registry.button_prompts[0].button, 4u);
    EXPECT_EQ(registry.button_prompts[0].controls, (std::vector<std::uint32_t>{0x11, 0x22}));
    EXPECT_EQ(registry.warnings,
              (std::vector<std::string>{"button prompt for action number 1 refused: no action has "
                                        "that number"}));
}
