// Commands: named work that other mods call through the inter-mod bus with typed arguments
// (`BusValue`s) and a typed result. Start-up replaces the process-wide list once; `bus_entry`
// (quarn/core/bus_entry.hpp) runs them with `run_command`.
//
// A command's handler is taken out of its entry for the length of its call, so a command that
// reaches itself again through the bus finds it empty and is answered busy, not run twice.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarn-rt/bus_value.hpp"
#include "quarn/error.hpp"

namespace quarn {

struct Ctx;

// The game's script commands (quarn/game/commands.hpp) already use the plain names `CommandEntry`
// and `CommandHandler` in `quarn`; the bus commands keep theirs in this namespace.
namespace bus {

using BusValues = std::vector<rt::BusValue>;

// A boxed command handler: called with the `Ctx` and the arguments, answers the result values
// or a `FrameworkError`. An empty box (default-made or moved from) holds nothing.
class CommandHandler {
public:
    CommandHandler() = default;

    template <class F>
    requires std::invocable<F&, const Ctx&, std::span<const rt::BusValue>> &&
        std::same_as<std::invoke_result_t<F&, const Ctx&, std::span<const rt::BusValue>>,
                     Result<BusValues>>
    static CommandHandler from(F f) {
        CommandHandler h;
        h.box_ = std::make_unique<Boxed<F>>(std::move(f));
        return h;
    }

    Result<BusValues> call(const Ctx& ctx, std::span<const rt::BusValue> args) {
        return box_->call(ctx, args);
    }
    explicit operator bool() const { return box_ != nullptr; }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual Result<BusValues> call(const Ctx& ctx, std::span<const rt::BusValue> args) = 0;
    };
    template <class F>
    struct Boxed final : Callable {
        explicit Boxed(F f) : fn(std::move(f)) {}
        Result<BusValues> call(const Ctx& ctx, std::span<const rt::BusValue> args) override {
            return fn(ctx, args);
        }
        F fn;
    };
    std::unique_ptr<Callable> box_;
};

struct CommandEntry {
    std::string name;
    std::string text;
    std::uint8_t kind = 0;
    CommandHandler handler; // empty while the command runs
};

// Replaces the process-wide command list (the previous one is dropped). Start-up calls it.
void set_command_list(std::vector<CommandEntry> commands);

struct CommandNotFound {};
struct CommandBusy {};
struct CommandFailed {
    std::string text; // the error's display text
};
using CommandOutcome = std::variant<BusValues, CommandNotFound, CommandBusy, CommandFailed>;

// Runs the first command named exactly `name`. With `profile_actions` on, the call is timed
// into the scope "command:" + name. Called with the `Services` cell free.
CommandOutcome run_command(const Ctx& ctx, std::string_view name,
                           std::span<const rt::BusValue> args);

// Drops the process-wide list, as at load. Not exported by the DLL.
void reset_commands_for_tests();

} // namespace bus
} // namespace quarn
