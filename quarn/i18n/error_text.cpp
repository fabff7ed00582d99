/*
 * Turns a framework error into player text: a kind without a key bypasses the catalog, and only
 * kinds with payload text have {what} filled.
 */
#include "quarn/i18n/error_text.hpp"

#include "quarn/i18n/framework_strings.hpp"
#include "quarn/i18n/translate.hpp"

namespace quarn {

std::string error_text(const FrameworkError& error) {
    const std::string_view key = error_key(error.kind);
    if (key.empty()) {
        return error_display(error);
    }
    if (error_has_text(error.kind)) {
        return tr_args(framework_catalog(), key, {{"what", error.what}});
    }
    return tr(framework_catalog(), key);
}

} // namespace quarn
