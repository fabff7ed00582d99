/*
 * Swaps a picked character for a newly created ped of the rule's model and then looks after the
 * pair. A picked ped that already has the model is only dressed; otherwise its tasks are copied to
 * the new ped, it is removed or hidden, and the rule is pointed at the new one. A StandInRecord
 * ties the two together for the upkeep, which retries removals, follows scripted originals and
 * passes on face clips and speech. Restore undoes what the records describe. The state lives in
 * ModState and holds script handles, which are resolved again on each use.
 */
#include "sembla/stand_ins.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/build_signature.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/lookups.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/overlay_instances.hpp"
#include "quarn/i18n/error_text.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/outfit_jobs.hpp"
#include "sembla/overlay/ped_draw_detours.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {

namespace {

namespace face = quarn::offsets::face_handover;

// Slower than this (game speed units) counts as standing still.
constexpr float k_stationary_speed = 0.3f;
// A scripted original farther than this from its stand-in brings the stand-in over first.
constexpr float k_follow_distance = 1.5f;
// A stand-in whose original was removed goes once the player is farther than this.
constexpr float k_left_distance = 200.0f;
// A clip just handed over is not handed over again within this time.
constexpr std::uint64_t k_face_repeat_ms = 3000;
// The slot whose task means "a script holds it".
constexpr std::size_t k_script_slot = 3;

using PedObjectFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t ped);
using PlayClipFn = void(QUARN_WINAPI*)(std::uint64_t face, std::uint64_t clip, std::uint64_t zero);
using SpeechRecordFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t game_index);
using ShareLineFn = void(QUARN_WINAPI*)(std::uint64_t line_slot, std::uint64_t line);
using SpeechModeFn = void(QUARN_WINAPI*)(std::uint64_t record, std::uint32_t mode);
using SpeechStartFn = void(QUARN_WINAPI*)(std::uint64_t record);
using ClearSlotFn = void(QUARN_WINAPI*)(std::uint64_t tree, std::uint32_t slot);

// Handed to check_build_signatures on each call of face_build_usable, and put back to NotCompared
// by forget_face_build_check.
constinit quarn::BuildCheck g_face_build_check = quarn::BuildCheck::NotCompared;
// Called through a pointer that lip_sync_check() hands out by reference, so the check can be
// swapped. It must not be set to null, because the callers do not test it.
constinit LipSyncCheck g_lip_sync_check = &lip_sync_build_ok;

constexpr std::string_view k_face_off =
    "sembla: idle face hand-over for stand-ins is off (unknown game build)";

bool plausible(std::uint64_t value) {
    return quarn::is_plausible_pointer(value, 8);
}

// The first rule's picked character and game model, when it targets one with a model.
struct PickedRule {
    quarn::ScriptHandle handle;
    std::uint64_t model = 0;
    quarn::ClothingSpec clothing;
};
// Only the front rule counts; later rules do not lead to a change in place. The result holds
// copies, so it stays usable after change_in_place has rewritten that rule's target.
std::optional<PickedRule> picked_rule(const quarn::ReplaceEngine& engine) {
    if (engine.rules.empty()) {
        return std::nullopt;
    }
    const quarn::ReplaceRule& rule = engine.rules.front();
    const auto* target = std::get_if<quarn::TargetEntity>(&rule.target);
    const quarn::GameModelReplacement* model = rule.game_model();
    if (target == nullptr || model == nullptr) {
        return std::nullopt;
    }
    return PickedRule{target->handle, model->model, model->clothing};
}

bool dressable(const quarn::ClothingSpec& clothing) {
    return std::holds_alternative<quarn::ClothingOutfitHash>(clothing) ||
           std::holds_alternative<quarn::ClothingItems>(clothing);
}

// Runs on each step for as long as the picked ped has the wanted model, so it has to end early
// when nothing is new. last_dressed holds the handle and the clothing, and a change in either one
// dresses the ped again.
void dress_step(ModState& state, const quarn::Ctx& ctx, const PickedRule& rule,
                const quarn::PedRef& ped) {
    if (!dressable(rule.clothing)) {
        return;
    }
    // The wait applies only to the ped it was set for. One left over from another handle does not
    // delay this ped and is cleared below.
    if (state.pending_dress.on && state.pending_dress.ped == rule.handle &&
        ctx.now_ms < state.pending_dress.not_before_ms) {
        return;
    }
    if (state.last_dressed && state.last_dressed->ped == rule.handle &&
        state.last_dressed->clothing == rule.clothing) {
        return;
    }
    state.pending_dress = {};
    dress_picked_character(ctx, ctx.now_ms, state.outfit_jobs, ped, rule.clothing);
    // Noted as soon as the call returns, without a result being looked at, so the same pair is not
    // asked for on the next step. Restore clears the note.
    state.last_dressed = DressedCharacter{rule.handle, rule.clothing};
}

std::optional<quarn::Vec3> position_of(const quarn::PedRef& ped) {
    const quarn::Result<quarn::Vec3> at = quarn::ped_position(ped.address, ped.generation);
    return at ? std::optional(*at) : std::nullopt;
}

std::optional<float> heading_of(const quarn::PedRef& ped) {
    const quarn::Result<float> h = quarn::ped_heading(ped.address, ped.generation);
    return h ? std::optional(*h) : std::nullopt;
}

// Straight-line distance with the height included, so a ped on a roof is not close to one in the
// street below.
float distance(quarn::Vec3 a, quarn::Vec3 b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return __builtin_sqrtf(dx * dx + dy * dy + dz * dz);
}

bool has_chain_for(const TaskSnapshot& snapshot, std::uint64_t slot) {
    return std::any_of(snapshot.chains.begin(), snapshot.chains.end(),
                       [&](const TaskChain& c) { return c.slot == slot; });
}

// What became of the original in a change in place.
struct Removal {
    // All three stay false when the removal worked. Otherwise kept and hidden are set together,
    // and scripted tells whether the ped was left where it stands.
    bool kept = false;
    bool scripted = false;
    bool hidden = false;
};
Removal remove_original(const quarn::PedRef& ped, const TaskSnapshot& tasks) {
    const quarn::Result<> removed = quarn::remove_entity(ped.entity);
    if (removed) {
        return {};
    }
    // The script's hold is read from the snapshot taken before the change: a chain in slot 3 gives
    // {true, true, true} and the ped is not parked. hidden is set without looking at the opacity
    // call's result; upkeep_stand_in reads the opacity again and sets it to 0 when needed.
    Removal r{true, has_chain_for(tasks, k_script_slot), true};
    quarn::rt::log("sembla: original character hidden until it can be removed ({}){}",
                   quarn::error_display(removed.error()),
                   r.scripted ? "; a script holds it: left in place, the new character copies it"
                              : "");
    (void)quarn::set_entity_opacity(ped.entity, 0);
    if (!r.scripted) {
        (void)quarn::park_ped(ped);
    }
    return r;
}

// Step 13: the status text of the copy; a failed copy sends the new ped back, holds or parks it.
std::string copy_status(const CopyResult& copy, const quarn::PedRef& created, quarn::Vec3 spot,
                        bool busy_ped, const quarn::Ctx& ctx) {
    if (copy) {
        return quarn::rt::format("copied {}", copied_text(*copy));
    }
    bool back = false;
    // busy_ped covers an activity as well as standing still. Such a ped is sent to the spot and is
    // held only when that call fails. For a ped that was moving, back stays false and it is parked
    // straight away.
    if (busy_ped) {
        const std::array<std::uint64_t, 2> slots = quarn::position_slots(spot);
        back = quarn::call_native_by_hash(ctx.services->game(), created, slots[0],
                                          static_cast<std::uint32_t>(slots[1]));
    }
    if (!back) {
        if (busy_ped) {
            (void)quarn::hold_ped(created, false);
        } else {
            (void)quarn::park_ped(created);
        }
    }
    return quarn::rt::format("not copied ({}), back to the spot {}", copy.error(), back);
}

StandInRecord* record_with_stand_in(ModState& state, const quarn::ScriptHandle& handle) {
    for (StandInRecord& r : state.stand_ins) {
        if (r.stand_in == handle) {
            return &r;
        }
    }
    return nullptr;
}

// Has two kinds of early return. report_not_changed leaves a memo that stops further tries for
// this ped and model, while a plain return changes nothing and lets the next step try again.
void change_in_place(ModState& state, const quarn::Ctx& ctx, const PickedRule& rule,
                     const quarn::PedRef& ped) {
    // Without this check a refused pick would bring up the same notification on each step. The
    // memo matches on ped and model together, so choosing another model for the same ped is tried
    // afresh.
    if (state.not_changed_memo && state.not_changed_memo->ped == rule.handle &&
        state.not_changed_memo->model == rule.model) {
        return;
    }
    // An empty optional is not equal to any handle, so when the player's handle cannot be had the
    // pick passes this check.
    if (player_script_handle(quarn::player_ped()) == rule.handle) {
        report_not_changed(state, rule.handle, rule.model,
                           "it's you (use Current player model as the target)",
                           quarn::tr(mod_catalog(), "reason.is_player"));
        return;
    }
    // A lookup that fails counts as being on foot; only a vehicle that was really found refuses
    // the change.
    const quarn::Result<quarn::PedRef> vehicle = quarn::vehicle_of(ped.address, ped.generation);
    if (vehicle && !vehicle->absent()) {
        report_not_changed(state, rule.handle, rule.model,
                           "they're in a vehicle; pick them again once they're on foot",
                           quarn::tr(mod_catalog(), "reason.in_vehicle"));
        return;
    }
    const std::optional<quarn::Vec3> spot = position_of(ped);
    const std::optional<float> heading = heading_of(ped);
    // These conditions can pass by themselves, so nothing is reported and no memo is set.
    if (!spot || !heading || quarn::task_system_busy()) {
        return;
    }
    // Tasks, speed and handle are all taken before the swap, because remove_original may leave no
    // ped to read them from.
    const TaskSnapshot tasks = task_snapshot(ped.address);
    const quarn::Result<float> speed = quarn::entity_speed(ped.entity);
    // A speed of 0.2 counts as standing still and 0.3 does not. A speed that cannot be read counts
    // as moving.
    const bool stationary = speed && *speed < k_stationary_speed;
    // Without a record and without the original's handle nothing could ever show a hidden
    // original again: such a character is not changed.
    const quarn::Result<quarn::ScriptHandle> original = quarn::script_handle_of(ped.entity);
    if (!original && record_with_stand_in(state, rule.handle) == nullptr) {
        report_not_changed(state, rule.handle, rule.model, "the picked character has no handle",
                           quarn::tr(mod_catalog(), "reason.no_handle"));
        return;
    }
    const quarn::Result<quarn::PedRef> created =
        quarn::create_ped(ctx.services->game(), ctx.now_ms, rule.model, *spot, *heading);
    if (!created) {
        // While the model is still streaming in, the step ends silently and the next one asks
        // again. Other errors are reported once and end the tries.
        if (created.error().kind != quarn::ErrorKind::ModelStreaming) {
            report_not_changed(state, rule.handle, rule.model,
                               quarn::error_display(created.error()),
                               quarn::error_text(created.error()));
        }
        return;
    }
    const quarn::Result<quarn::ScriptHandle> new_handle = quarn::script_handle_of(created->entity);
    // A ped without a handle could not be found again by the upkeep or the restore, so it is
    // removed here before the refusal is reported.
    if (!new_handle) {
        (void)quarn::remove_entity(created->entity);
        report_not_changed(state, rule.handle, rule.model, "the new character has no handle",
                           quarn::tr(mod_catalog(), "reason.no_handle"));
        return;
    }
    // The order matters from here: the slot pointers and the tasks are taken from the original
    // while it still exists, and only then is it removed. The pointers go into the record, where
    // follow_scripted_original compares them later.
    const std::array<std::uint64_t, 6> pointers = task_slots(ped.address);
    const CopyResult copy = copy_ped_task(ped.address, created->address);
    const Removal removal = remove_original(ped, tasks);
    const bool busy_ped = has_activity(tasks.chains) || stationary;
    const std::string status = copy_status(copy, *created, *spot, busy_ped, ctx);
    const CopiedTasks copied = copy ? *copy : CopiedTasks{};

    if (StandInRecord* found = record_with_stand_in(state, rule.handle)) {
        // The picked character was itself a stand-in: the record keeps its first original.
        if (removal.hidden && original) {
            state.leftover_stand_ins.push_back(*original);
        }
        found->stand_in = *new_handle;
        found->check_due = ctx.now_ms + k_stand_in_check_delay_ms;
        found->copied = copied;
        found->face_clip = 0;
        found->face_clip_time = 0;
        // While the first original is still there, its tasks remain what the later check compares
        // with. Once it is gone, those of the ped just replaced take their place.
        if (!found->original_hidden) {
            found->original_tasks = tasks;
            found->stationary = stationary;
        }
    } else {
        // The values go in by position, so a change to the field order of StandInRecord must be
        // made here too. Reading *original is valid: with no record, a missing handle has already
        // ended the method.
        state.stand_ins.push_back({ctx.now_ms + k_stand_in_check_delay_ms, tasks, copied, *original,
                                   ctx.now_ms + k_late_removal_window_ms, *new_handle, pointers, 0,
                                   0, removal.hidden, removal.scripted, stationary});
    }
    if (!state.replace_engine.rules.empty()) {
        // The next picked_character_step then finds the wanted model on the new ped and goes on to
        // dress it. With the old handle, a hidden original would be picked up and changed again.
        state.replace_engine.rules.front().target = quarn::TargetEntity{*new_handle};
    }
    // Dressing is put off for the new handle; dress_step returns early until this time is reached.
    state.pending_dress = {true, *new_handle, ctx.now_ms + k_dress_delay_ms};
    quarn::rt::log("sembla: picked character changed in place -> {} (doing {}, still {}, activity "
                   "{}, kept {}): {}",
                   model_display_name(rule.model), task_snapshot_text(tasks.chains), stationary,
                   has_activity(tasks.chains), removal.kept, status);
}

// Step 2.3 of the upkeep: a scripted original that got a new task passes it on again.
void follow_scripted_original(StandInRecord& record, const quarn::PedRef& original,
                              const quarn::PedRef& stand_in) {
    const std::array<std::uint64_t, 6> now_slots = task_slots(original.address);
    // Only slots 3 to 5 are compared, so a new task in slots 0 to 2 is not passed on.
    if (std::equal(now_slots.begin() + 3, now_slots.end(), record.task_pointers.begin() + 3)) {
        return;
    }
    const std::optional<quarn::Vec3> from = position_of(original);
    const std::optional<quarn::Vec3> to = position_of(stand_in);
    if (from && to && distance(*from, *to) > k_follow_distance) {
        (void)quarn::move_entity(stand_in.entity, *from);
        if (const std::optional<float> heading = heading_of(original)) {
            (void)quarn::turn_entity(stand_in.entity, *heading);
        }
    }
    const CopyResult copy = copy_ped_task(original.address, stand_in.address);
    if (copy) {
        record.task_pointers = now_slots;
        record.original_tasks = task_snapshot(original.address);
        record.copied = *copy;
        quarn::rt::log("sembla: the original's script changed its task: copied again {}",
                       copied_text(*copy));
    } else if (copy.error() != k_copy_busy) {
        // Storing the new pointers after a failure means the same task is not tried again until
        // the slots change once more. A busy copy leaves the old pointers in place, so the next
        // upkeep sees the same difference and repeats the attempt.
        record.task_pointers = now_slots;
        quarn::rt::log("sembla: the original's script changed its task: not copied ({})",
                       copy.error());
    }
}

// Step 4 of the upkeep: the one check after a change.
void check_stand_in(StandInRecord& record, const quarn::PedRef& stand_in) {
    const TaskSnapshot now_tasks = task_snapshot(stand_in.address);
    const bool same =
        !record.copied.empty() &&
        std::all_of(record.copied.begin(), record.copied.end(), [&](const auto& given) {
            return std::any_of(now_tasks.chains.begin(), now_tasks.chains.end(),
                               [&](const TaskChain& c) {
                                   return c.slot == given.first && !c.types.empty() &&
                                          c.types.front() == given.second;
                               });
        });
    bool clip_shared = false;
    // Serves the log line only. A clip of 0 means none was found, so two peds without a clip do
    // not count as sharing one.
    if (record.original_hidden && record.scripted) {
        if (const std::optional<quarn::PedRef> original = quarn::ped_from_handle(record.original)) {
            const std::uint64_t clip = task_clip_of(original->address);
            clip_shared = clip != 0 && clip == task_clip_of(stand_in.address);
        }
    }
    quarn::rt::log("sembla: changed character doing {} (original: {}, given {}), same: {}, clip "
                   "shared: {}",
                   task_snapshot_text(now_tasks.chains),
                   task_snapshot_text(record.original_tasks.chains), copied_text(record.copied),
                   same, clip_shared);
    if (!same && (has_activity(record.original_tasks.chains) || record.stationary) &&
        !has_activity(now_tasks.chains)) {
        (void)quarn::hold_ped(stand_in, false);
    }
}

// A face animation object or speech record answered by the game: plausible and aligned to 8.
std::optional<std::uint64_t> game_object(std::uint64_t offset, std::uint64_t argument) {
    const auto fn = quarn::game_function<PedObjectFn>(offset);
    if (fn == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t object = fn(argument);
    return plausible(object) ? std::optional(object) : std::nullopt;
}

// The record is reached through the ped's game index, not its address. It is looked up anew for
// each hand-over, so no pointer to it is kept between calls.
std::optional<std::uint64_t> speech_record_of(const quarn::PedRef& ped) {
    const std::optional<std::uint32_t> id =
        quarn::read_u32_checked(ped.address + quarn::offsets::entity::k_game_index);
    const auto fn = quarn::game_function<SpeechRecordFn>(face::k_fn_speech_record);
    if (!id || fn == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t record = fn(*id);
    return plausible(record) ? std::optional(record) : std::nullopt;
}

// The face object's current clip: a plausible pointer whose first word is plausible too.
std::uint64_t current_clip(std::uint64_t face_object) {
    const std::optional<std::uint64_t> clip =
        quarn::read_ptr8_checked(face_object + face::k_current_clip);
    // 0 stands for no clip, as it does in record.face_clip.
    if (!clip || !quarn::read_ptr8_checked(*clip)) {
        return 0;
    }
    return *clip;
}

bool face_build_usable() {
    return quarn::check_build_signatures(g_face_build_check, face::k_signatures, k_face_off);
}

void hand_over_face(StandInRecord& record, const quarn::PedRef& original,
                    const quarn::PedRef& stand_in, std::uint64_t now) {
    const std::optional<std::uint64_t> a = game_object(face::k_fn_face_object, original.address);
    const std::optional<std::uint64_t> b = game_object(face::k_fn_face_object, stand_in.address);
    if (!a || !b) {
        return;
    }
    const std::uint64_t clip = current_clip(*a);
    if (clip == 0 || current_clip(*b) == clip) {
        return;
    }
    if (now < record.face_clip_time + k_face_repeat_ms && clip == record.face_clip) {
        return;
    }
    const auto play = quarn::game_function<PlayClipFn>(face::k_fn_play_clip);
    if (play == nullptr) {
        return;
    }
    play(*b, clip, 0);
    if (clip != record.face_clip) {
        if (record.face_clip == 0) {
            quarn::rt::log("sembla: the hidden original's face between lines plays on the "
                           "stand-in");
        }
        if (quarn::rt::debug_enabled()) {
            quarn::rt::log("sembla: stand-in idle face clip {:#x}", clip);
        }
    }
    record.face_clip = clip;
    record.face_clip_time = now;
}

bool line_done(std::uint64_t line) {
    return quarn::read_u32_checked(line + face::k_line_state) == face::k_line_state_done;
}

void hand_over_speech(const quarn::PedRef& original, const quarn::PedRef& stand_in) {
    const std::optional<std::uint64_t> from = speech_record_of(original);
    const std::optional<std::uint64_t> to = speech_record_of(stand_in);
    if (!from || !to) {
        return;
    }
    const std::optional<std::uint64_t> line = quarn::read_ptr8_checked(*from + face::k_speech_line);
    if (!line || line_done(*line)) {
        return;
    }
    const std::optional<std::uint8_t> flags =
        quarn::read_value_checked<std::uint8_t>(*line + face::k_line_flags);
    if (!flags || (*flags & face::k_line_playing) == 0) {
        return;
    }
    const std::optional<std::uint64_t> own = quarn::read_ptr8_checked(*to + face::k_speech_line);
    if (own && !line_done(*own)) {
        return;
    }
    const auto share = quarn::game_function<ShareLineFn>(face::k_fn_share_line);
    const auto mode = quarn::game_function<SpeechModeFn>(face::k_fn_speech_mode);
    const auto start = quarn::game_function<SpeechStartFn>(face::k_fn_speech_start);
    if (share == nullptr || mode == nullptr || start == nullptr) {
        return;
    }
    share(*to + face::k_speech_line, *line);
    mode(*to, face::k_speech_mode_on);
    start(*to);
    bool talking = false;
    if (g_lip_sync_check()) {
        // The record is fetched again after the start rather than read through the earlier
        // pointer. The result only goes into the log, and an unreadable byte counts as not
        // talking.
        if (const std::optional<std::uint64_t> again = speech_record_of(stand_in)) {
            talking =
                (quarn::read_value_checked<std::uint8_t>(*again + face::k_talking).value_or(0) &
                 1) != 0;
        }
    }
    quarn::rt::log("sembla: the hidden original speaks: its line moves the stand-in's face "
                   "(talking: {})",
                   talking);
}

// Restore step 2: a hidden original is shown again where its stand-in stands, doing its task.
void put_original_back(const StandInRecord& record, const quarn::PedRef& original,
                       const std::optional<quarn::PedRef>& stand_in) {
    (void)quarn::reset_entity_opacity(original.entity);
    if (!stand_in || record.scripted) {
        return;
    }
    const std::optional<quarn::Vec3> at = position_of(*stand_in);
    const std::optional<float> heading = heading_of(*stand_in);
    if (at && heading) {
        (void)quarn::move_entity(original.entity, *at);
        (void)quarn::turn_entity(original.entity, *heading);
    }
    const std::optional<std::uint64_t> tree = task_tree_of(original.address);
    if (tree && !quarn::task_system_busy()) {
        if (const auto clear =
                quarn::game_function<ClearSlotFn>(quarn::offsets::task_tree::k_fn_clear_slot)) {
            clear(*tree, k_script_slot);
        }
    }
    (void)copy_ped_task(stand_in->address, original.address);
}

// The last try for these peds: the list is emptied first, so none of them is tried again later.
// One that still cannot be removed is made visible again, as nothing would show it afterwards.
void remove_leftovers(ModState& state) {
    for (const quarn::ScriptHandle& handle : std::exchange(state.leftover_stand_ins, {})) {
        if (const std::optional<quarn::PedRef> ped = quarn::ped_from_handle(handle)) {
            if (!quarn::remove_entity(ped->entity)) {
                (void)quarn::reset_entity_opacity(ped->entity);
            }
        }
    }
}

} // namespace

// A player whose position cannot be read gives the same empty snapshot as no player, since
// upkeep_stand_in needs the position for its distance rule.
PlayerSnapshot player_snapshot() {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return {};
    }
    const quarn::Result<quarn::Vec3> position =
        quarn::ped_position(player->address, player->generation);
    if (!position) {
        return {};
    }
    return {true, *position};
}

std::optional<quarn::ScriptHandle>
player_script_handle(const std::optional<quarn::PedRef>& player) {
    // The reference comes from the caller, so it is tested for being present and live before its
    // handle is asked for.
    if (!player || player->absent() || !player->entity.is_live()) {
        return std::nullopt;
    }
    const quarn::Result<quarn::ScriptHandle> handle = quarn::script_handle_of(player->entity);
    return handle ? std::optional(*handle) : std::nullopt;
}

// Each call does at most one thing for the picked ped: dress it or change it. A handle that does
// not resolve leaves the state as it is, so the work goes on if the ped can be found later.
void picked_character_step(ModState& state, const quarn::Ctx& ctx) {
    const std::optional<PickedRule> rule = picked_rule(state.replace_engine);
    if (!rule) {
        state.pending_dress = {};
        return;
    }
    const std::optional<quarn::PedRef> ped = quarn::ped_from_handle(rule->handle);
    if (!ped) {
        return;
    }
    const quarn::EntityHandle live = quarn::entity_handle(quarn::PoolIndex::Peds, ped->address);
    // The model is compared only when the pool still has this ped alive under the same generation.
    // An unreadable model counts as 0 and leads to change_in_place, which creates nothing unless
    // the position and heading can be read.
    if (live.alive && live.generation == ped->generation &&
        quarn::entity_model(ped->entity).value_or(0) == rule->model) {
        dress_step(state, ctx, *rule, *ped);
        return;
    }
    change_in_place(state, ctx, *rule, *ped);
}

// log_text goes to the log, while reason is the translated text shown to the player. There is one
// memo, so a report for another ped or model replaces the one before.
void report_not_changed(ModState& state, const quarn::ScriptHandle& picked, std::uint64_t model,
                        std::string_view log_text, std::string_view reason) {
    state.not_changed_memo = NotChangedMemo{picked, model};
    quarn::rt::log("sembla: picked character not changed: {}", log_text);
    (void)quarn::notify(quarn::tr_args(mod_catalog(), "notify.cant_change", {{"reason", reason}}));
}

bool upkeep_stand_in(std::uint64_t now_ms, const PlayerSnapshot& player, StandInRecord& record) {
    const std::optional<quarn::PedRef> stand_in = quarn::ped_from_handle(record.stand_in);
    if (!stand_in) {
        // Nothing would stand in for a hidden original any more, and without the record nothing
        // would show it, so it becomes visible first.
        if (record.original_hidden) {
            if (const std::optional<quarn::PedRef> original =
                    quarn::ped_from_handle(record.original)) {
                (void)quarn::reset_entity_opacity(original->entity);
            }
        }
        quarn::rt::log("sembla: changed character gone; record dropped");
        return false;
    }
    if (record.original_hidden) {
        const std::optional<quarn::PedRef> original = quarn::ped_from_handle(record.original);
        if (!original) {
            quarn::rt::log("sembla: the game removed the original; its replacement removed too");
            (void)quarn::remove_entity(stand_in->entity);
            return false;
        }
        const quarn::Result<std::uint8_t> opacity = quarn::entity_opacity(original->entity);
        // The opacity is read on each upkeep because it may no longer be 0. One that cannot be
        // read is set again as well.
        if (!opacity || *opacity != 0) {
            (void)quarn::set_entity_opacity(original->entity, 0);
        }
        // A scripted original is followed and not removed here. For the others removal is tried on
        // each call until the deadline; after that the original stays hidden and the record lives
        // on.
        if (record.scripted) {
            follow_scripted_original(record, *original, *stand_in);
        } else if (now_ms < record.remove_deadline && quarn::remove_entity(original->entity)) {
            quarn::rt::log("sembla: hidden original character removed");
            record.original_hidden = false;
        }
    }
    if (!record.original_hidden && player.present) {
        const std::optional<quarn::Vec3> at = position_of(*stand_in);
        if (at && distance(*at, player.position) > k_left_distance) {
            quarn::rt::log("sembla: you left; the changed character removed");
            (void)quarn::remove_entity(stand_in->entity);
            return false;
        }
    }
    if (record.check_due && now_ms >= *record.check_due) {
        record.check_due.reset();
        check_stand_in(record, *stand_in);
    }
    return true;
}

void upkeep_leftover_stand_ins(ModState& state) {
    // A handle leaves the list when its ped no longer resolves or has just been removed. The
    // others stay for the next call.
    std::erase_if(state.leftover_stand_ins, [](const quarn::ScriptHandle& handle) {
        const std::optional<quarn::PedRef> ped = quarn::ped_from_handle(handle);
        return !ped || quarn::remove_entity(ped->entity).has_value();
    });
}

void stand_in_face_handover(ModState& state, std::uint64_t now_ms) {
    for (StandInRecord& record : state.stand_ins) {
        // Once the original has been removed there is no face or speech left to take over.
        if (!record.original_hidden) {
            continue;
        }
        const std::optional<quarn::PedRef> original = quarn::ped_from_handle(record.original);
        const std::optional<quarn::PedRef> stand_in = quarn::ped_from_handle(record.stand_in);
        if (!original || !stand_in) {
            continue;
        }
        // The face hand-over also needs matching build signatures, while speech depends on the
        // lip-sync check alone and so goes on when the signatures do not match.
        if (g_lip_sync_check() && face_build_usable()) {
            hand_over_face(record, *original, *stand_in, now_ms);
        }
        if (g_lip_sync_check()) {
            hand_over_speech(*original, *stand_in);
        }
    }
}

void restore_changed_in_place(ModState& state, const quarn::Ctx& ctx) {
    (void)ctx;
    // The records are moved out first, so the state holds none while the peds are being put back,
    // and the count is still there for the log.
    const std::vector<StandInRecord> records = std::exchange(state.stand_ins, {});
    for (const StandInRecord& record : records) {
        const std::optional<quarn::PedRef> stand_in = quarn::ped_from_handle(record.stand_in);
        if (record.original_hidden) {
            if (const std::optional<quarn::PedRef> original =
                    quarn::ped_from_handle(record.original)) {
                put_original_back(record, *original, stand_in);
            }
        }
        if (stand_in) {
            (void)quarn::remove_entity(stand_in->entity);
        }
        if (record.original_hidden && !state.replace_engine.rules.empty()) {
            quarn::TargetFilter& target = state.replace_engine.rules.front().target;
            const auto* picked = std::get_if<quarn::TargetEntity>(&target);
            if (picked != nullptr && picked->handle == record.stand_in) {
                target = quarn::TargetEntity{record.original};
            }
        }
    }
    remove_leftovers(state);
    // With these cleared, the same ped and clothing can be dressed again, and a refused pick can
    // be tried and reported again.
    state.pending_dress = {};
    state.last_dressed.reset();
    state.not_changed_memo.reset();
    if (!records.empty()) {
        quarn::rt::log("sembla: restore: {} character(s) changed in place put back",
                       records.size());
    }
}

LipSyncCheck& lip_sync_check() {
    return g_lip_sync_check;
}

void forget_face_build_check() {
    g_face_build_check = quarn::BuildCheck::NotCompared;
}

} // namespace sembla
