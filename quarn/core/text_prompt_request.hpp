// A request for the text prompt: one line of text asked of the player on a menu page, with the
// callable that takes the answer. A mod places it in the `Services` with `request_text_prompt`;
// the menu frame (quarn/ui/menu_frame.hpp) takes it out on the next home-thread frame and shows
// it, or answers it with nothing at once when it cannot be shown.
//
// The answer runs exactly once, with the typed text or with nothing (cancelled, not shown), on
// the home thread with the `Services` cell free; it is never called when unload drops the prompt.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quarn/error.hpp"

namespace quarn {

struct Ctx;

// The boxed answer callable: (ctx, the typed text or nothing) -> ok or a `FrameworkError`.
class PromptAnswer {
public:
    PromptAnswer() = default;

    template <class F>
    requires std::invocable<F&, const Ctx&, std::optional<std::string>> &&
        std::same_as<std::invoke_result_t<F&, const Ctx&, std::optional<std::string>>, Result<>>
    static PromptAnswer from(F f) {
        PromptAnswer answer;
        answer.box_ = std::make_unique<Boxed<F>>(std::move(f));
        return answer;
    }

    // Calls the callable once and releases it; an empty box answers ok.
    Result<> answer(const Ctx& ctx, std::optional<std::string> text) && {
        std::unique_ptr<Callable> box = std::move(box_);
        return box ? box->call(ctx, std::move(text)) : Result<>{};
    }

    explicit operator bool() const { return box_ != nullptr; }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual Result<> call(const Ctx& ctx, std::optional<std::string> text) = 0;
    };
    template <class F>
    struct Boxed final : Callable {
        explicit Boxed(F f) : fn(std::move(f)) {}
        Result<> call(const Ctx& ctx, std::optional<std::string> text) override {
            return fn(ctx, std::move(text));
        }
        F fn;
    };
    std::unique_ptr<Callable> box_;
};

struct TextPromptRequest {
    std::string title;        // the page title
    std::string initial_text; // what the field starts with; only its first 40 characters count
    PromptAnswer answer;
};

// Places `request` in the `Services` (taking the cell for writing for the moment it needs), to be
// shown on the next home-thread frame. Busy while another request still waits: the refused
// request is released and its answer never runs, so the caller's error is its only answer.
Result<> request_text_prompt(const Ctx& ctx, TextPromptRequest request);

} // namespace quarn
