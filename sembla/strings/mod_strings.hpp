// The mod's catalog: every text Sembla shows the player (notifications, menu pages, row details
// and summaries) in the 21 languages with strings. The files are assets/sembla/<code>.toml, built
// into the library as a generated source; look keys up with quarn::tr, tr_args and tr_plural.
#pragma once

#include "quarn/i18n/translate.hpp"

namespace sembla {

// The mod's catalog (21 files, English first, in the order of the language table).
quarn::Catalog mod_catalog();

} // namespace sembla
