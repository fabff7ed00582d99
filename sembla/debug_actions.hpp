// The one-shot debug actions of the mod's settings file: pokes into game structures by absolute
// address, cheats on the player, outfit inspection and restore, the NPC mesh list, the vehicle
// tools' pointer scan and the geometry experiments on the player's own ped. Each runs inside an
// application of the file at its key's place in the reading order, with the value the
// application read for it.
//
// The actions themselves live in their own modules (debug_pokes, debug_cheats, debug_outfits,
// npc_mesh_list, vehicle_alias, geometry_experiments); these are their places. The meshlet
// experiment (`native_meshlet_test`) is not built yet: it writes "sembla: native_meshlet_test:
// not built yet" and does nothing.
//
// Home thread only, inside the tick with the `ModState` borrowed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

namespace debug_actions {

// Called when the key is present, with its addresses (bad pieces already skipped; the list may be
// empty, which still puts back the key's earlier changes).
void silence_abs(ModState& state, const quarn::Ctx& ctx, std::span<const std::uint64_t> addresses);
void hide_abs(ModState& state, const quarn::Ctx& ctx, std::span<const std::uint64_t> addresses);
void md_zero(ModState& state, const quarn::Ctx& ctx, std::span<const std::uint64_t> addresses);
// Called when the value reads as a number, with that number (not yet limited to the game's top
// level).
void wanted(ModState& state, const quarn::Ctx& ctx, std::uint32_t level);
// Called when the value is true.
void unstick(ModState& state, const quarn::Ctx& ctx);
// Called when the key is present, with its mesh names (possibly none).
void npc_glbs(ModState& state, const quarn::Ctx& ctx, std::span<const std::string> names);
// Called when the value is true.
void vehicle_alias(ModState& state, const quarn::Ctx& ctx);
// Called when the value is true.
void list_items(ModState& state, const quarn::Ctx& ctx);
// Called when the key is present, with its text (trimmed, outer double quotes removed): an item
// index or a range "first-last", read by the action.
void strip_item(ModState& state, const quarn::Ctx& ctx, std::string_view text);
// Called when the value is true.
void restore_outfit(ModState& state, const quarn::Ctx& ctx);
// Called when the value reads as a number, with that stage.
void native_vb_test(ModState& state, const quarn::Ctx& ctx, std::uint32_t stage);
// Called when the value is true or false, with it.
void native_meshlet_test(ModState& state, const quarn::Ctx& ctx, bool on);

} // namespace debug_actions
} // namespace sembla
