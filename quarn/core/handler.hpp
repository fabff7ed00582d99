// The boxed callables handed to the framework: `ActionHandler` (a named action's work, called
// each time the action runs) and `Hook` (a start or unload hook, called once). Both take the
// `Ctx` of the call and answer ok or a `FrameworkError`.
//
// A box owns one heap object of any callable type; releasing the box destroys the object and
// frees its block. An empty box (default-made or moved from) answers ok and does nothing.
#pragma once

#include <concepts>
#include <memory>
#include <utility>

#include "quarn/error.hpp"

namespace quarn {

struct Ctx;

class Handler {
public:
    Handler() = default;

    // Boxes `f`, a callable taking `const Ctx&` and answering `Result<>`.
    template <class F>
    requires std::invocable<F&, const Ctx&> &&
        std::same_as<std::invoke_result_t<F&, const Ctx&>, Result<>>
    static Handler from(F f) {
        Handler h;
        h.box_ = std::make_unique<Boxed<F>>(std::move(f));
        return h;
    }

    // A handler that does nothing and answers ok (the menu actions have one).
    static Handler noop() {
        return from([](const Ctx&) -> Result<> { return {}; });
    }

    // Calls the handler; it stays boxed for the next call.
    Result<> call(const Ctx& ctx) { return box_ ? box_->call(ctx) : Result<>{}; }
    // Calls the handler once and releases it (hooks run this way).
    Result<> call_once(const Ctx& ctx) && {
        const Result<> result = call(ctx);
        box_.reset();
        return result;
    }

    explicit operator bool() const { return box_ != nullptr; }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual Result<> call(const Ctx& ctx) = 0;
    };
    template <class F>
    struct Boxed final : Callable {
        explicit Boxed(F f) : fn(std::move(f)) {}
        Result<> call(const Ctx& ctx) override { return fn(ctx); }
        F fn;
    };
    std::unique_ptr<Callable> box_;
};

using ActionHandler = Handler;
using Hook = Handler;

} // namespace quarn
