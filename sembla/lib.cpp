#include "sembla/lib.hpp"

#include "quarn/core/mod_entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/version.hpp"
#include "quarn/ui/menu.hpp"
#include "sembla/actions.hpp"
#include "sembla/hooks.hpp"
#include "sembla/mod_menu.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/start_settings.hpp"

namespace quarn {

// The mod names itself, reads its `[mod]` settings into a new `ModState` and hands the framework
// its two hooks, its menu and its 24 actions; the initialisation's own handle goes at the end.
void init_mod(Registry& registry) {
    registry.info.id = k_package_id;
    registry.info.version = k_package_version;
    registry.info.author = sembla::k_mod_author;
    registry.info.description = sembla::k_mod_description;
    const sembla::ModStateHandle state = sembla::ModStateHandle::make();
    sembla::read_start_settings(registry, *state.borrow_mut());
    registry.add_start_hook(sembla::make_start_hook(state));
    registry.add_unload_hook(sembla::make_unload_hook(state));
    registry.register_menu(box_menu_handler<sembla::ModMenu>(state));
    sembla::register_mod_actions(registry, state);
}

} // namespace quarn
