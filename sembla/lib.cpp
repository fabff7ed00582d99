#include "sembla/lib.hpp"

#include "quarn/core/mod_entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/version.hpp"

namespace quarn {

// The mod names itself and, for now, registers nothing: its settings, its `ModState`, its hooks,
// its menu and its actions come with the mod core. Until then the library starts and runs with
// no action.
void init_mod(Registry& registry) {
    registry.info.id = k_package_id;
    registry.info.version = k_package_version;
    registry.info.author = sembla::k_mod_author;
    registry.info.description = sembla::k_mod_description;
}

} // namespace quarn
