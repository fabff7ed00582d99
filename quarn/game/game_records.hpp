// Records that the game services leave for the driver and for one another: the script commands
// found by hash, model requests and redirect undo entries, the player-switch records, spawn
// records, the weapon-slot upkeep, marker attachments, the teleport settle, the streaming focus,
// seat and weapon-draw requests, vehicle setups, and the live outfit jobs; and the `GameState`
// that holds them. Plain data; the modules
// named beside each record own its behaviour.
//
// The `GameState` lives inside the `Services` (a part of their cell, so that a game function
// borrowing it conflicts with anyone holding the `Services`); a game function takes it as a
// `GameStateCell`, never the whole `Services`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quarn-rt/borrow.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

// A script command found by its hash (quarn/game/commands.hpp).
struct CommandEntry {
    std::uint64_t hash;
    std::uint32_t offset; // of the handler, from the image base
    friend constexpr bool operator==(const CommandEntry&, const CommandEntry&) = default;
};
// Sorted by hash, then offset; no hash twice.
using CommandTable = std::vector<CommandEntry>;

// One clothing item: item hash, then collection. Pushed to commands as one slot, hash low.
struct OutfitItem {
    std::uint32_t hash = 0;
    std::uint32_t collection = 0;
    std::uint64_t slot() const { return std::uint64_t{collection} << 32 | hash; }
    friend constexpr bool operator==(const OutfitItem&, const OutfitItem&) = default;
    friend constexpr auto operator<=>(const OutfitItem&, const OutfitItem&) = default;
};

// The stream key of an outfit: two slots in commands.
struct OutfitKey {
    std::uint64_t word = 0;
    std::uint32_t word2 = 0;
    friend constexpr bool operator==(const OutfitKey&, const OutfitKey&) = default;
};

// The key of a model's outfit asset (the replace engine's `model_outfit_key`), reached through
// the `GameState` so that spawn dressing works before and without the engine. Null: no key.
using ModelOutfitKeyFn = std::optional<OutfitKey> (*)(std::uint64_t model, bool has_variant,
                                                      std::uint32_t variant);

// A streaming request of this runtime (quarn/game/streaming.hpp).
inline constexpr std::uint8_t k_request_keep_loaded = 1;
struct ModelRequest {
    std::uint64_t model = 0;
    std::uint64_t request_ms = 0;
    std::uint64_t loaded_ms = 0; // 0 until first seen loaded
    std::uint16_t request_word = 0;
    std::uint8_t flags = 0;
    bool word_valid() const {
        return (request_word & offsets::streaming::k_request_word_valid_bits) != 0;
    }
};

// The model index a redirect replaced; one per model, the first one kept.
struct RedirectUndo {
    std::uint64_t model = 0;
    std::uint32_t previous_index = 0;
};

// The player's own ped, or the swap ped the player was switched onto.
struct PedRecord {
    std::uint8_t present = 0;
    std::uint64_t address = 0;
    std::uint32_t generation = 0;
};

// An entity this runtime created, to be dressed in its model's default outfit once streamed.
struct SpawnRecord {
    OutfitKey key;
    std::uint64_t entity = 0;
    std::uint64_t created_ms = 0;
    std::uint32_t generation = 0;
};

// A teleported ped waiting to be put on the ground (state 1 = pending).
struct TeleportSettle {
    std::uint32_t state = 0;
    std::uint64_t ped = 0;
    std::uint64_t request_ms = 0;
    std::uint32_t generation = 0;
    float x = 0, y = 0, z = 0;
};

// The bytes a focus change wrote, then the bytes that were there before.
struct StreamingFocusRecord {
    std::array<std::byte, offsets::streaming::k_focus_size> written{};
    std::array<std::byte, offsets::streaming::k_focus_size> saved{};
};
// A focus change in force (state 1) until `give_back_ms`.
struct StreamingFocus {
    std::uint32_t state = 0;
    StreamingFocusRecord record;
    std::uint64_t give_back_ms = 0;
};

// Seat the ped in the vehicle once the vehicle is ready (quarn/game/entity_commands.hpp).
struct SeatRequest {
    std::uint64_t ped = 0;
    std::uint64_t vehicle = 0;
    std::uint64_t request_ms = 0;
    std::uint32_t ped_generation = 0;
    std::uint32_t vehicle_generation = 0;
    std::int32_t seat = 0;
};

// Draw the weapon once it is in the ped's inventory.
struct WeaponDrawRequest {
    std::uint64_t ped = 0;
    std::uint64_t request_ms = 0;
    std::uint32_t generation = 0;
    std::uint32_t weapon = 0;
};

// A vehicle this runtime created, until its seat setup is done (48 bytes, the layout the seat
// poll reads).
struct VehicleSetup {
    std::uint8_t auto_request = 0;     // 0x00 release the model request when done
    std::uint64_t model = 0;           // 0x08
    std::uint64_t creation_record = 0; // 0x10 the game's creation record, ours to release
    std::uint64_t vehicle = 0;         // 0x18
    std::uint64_t created_ms = 0;      // 0x20
    std::uint32_t generation = 0;      // 0x28
    std::uint8_t done = 0;             // 0x2C 1 = set up
};
static_assert(sizeof(VehicleSetup) == 48);
static_assert(offsetof(VehicleSetup, vehicle) == 0x18);
static_assert(offsetof(VehicleSetup, created_ms) == 0x20);
static_assert(offsetof(VehicleSetup, generation) == 0x28);
static_assert(offsetof(VehicleSetup, done) == 0x2C);

// The weapon-slot limit kept lifted on the player while `on` (set by the mod): the ped it was
// last lifted on, that ped's generation and when.
struct WeaponSlotUpkeep {
    std::uint8_t on = 0;
    std::uint64_t ped = 0;
    std::uint32_t generation = 0;
    std::uint64_t applied_ms = 0;
};

// A marker of this runtime that follows an entity until the entity or the marker is gone.
struct MarkerAttachment {
    std::uint64_t entity = 0;
    std::uint32_t marker = 0; // the marker's id
    std::uint32_t generation = 0;
    EntityKind kind = EntityKind::None;
};

// ---- Outfit jobs (quarn/game/outfits.hpp)
// ---------------------------------------------------------

enum class OutfitOutcome : std::uint8_t { Worn, Failed, Cancelled };

// What the caller of `apply_outfit` learns when its job ends: called once, with the `GameState`
// (and so the `Services`) free. The replace engine records the ped in its caches here.
class OutfitCompletion {
public:
    virtual ~OutfitCompletion() = default;
    virtual void finished(const ScriptHandle& ped, OutfitOutcome outcome) = 0;
};

// The completion context of one outfit copy.
struct OutfitContext {
    std::unique_ptr<OutfitCompletion> completion; // may be null
    ScriptHandle ped;
    std::uint32_t caller_outfit = 0; // released when the job ends
    std::uint32_t generation = 0;
    std::uint8_t is_player = 0;
};

// One live outfit job: streaming the new outfit (A), then waiting until it is worn (B).
struct OutfitJob {
    enum class Stage : std::uint8_t { Streaming, Wearing };
    std::uint64_t id = 0;
    std::uint64_t due_ms = 0;
    std::uint64_t deadline_ms = 0;
    Stage stage = Stage::Streaming;
    OutfitContext context;
    std::vector<OutfitItem> items; // the source items; sorted once wearing
    ScriptHandle ped;
    std::uint32_t new_outfit = 0;
};

// Every outfit job not yet ended, in start order. Each holds two game outfit slots.
struct OutfitJobList {
    std::vector<OutfitJob> jobs;
    std::uint64_t next_id = 1;
};

// ---- The game state -------------------------------------------------------------------------

struct GameState {
    // The script commands found by hash: absent until the first call by hash, then kept (also
    // when empty). It moves to the mod's state once that exists.
    std::optional<CommandTable> command_table;
    // Requests the driver looks after, the redirect undo list and the two records of the player
    // switch.
    std::vector<ModelRequest> model_requests;
    std::vector<RedirectUndo> redirect_undo;
    PedRecord own_ped;
    PedRecord swap_ped;
    // The spawns waiting to be dressed (the driver's dress requests).
    std::vector<SpawnRecord> spawn_records;
    WeaponSlotUpkeep weapon_slots;
    std::vector<MarkerAttachment> marker_attachments;
    TeleportSettle teleport_settle;
    StreamingFocus streaming_focus;
    std::vector<SeatRequest> seat_requests;
    std::vector<WeaponDrawRequest> weapon_draws;
    std::vector<VehicleSetup> vehicle_setups;
    OutfitJobList outfit_jobs;
    // Set by the replace engine; until then spawns are not dressed.
    ModelOutfitKeyFn model_outfit_key = nullptr;
};

// The game state under the counter of the record that holds it (quarn-rt/borrow.hpp).
using GameStateCell = rt::BorrowRef<GameState>;

} // namespace quarn
