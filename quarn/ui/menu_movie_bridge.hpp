// The menu frame's movie (`MenuMovie`, quarn/ui/menu_view.hpp) over the movie bridge: one
// instance of the embedded menu movie per menu, named and numbered after this mod's index, the
// mod count and the menu's number (quarn/ui/menu_movie_contract.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quarn/ui/menu_view.hpp"
#include "quarn/ui/movie.hpp"

namespace quarn {

class BridgeMenuMovie final : public MenuMovie {
public:
    BridgeMenuMovie(std::uint32_t mod_index, std::uint32_t mod_count, std::size_t menu_number);

    bool loaded() const override { return slot_.loaded(); }
    // `load_menu_movie` under this menu's name and id offset.
    std::expected<void, std::string> load() override;
    bool ready() const override { return slot_.ready; }
    // False while the game still loads the movie; else `movie_ready`.
    std::expected<bool, std::string> make_ready() override;
    // "root.quarn_set" with the view's eight arguments, the search label and the no-matches text
    // in the current language.
    MovieAnswer show(const PageView& view) override;
    // "root.quarn_hide".
    MovieAnswer hide() override;

    const MovieSlot& slot() const { return slot_; }
    MovieSlot& slot() { return slot_; }
    const std::string& name() const { return name_; }
    std::uint32_t id_offset() const { return id_offset_; }

private:
    std::string name_;
    std::uint32_t id_offset_;
    MovieSlot slot_;
};

// The `MenuMovieFactory` of the bridge: this mod's index and count from the host link.
std::unique_ptr<MenuMovie> make_bridge_menu_movie(std::size_t menu_number);

} // namespace quarn
