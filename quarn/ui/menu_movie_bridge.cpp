/*
 * Connects one menu to its movie instance: the name and id offset are fixed at construction, load
 * fills the slot, make_ready reports when the movie can be used, and show and hide invoke its root
 * methods through that slot. Failures come back as text from the loading steps and as a
 * MovieAnswer from the calls.
 */
#include "quarn/ui/menu_movie_bridge.hpp"

#include <limits>

#include "quarn-rt/host_link.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/i18n/framework_strings.hpp"
#include "quarn/i18n/translate.hpp"
#include "quarn/ui/menu_movie_contract.hpp"

namespace quarn {

namespace {

MovieAnswer answer_of(InvokeAnswer answer) {
    switch (answer) {
    case InvokeAnswer::Done:
        return MovieAnswer::Done;
    case InvokeAnswer::NotLoaded:
        return MovieAnswer::NotLoaded;
    case InvokeAnswer::Failed:
        return MovieAnswer::Failed;
    }
    // Reached only by a value outside the enumerators, which is treated as a failure.
    return MovieAnswer::Failed;
}

// Clamps instead of truncating: a plain cast would turn 4294967296 into 0 and give that menu the
// name of menu 0.
std::uint32_t menu_number_of(std::size_t number) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(number, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

BridgeMenuMovie::BridgeMenuMovie(std::uint32_t mod_index, std::uint32_t mod_count,
                                 std::size_t menu_number)
    : name_(menu_movie_name(mod_index, mod_count, menu_number_of(menu_number))),
      id_offset_(menu_movie_id_offset(mod_index, menu_number_of(menu_number))) {}

std::expected<void, std::string> BridgeMenuMovie::load() {
    auto loaded = load_menu_movie(name_, id_offset_);
    if (!loaded) {
        return std::unexpected(std::string(loaded.error()));
    }
    // The slot is replaced only after a successful load; on an error it stays as it was.
    slot_ = std::move(*loaded);
    return {};
}

std::expected<bool, std::string> BridgeMenuMovie::make_ready() {
    if (slot_.ready) {
        return true;
    }
    // Still loading is reported as false, not as an error, so the caller can ask again in a later
    // frame.
    if (!movie_loaded(slot_)) {
        return false;
    }
    const auto made = movie_ready(slot_);
    if (!made) {
        return std::unexpected(std::string(made.error()));
    }
    return true;
}

MovieAnswer BridgeMenuMovie::show(const PageView& view) {
    const Catalog catalog = framework_catalog();
    const std::vector<MovieArg> args =
        menu_set_arguments(view, tr(catalog, "menu.search"), tr(catalog, "menu.no_matches"));
    return answer_of(invoke_movie(slot_.movie, slot_.store, k_menu_set_path, args));
}

MovieAnswer BridgeMenuMovie::hide() {
    return answer_of(invoke_movie(slot_.movie, slot_.store, k_menu_hide_path, {}));
}

std::unique_ptr<MenuMovie> make_bridge_menu_movie(std::size_t menu_number) {
    // The link word is read here, once per movie, so it must be set before the menu is made; a
    // later change doesn't rename an existing movie.
    const ModSlot mod = mod_slot(QUARN_LINK.mod_slot);
    return std::make_unique<BridgeMenuMovie>(mod.index, mod.count, menu_number);
}

} // namespace quarn
