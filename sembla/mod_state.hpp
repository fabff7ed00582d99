// The mod's whole state (`ModState`), the reference-counted cell that holds it
// (`ModStateHandle`), and the repeating job that runs the mod's tick (`TickJob`).
//
// One `ModState` is made at start-up and shared by everything the mod hands to the framework:
// its start and unload hooks, its tick job, the actions that need it and its menu. Each holder
// keeps a handle and borrows the state for exactly one call of its own: exclusively to write,
// shared only to read. All holders run on the home thread one at a time, so a borrow never meets
// another; a conflicting borrow is the fatal "already borrowed", never a silent overlap.
//
// The fields start at the values below; start-up then sets those that come from the `[mod]`
// settings (sembla/start_settings.hpp). Records of other parts of the mod live in their own
// modules and are only held here.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "quarn-rt/borrow.hpp"
#include "quarn/core/schedule.hpp"
#include "quarn/core/services.hpp"
#include "quarn/game/facial.hpp"
#include "quarn/game/replace.hpp"
#include "quarn/game/scene3d.hpp"
#include "quarn/install/install_record.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "quarn/rig/replace_outlets.hpp"
#include "sembla/body_shape.hpp"
#include "sembla/debug_outfits.hpp"
#include "sembla/menu_highlight.hpp"
#include "sembla/outfit_jobs.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/vehicle_state.hpp"
#include "sembla/rules.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/setting_values.hpp"
#include "sembla/stand_ins.hpp"

namespace sembla {

// The `base_slot` setting's default, and the first built-in overlay slot a rule reload hands out.
inline constexpr std::uint32_t k_default_base_slot = 32;
// Slot numbers run 0..63 in both renderers.
inline constexpr std::uint32_t k_last_mesh_slot = 63;

// How the player's external mesh is shown.
struct OverlayReason {
    enum class Kind : std::uint8_t { NotTried, BuiltIn, Text };
    Kind kind = Kind::NotTried;
    std::string text; // the overlay fallback's reason, for `Text`
};

// The character made by the last change in place, and the time before which it is not dressed.
struct PendingDress {
    bool on = false;
    quarn::ScriptHandle ped;
    std::uint64_t not_before_ms = 0;
};
// The character and clothing last given to the picked character.
struct DressedCharacter {
    quarn::ScriptHandle ped;
    ClothingSpec clothing;
};
// The last picked character that was not changed, and the model it should have become.
struct NotChangedMemo {
    quarn::ScriptHandle ped;
    std::uint64_t model = 0;
};
// What the facial log line last reported.
struct FacialLogged {
    std::uint8_t target = 0;
    std::uint8_t preset = 0;
    std::uint64_t posed = 0;
    friend bool operator==(const FacialLogged&, const FacialLogged&) = default;
};
// The debug camera's scripted camera, while it exists, and its value.
struct DebugCameraState {
    std::optional<std::int32_t> camera;
    std::uint64_t value = 0;
};

// The Gildora preset whose look the current rule wears, as the menu last matched it.
struct MatchedPreset {
    std::string name;
    std::uint64_t model = 0;
    std::vector<quarn::OutfitItem> items;
    friend bool operator==(const MatchedPreset&, const MatchedPreset&) = default;
};

class TickJob;

struct ModState {
    // ---- Rules and the replace engine
    std::vector<ReplacementRule> mod_rules;
    // The avatar rigs of the mesh rules; before the engine, whose outlets point at it.
    quarn::RigRegistry rigs;
    // Disabled, no rules; its record also holds the host renderer's slot bookkeeping.
    quarn::ReplaceEngine replace_engine{quarn::host_renderer_outlets(&rigs)};
    std::string mesh_file_name; // the overlay label: the current mesh rule's file(s)
    GlbOptions glb_options;
    bool enabled_at_start = false;
    std::optional<SavedSwap> saved_swap; // loaded by the start hook
    bool remember = true;
    bool native_mesh = true;
    std::uint64_t settings_hash = 0; // 0: the first poll applies the file
    float settings_poll_timer = 0.5f;
    bool first_poll_pending = true;

    // ---- Mesh display
    std::optional<quarn::MeshInstallRecord> player_install;
    std::uint64_t installed_drawable = 0;
    std::optional<std::string> installed_file;
    std::optional<std::uint64_t> install_failed_for; // the drawable of the last failed attempt
    std::uint32_t install_count = 0;
    OverlayReason overlay_reason;
    std::optional<std::string> overlay_notice_file;
    bool overlay_in_use = false; // meshes are drawn by the built-in overlay renderer
    bool overlay_is_rig = false;
    std::uint32_t next_overlay_slot = k_default_base_slot;
    // The built-in overlay's registered files (resolved path, slot).
    std::vector<std::pair<std::string, std::uint32_t>> overlay_slots;
    std::vector<quarn::Scene3dInstance> overlay_scratch; // the tick's instances, reused
    Soldiers soldiers_state;
    VehicleState vehicle_state;
    DebugCameraState debug_camera_state;
    std::uint8_t debug_camera_mode = 0; // 0 is off
    bool probe_requested = false;

    // ---- Picked characters and the player
    std::vector<StandInRecord> stand_ins;
    // Former stand-ins whose removal failed when they were picked again: hidden and parked, tried
    // again by the upkeep, removed on restore.
    std::vector<quarn::ScriptHandle> leftover_stand_ins;
    std::uint32_t picked_countdown = 0; // ticks; the step runs when it was below 2
    std::uint64_t next_stand_in_check = 0;
    PendingDress pending_dress;
    std::optional<DressedCharacter> last_dressed;
    std::optional<NotChangedMemo> not_changed_memo;
    std::vector<quarn::ScriptHandle> hidden_own_peds;
    float own_ped_hide_timer = 0;
    float own_ped_hide_window = 0;
    bool own_ped_hide_started = false;
    bool play_as_jason = false;
    bool lift_weapon_limit = false;
    std::uint32_t tick_count = 0;
    float keep_models_timer = 0;

    // ---- Face and body
    quarn::FacialState facial_state;
    FacialTarget facial_target = FacialTarget::Player;
    float facial_clock = 0;
    FacialLogged facial_logged;
    BodyTarget body_target = BodyTarget::Off;
    std::uint8_t body_muscle = 0; // 0..11, 0 unchanged
    std::uint8_t body_weight = 0; // 0..21, 0 unchanged
    bool body_shape_strip = false;
    float body_shape_timer = 0;
    SharedFlag body_shape_busy; // set while a body-shape job runs
    std::vector<BodyShapeMemo> body_shape_memo;
    // The live chains of the outfit jobs (outfit restore, body shape, picked character), which
    // the unload ends with their outfit slots given back.
    LiveOutfitJobs outfit_jobs;
    // The clothes `strip_item` keeps for `restore_outfit`, in a slot the unload gives back.
    RememberedOutfit remembered_outfit;

    // ---- The menu
    std::optional<MatchedPreset> matched_preset;
    // The nearby page's highlight, here so that the unload hook clears it.
    MenuHighlight menu_highlight;

    // The mod's per-frame update (sembla/tick.cpp): borrows the job's state for the call and
    // answers whether the job is to stop (never) or an error (never).
    static quarn::Result<bool> on_tick(TickJob& job, const quarn::Ctx& ctx);
};

// A handle to the one `ModState`: copies share it by a plain reference count (home thread only),
// the last one destroys it.
class ModStateHandle {
public:
    // A new cell holding a `ModState` with its initial values.
    static ModStateHandle make();

    ModStateHandle(const ModStateHandle& other) noexcept;
    ModStateHandle& operator=(const ModStateHandle& other) noexcept;
    ~ModStateHandle();

    // Fatal ("already borrowed for writing") while a writer holds the state.
    quarn::rt::SharedBorrow<ModState>
    borrow(std::source_location where = std::source_location::current()) const;
    // Fatal ("already borrowed") while anyone holds it.
    quarn::rt::ExclusiveBorrow<ModState>
    borrow_mut(std::source_location where = std::source_location::current()) const;
    // How many handles share the state, and its borrow count (0 free, -1 written, n read).
    std::uint32_t holders() const;
    std::int64_t borrow_count() const;

private:
    struct Block;
    explicit ModStateHandle(Block* block) : block_(block) {}
    Block* block_;
};

// The repeating job that runs the mod's tick on every driver call, queued by the start hook.
class TickJob final : public quarn::Job {
public:
    explicit TickJob(ModStateHandle handle) : state(std::move(handle)) {}
    quarn::JobAnswer run(const quarn::Ctx& ctx, std::uint64_t now) override;

    std::uint64_t interval_ms = 1;
    ModStateHandle state;
    float start_delay = 3.0f; // seconds of ticks until the one-shot skeleton dump
    bool started = false;
};

} // namespace sembla
