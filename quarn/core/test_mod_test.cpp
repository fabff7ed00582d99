#include "quarn/core/test_mod_test_support.hpp"

#include <memory>
#include <new>

#include "quarn-rt/keys.hpp"
#include "quarn/core/mod_entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/schedule.hpp"
#include "quarn/core/services.hpp"
#include "quarn/game/replace.hpp"
#include "quarn/rig/replace_outlets.hpp"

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

// The replace demonstration: an engine of the test mod's own with the rule Jason -> Mandy.
constexpr std::uint64_t k_jason_model = 0xFBF1DAE41545B75D;
constexpr std::uint64_t k_mandy_model = 0x95460BFDB3907738;
constexpr float k_tick_step_s = 1.0f / 60.0f;

// Made by the first `replace_jason_mandy` and kept for the life of the process.
constinit ReplaceEngine* g_replace_engine = nullptr;

ReplaceEngine& replace_engine() {
    if (g_replace_engine == nullptr) {
        g_replace_engine = new ReplaceEngine(host_renderer_outlets());
    }
    return *g_replace_engine;
}

// Ticks the engine once per driver call.
class ReplaceTickJob final : public Job {
public:
    JobAnswer run(const Ctx& ctx, std::uint64_t now) override {
        replace_engine().tick(ctx.services->game(), now, k_tick_step_s);
        return {true, now};
    }
};

Result<> replace_jason_mandy(const Ctx& ctx) {
    ReplaceEngine& engine = replace_engine();
    const GameStateCell state = ctx.services->game();
    std::vector<ReplaceRule> rules;
    rules.push_back(
        {TargetModel{k_jason_model}, GameModelReplacement{ClothingNone{}, k_mandy_model}});
    engine.set_rules(state, ctx.now_ms, std::move(rules));
    engine.set_enabled(state, ctx.now_ms, true);
    if (!seen().replace_ticking) {
        seen().replace_ticking = true;
        ctx.services->borrow_mut()->schedule.push(ctx.now_ms, std::make_unique<ReplaceTickJob>());
    }
    return {};
}

} // namespace

Seen& seen() {
    // Never destroyed: the test mod also runs inside a library that has no exit-time destructors.
    // In static storage, not on the heap: a copy of the library that is unloaded takes it along.
    alignas(Seen) static constinit unsigned char storage[sizeof(Seen)] = {};
    static constinit Seen* value = nullptr;
    if (value == nullptr) {
        value = new (storage) Seen;
    }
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
        .register_action("remember", {}, remembers())
        .register_action("replace_jason_mandy", {}, ActionHandler::from(&replace_jason_mandy));
    registry.add_unload_hook(Hook::from([](const Ctx& ctx) -> Result<> {
        if (g_replace_engine != nullptr) {
            g_replace_engine->restore(ctx.services->game(), ctx.now_ms);
            delete g_replace_engine; // its tick job never runs again
            g_replace_engine = nullptr;
            seen().replace_ticking = false;
        }
        return {};
    }));
    if (registry.setting_bool("bad_names").value_or(false)) {
        registry.register_action("Bad-Name", {}, does_nothing())
            .register_action("", {}, does_nothing())
            .register_action("jump", {key(rt::k_key_f1)}, does_nothing());
    }
    if (registry.setting_bool("second_menu").value_or(false)) {
        registry.register_menu(make_menu());
    }
}

} // namespace quarn
