// The `Services`: the part of the runtime that handlers may touch while they run, kept in a
// borrow-counted cell (quarn-rt/borrow.hpp: fatal on a conflicting re-entry), and the `Ctx` every
// action, hook, job and menu operation receives. The game state inside it is lent to game
// functions as a part of the same cell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn-rt/borrow.hpp"
#include "quarn-rt/bus.hpp"
#include "quarn-rt/config.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/core/profile.hpp"
#include "quarn/core/schedule.hpp"
#include "quarn/core/storage.hpp"
#include "quarn/core/text_prompt_request.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/game_events.hpp"
#include "quarn/game/game_records.hpp"

namespace quarn {

// The player kept invincible while the cell holds a record (`keep_invincible` makes it present):
// the driver's upkeep applies it again to a new player ped and checks the ped's damage factors
// once a second.
struct InvincibilityUpkeep {
    InvincibilityCell cell;
    std::uint64_t checked_ms = 0; // the last check of the factors
};

// A movie handed over to be released in steps: the movie bridge's slot with the game block it
// holds, behind this interface because the framework's core knows nothing of the UI's types.
// The driver's upkeep tries a step once a second until one answers true, then destroys it.
class MovieRelease {
public:
    virtual ~MovieRelease() = default;
    // One step of the release; true once the movie is gone and its game block given back. The
    // block goes back in that step and only there: the destructor gives nothing back again.
    virtual bool release_step() = 0;
};

struct PendingMovieRelease {
    std::unique_ptr<MovieRelease> movie;
    std::uint64_t next_attempt_ms = 0;
};

// One picture of the images layer, in stage pixels of the menu movie (1920 x 1080).
struct ImageEntry {
    std::string url;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// A button prompt of this mod that is up: the index of its registration
// (`Runtime::button_prompts`) and the time until which it counts.
struct LivePrompt {
    std::size_t prompt;
    std::uint64_t expiry_ms;
};

// The framework's side of the button prompts (quarn/ui/button_prompt.hpp): the live prompts, the
// help line this mod shows, and what the press phase keeps between driver calls.
struct ButtonPromptState {
    std::vector<LivePrompt> live;
    // The help line's text as this mod last put it up; none while it shows nothing.
    std::optional<std::string> help_text;
    // The last look on the bus for the PlayStation prompt mod, and what it found.
    std::uint64_t padrune_checked_ms = 0;
    bool playstation_names = false;
    // The controller's buttons at the last call, and which device the player used last.
    std::uint16_t previous_buttons = 0;
    rt::LastInputDevice last_input;
};

// A texture dictionary this mod registered with the game (quarn/ui/textures.hpp): the game
// store's slot and the DDS file the game reads from, owned here until the registration is undone.
struct TextureBinding {
    std::int32_t slot = -1;
    std::vector<std::uint8_t> buffer;
};

// The bindings, in creation order, and a counter that grows with every change, so that a holder
// of a copied view can tell it is stale.
struct TextureBindings {
    std::vector<TextureBinding> list;
    std::uint64_t generation = 0;
};

// Framework state that handlers reach through their `Ctx`. The store, the profile, the button
// prompts, the bus attachment, the schedule and the game state join this record with the modules
// that own them.
struct Services {
    // The mod context for files and settings: the package id, a copy of the merged settings
    // and the settings.toml pairs start-up kept.
    std::string package_id;
    std::vector<rt::SettingsEntry> settings;
    std::vector<rt::SettingsEntry> saved_settings;

    // The mod's key/value store; made at start-up.
    std::optional<KeyValueStore> store;

    // The bus: the attachment (no bus until start-up joins) and the next event sequence to read.
    rt::BusAttachment bus;
    std::uint64_t event_cursor = 0;

    // The profile scopes and their two settings (quarn/core/profile.hpp).
    Profile profile;
    // Timed work, run by the driver on the home thread (quarn/core/schedule.hpp).
    Schedule schedule;
    // The zones whose entering and leaving the game-event poller reports (empty in this mod).
    std::vector<Zone> zones;

    // What the game functions keep between calls (quarn/game/game_records.hpp).
    GameState game;
    // Looked after by the driver's upkeep with the records in `game` (quarn/core/upkeep.hpp).
    InvincibilityUpkeep invincibility;
    std::vector<PendingMovieRelease> movie_releases;

    // The pictures the images movie shows, in display order (later ones over earlier ones).
    std::vector<ImageEntry> images;

    // Button prompts: the live ones, the help line and the press state.
    ButtonPromptState prompts;
    // The texture dictionaries registered with the game.
    TextureBindings textures;

    // The text prompt a mod asked for, until the menu frame takes it (`request_text_prompt`).
    std::optional<TextPromptRequest> text_prompt;

    // Set by unload, so that code reached from the unload hooks knows the runtime is going away.
    std::uint8_t closing = 0;
    // One-frame bytes of the text prompt and the pad menu: a prompt is showing (no hotkey runs
    // meanwhile), close the showing prompt unanswered, open the first menu.
    std::uint8_t prompt_active = 0;
    std::uint8_t cancel_prompt = 0;
    std::uint8_t open_first_menu = 0;
    // 1 while any menu holds pages; button prompts find no hits meanwhile.
    std::uint8_t menu_shown = 0;
};

class ServicesCell : public rt::BorrowCell<Services> {
public:
    using BorrowCell::BorrowCell;

    // The game state, borrowed under this cell's counter.
    GameStateCell game() { return part(&Services::game); }
    // The texture bindings, borrowed under this cell's counter.
    rt::BorrowRef<TextureBindings> textures() { return part(&Services::textures); }
};

// What every handler is called with: the `Services` cell and the time. It owns nothing and is
// valid for one call.
struct Ctx {
    ServicesCell* services;
    std::uint64_t now_ms;
};

} // namespace quarn
