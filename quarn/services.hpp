// The `Services`: the part of the runtime that handlers may touch while they run, kept in a
// borrow-counted cell, and the `Ctx` every action, hook, job and menu operation receives.
//
// Borrow rules: the counter is 0 when free, -1 while one holder writes, n > 0 while n holders
// read. Taking the cell for writing needs 0; for reading, a counter that is not negative (and
// below the largest positive value). Anything else is a fatal error naming the conflict. Only
// the holder of the process-wide busy byte is ever inside the runtime, so the counter is a plain
// integer: it guards against re-entry on one thread (a handler calling back into the framework
// while it still holds the cell), not against other threads.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/config.hpp"
#include "quarn/commands.hpp"
#include "quarn/game_events.hpp"
#include "quarn/game_records.hpp"
#include "quarn/profile.hpp"
#include "quarn/schedule.hpp"
#include "quarn/storage.hpp"

namespace quarn {

// Framework state that handlers reach through their `Ctx`. The requests of the game services,
// the player switch records, the store, the profile, the button prompts, the bus attachment and
// the schedule join this record with the modules that own them.
struct Services {
    // The mod context for files and settings: the package id, a copy of the merged settings
    // and the settings.toml pairs start-up kept.
    std::string package_id;
    std::vector<rt::SettingsEntry> settings;
    std::vector<rt::SettingsEntry> saved_settings;

    // The script commands found by hash: absent until the first call by hash, then kept (also
    // when empty). It moves to the mod's state once that exists.
    std::optional<CommandTable> command_table;
    // The mod's key/value store; made at start-up.
    std::optional<KeyValueStore> store;

    // The bus: the attachment (no bus until start-up joins) and the next event sequence to read.
    rt::BusAttachment bus;
    std::uint64_t event_cursor = 0;

    // The profile scopes and their two settings (quarn/profile.hpp).
    Profile profile;
    // Timed work, run by the driver on the home thread (quarn/schedule.hpp).
    Schedule schedule;
    // The zones whose entering and leaving the game-event poller reports (empty in this mod).
    std::vector<Zone> zones;

    // Game-service records (quarn/game_records.hpp): requests the driver looks after, the
    // redirect undo list and the two records of the player switch.
    std::vector<ModelRequest> model_requests;
    std::vector<RedirectUndo> redirect_undo;
    PedRecord own_ped;
    PedRecord swap_ped;
    std::vector<SpawnRecord> spawn_records;
    TeleportSettle teleport_settle;
    StreamingFocus streaming_focus;
    std::vector<SeatRequest> seat_requests;
    std::vector<WeaponDrawRequest> weapon_draws;
    std::vector<VehicleSetup> vehicle_setups;
    OutfitJobList outfit_jobs;
    // Set by the replace engine; until then spawns are not dressed.
    ModelOutfitKeyFn model_outfit_key = nullptr;

    // Set by unload, so that code reached from the unload hooks knows the runtime is going away.
    std::uint8_t closing = 0;
    // One-frame bytes of the text prompt and the pad menu.
    std::uint8_t prompt_active = 0;
    std::uint8_t cancel_prompt = 0;
    std::uint8_t open_first_menu = 0;
    std::uint8_t menu_shown = 0;
};

class ServicesCell {
public:
    // A reading borrow; gives the cell back when it goes out of scope.
    class Shared {
    public:
        Shared(Shared&& other) noexcept : cell_(other.cell_) { other.cell_ = nullptr; }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        Shared& operator=(Shared&&) = delete;
        ~Shared() {
            if (cell_ != nullptr) {
                --cell_->borrows_;
            }
        }
        const Services& operator*() const { return cell_->value_; }
        const Services* operator->() const { return &cell_->value_; }

    private:
        friend class ServicesCell;
        explicit Shared(ServicesCell* cell) : cell_(cell) {}
        ServicesCell* cell_;
    };

    // The writing borrow; gives the cell back when it goes out of scope.
    class Exclusive {
    public:
        Exclusive(Exclusive&& other) noexcept : cell_(other.cell_) { other.cell_ = nullptr; }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        Exclusive& operator=(Exclusive&&) = delete;
        ~Exclusive() {
            if (cell_ != nullptr) {
                cell_->borrows_ = 0;
            }
        }
        Services& operator*() const { return cell_->value_; }
        Services* operator->() const { return &cell_->value_; }

    private:
        friend class ServicesCell;
        explicit Exclusive(ServicesCell* cell) : cell_(cell) {}
        ServicesCell* cell_;
    };

    ServicesCell() = default;
    explicit ServicesCell(Services value) : value_(std::move(value)) {}
    ServicesCell(const ServicesCell&) = delete;
    ServicesCell& operator=(const ServicesCell&) = delete;

    // Fatal ("already borrowed for writing") while a writer holds the cell; `where` names the
    // caller in the fatal line.
    Shared borrow(std::source_location where = std::source_location::current());
    // Fatal ("already borrowed") while anyone holds the cell.
    Exclusive borrow_mut(std::source_location where = std::source_location::current());
    // The same, answering nothing instead of ending the process, for callers that report busy.
    std::optional<Shared> try_borrow();
    std::optional<Exclusive> try_borrow_mut();

    // 0 free, -1 written, n read by n holders.
    std::int64_t borrow_count() const { return borrows_; }

private:
    std::int64_t borrows_ = 0;
    Services value_;
};

// What every handler is called with: the `Services` cell and the time. It owns nothing and is
// valid for one call.
struct Ctx {
    ServicesCell* services;
    std::uint64_t now_ms;
};

} // namespace quarn
