#include "quarn/core/test_mod_test_support.hpp"

#include <new>

#include "quarn-rt/keys.hpp"
#include "quarn/core/mod_entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/services.hpp"

namespace quarn::test_mod {

namespace {

ActionHandler does_nothing() {
    return ActionHandler::noop();
}

// Sets the store key `remembered` to `yes`, for the driver's autosave to write.
ActionHandler remembers() {
    return ActionHandler::from([](const Ctx& ctx) -> Result<> {
        auto services = ctx.services->borrow_mut();
        return services->store->set("remembered", "yes", ctx.now_ms);
    });
}

constexpr rt::Hotkey key(std::uint8_t index, std::uint8_t ctrl = 0, std::uint8_t shift = 0) {
    return rt::Hotkey{ctrl, shift, 0, index};
}

constexpr std::uint8_t k_key_d = rt::k_key_a + 3;

} // namespace

Seen& seen() {
    // Never destroyed: the test mod also runs inside a library that has no exit-time destructors.
    // Kept in the module's own storage, not on the heap, so that a copy of the framework that a
    // test unloads takes it along instead of leaving a block behind.
    alignas(Seen) static unsigned char storage[sizeof(Seen)];
    static Seen* value = new (storage) Seen;
    return *value;
}

void reset() {
    seen() = Seen{};
}

} // namespace quarn::test_mod

namespace quarn {

void init_mod(Registry& registry) {
    using namespace test_mod;
    Seen& out = seen();
    ++out.init_calls;
    registry.info = {"test-mod", "1.2.3", "Tester", "A mod for start-up tests.", "test build"};
    out.speed = registry.setting_int("speed");
    out.loud = registry.setting_bool("loud");
    if (const auto scale = registry.setting("overlay.scale")) {
        out.overlay_scale = std::string(*scale);
    }
    registry.add_start_hook(Hook::from([](const Ctx&) -> Result<> {
        ++seen().start_hook_runs;
        return {};
    }));
    registry.add_unload_hook(Hook::from([](const Ctx&) -> Result<> {
        ++seen().unload_hook_runs;
        return {};
    }));
    registry.register_menu(make_menu());
    registry.register_action("jump", {key(rt::k_key_f5)}, does_nothing())
        .register_action("dash", {key(k_key_d, 1, 1), key(rt::k_key_f5 + 1), key(rt::k_key_f5 + 1)},
                         does_nothing())
        .register_action("wave", {}, does_nothing())
        .register_action("remember", {}, remembers());
    if (registry.setting_bool("bad_names").value_or(false)) {
        registry.register_action("Bad-Name", {}, does_nothing())
            .register_action("", {}, does_nothing())
            .register_action("jump", {key(rt::k_key_f1)}, does_nothing());
    }
    if (registry.setting_bool("second_menu").value_or(false)) {
        registry.register_menu(make_menu());
    }
    if (registry.setting_bool("button_prompt").value_or(false)) {
        registry.register_button_prompt(1, 4, {0xA1, 0xB2}); // `jump` on A
    }
}

} // namespace quarn
