// Mesh overlay instances: which game entities get an external mesh drawn over them in this frame,
// where and how it is drawn, and which of the game's own entities are hidden meanwhile. The pass
// itself is `ReplaceEngine::build_overlays` (quarn/game/replace.hpp); these are its parts.
//
// The pass, in order: nothing during a cutscene (the hidden entities stay hidden); nothing without
// a live player. Then the rules that name one entity, in rule order; then the peds, vehicles and
// objects within the largest distance the mesh rules give for each kind, nearest first, the
// player appended to the peds when a rule targets its model. For each entity: its health and its
// vehicle (a dead ped, or one in a vehicle under a skip-in-vehicle entry, is shown again and gets
// no instance), hiding the original (at most 80 entities a pass), the distance to the player, the
// occlusion test against the camera, then one instance (with its shadow disc) or the rig's pieces.
// Every entity hidden in the previous pass and not in this one is shown again at its end.
//
// Limits: at most 256 records a pass (a shadow disc only when its instance still fits), at most 80
// hidden entities. Every failed game read skips only the entity concerned.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/replace.hpp"
#include "quarn/game/scene3d.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

// A pass writes at most this many records.
inline constexpr std::size_t k_max_overlay_records = 256;
// A pass hides at most this many entities.
inline constexpr std::size_t k_max_hidden_entities = 80;
// The multiplier of the pick hash (Knuth's multiplicative hash).
inline constexpr std::uint64_t k_pick_multiplier = 2654435761;
// A ped's occlusion target is this far above its origin, in metres.
inline constexpr float k_occlusion_lift = 0.45f;
// Closer to the camera than this, nothing is occluded; a hit must lie this much before the target.
inline constexpr float k_occlusion_near = 1.2f;
inline constexpr float k_occlusion_margin = 0.65f;
// The collision mask of the occlusion probe.
inline constexpr std::uint32_t k_occlusion_probe_flags = 3;
// Animation phase added per unit of the pick's low byte, so that a crowd does not move in step.
inline constexpr float k_phase_spread = 0.37f;
// The shadow disc's animation word: weight 0, mode 1.
inline constexpr std::uint32_t k_shadow_word = 0x100;

// (first word of the handle x 2654435761, wrapping at 64 bits) >> 16.
std::uint64_t pick_hash(const ScriptHandle& handle);

// The entry of the first mesh rule whose filter targets `model` for `kind` (no skip); for a list
// of meshes the entry at `pick` modulo its length (none for an empty list). Rules naming one
// entity never match here.
const OverlayEntry* overlay_entry_for(std::span<const ReplaceRule> rules, std::uint64_t model,
                                      EntityKind kind, std::uint64_t pick);

// Appends the entry's shadow disc (when it has one and both records fit) and its instance (when
// the list holds fewer than 256 records) at `position` with the entity's axes. Weight and phase:
// static mode none; the cycle mode full weight and a phase running at 0.85 x speed + 3.5 per
// second (1.6 below 0.35 m/s); otherwise weight speed / 4.5 (clamped to 0..1) and, above
// 0.25 m/s, a phase running at 1.35 x speed + 5.2 per second. Both moving phases start 0.37 per
// unit of the pick's low byte apart.
void make_instance(std::vector<Scene3dInstance>& list, const OverlayEntry& entry, Vec3 position,
                   const EntityAxes& axes, float speed, float clock, std::uint64_t pick);
// The same without the shadow disc.
void append_instance(std::vector<Scene3dInstance>& list, const OverlayEntry& entry, Vec3 position,
                     const EntityAxes& axes, float speed, float clock, std::uint64_t pick);
// The shadow disc of an instance at `position`: slot 0xFFFFFFFE, weight 0, mode 1, the entry's
// shadow size as its scale, phase 0.
Scene3dInstance shadow_disc(const OverlayEntry& entry, Vec3 position, const EntityAxes& axes);

// position + right x offset.x + forward x offset.y + up x offset.z.
Vec3 place(Vec3 position, const EntityAxes& axes, Vec3 offset);

// True when the line from the eye to the target (at least 1.2 m long) hits the game's collision,
// the player ignored, more than 0.65 m before the target; a probe that fails hides nothing.
bool is_occluded(Vec3 eye, Vec3 target, const PedRef& player);

// The length of the entity's velocity in m/s. `EntityGone` when stale; `Refused` "the entity has
// no physics" without a physics object.
Result<float> entity_speed(const EntityRef& entity);

// True when a live ped of the list has that model and that script handle.
bool player_in_list(std::span<const PedRef> peds, std::uint64_t model, const ScriptHandle& handle);

} // namespace quarn
