// The replace engine: the framework's replace rules carried out in the game.
//
// A rule names which models or which entity it targets (`TargetFilter`) and what replaces them:
// another game model with an optional forced clothing (`ClothingSpec`), or one or more external
// meshes drawn over the entities as overlay instances (`OverlayEntry`). For game-model rules the
// engine redirects the targeted models in the game's model table to the replacement, keeps the
// player switched onto a ped of the replacement model and dresses the player and nearby peds of
// that model; for mesh rules it builds every tick the frame's `Scene3dInstance` list
// (quarn/game/overlay_instances.hpp) and hands it with the camera to the host's 3D renderer.
// Everything it changes it undoes in `ReplaceEngine::restore`: redirects, the player switch, the
// hidden entities, its outfit jobs and the renderer's instances.
//
// `TargetFilter` and `ClothingSpec` are tagged values whose variant index is the tag that the
// mod's saved swap writes, so the order of their alternatives is part of a stored format and must
// not change. The mod calls a target a `TargetSpec` and uses this same type.
//
// What lies outside the game interface (the host renderer's exports, the avatar rigs and their
// pose composer) the engine reaches only through the `ReplaceOutlets` it is given; without one it
// finds no renderer and no rig.
//
// Failures never stop the engine: a game call that fails leaves its state as it was and is tried
// again on a later pass, a model still streaming silently, anything else with a log line written
// once per rule generation and text. Game memory is read through the guarded readers only, and a
// stale entity skips only itself. Home thread only; the engine never holds its caches or the game
// state across a game command.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quarn-rt/borrow.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/scene3d.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

// 0: peds or vehicles of one model.
struct TargetModel {
    std::uint64_t model = 0;
    friend bool operator==(const TargetModel&, const TargetModel&) = default;
};
// 1: any model of the list.
struct TargetModels {
    std::vector<std::uint64_t> models;
    friend bool operator==(const TargetModels&, const TargetModels&) = default;
};
// 2: every ped model but the listed ones; an empty list means every ped.
struct TargetPedsExcept {
    std::vector<std::uint64_t> except;
    friend bool operator==(const TargetPedsExcept&, const TargetPedsExcept&) = default;
};
// 3: every vehicle model but the listed ones; an empty list means every vehicle.
struct TargetVehiclesExcept {
    std::vector<std::uint64_t> except;
    friend bool operator==(const TargetVehiclesExcept&, const TargetVehiclesExcept&) = default;
};
// 4: one entity, the character picked in the menu.
struct TargetEntity {
    ScriptHandle handle;
    friend bool operator==(const TargetEntity&, const TargetEntity&) = default;
};

using TargetFilter =
    std::variant<TargetModel, TargetModels, TargetPedsExcept, TargetVehiclesExcept, TargetEntity>;

inline constexpr std::uint8_t k_target_model_tag = 0;
inline constexpr std::uint8_t k_target_models_tag = 1;
inline constexpr std::uint8_t k_target_peds_except_tag = 2;
inline constexpr std::uint8_t k_target_vehicles_except_tag = 3;
inline constexpr std::uint8_t k_target_entity_tag = 4;
static_assert(std::variant_size_v<TargetFilter> == 5);
static_assert(
    std::is_same_v<std::variant_alternative_t<k_target_model_tag, TargetFilter>, TargetModel>);
static_assert(std::is_same_v<std::variant_alternative_t<k_target_peds_except_tag, TargetFilter>,
                             TargetPedsExcept>);
static_assert(
    std::is_same_v<std::variant_alternative_t<k_target_entity_tag, TargetFilter>, TargetEntity>);

// 0: nothing forced; the replacement wears what the game gives it.
struct ClothingNone {
    friend bool operator==(const ClothingNone&, const ClothingNone&) = default;
};
// 1: the model's default outfit.
struct ClothingModelDefault {
    std::uint64_t model = 0;
    friend bool operator==(const ClothingModelDefault&, const ClothingModelDefault&) = default;
};
// 2: one outfit variant of the model.
struct ClothingModelAsset {
    std::uint64_t model = 0;
    std::uint32_t variant = 0;
    friend bool operator==(const ClothingModelAsset&, const ClothingModelAsset&) = default;
};
// 3: one outfit item.
struct ClothingOutfitHash {
    OutfitItem item;
    friend bool operator==(const ClothingOutfitHash&, const ClothingOutfitHash&) = default;
};
// 4: these items together.
struct ClothingItems {
    std::vector<OutfitItem> items;
    friend bool operator==(const ClothingItems&, const ClothingItems&) = default;
};

using ClothingSpec = std::variant<ClothingNone, ClothingModelDefault, ClothingModelAsset,
                                  ClothingOutfitHash, ClothingItems>;

inline constexpr std::uint8_t k_clothing_none_tag = 0;
inline constexpr std::uint8_t k_clothing_model_default_tag = 1;
inline constexpr std::uint8_t k_clothing_model_asset_tag = 2;
inline constexpr std::uint8_t k_clothing_outfit_hash_tag = 3;
inline constexpr std::uint8_t k_clothing_items_tag = 4;
static_assert(std::variant_size_v<ClothingSpec> == 5);
static_assert(
    std::is_same_v<std::variant_alternative_t<k_clothing_none_tag, ClothingSpec>, ClothingNone>);
static_assert(
    std::is_same_v<std::variant_alternative_t<k_clothing_items_tag, ClothingSpec>, ClothingItems>);

// ---- What replaces the targets --------------------------------------------------------------

// An `OverlayEntry`'s rig index at or above the engine's rig count: no rig.
inline constexpr std::uint32_t k_no_rig = 0xFFFFFFFF;
// Animation modes of an `OverlayEntry`; any other value is speed-driven.
inline constexpr std::uint8_t k_animation_static = 1;
inline constexpr std::uint8_t k_animation_cycle = 2;

// The placement of one external mesh over an entity.
struct OverlayEntry {
    std::uint32_t shadow_on = 0; // 0 or 1
    float shadow_size = 0;       // radius scale of the shadow disc
    std::uint32_t mesh_slot = 0; // the renderer's slot of the mesh
    float scale = 1;
    Vec3 local_offset;      // in the entity's frame: right, forward, up
    float max_distance = 0; // metres from the player
    std::uint32_t rig_index = k_no_rig;
    std::uint8_t skip_in_vehicle = 0;
    std::uint8_t occlusion_test = 0;
    std::uint8_t hide_original = 0;
    std::uint8_t animation_mode = 0;
    friend bool operator==(const OverlayEntry&, const OverlayEntry&) = default;
};

// Another game model, wearing `clothing`.
struct GameModelReplacement {
    ClothingSpec clothing;
    std::uint64_t model = 0;
    friend bool operator==(const GameModelReplacement&, const GameModelReplacement&) = default;
};
// One mesh.
struct MeshReplacement {
    OverlayEntry entry;
    friend bool operator==(const MeshReplacement&, const MeshReplacement&) = default;
};
// One of these meshes per entity, picked by the entity's hash.
struct MeshesReplacement {
    std::vector<OverlayEntry> entries;
    friend bool operator==(const MeshesReplacement&, const MeshesReplacement&) = default;
};
using Replacement = std::variant<GameModelReplacement, MeshReplacement, MeshesReplacement>;

// A game-model rule when its replacement is a game model; every other rule is a mesh rule.
struct ReplaceRule {
    TargetFilter target;
    Replacement replacement;
    const GameModelReplacement* game_model() const {
        return std::get_if<GameModelReplacement>(&replacement);
    }
    friend bool operator==(const ReplaceRule&, const ReplaceRule&) = default;
};

// ---- The caches shared with the outfit jobs -------------------------------------------------

// A ped marked for one rule generation.
struct DressMark {
    ScriptHandle ped;
    std::uint32_t generation = 0;
    friend bool operator==(const DressMark&, const DressMark&) = default;
};
// A ped put into its model's own default outfit before items are added, and when.
struct StreamingMark {
    ScriptHandle ped;
    std::uint32_t generation = 0;
    std::uint64_t started_ms = 0;
};
// A model outfit stream key already made.
struct OutfitKeyEntry {
    std::uint32_t has_variant = 0;
    std::uint32_t variant = 0;
    std::uint64_t model = 0;
    OutfitKey key;
};

struct ReplaceCacheData {
    std::vector<ScriptHandle> pending; // peds with an outfit job running
    std::vector<DressMark> done;       // dressed for that generation
    std::vector<DressMark> failed;     // not dressable in that generation
    std::vector<StreamingMark> streaming;
    std::vector<OutfitKeyEntry> outfit_keys;
    std::uint32_t generation = 1; // never 0
    std::uint8_t cutscene_seen = 0;
    // The once-only log lines already written in this generation, sorted.
    std::vector<std::string> logged;
};

// The caches, shared by reference count between the engine and its running outfit jobs: copies
// share one record; the last one frees it. The record is borrow-checked: a conflicting borrow is
// the fatal "already borrowed". Home thread only (the count is a plain integer).
class ReplaceCaches {
public:
    ReplaceCaches();
    ReplaceCaches(const ReplaceCaches& other) noexcept;
    ReplaceCaches& operator=(const ReplaceCaches& other) noexcept;
    ~ReplaceCaches();

    rt::SharedBorrow<ReplaceCacheData>
    borrow(std::source_location where = std::source_location::current()) const;
    rt::ExclusiveBorrow<ReplaceCacheData>
    borrow_mut(std::source_location where = std::source_location::current()) const;
    // Generation + 1, 0 skipped (0xFFFFFFFF is followed by 1); done, failed, streaming and the
    // once-only log lines are emptied.
    void bump_generation(std::source_location where = std::source_location::current()) const;
    std::uint32_t generation() const;
    // How many copies share the record.
    std::uint32_t holders() const;

private:
    struct Block;
    Block* block_;
};

// Writes `text` to the log unless it was written in this generation already.
void log_once(const ReplaceCaches& caches, std::string_view text);

// ---- The engine's seam ----------------------------------------------------------------------

// What the engine reaches outside the game interface: the host's 3D renderer (its two exports,
// each looked up once) and the avatar rigs of the mesh rules with their pose composer. The mod
// (or the test mod) makes one from the renderer bridge and its rig list.
class ReplaceOutlets {
public:
    virtual ~ReplaceOutlets() = default;
    // Replaces the host's drawn instances with `instances` (at most 256); false when the host's
    // module does not export its submit function.
    virtual bool submit(const Scene3dView& view, std::span<const Scene3dInstance> instances) = 0;
    // Drops every instance submitted.
    virtual void clear() = 0;
    // The length of the rig list; an `OverlayEntry`'s rig index must be below it.
    virtual std::size_t rig_count() const = 0;
    // Poses rig `rig` on the ped's live skeleton, appending one instance per piece; answers how
    // many it appended, 0 when the skeleton cannot be used (the caller places the whole mesh).
    virtual std::size_t compose_rig_pose(std::uint32_t rig, std::vector<Scene3dInstance>& list,
                                         const PedRef& ped) = 0;
};

// ---- The engine -----------------------------------------------------------------------------

// The swap pass runs this often while the engine is on, in seconds.
inline constexpr float k_swap_interval_s = 0.1f;
// Peds this close to the player are dressed by the swap pass, in metres.
inline constexpr float k_dress_radius_m = 60.0f;
// Room the instance list is made with.
inline constexpr std::size_t k_initial_instance_room = 64;
// A submission hands the renderer at most this many instances.
inline constexpr std::size_t k_max_submitted_instances = 256;
// A ped put into its model's default outfit gets this long before its items are added.
inline constexpr std::uint64_t k_default_outfit_settle_ms = 400;

class ReplaceEngine {
public:
    explicit ReplaceEngine(std::unique_ptr<ReplaceOutlets> outlets = nullptr);
    ReplaceEngine(const ReplaceEngine&) = delete;
    ReplaceEngine& operator=(const ReplaceEngine&) = delete;

    // Replaces the rule list. When enabled: `restore` first, then the new rules, a new
    // generation, and the rules applied at once (redirects, swap timer 0, the swap pass).
    // Disabled: the rules and a new generation only. Also makes spawns dressed through the game
    // state's `model_outfit_key`.
    void set_rules(GameStateCell state, std::uint64_t now, std::vector<ReplaceRule> rules);
    // On: the redirects, swap timer 0 and the swap pass; off: `restore`.
    void set_enabled(GameStateCell state, std::uint64_t now, bool on);
    // The per-tick work: nothing while disabled; the clock and swap timer move on by `step`
    // seconds, every 0.1 s the swap pass runs (with game-model rules), every tick the overlay
    // pass (with mesh rules) is submitted; the last mesh rule gone clears the renderer once.
    void tick(GameStateCell state, std::uint64_t now, float step);
    // Undoes everything: the engine's outfit jobs end (their peds leave pending), done, failed
    // and streaming are emptied, the redirects go back ("model redirects restored: {} model(s)"),
    // the player goes back to its own ped when that ped is live and the player stands on foot
    // ("player model: back to the player's own ped"; otherwise the swap ped stays), hidden
    // entities are shown again and the renderer is cleared when it showed anything.
    void restore(GameStateCell state, std::uint64_t now);
    // Redirects the targets of every game-model rule to its replacement; answers (and keeps) how
    // many models were redirected.
    std::uint64_t apply_redirects(GameStateCell state, std::uint64_t now);
    // Switches the player onto a ped of the first matching rule's replacement, else dresses the
    // player and the peds within 60 m whose model has a clothed rule.
    void swap_live_player(GameStateCell state, std::uint64_t now);
    // Appends this frame's overlay instances to `out` (at most 256 records in all) and replaces
    // the hidden list (quarn/game/overlay_instances.hpp). The caller empties `out` first.
    void build_overlays(GameStateCell state, std::uint64_t now, std::vector<Scene3dInstance>& out);

    bool has_game_model_rule() const;
    bool has_mesh_rule() const;
    ReplaceOutlets* outlets() const { return outlets_.get(); }

    // The host renderer's slots of the mod's overlay registration (file, slot) and its two
    // counters, kept here for it; the engine's own operations never read them.
    std::vector<std::pair<std::string, std::uint32_t>> mesh_slots;
    std::vector<ReplaceRule> rules;
    std::vector<ScriptHandle> hidden; // entities whose opacity the engine set to 0
    std::vector<Scene3dInstance> instances;
    ReplaceCaches caches;
    std::uint64_t redirect_count = 0;      // models redirected by the last `apply_redirects`
    std::uint64_t last_instance_count = 0; // instances built by the last overlay pass
    float clock = 0;                       // seconds of ticks while enabled: overlay animation
    float swap_timer = 0;                  // seconds until the next swap pass
    std::uint32_t overlay_base_slot = 0;   // the first host slot a rule reload hands out
    std::uint32_t next_host_slot = 0;
    std::uint8_t enabled = 0;
    std::uint8_t swapped = 0;
    std::uint8_t scene_shown = 0;
    // The model the engine's own swap ped was made from (meaningful while swapped).
    std::uint64_t swap_model = 0;

private:
    void clear_scene();
    std::unique_ptr<ReplaceOutlets> outlets_;
};

// Whether `filter` targets `model` for an entity of `kind` (ped, vehicle or object): never when
// `skip_when_already` is set and the model is the replacement already; `Model` equal, `Models` in
// the list, `PedsExcept` a ped not in the list, `VehiclesExcept` a vehicle not in the list,
// `Entity` never (it names an entity, not a model).
bool target_matches(const TargetFilter& filter, std::uint64_t model, EntityKind kind,
                    bool skip_when_already, std::uint64_t replacement);

// ---- Dressing -------------------------------------------------------------------------------

// Puts the ped into `spec` (never `ClothingNone`) once per generation: items through an outfit
// job whose end records the ped in the caches (dressed, or failed unless it is the player), a
// model's outfit asset at once. A ped already pending, failed in this generation, or dressed in
// it is left alone, except the player when it lost the items. Before items are added a ped is
// put into its own model's default outfit, given 400 ms to stream.
void dress_from_rule(const ReplaceCaches& caches, GameStateCell state, std::uint64_t now,
                     const PedRef& ped, const ClothingSpec& spec, std::uint32_t generation);
// Whether the ped wears `spec`: always for a model's outfit asset; one item by the game's
// one-item test; a list when the ped wears exactly those items (false on any error).
bool ped_wears_spec(const PedRef& ped, const ClothingSpec& spec);
// The stream key of the model's outfit asset from the caches, or made and kept there; none (once
// logged per generation: "replace: model outfit stream failed for {}: {}") when the model has no
// such asset.
std::optional<OutfitKey> stream_model_outfit(const ReplaceCaches& caches, std::uint64_t model,
                                             bool has_variant, std::uint32_t variant);
// The game's stream key of a model's outfit asset (its default one, or a variant); none when the
// model has no such asset. The game state's `model_outfit_key` for spawn dressing.
std::optional<OutfitKey> model_outfit_key(std::uint64_t model, bool has_variant,
                                          std::uint32_t variant);

} // namespace quarn
