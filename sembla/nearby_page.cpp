// The nearby page: the characters within 30 m of the player, nearest first, with where they are,
// what they are doing and whether the story needs them.
#include <cmath>
#include <utility>

#include "quarn-rt/format.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/map_blips.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/picker_pages.hpp"
#include "sembla/setting_values.hpp"
#include "sembla/strings/mod_strings.hpp"
#include "sembla/task_copy.hpp"

namespace sembla {
namespace {

namespace po = quarn::offsets::ped_population;

// Each part is read on its own and may be missing. Without a position there is no distance or
// direction, without axes no direction, and without a handle the player can't be told apart from
// the others.
struct Viewer {
    std::optional<quarn::Vec3> position;
    std::optional<quarn::EntityAxes> axes;
    std::optional<quarn::ScriptHandle> handle;
};

// What is read once per ped before any entry is built, since the same-model count needs the whole
// list.
struct Listed {
    quarn::PedRef ped;
    bool alive = false;
    std::uint64_t model = 0;
};

Viewer read_viewer() {
    Viewer viewer;
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return viewer;
    }
    if (const auto at = player->entity.position()) {
        viewer.position = *at;
    }
    if (const auto axes = player->entity.axes()) {
        viewer.axes = *axes;
    }
    if (const auto handle = quarn::script_handle_of(player->entity)) {
        viewer.handle = *handle;
    }
    return viewer;
}

float dot(const quarn::Vec3& a, const quarn::Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// By the population word, or else by the task tree (a chain in slot 3, or an activity task).
bool at_activity(const quarn::PedRef& ped) {
    // The task tree is read only if the population word does not already settle it.
    const std::optional<std::uint32_t> type = quarn::ped_population_type(ped.address);
    return (type && *type == po::k_activity) || has_activity(task_snapshot(ped.address).chains);
}

// Unreadable population memory counts as not story by that test.
bool is_story(const quarn::PedRef& ped) {
    // A ped that is no longer live is answered before its population memory is read.
    if (!ped.entity.is_live()) {
        return false;
    }
    const std::optional<std::uint32_t> type = quarn::ped_population_type(ped.address);
    // A type outside the range marks a story ped at once. A type inside it, or an unreadable one,
    // leaves the answer to `game_needs_ped`.
    if (type && (*type < quarn::offsets::ped::k_population_min ||
                 *type > quarn::offsets::ped::k_population_max)) {
        return true;
    }
    return quarn::game_needs_ped(ped.address);
}

std::string vehicle_name(const ModMenu& menu, std::uint64_t model, const quarn::Catalog& catalog) {
    // A linear search by model hash. An empty list or an unlisted model ends in the general "a
    // vehicle" text.
    for (const auto& [name, hash] : menu.vehicle_models) {
        if (hash == model) {
            return name;
        }
    }
    return quarn::tr(catalog, "nearby.a_vehicle");
}

// The characters that took a picked character's place: they are not offered again.
std::vector<quarn::ScriptHandle> stand_in_handles(const ModMenu& menu) {
    std::vector<quarn::ScriptHandle> handles;
    for (const StandInRecord& record : menu.state.borrow()->stand_ins) {
        handles.push_back(record.stand_in);
    }
    return handles;
}

bool contains(const std::vector<quarn::ScriptHandle>& handles, const quarn::ScriptHandle& one) {
    for (const quarn::ScriptHandle& handle : handles) {
        if (handle == one) {
            return true;
        }
    }
    return false;
}

std::optional<NearbyEntry> make_entry(const ModMenu& menu, const Listed& listed,
                                      const Viewer& viewer, std::size_t same_model,
                                      const quarn::Catalog& catalog) {
    const quarn::Result<quarn::ScriptHandle> handle = quarn::script_handle_of(listed.ped.entity);
    const quarn::Result<quarn::Vec3> at = listed.ped.entity.position();
    if (!handle || !at || (viewer.handle && *handle == *viewer.handle) ||
        contains(stand_in_handles(menu), *handle)) {
        return std::nullopt;
    }
    NearbyEntry entry;
    entry.name = ped_display_text(listed.model);
    entry.handle = *handle;
    entry.model = listed.model;
    // Stays 0 if the player's position is unknown; the row is still made, with the text that has
    // no direction.
    float metres = 0;
    std::optional<std::string> direction;
    if (viewer.position) {
        const quarn::Vec3 d{at->x - viewer.position->x, at->y - viewer.position->y,
                            at->z - viewer.position->z};
        // Straight-line distance, height included: an offset of (3, 4, 0) gives the root of 25, so
        // 5 m.
        metres = std::sqrt(dot(d, d));
        if (viewer.axes) {
            const std::string key =
                quarn::rt::format("direction.{}", direction_word(dot(d, viewer.axes->forward),
                                                                 dot(d, viewer.axes->right)));
            // Direction words are joined with a hyphen but catalog keys with an underscore, so
            // "direction.behind-left" has to become "direction.behind_left" before the lookup.
            std::string underscored = key;
            for (char& c : underscored) {
                c = c == '-' ? '_' : c;
            }
            direction = quarn::tr(catalog, underscored);
        }
    }
    const std::string distance = distance_text(metres);
    entry.row_text =
        direction ? quarn::tr_args(
                        catalog, "nearby.row",
                        {{"name", entry.name}, {"distance", distance}, {"direction", *direction}})
                  : quarn::tr_args(catalog, "nearby.row_no_direction",
                                   {{"name", entry.name}, {"distance", distance}});

    // The order of the pushes matters: the row's detail shows the first two tags, so death and
    // activity come before story and vehicle. The search text and the help take them all.
    std::vector<std::string> tags;
    // Unreadable health adds no tag.
    if (const auto health = quarn::entity_health(listed.ped.entity); health && *health < 1) {
        tags.push_back(quarn::tr(catalog, "nearby.tag_dead"));
    }
    const bool activity = at_activity(listed.ped);
    if (activity) {
        tags.push_back(quarn::tr(catalog, "nearby.tag_activity"));
    }
    if (is_story(listed.ped)) {
        tags.push_back(quarn::tr(catalog, "nearby.tag_story"));
    }
    // The read can succeed and still report no vehicle, hence the second test. An unreadable
    // vehicle model becomes 0 and is looked up like any other.
    if (const auto vehicle = quarn::vehicle_of(listed.ped.address, listed.ped.generation);
        vehicle && !vehicle->absent()) {
        const std::uint64_t model = quarn::entity_model(vehicle->entity).value_or(0);
        tags.push_back(quarn::tr_args(catalog, "nearby.tag_in_vehicle",
                                      {{"vehicle", vehicle_name(menu, model, catalog)}}));
    }

    for (std::size_t i = 0; i < tags.size() && i < 2; ++i) {
        entry.detail += (i > 0 ? ", " : "") + tags[i];
    }
    // The number includes this ped. With three of a model, the detail ends in ", x3" after a tag
    // or is just "x3" without one, while the help below passes 2, the others.
    if (same_model > 1) {
        entry.detail += (entry.detail.empty() ? "x" : ", x") + quarn::rt::format("{}", same_model);
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        entry.search_tags += (i > 0 ? " " : "") + tags[i];
    }

    std::string help = quarn::tr_args(
        catalog, "nearby.where",
        {{"name", entry.name}, {"distance", distance}, {"direction", direction.value_or("")}});
    // An empty direction can leave spaces where its placeholder stood. They are cut here, before
    // the tags add their commas.
    if (!direction) {
        while (!help.empty() && help.back() == ' ') {
            help.pop_back();
        }
    }
    for (const std::string& tag : tags) {
        help += ", " + tag;
    }
    if (same_model > 1) {
        help += ". " + quarn::tr_plural(catalog, "nearby.same_model", same_model - 1);
    }
    if (activity) {
        help += ". " + quarn::tr(catalog, "nearby.activity_note");
    }
    // Shown in both branches, so a model without a known asset name can still be identified by its
    // hash.
    const std::string hex = upper_hex(listed.model, 16);
    const std::optional<CatalogLookup> found = find_model_entry(listed.model);
    if (found && found->asset_name) {
        help += ". " + quarn::tr_args(catalog, "nearby.game_name",
                                      {{"game", std::string(*found->asset_name)}, {"hash", hex}});
    } else {
        help += ". " + quarn::tr_args(catalog, "nearby.model", {{"hash", hex}});
    }
    help += ". " + quarn::tr(catalog, "nearby.select_hint");
    entry.help = std::move(help);
    return entry;
}

} // namespace

// Rebuilds the page from scratch on each call, in two passes: the first reads the peds and notes
// whether a live one sits in a vehicle, the second turns the live ones into entries. The vehicle
// names have to be loaded between the two, because `make_entry` looks them up.
quarn::MenuPage nearby_page(ModMenu& menu, const quarn::Ctx& ctx) {
    const quarn::Catalog catalog = mod_catalog();
    clear_highlight(menu, ctx);
    menu.nearby_all.clear();
    const Viewer viewer = read_viewer();
    std::vector<Listed> listed;
    bool any_in_vehicle = false;
    // A failed search is treated as an empty one and ends in the "nobody" row.
    for (const quarn::PedRef& ped :
         quarn::peds_near_player(k_nearby_radius_m).value_or(std::vector<quarn::PedRef>{})) {
        Listed one{ped, ped.entity.is_live(), quarn::entity_model(ped.entity).value_or(0)};
        if (one.alive) {
            const auto vehicle = quarn::vehicle_of(ped.address, ped.generation);
            any_in_vehicle = any_in_vehicle || (vehicle && !vehicle->absent());
        }
        listed.push_back(one);
    }
    // Loads the list only when a name is needed and none are there yet. The call's result is
    // dropped because just the filled `vehicle_models` matters here.
    if (any_in_vehicle && menu.vehicle_models.empty()) {
        // The vehicle page's list names the vehicles the listed peds sit in.
        (void)browse_vehicle_models(menu, k_page_vehicles_target, "");
    }
    for (const Listed& one : listed) {
        if (!one.alive) {
            continue;
        }
        // Counts the live peds of this model, itself included, so a lone ped gives 1 and shows no
        // "x" count.
        std::size_t same = 0;
        for (const Listed& other : listed) {
            same += other.alive && other.model == one.model ? 1 : 0;
        }
        if (std::optional<NearbyEntry> entry = make_entry(menu, one, viewer, same, catalog)) {
            menu.nearby_all.push_back(std::move(*entry));
        }
    }
    // A copy, so the full list stays whole when the shown one is narrowed. Only a page with
    // entries gets a filter.
    menu.nearby_shown = menu.nearby_all;
    quarn::MenuPage page;
    page.title = quarn::tr(catalog, "nearby.title");
    page.page_id = k_page_nearby;
    if (menu.nearby_all.empty()) {
        page.rows.push_back({quarn::tr(catalog, "nearby.nobody_within"), "",
                             quarn::tr(catalog, "nearby.nobody_within_desc"),
                             quarn::RowKind::Action});
    } else {
        page.rows = nearby_rows(menu.nearby_shown);
        page.filter = std::string();
    }
    return page;
}

} // namespace sembla
