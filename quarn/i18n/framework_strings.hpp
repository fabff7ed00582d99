// The framework's own catalog: menu, prompt, picker and error texts in the 21 languages with
// strings. The files are assets/quarn/<code>.toml, built into the library as a generated source.
#pragma once

#include "quarn/i18n/translate.hpp"

namespace quarn {

// The framework's catalog (21 files, English first, in the order of the language table).
Catalog framework_catalog();

} // namespace quarn
