// The player's text of a framework error, in the language chosen at start-up.
#pragma once

#include <string>

#include "quarn/error.hpp"

namespace quarn {

// The error's `error.` key translated through the framework's catalog (English, then the key
// itself, when the language lacks it); the text kinds fill {what} with the payload text as it
// is, untranslated. A number outside the known kinds answers the English display text.
std::string error_text(const FrameworkError& error);

} // namespace quarn
