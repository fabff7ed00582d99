// Game models: lookup, streaming requests kept in the runtime's request list, redirects of one
// model hash to another model's index with their undo list, the model and vehicle lists, and the
// game's streaming focus.
//
// The model hash table is game memory read through the guarded readers: a bucket count or entry
// count out of range, or an array address that is not plausible, reads as "not there". Every
// change of the request and undo lists happens while holding the game state for writing, given
// back before any call that may take them again. Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/error.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

struct ModelInfo {
    std::uint64_t info = 0; // the game's model-info record
    std::uint32_t index = offsets::model_info::k_no_index;
    std::uint8_t kind = 0; // byte 153 & 7
};

// The game's model lookup: `UnknownModel` when it answers no info or no index (or the info's
// kind byte is unreadable), `NotInGame` without a game image.
Result<ModelInfo> lookup_model(std::uint64_t model);

// The unsigned 32-bit tag at offset 540 of a ped model's info; 0 when the hash names no ped
// model (or the tag is unreadable).
std::uint32_t ped_model_tag(std::uint64_t model);

// "model 0x" and 16 lower-case hexadecimal digits: how log lines name a model.
std::string format_model_hash(std::uint64_t model);

// Writes `new_index` for `model` in the game's hash table and answers the index it replaced;
// none for hash 0, an invalid table or bucket, or a hash not in its bucket.
std::optional<std::uint32_t> set_model_index(std::uint64_t model, std::uint32_t new_index);

// Makes the game use B's model data wherever A is asked for; the first replaced index of A is
// kept in the game state's undo list. A == B does nothing. `UnknownModel` when either is missing
// or A is not in the table; `InvalidArgument` "models must have the same kind".
Result<> redirect_model(GameStateCell state, std::uint64_t a, std::uint64_t b);

// Takes the undo list out of the game state and writes every previous index back, in order;
// answers how many models were found, logged as "model redirects restored: {} model(s)" when
// any. The replace engine's restore and the unload path call it.
std::size_t restore_redirects(GameStateCell state);

// Asks the game to stream the model in, unless the list already holds it (then the keep flag is
// or-ed in). `Refused` "model request" when the game's request word is not valid (nothing is
// stored then).
Result<> add_model_request(std::vector<ModelRequest>& requests, std::uint64_t model,
                           std::uint32_t index, std::uint8_t keep, std::uint64_t now);

// Success when the model is loaded; otherwise makes sure a request exists and answers
// `ModelStreaming` (or the request's error).
Result<> ensure_model_loaded(GameStateCell state, std::uint64_t now, std::uint64_t model,
                             std::uint32_t index);

// Requests the model for the life of the runtime; answers whether it is loaded now (and logs
// the first time it is seen loaded).
Result<bool> keep_model_loaded(GameStateCell state, std::uint64_t now, std::uint64_t model);

// Gives back the first request of the model that is not kept loaded.
void release_model(GameStateCell state, std::uint64_t model);
void release_model_request(std::vector<ModelRequest>& requests, std::uint64_t model);
// Hands one request word back to the game (the caller takes its entry out of the list).
void release_request_word(std::uint16_t word);

struct ModelListing {
    std::uint64_t model;
    std::uint8_t kind;
    friend constexpr bool operator==(const ModelListing&, const ModelListing&) = default;
};
// Every key of every valid bucket whose lookup succeeds, in table order.
std::vector<ModelListing> list_models();
// The ped models of `list_models`, sorted ascending.
std::vector<std::uint64_t> all_ped_models();

struct VehicleModelEntry {
    std::string first_label;  // empty when the game has no text
    std::string second_label; // empty when the game has no text
    std::uint64_t model = 0;
};
// Every vehicle model of the model-info pool with its two label texts, sorted: entries with a
// first text first; then by the lower-cased second text, the lower-cased first text, the hash.
std::vector<VehicleModelEntry> vehicle_catalogue();
// "second first", "second (0x…)", "first" or "0x…" by which texts are present.
std::string model_display_text(const VehicleModelEntry& entry);

// Moves the game's streaming focus to `position` for `milliseconds`: saves the focus that was
// there (unless a change is already in force, whose saved bytes are kept), calls the game and
// records what it wrote. `NotInGame` without a game image or a readable focus.
Result<> set_streaming_focus(GameStateCell state, std::uint64_t now, Vec3 position,
                             std::uint64_t milliseconds);
// Writes the saved focus back while the game still holds the bytes the change wrote; answers
// whether it did.
bool restore_streaming_focus(const StreamingFocusRecord& record);

} // namespace quarn
