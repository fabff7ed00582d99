/*
 * Builds the list of 3D instances drawn over or in place of game entities, and hides the originals
 * where an entry asks for it. `ReplaceEngine::build_overlays` sets up one `OverlayPass` with the
 * player's position and the camera's, runs the rules that name a single entity, then searches the
 * ped, vehicle and object pools as far as the rules reach. For each match the pass picks an entry
 * from the entity's handle, hides the original, tests distance and occlusion, and appends
 * instances up to a fixed limit. At the end it compares the new hidden list with the engine's
 * previous one and shows again whatever dropped out.
 */
#include "quarn/game/overlay_instances.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "quarn-rt/abi.hpp"
#include "quarn/game/cameras.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

using PhysicsObjectFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t game_index);
using VelocityFn = void(QUARN_WINAPI*)(std::uint64_t physics, float* out);

float distance(Vec3 a, Vec3 b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A float rounded towards 0 into 0..0xFFFFFFFF; NaN is 0.
std::uint32_t saturate_u32(float value) {
    // Written as a negated comparison because NaN compares false with everything; it lands here
    // along with zero and negative values.
    if (!(value > 0)) {
        return 0;
    }
    // As a float this constant is 4294967296, so whatever passes below fits 32 bits. Converting a
    // larger float to an integer is undefined in C++.
    if (value >= 4294967295.0f) {
        return 0xFFFFFFFF;
    }
    return static_cast<std::uint32_t>(value);
}

bool contains(const std::vector<ScriptHandle>& list, const ScriptHandle& handle) {
    return std::find(list.begin(), list.end(), handle) != list.end();
}

// The entry a rule naming one entity draws, picked by `pick` from a list.
const OverlayEntry* entry_of(const Replacement& replacement, std::uint64_t pick) {
    // The pointer returned points into the rule itself, so it is good only while the engine's
    // rules stay unchanged.
    if (const auto* one = std::get_if<MeshReplacement>(&replacement)) {
        return &one->entry;
    }
    if (const auto* many = std::get_if<MeshesReplacement>(&replacement)) {
        // The remainder keeps any pick in range: with 5 entries, a pick of 12 takes index 2. An
        // empty list has nothing to draw and gives null.
        return many->entries.empty() ? nullptr : &many->entries[pick % many->entries.size()];
    }
    return nullptr;
}

// The entry whose distance stands for a rule in the distance step: the inline one, or the first
// of a list.
const OverlayEntry* first_entry(const Replacement& replacement) {
    return entry_of(replacement, 0);
}

// How far each pool has to be searched; 0 means no rule needs that pool, and its pass is skipped.
struct Distances {
    float peds = 0;
    float vehicles = 0;
    float objects = 0;
};

// Takes the farthest reach per kind. A rule by model doesn't say what kind the model is, so it
// widens all three: a model rule at 50 and a peds-except rule at 80 give peds 80, vehicles 50,
// objects 50. For a list only its first entry counts, so a longer distance on a later entry does
// not widen the search.
Distances rule_distances(const std::vector<ReplaceRule>& rules) {
    Distances d;
    for (const ReplaceRule& rule : rules) {
        const OverlayEntry* entry = first_entry(rule.replacement);
        // NaN can't be used as a search radius, and a rule naming one entity finds it by handle
        // without a search.
        if (entry == nullptr || std::isnan(entry->max_distance) ||
            std::holds_alternative<TargetEntity>(rule.target)) {
            continue;
        }
        const float far = entry->max_distance;
        const bool by_model = std::holds_alternative<TargetModel>(rule.target) ||
                              std::holds_alternative<TargetModels>(rule.target);
        if (by_model || std::holds_alternative<TargetPedsExcept>(rule.target)) {
            d.peds = std::max(d.peds, far);
        }
        if (by_model || std::holds_alternative<TargetVehiclesExcept>(rule.target)) {
            d.vehicles = std::max(d.vehicles, far);
        }
        if (by_model) {
            d.objects = std::max(d.objects, far);
        }
    }
    return d;
}

// One pass of `ReplaceEngine::build_overlays`.
class OverlayPass {
public:
    OverlayPass(const ReplaceEngine& engine, std::vector<Scene3dInstance>& out,
                const PedRef& player, Vec3 player_position, std::optional<Vec3> eye)
        : engine_(engine), out_(out), player_(player), player_position_(player_position),
          eye_(eye) {}

    void entity_rules();
    void peds(float radius);
    void others(PoolIndex pool, EntityKind kind, float radius);
    // Shows again what the previous pass hid and this one did not; answers the new hidden list.
    std::vector<ScriptHandle> finish();

private:
    bool full() const { return out_.size() >= k_max_overlay_records; }
    void hide(const EntityRef& entity, const ScriptHandle& handle, const OverlayEntry& entry);
    // Position and axes of a ped within the entry's distance and not occluded.
    bool visible(const OverlayEntry& entry, Vec3 position, float lift) const;
    void entity_ped(const PedRef& ped, const ScriptHandle& handle, const OverlayEntry& entry,
                    std::uint64_t pick);
    void entity_other(const EntityRef& entity, const ScriptHandle& handle,
                      const OverlayEntry& entry, std::uint64_t pick);
    bool out_of_play(const PedRef& ped, const OverlayEntry& entry) const;
    void place_ped(const PedRef& ped, const OverlayEntry& entry, Vec3 placed,
                   const EntityAxes& axes, float speed, std::uint64_t pick);

    // Also the source of the previous pass's hidden list, which must stay untouched until `finish`
    // has read it.
    const ReplaceEngine& engine_;
    // The caller's list, appended to in place; whatever it already holds counts towards the limit.
    std::vector<Scene3dInstance>& out_;
    PedRef player_;
    Vec3 player_position_;
    // Empty when the camera can't be read; the occlusion test is then left out and entities count
    // as visible.
    std::optional<Vec3> eye_;
    // Each handle appears once. It becomes the engine's `hidden` list when the pass ends.
    std::vector<ScriptHandle> hidden_;
};

void OverlayPass::hide(const EntityRef& entity, const ScriptHandle& handle,
                       const OverlayEntry& entry) {
    // With the list full the entity is left as it is: one hidden without being recorded would not
    // be shown again by `finish`.
    if (entry.hide_original == 0 || hidden_.size() >= k_max_hidden_entities) {
        return;
    }
    (void)set_entity_opacity(entity, 0);
    // The same entity can come up twice in a pass, once through a rule naming it and once through
    // a model rule.
    if (!contains(hidden_, handle)) {
        hidden_.push_back(handle);
    }
}

// The distance comparison comes first, so the line probe runs only for entities in range. `lift`
// raises the point the probe aims at and has no effect on the distance.
bool OverlayPass::visible(const OverlayEntry& entry, Vec3 position, float lift) const {
    if (distance(position, player_position_) > entry.max_distance) {
        return false;
    }
    const Vec3 target{position.x, position.y, position.z + lift};
    return entry.occlusion_test == 0 || !eye_ || !is_occluded(*eye_, target, player_);
}

// Health that can't be read does not rule a ped out, and a failed vehicle lookup counts as being
// on foot.
bool OverlayPass::out_of_play(const PedRef& ped, const OverlayEntry& entry) const {
    const Result<std::int32_t> health = entity_health(ped.entity);
    if (health && *health < 1) {
        return true;
    }
    if (entry.skip_in_vehicle == 0) {
        return false;
    }
    const Result<PedRef> vehicle = vehicle_of(ped.address, ped.generation);
    return vehicle && !vehicle->absent();
}

void OverlayPass::entity_ped(const PedRef& ped, const ScriptHandle& handle,
                             const OverlayEntry& entry, std::uint64_t pick) {
    if (out_of_play(ped, entry)) {
        (void)reset_entity_opacity(ped.entity);
        return;
    }
    // Hiding comes before the distance and occlusion tests, so an original whose overlay isn't
    // drawn in this pass still stays hidden.
    hide(ped.entity, handle, entry);
    const Result<Vec3> position = ped_position(ped.address, ped.generation);
    const Result<EntityAxes> axes = ped.entity.axes();
    if (!position || !axes || !visible(entry, *position, k_occlusion_lift)) {
        return;
    }
    const float speed = entity_speed(ped.entity).value_or(0.0f);
    make_instance(out_, entry, place(*position, *axes, entry.local_offset), *axes, speed,
                  engine_.clock, pick);
}

void OverlayPass::entity_other(const EntityRef& entity, const ScriptHandle& handle,
                               const OverlayEntry& entry, std::uint64_t pick) {
    hide(entity, handle, entry);
    const Result<Vec3> position = entity.position();
    const Result<EntityAxes> axes = entity.axes();
    if (!position || !axes || !visible(entry, *position, 0.0f)) {
        return;
    }
    const float speed = entity_speed(entity).value_or(0.0f);
    make_instance(out_, entry, place(*position, *axes, entry.local_offset), *axes, speed,
                  engine_.clock, pick);
}

void OverlayPass::entity_rules() {
    for (const ReplaceRule& rule : engine_.rules) {
        const auto* target = std::get_if<TargetEntity>(&rule.target);
        if (target == nullptr) {
            continue;
        }
        // Depends on the handle alone, so an entity keeps the same entry of a list from one pass
        // to the next.
        const std::uint64_t pick = pick_hash(target->handle);
        const OverlayEntry* entry = entry_of(rule.replacement, pick);
        if (entry == nullptr) {
            continue;
        }
        if (out_.size() > k_max_overlay_records - 1) {
            return;
        }
        if (!target->handle.empty()) {
            // Peds are tried first because they need the health and vehicle checks and the lifted
            // probe target; any other live entity takes the plain path below.
            if (const std::optional<PedRef> ped = ped_from_handle(target->handle)) {
                entity_ped(*ped, target->handle, *entry, pick);
                continue;
            }
        }
        if (const Result<EntityRef> entity = entity_from_handle(target->handle)) {
            entity_other(*entity, target->handle, *entry, pick);
        }
    }
}

void OverlayPass::place_ped(const PedRef& ped, const OverlayEntry& entry, Vec3 placed,
                            const EntityAxes& axes, float speed, std::uint64_t pick) {
    ReplaceOutlets* outlets = engine_.outlets();
    // Without outlets there are no rigs, so each entry falls into the whole-mesh branch and
    // `outlets` is not used further down.
    const std::size_t rigs = outlets == nullptr ? 0 : outlets->rig_count();
    if (entry.rig_index >= rigs) {
        make_instance(out_, entry, placed, axes, speed, engine_.clock, pick);
        return;
    }
    // The disc is placed only if a slot remains after it. With a limit of 100, a list of 98 takes
    // the disc and still has room for one piece; a list of 99 goes without.
    const bool shadow =
        entry.shadow_on == 1 && entry.shadow_size > 0 && out_.size() < k_max_overlay_records - 1;
    if (shadow) {
        out_.push_back(shadow_disc(entry, placed, axes));
    }
    if (outlets->compose_rig_pose(entry.rig_index, out_, ped) == 0) {
        // The whole mesh instead of the pieces, under the shadow disc already placed.
        if (shadow) {
            // `append_instance` adds no disc; `make_instance` would put a second shadow under the
            // same ped.
            append_instance(out_, entry, placed, axes, speed, engine_.clock, pick);
        } else {
            make_instance(out_, entry, placed, axes, speed, engine_.clock, pick);
        }
    }
    if (out_.size() > k_max_overlay_records) {
        out_.resize(k_max_overlay_records); // a composer that overran the limit
    }
}

void OverlayPass::peds(float radius) {
    Result<std::vector<PedRef>> near = peds_near(player_position_, radius);
    if (!near) {
        return;
    }
    std::vector<PedRef>& list = *near;
    const std::span<const ReplaceRule> rules(engine_.rules);
    // The nearby list may lack the player, so the player is added when a rule matches their model.
    // The check against the list keeps them from being drawn twice.
    if (player_.entity.is_live()) {
        const Result<std::uint64_t> model = entity_model(player_.entity);
        if (model && overlay_entry_for(rules, *model, EntityKind::Ped, 0) != nullptr) {
            const Result<ScriptHandle> handle = script_handle_of(player_.entity);
            if (handle && !player_in_list(list, *model, *handle)) {
                if (const std::optional<PedRef> player = ped_from_handle(*handle)) {
                    list.push_back(*player);
                }
            }
        }
    }
    const std::vector<ScriptHandle>& previous = engine_.hidden;
    for (std::size_t i = 0; i < list.size() && out_.size() <= k_max_overlay_records - 1; ++i) {
        const PedRef& ped = list[i];
        if (!ped.entity.is_live()) {
            continue;
        }
        const Result<std::uint64_t> model = entity_model(ped.entity);
        // Pick 0 is enough to learn whether an entry exists, since picks wrap around the list.
        // This turns away peds without a rule before their handle is asked for.
        if (!model || overlay_entry_for(rules, *model, EntityKind::Ped, 0) == nullptr) {
            continue;
        }
        const Result<ScriptHandle> handle = script_handle_of(ped.entity);
        if (!handle) {
            continue;
        }
        const std::uint64_t pick = pick_hash(*handle);
        const OverlayEntry* entry = overlay_entry_for(rules, *model, EntityKind::Ped, pick);
        if (entry == nullptr) {
            continue;
        }
        if (out_of_play(ped, *entry)) {
            // Opacity is reset only if the previous pass hid this ped, so one that was not hidden
            // here keeps the opacity it has.
            if (contains(previous, *handle)) {
                (void)reset_entity_opacity(ped.entity);
            }
            continue;
        }
        hide(ped.entity, *handle, *entry);
        const Result<Vec3> position = ped_position(ped.address, ped.generation);
        const Result<EntityAxes> axes = ped.entity.axes();
        if (!position || !axes || !visible(*entry, *position, k_occlusion_lift)) {
            continue;
        }
        const float speed = entity_speed(ped.entity).value_or(0.0f);
        // The entry is already chosen, so mixing in the list index affects only the animation
        // phase. It sets apart peds whose picks share a low byte.
        place_ped(ped, *entry, place(*position, *axes, entry->local_offset), *axes, speed,
                  pick ^ i);
    }
}

// Follows the same order as `peds`, but without the health, vehicle and rig steps, and with the
// probe aimed at the entity's own position.
void OverlayPass::others(PoolIndex pool, EntityKind kind, float radius) {
    const Result<std::vector<EntityRef>> near = entities_near(pool, player_position_, radius);
    if (!near) {
        return;
    }
    const std::span<const ReplaceRule> rules(engine_.rules);
    for (const EntityRef& entity : *near) {
        if (out_.size() > k_max_overlay_records - 1) {
            return;
        }
        if (!entity.is_live()) {
            continue;
        }
        const Result<std::uint64_t> model = entity_model(entity);
        if (!model || overlay_entry_for(rules, *model, kind, 0) == nullptr) {
            continue;
        }
        const Result<ScriptHandle> handle = script_handle_of(entity);
        if (!handle) {
            continue;
        }
        const std::uint64_t pick = pick_hash(*handle);
        const OverlayEntry* entry = overlay_entry_for(rules, *model, kind, pick);
        if (entry == nullptr) {
            continue;
        }
        hide(entity, *handle, *entry);
        const Result<Vec3> position = entity.position();
        const Result<EntityAxes> axes = entity.axes();
        if (!position || !axes || !visible(*entry, *position, 0.0f)) {
            continue;
        }
        // Objects count as standing still without being asked. A failed speed lookup also gives 0,
        // so the entity is still drawn, only without movement.
        const float speed = kind == EntityKind::Object ? 0.0f : entity_speed(entity).value_or(0.0f);
        make_instance(out_, *entry, place(*position, *axes, entry->local_offset), *axes, speed,
                      engine_.clock, pick);
    }
}

// Call it once, at the end: it moves the list out of the pass. An entity that no longer resolves
// from its handle has nothing to reset and simply drops off the list.
std::vector<ScriptHandle> OverlayPass::finish() {
    for (const ScriptHandle& handle : engine_.hidden) {
        if (contains(hidden_, handle)) {
            continue;
        }
        if (const Result<EntityRef> entity = entity_from_handle(handle)) {
            (void)reset_entity_opacity(*entity);
        }
    }
    return std::move(hidden_);
}

} // namespace

// Only the first word of the handle goes in, so handles that share it get the same pick. The low
// 16 bits of the product are thrown away.
std::uint64_t pick_hash(const ScriptHandle& handle) {
    return (handle.words[0] * k_pick_multiplier) >> 16;
}

// Rules are tried in order and the first match decides, even when its replacement has no entry to
// draw: the answer is then null and later rules are not asked. Rules that swap in a game model are
// passed over.
const OverlayEntry* overlay_entry_for(std::span<const ReplaceRule> rules, std::uint64_t model,
                                      EntityKind kind, std::uint64_t pick) {
    for (const ReplaceRule& rule : rules) {
        if (rule.game_model() != nullptr || !target_matches(rule.target, model, kind, false, 0)) {
            continue;
        }
        return entry_of(rule.replacement, pick);
    }
    return nullptr;
}

// The disc takes the position and axes of the instance it belongs to, so it turns and tilts along
// with it. Its size comes from `shadow_size`, not from the entry's `scale`.
Scene3dInstance shadow_disc(const OverlayEntry& entry, Vec3 position, const EntityAxes& axes) {
    Scene3dInstance disc;
    disc.slot = k_shadow_slot;
    disc.animation_word = k_shadow_word;
    disc.position = position;
    disc.scale = entry.shadow_size;
    disc.x_axis = axes.right;
    disc.phase = 0;
    disc.y_axis = axes.forward;
    disc.z_axis = axes.up;
    return disc;
}

void append_instance(std::vector<Scene3dInstance>& list, const OverlayEntry& entry, Vec3 position,
                     const EntityAxes& axes, float speed, float clock, std::uint64_t pick) {
    // At the limit the instance is dropped without notice, so callers need no check of their own
    // before this call.
    if (list.size() >= k_max_overlay_records) {
        return;
    }
    // A fixed offset from the low byte of the pick, 0 to 255 steps, so that entities sharing a
    // mesh don't move in unison.
    const float spread = k_phase_spread * static_cast<float>(pick & 0xFF);
    float weight = 0;
    float phase = 0;
    if (entry.animation_mode == k_animation_static) {
        weight = 0;
        phase = 0;
    } else if (entry.animation_mode == k_animation_cycle) {
        // Cycle mode always plays at full weight, and speed only changes the pace: at speed 2 the
        // clock is multiplied by 0.85 * 2 + 3.5 = 5.2, and at 0.35 or below by 1.6.
        weight = 1;
        phase = clock * (speed > 0.35f ? 0.85f * speed + 3.5f : 1.6f) + spread;
    } else {
        // In the remaining modes the weight grows with speed and is full from 4.5 upwards. At 0.25
        // or slower the phase is held at 0, so a standing entity doesn't keep stepping.
        weight = std::clamp(speed / 4.5f, 0.0f, 1.0f);
        phase = speed > 0.25f ? clock * (1.35f * speed + 5.2f) + spread : 0.0f;
    }
    Scene3dInstance instance;
    instance.slot = entry.mesh_slot;
    // The low byte holds the weight as a rounded percentage and the mode sits above it. A speed of
    // 2.25 in the speed-driven branch gives weight 0.5, then 50.5, stored as 50. The weight never
    // exceeds 1, so the mask cuts nothing off.
    instance.animation_word =
        (saturate_u32(weight * 100.0f + 0.5f) & 0xFF) | (std::uint32_t{entry.animation_mode} << 8);
    instance.position = position;
    instance.scale = entry.scale;
    instance.x_axis = axes.right;
    instance.phase = phase;
    instance.y_axis = axes.forward;
    instance.z_axis = axes.up;
    list.push_back(instance);
}

void make_instance(std::vector<Scene3dInstance>& list, const OverlayEntry& entry, Vec3 position,
                   const EntityAxes& axes, float speed, float clock, std::uint64_t pick) {
    // The disc needs two free places, its own and one for the mesh. With a single place left the
    // mesh is drawn without a shadow, not the shadow without a mesh.
    if (entry.shadow_on == 1 && entry.shadow_size > 0 && list.size() <= k_max_overlay_records - 2) {
        list.push_back(shadow_disc(entry, position, axes));
    }
    append_instance(list, entry, position, axes, speed, clock, pick);
}

// The offset is measured along the entity's own axes: x to the right, y forward, z up. For an
// entity at (10, 20, 5) whose forward axis is (1, 0, 0) and up axis (0, 0, 1), an offset of (0, 2,
// 1) gives (12, 20, 6).
Vec3 place(Vec3 p, const EntityAxes& axes, Vec3 offset) {
    return {p.x + axes.right.x * offset.x + axes.forward.x * offset.y + axes.up.x * offset.z,
            p.y + axes.right.y * offset.x + axes.forward.y * offset.y + axes.up.y * offset.z,
            p.z + axes.right.z * offset.x + axes.forward.z * offset.y + axes.up.z * offset.z};
}

bool is_occluded(Vec3 eye, Vec3 target, const PedRef& player) {
    const float d = distance(eye, target);
    // A target this close to the eye counts as visible without a probe. The negated form lets a
    // NaN distance leave here too.
    if (!(d >= k_occlusion_near)) {
        return false;
    }
    const Result<std::optional<ProbeHit>> hit =
        probe_line(eye, target, k_occlusion_probe_flags, player.entity);
    // A failed probe counts as a clear view, so the overlay is drawn when in doubt.
    if (!hit || !*hit) {
        return false;
    }
    // The hit has to be nearer than the target by more than the margin, because the line may
    // strike the target's own surface. With the target at 20 and a hit at 12, it is occluded if
    // the margin is below 8.
    return d > distance(eye, (*hit)->position) + k_occlusion_margin;
}

// The length of the velocity vector, so direction is lost: (3, 4, 0) gives 5. It is an error when
// the entity is gone or has no physics; the overlay code treats each error as speed 0.
Result<float> entity_speed(const EntityRef& entity) {
    if (!entity.is_live()) {
        return std::unexpected(FrameworkError::entity_gone(entity.address));
    }
    const std::optional<std::uint32_t> index =
        read_u32_checked(entity.address + offsets::entity::k_game_index);
    const auto physics_of = game_function<PhysicsObjectFn>(offsets::physics::k_fn_object);
    const auto velocity_of = game_function<VelocityFn>(offsets::physics::k_fn_velocity);
    if (!index) {
        return std::unexpected(FrameworkError::entity_gone(entity.address));
    }
    if (physics_of == nullptr || velocity_of == nullptr) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    const std::uint64_t physics = physics_of(*index);
    if (physics == 0) {
        return std::unexpected(FrameworkError::refused("the entity has no physics"));
    }
    // The game writes through this pointer, so the buffer has room for four floats on a 16-byte
    // boundary. Only the first three go into the speed.
    alignas(16) float velocity[4] = {};
    velocity_of(physics, velocity);
    return std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] +
                     velocity[2] * velocity[2]);
}

// The model is compared first, so a script handle is asked for only when a ped could be the
// player.
bool player_in_list(std::span<const PedRef> peds, std::uint64_t model, const ScriptHandle& handle) {
    for (const PedRef& ped : peds) {
        if (!ped.entity.is_live()) {
            continue;
        }
        const Result<std::uint64_t> m = entity_model(ped.entity);
        if (!m || *m != model) {
            continue;
        }
        const Result<ScriptHandle> h = script_handle_of(ped.entity);
        if (h && *h == handle) {
            return true;
        }
    }
    return false;
}

void ReplaceEngine::build_overlays(GameStateCell state, std::uint64_t now,
                                   std::vector<Scene3dInstance>& out) {
    (void)state;
    (void)now;
    if (cutscene_running()) {
        return; // the hidden entities stay hidden
    }
    const std::optional<PedRef> player = player_ped();
    // Leaving here, or for want of a position, keeps `hidden` as it was, so the next complete pass
    // can still show those entities again.
    if (!player) {
        return;
    }
    const Result<Vec3> position = ped_position(player->address, player->generation);
    if (!position) {
        return;
    }
    const Result<CameraState> camera = camera_state();
    const std::optional<Vec3> eye =
        camera ? std::optional<Vec3>(camera->position) : std::optional<Vec3>();
    OverlayPass pass(*this, out, *player, *position, eye);
    // Rules naming one entity run first, so they get their places before the pool searches can
    // fill the list.
    pass.entity_rules();
    const Distances d = rule_distances(rules);
    if (d.peds > 0) {
        pass.peds(d.peds);
    }
    if (d.vehicles > 0) {
        pass.others(PoolIndex::Vehicles, EntityKind::Vehicle, d.vehicles);
    }
    if (d.objects > 0) {
        pass.others(PoolIndex::Objects, EntityKind::Object, d.objects);
    }
    // Replaced only now, since `finish` reads the old list through the engine to find what has to
    // be shown again.
    hidden = pass.finish();
}

} // namespace quarn
