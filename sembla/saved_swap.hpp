// The saved swap: the one rule the mod keeps in its store (`swap.*` keys) so that it comes back
// when the game starts, and its adoption from the sibling swap mod's store.
//
// The store holds texts only, so every part of the rule is written as text:
//   swap.saved          "true" or "false" ("false" after Clear saved rules, so that the
//                       sibling's swap is not adopted)
//   swap.enabled        "true" or "false": whether the engine was on
//   swap.from           "one:" hash | "models:" list | "all:" list | "vehicles:" list
//   swap.to             "0x" and 16 digits (a game model), or "glb:" and the mesh file names
//   swap.clothing_kind  "none", "model_default", "model_asset", "outfit_hash", "items"
//   swap.clothing_val   "0x" and 8 digits (a variant), item ":" collection, or such items
//                       joined with ","
//   swap.source         "save" or "copy_nearest"
//   swap.migrated       "0.3.22": the one-time cleanup of old saves has run
// Hashes are upper-case hexadecimal, 16 digits for a model and 8 for an item or collection, each
// after "0x"; lists are joined with "," and no blanks. A picked character cannot be saved.
//
// Safe on untrusted input: the stores are the player's files (and another mod's). Reading a saved
// swap back always makes a rule; every part that does not read falls back to a default. Home
// thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/core/services.hpp"
#include "quarn/core/storage.hpp"
#include "sembla/presets.hpp"
#include "sembla/rules.hpp"

namespace sembla {

struct ModState;
class ModStateHandle;

// The saved swap as read from a store: each text absent when its key is.
struct SavedSwap {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> clothing_kind;
    std::optional<std::string> clothing_val;
    std::optional<std::string> source;
    bool enabled = false;
    friend bool operator==(const SavedSwap&, const SavedSwap&) = default;
};

// The sibling swap mod whose saved swap is adopted when the mod has none of its own.
inline constexpr std::string_view k_sibling_swap_package = "quarn-tandrel";
// The stamp of the one-time cleanup of saves an older version made by itself.
inline constexpr std::string_view k_swap_migration_stamp = "0.3.22";
// Sources of a saved swap.
inline constexpr std::string_view k_swap_source_save = "save";
inline constexpr std::string_view k_swap_source_copy_nearest = "copy_nearest";

// The `swap.from` text of a target; none for a picked character.
std::optional<std::string> swap_target_text(const TargetSpec& target);

// Writes the engine's first rule as the saved swap (with `source`) and writes the store file at
// once. `InvalidArgument` "no replacement rule to save", "a single entity can't be saved as a
// target" or "this mesh replacement has no file name to save" before any key is written; a
// store error as it comes (keys written before it stay).
quarn::Result<> save_current_rule(quarn::KeyValueStore& store, std::uint64_t now,
                                  const ModState& state, std::string_view source);

// Removes the saved swap (every `swap.` key but the migration stamp), leaves `swap.saved`
// "false" and writes the store file at once.
quarn::Result<> clear_saved_swap(quarn::KeyValueStore& store, std::uint64_t now);

// The saved swap's texts; enabled unless `swap.enabled` reads as false.
SavedSwap load_saved_swap(quarn::KeyValueStore& store);

// The rule a saved swap stands for. Its target falls back to the current one (or everyone but
// Jason); Jason or Lucia alone becomes both of them. Its replacement falls back to Mandy; a mesh
// rule takes the state's `glb_options`.
ReplacementRule rule_from_saved_swap(const ModState& state, const SavedSwap& swap);
// The same with the fallback target and the mesh options given.
ReplacementRule rule_from_saved_swap(const SavedSwap& swap, const TargetSpec& current_target,
                                     const GlbOptions& options);

// Save settings: the current rule saved with source "save", then `remember` turned on in the
// settings file when it is off. The first error is the answer.
quarn::Result<> save_rule_and_remember(const quarn::Ctx& ctx, const ModStateHandle& handle);

// The start hook's saved-swap steps, with the state borrowed by the hook. Once per store (no
// migration stamp yet): a saved swap that an older version made by itself (no source, and a
// Gildora preset or a clothed rule for everyone) is dropped and the player told; the stamp is
// written. Then, when `remember` is on, the own saved swap, or, when the store says nothing about
// one, the sibling's, becomes `mod_rules` (one rule), `enabled_at_start` and `saved_swap`.
void load_start_swap(ModState& state, const quarn::Ctx& ctx);

// Whether a saved swap is one an older version saved by itself: no source, and either a
// game-model replacement ("0x" hash) that one of `presets` matches (a preset without items: the
// same model, clothing absent or the model's default; with items: clothing "items", the same
// model or a clothes-only preset, the same items in any order), or a target for everyone ("*",
// "all:...", "*-...") with at least one clothing item.
bool saved_by_older_version(const SavedSwap& swap, std::span<const GildoraPreset> presets);

// The sibling's saved swap from its store text (escapes decoded): adopted only when its
// `swap.saved`, trimmed, is exactly "1", "on", "yes" or "true"; enabled unless its `swap.enabled`
// says otherwise; no source.
std::optional<SavedSwap> sibling_saved_swap(std::string_view store_text);

} // namespace sembla
