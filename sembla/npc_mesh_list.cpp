/*
 * Keeps the loaded NPC models in step with a list of names. A list that differs in content or
 * order has everything put back, loaded again and packed into a new atlas; an equal one skips that
 * work, while the excluded models and the hooks are seen to on either path.
 */
#include "sembla/npc_mesh_list.hpp"

#include <utility>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/npc_atlas.hpp"
#include "sembla/per_draw_sites.hpp"

namespace sembla {

namespace {

void reload_models(Soldiers& soldiers, const quarn::Ctx& ctx, std::span<const std::string> names,
                   std::string_view player_mesh) {
    // Runs while the old models are still held; the assignment to `models` below drops them.
    soldiers.restore_all(ctx);
    std::vector<NpcModelLevels> loaded;
    NpcModelCursor cursor{names};
    while (std::optional<NpcModelLevels> model = load_npc_model_levels(cursor)) {
        loaded.push_back(std::move(*model));
    }
    soldiers.models = std::move(loaded);
    // Built from the stored models, not from a copy, because it takes their textures and rewrites
    // their coordinates in place.
    soldiers.atlas_pixels = build_npc_atlas(soldiers.models, player_mesh);
    // A new atlas needs a texture set of its own.
    soldiers.atlas_cache = TextureSet{};
    if (soldiers.atlas_pixels) {
        const std::array<std::uint32_t, 4> s = atlas_samples(*soldiers.atlas_pixels);
        quarn::rt::debug_log("sembla: atlas samples c0 {:#010x} c1 {:#010x} c2 {:#010x} low0 "
                             "{:#010x}",
                             s[0], s[1], s[2], s[3]);
    }
    quarn::rt::debug_log("sembla: MID/LOW texture atlas: {}",
                         soldiers.atlas_pixels ? "built" : "not used");
}

} // namespace

bool same_npc_models(const Soldiers& soldiers, std::span<const std::string> names) {
    // The equal sizes make the indexing below valid. Order counts as well, since a model's index
    // decides its tiles.
    if (soldiers.models.size() != names.size()) {
        return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (soldiers.models[i].name != names[i]) {
            return false;
        }
    }
    return true;
}

void run_npc_glbs(Soldiers& soldiers, const quarn::Ctx& ctx, std::span<const std::string> names,
                  std::string_view player_mesh) {
    soldiers.excluded_models = {quarn::offsets::upkeep::k_story_jason,
                                quarn::offsets::upkeep::k_story_lucia};
    if (!same_npc_models(soldiers, names)) {
        reload_models(soldiers, ctx, names, player_mesh);
    }
    if (!names.empty()) {
        ensure_per_draw_hooks();
    }
}

} // namespace sembla
