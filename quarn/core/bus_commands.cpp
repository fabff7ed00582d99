#include "quarn/core/bus_commands.hpp"

#include "quarn-rt/clock.hpp"
#include "quarn/core/services.hpp"

namespace quarn::bus {

namespace {

// Made by the first start-up that has commands; a static with a destructor would need a global
// constructor.
constinit std::vector<CommandEntry>* g_commands = nullptr;

CommandEntry* find_command(std::string_view name) {
    if (g_commands == nullptr) {
        return nullptr;
    }
    for (CommandEntry& entry : *g_commands) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool profiling(const Ctx& ctx) {
    return ctx.services->borrow()->profile.profile_actions != 0;
}

} // namespace

void set_command_list(std::vector<CommandEntry> commands) {
    if (g_commands == nullptr) {
        g_commands = new std::vector<CommandEntry>();
    }
    *g_commands = std::move(commands);
}

CommandOutcome run_command(const Ctx& ctx, std::string_view name,
                           std::span<const rt::BusValue> args) {
    CommandEntry* entry = find_command(name);
    if (entry == nullptr) {
        return CommandNotFound{};
    }
    CommandHandler handler = std::move(entry->handler);
    if (!handler) {
        return CommandBusy{}; // running: it reached itself through the bus
    }
    const std::string key(name); // the entry may be gone once the handler returns
    const bool timed = profiling(ctx);
    const std::uint64_t start = timed ? rt::now_us() : 0;
    Result<BusValues> result = handler.call(ctx, args);
    if (timed) {
        const std::uint64_t took = elapsed_us(start, rt::now_us());
        ctx.services->borrow_mut()->profile.add_sample("command:" + key, took);
    }
    if (CommandEntry* again = find_command(key)) {
        again->handler = std::move(handler); // whatever was put there meanwhile is dropped
    }
    if (!result) {
        return CommandFailed{error_display(result.error())};
    }
    return std::move(*result);
}

void reset_commands_for_tests() {
    delete g_commands;
    g_commands = nullptr;
}

} // namespace quarn::bus
