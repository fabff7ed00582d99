/*
 * Keeps at most one waiting text prompt request in the services; a second gets Busy and leaves the
 * first untouched.
 */
#include "quarn/core/text_prompt_request.hpp"

#include "quarn/core/services.hpp"

namespace quarn {

Result<> request_text_prompt(const Ctx& ctx, TextPromptRequest request) {
    auto services = ctx.services->borrow_mut();
    if (services->text_prompt) {
        return std::unexpected(FrameworkError(ErrorKind::Busy));
    }
    services->text_prompt = std::move(request);
    return {};
}

} // namespace quarn
