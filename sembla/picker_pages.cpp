/*
 * Builds the menu pages for choosing what a replacement applies to and what it becomes, and turns
 * an activated row into a staged choice or a further page. The list pages keep what they show in
 * `ModMenu`, and `activate_picker_row` later looks the row number up in that same list, so a page
 * has to be built before its rows can be activated. The two fixed pages have no such list: their
 * row order is matched by literal numbers in the activation code. The model catalogues are
 * gathered once and reused, while mesh files and presets are loaded again each time their page is
 * built.
 */
#include "sembla/picker_pages.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/map_blips.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/streaming.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/rule_text.hpp"
#include "sembla/setting_values.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

using quarn::MenuPage;
using quarn::MenuRow;
using quarn::RowKind;

constexpr std::size_t k_story_rows = story_characters.size();

MenuRow keyed_row(const quarn::Catalog& catalog, std::string_view key, RowKind kind) {
    // The help text's key is derived from the label's: "glb.none" takes its description from
    // "glb.none_desc".
    return {quarn::tr(catalog, key), "", quarn::tr(catalog, std::string(key) + "_desc"), kind};
}

void add_story_rows(std::vector<MenuRow>& rows) {
    for (const StoryCharacter& character : story_characters) {
        rows.push_back(
            {std::string(character.name), upper_hex(character.model, 16), "", RowKind::Action});
    }
}

MenuPage plain_page(std::string title, std::vector<MenuRow> rows, std::uint32_t id, bool search) {
    MenuPage page;
    page.title = std::move(title);
    page.rows = std::move(rows);
    page.page_id = id;
    // The filter is set only for pages that offer a search; the fixed pages leave it at its
    // default.
    if (search) {
        page.filter = std::string();
    }
    return page;
}

void fill_vehicle_models(ModMenu& menu) {
    // Filled once and kept. If the catalogue came back empty, the next visit tries again.
    if (!menu.vehicle_models.empty()) {
        return;
    }
    for (const quarn::VehicleModelEntry& entry : quarn::vehicle_catalogue()) {
        menu.vehicle_models.emplace_back(
            model_display_text(entry.first_label, entry.second_label, entry.model), entry.model);
    }
}

void stage_story_target(ModMenu& menu, quarn::PageStack& pages, TargetSpec target) {
    // The label is made in its own statement because it reads the target, which the next call
    // moves from; the order in which arguments are evaluated is not fixed.
    std::string label = target_text(target);
    stage_target(menu, pages, std::move(target), std::move(label));
}

// Tells two failures apart: no player address means no game is running, while an address without a
// usable ped means the entity has gone.
quarn::Result<std::uint64_t> player_model() {
    if (quarn::player_ped_address() == 0) {
        return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return std::unexpected(quarn::FrameworkError::entity_gone(quarn::player_ped_address()));
    }
    return quarn::entity_model(player->entity).value_or(0);
}

quarn::Result<> activate_target_page(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                                     std::size_t row) {
    const quarn::Catalog catalog = mod_catalog();
    if (row < k_story_rows) {
        stage_story_target(menu, pages, quarn::TargetModel{story_characters[row].model});
        return {};
    }
    // These numbers continue after the story characters and follow the order of
    // `build_target_page`. They fit only while there are four story characters; adding one, or
    // moving a row there, means renumbering here.
    switch (row) {
    case 4:
        stage_story_target(menu, pages, quarn::TargetPedsExcept{});
        return {};
    case 5:
        stage_story_target(menu, pages, quarn::TargetPedsExcept{{k_jason_model}});
        return {};
    case 6:
        stage_story_target(menu, pages, quarn::TargetVehiclesExcept{});
        return {};
    case 7: {
        // The model is read at the moment of the choice, so the target is the model the player has
        // now, not whichever one comes later. On an error nothing is staged and the pages stay as
        // they are.
        const quarn::Result<std::uint64_t> model = player_model();
        if (!model) {
            return std::unexpected(model.error());
        }
        stage_story_target(menu, pages, quarn::TargetModel{*model});
        return {};
    }
    case 8:
        pages.push_back(browse_ped_models(menu, k_page_peds_target,
                                          quarn::tr(catalog, "target_page.all_peds_title")));
        return {};
    case 9:
        pages.push_back(browse_vehicle_models(
            menu, k_page_vehicles_target, quarn::tr(catalog, "target_page.all_vehicles_title")));
        return {};
    case 10:
        pages.push_back(nearby_page(menu, ctx));
        return {};
    default:
        return {};
    }
}

void activate_to_page(ModMenu& menu, quarn::PageStack& pages, std::size_t row) {
    const quarn::Catalog catalog = mod_catalog();
    // The same numbering rule holds here with `build_to_page`: rows 4, 5 and 6 are its three
    // submenus, and a higher row does nothing.
    if (row < k_story_rows) {
        stage_replacement(menu, pages, StagedModel{story_characters[row].model});
    } else if (row == 4) {
        pages.push_back(
            browse_ped_models(menu, k_page_peds_to, quarn::tr(catalog, "to_page.all_peds_title")));
    } else if (row == 5) {
        pages.push_back(browse_vehicle_models(menu, k_page_vehicles_to,
                                              quarn::tr(catalog, "to_page.all_vehicles_title")));
    } else if (row == 6) {
        pages.push_back(presets_page(menu));
    }
}

void activate_model_list(ModMenu& menu, quarn::PageStack& pages, const ModelList& shown,
                         bool as_target, std::size_t row) {
    if (row >= shown.size()) {
        return;
    }
    // Copies the entry rather than referring to it, because `shown` belongs to the menu that the
    // staging calls are free to change.
    const auto [name, hash] = shown[row];
    if (as_target) {
        stage_target(menu, pages, quarn::TargetModel{hash}, name);
    } else {
        stage_replacement(menu, pages, StagedModel{hash});
    }
}

bool is_mesh_file_name(std::string_view name) {
    // Without this test the subtraction below would wrap round for a short name and `substr` would
    // throw. A name that is just ".glb" passes.
    if (name.size() < 4) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - 4);
    return quarn::rt::ascii_eq_ci(end, ".glb") || quarn::rt::ascii_eq_ci(end, ".vrm");
}

std::string models_folder() {
    std::string folder = quarn::rt::exe_dir_text();
    // Either kind of slash counts as an ending, so the path does not get a doubled separator.
    if (!folder.ends_with('\\') && !folder.ends_with('/')) {
        folder += '\\';
    }
    return folder + "mods\\models\\";
}

std::vector<std::string> list_mesh_files(const std::string& folder) {
    std::u16string wide;
    quarn::rt::append_utf16(wide, folder);
    std::vector<std::string> files;
    const std::optional<std::vector<quarn::rt::DirEntry>> entries =
        quarn::rt::list_dir(wide.c_str());
    // A folder that cannot be listed gives the same result as an empty one: no files and no error.
    if (!entries) {
        return files;
    }
    for (const quarn::rt::DirEntry& entry : *entries) {
        if (!entry.is_directory && is_mesh_file_name(entry.name)) {
            files.push_back(entry.name);
        }
    }
    // The order is by byte value, so "Zed.glb" comes before "abc.glb".
    std::sort(files.begin(), files.end());
    return files;
}

std::string backend_text(const quarn::Catalog& catalog, const OverlayReason& reason) {
    switch (reason.kind) {
    case OverlayReason::Kind::NotTried:
        return quarn::tr(catalog, "glb.backend_pending");
    case OverlayReason::Kind::BuiltIn:
        return quarn::tr(catalog, "glb.backend_ingame");
    case OverlayReason::Kind::Text:
        break;
    }
    // The reason's own text is not shown here; that case gets one general wording.
    return quarn::tr(catalog, "glb.backend_overlay");
}

} // namespace

// One axis wins when it is at least twice the other. With f = 10 and r = 4 the answer is "ahead",
// since 10 >= 8; with r = 6 neither axis wins and it is "ahead-right". Zero counts as positive, so
// 0 and 0 give "ahead".
std::string_view direction_word(float f, float r) {
    if (std::fabs(f) >= 2 * std::fabs(r)) {
        return f >= 0 ? "ahead" : "behind";
    }
    if (std::fabs(r) >= 2 * std::fabs(f)) {
        return r >= 0 ? "right" : "left";
    }
    if (f >= 0) {
        return r >= 0 ? "ahead-right" : "ahead-left";
    }
    return r >= 0 ? "behind-right" : "behind-left";
}

std::string distance_text(float metres) {
    // Converting an infinity or a NaN to an integer is undefined, so these are answered before the
    // cast.
    if (!std::isfinite(metres)) {
        return "0";
    }
    // Halves round away from zero, so 2.5 gives "3". The integer cast also removes the sign of a
    // negative zero, so -0.3 gives "0".
    return quarn::rt::format("{}", static_cast<std::int64_t>(std::round(metres)));
}

std::string model_display_text(std::string_view first, std::string_view second,
                               std::uint64_t hash) {
    const std::string hex = quarn::rt::format("0x{:016x}", hash);
    // The second label leads: "A" and "B" give "B A". A second label alone gets the hash behind
    // it, a first label alone stands by itself, and with neither the hash is the whole text.
    if (!first.empty() && !second.empty()) {
        return quarn::rt::format("{} {}", second, first);
    }
    if (!second.empty()) {
        return quarn::rt::format("{} ({})", second, hex);
    }
    if (!first.empty()) {
        return std::string(first);
    }
    return hex;
}

MenuPage build_target_page() {
    const quarn::Catalog catalog = mod_catalog();
    std::vector<MenuRow> rows;
    // The order of the rows is a contract with `activate_target_page`: story characters at 0 to 3,
    // the four direct targets at 4 to 7 and the submenus at 8 to 10.
    add_story_rows(rows);
    for (std::string_view key : {"target_page.everyone", "target_page.everyone_but_jason",
                                 "target_page.all_vehicles", "target_page.player"}) {
        rows.push_back(keyed_row(catalog, key, RowKind::Action));
    }
    for (std::string_view key :
         {"pick.browse_peds", "pick.browse_vehicles", "target_page.nearby"}) {
        rows.push_back(keyed_row(catalog, key, RowKind::Submenu));
    }
    return plain_page(quarn::tr(catalog, "target_page.title"), std::move(rows), k_page_target,
                      false);
}

MenuPage build_to_page() {
    const quarn::Catalog catalog = mod_catalog();
    std::vector<MenuRow> rows;
    add_story_rows(rows);
    for (std::string_view key : {"pick.browse_peds", "pick.browse_vehicles", "to_page.gd_preset"}) {
        rows.push_back(keyed_row(catalog, key, RowKind::Submenu));
    }
    return plain_page(quarn::tr(catalog, "to_page.title"), std::move(rows), k_page_to, false);
}

MenuPage browse_ped_models(ModMenu& menu, std::uint32_t page_id, std::string_view title) {
    if (menu.ped_models.empty()) {
        for (const std::uint64_t hash : quarn::all_ped_models()) {
            menu.ped_models.emplace_back(ped_display_text(hash), hash);
        }
    }
    // The target page and the replacement page share this one list, so activation needs the page
    // id to know which of the two was meant.
    menu.shown_ped_models = menu.ped_models;
    return plain_page(std::string(title), model_rows(menu.shown_ped_models), page_id, true);
}

MenuPage browse_vehicle_models(ModMenu& menu, std::uint32_t page_id, std::string_view title) {
    fill_vehicle_models(menu);
    menu.shown_vehicle_models = menu.vehicle_models;
    return plain_page(std::string(title), model_rows(menu.shown_vehicle_models), page_id, true);
}

MenuPage glb_files_page(ModMenu& menu) {
    const quarn::Catalog catalog = mod_catalog();
    const std::string folder = models_folder();
    // The list and the rows are renewed together, so file number n is always at row n + 1, behind
    // the rescan row.
    menu.glb_files = list_mesh_files(folder);
    // The state is borrowed only for this statement; the text is a copy and stays valid
    // afterwards.
    const std::string backend = backend_text(catalog, menu.state.borrow()->overlay_reason);
    std::vector<MenuRow> rows;
    rows.push_back(
        {quarn::tr(catalog, "glb.rescan"),
         quarn::tr_plural(catalog, "glb.files", menu.glb_files.size(), {{"backend", backend}}),
         quarn::tr(catalog, "glb.rescan_desc"), RowKind::Action});
    for (const std::string& file : menu.glb_files) {
        // Taking the last four characters relies on `list_mesh_files` having dropped every shorter
        // name.
        const bool vrm = quarn::rt::ascii_eq_ci(file.substr(file.size() - 4), ".vrm");
        rows.push_back({file, quarn::rt::format("{} ({})", vrm ? "VRM" : "GLB", folder),
                        quarn::tr(catalog, "glb.file_desc"), RowKind::Action});
    }
    // This placeholder sits at row 1, where activation finds no file in the empty list and does
    // nothing.
    if (menu.glb_files.empty()) {
        rows.push_back(keyed_row(catalog, "glb.none", RowKind::Action));
    }
    return plain_page(quarn::tr(catalog, "glb.title"), std::move(rows), k_page_glb_files, true);
}

MenuPage presets_page(ModMenu& menu) {
    menu.shown_presets = load_gildora_presets();
    return plain_page(quarn::tr(mod_catalog(), "presets.title"), preset_rows(menu.shown_presets),
                      k_page_presets, true);
}

std::vector<MenuRow> nearby_rows(std::span<const NearbyEntry> entries) {
    std::vector<MenuRow> rows;
    for (const NearbyEntry& entry : entries) {
        rows.push_back({entry.row_text, entry.detail, entry.help, RowKind::Action});
    }
    // A list without entries still gets one row to show. Activating it has no effect while
    // `menu.nearby_shown` is empty.
    if (rows.empty()) {
        rows.push_back(keyed_row(mod_catalog(), "nearby.nobody", RowKind::Action));
    }
    return rows;
}

// Routes a row by the id its page was built with. Only the target page can return an error;
// elsewhere a row beyond the stored list is ignored and counts as success.
quarn::Result<> activate_picker_row(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                                    std::uint32_t page_id, std::size_t row) {
    switch (page_id) {
    case k_page_target:
        return activate_target_page(menu, ctx, pages, row);
    case k_page_to:
        activate_to_page(menu, pages, row);
        return {};
    case k_page_glb_files:
        if (row == 0) {
            // Rescanning replaces the page on top instead of pushing another, so going back does
            // not step through old scans. An empty stack has no top to replace.
            if (!pages.empty()) {
                pages.back() = glb_files_page(menu);
            }
        } else if (row - 1 < menu.glb_files.size()) {
            stage_replacement(menu, pages, StagedMeshFile{menu.glb_files[row - 1]});
        }
        return {};
    case k_page_peds_target:
    case k_page_peds_to:
        activate_model_list(menu, pages, menu.shown_ped_models, page_id == k_page_peds_target, row);
        return {};
    case k_page_vehicles_target:
    case k_page_vehicles_to:
        activate_model_list(menu, pages, menu.shown_vehicle_models,
                            page_id == k_page_vehicles_target, row);
        return {};
    case k_page_presets:
        if (row < menu.shown_presets.size()) {
            stage_replacement(menu, pages, GildoraPreset(menu.shown_presets[row]));
        }
        return {};
    case k_page_nearby:
        if (row < menu.nearby_shown.size()) {
            clear_highlight(menu, ctx);
            // A copy, so the handle and name stay valid whatever staging does to the menu's list.
            const NearbyEntry entry = menu.nearby_shown[row];
            stage_target(menu, pages, quarn::TargetEntity{entry.handle}, entry.name);
        }
        return {};
    default:
        return {};
    }
}

} // namespace sembla
