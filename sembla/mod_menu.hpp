// The mod's menu (`ModMenu`): the handler the framework calls when the player opens the menu
// (action `menu`, F8), chooses rows, types a search text, moves the selection and closes it.
//
// It holds what the player picked and has not applied yet (a target, a replacement), the lists
// behind the picker pages and the nearby page's highlight (kept in the `ModState`, see
// sembla/menu_highlight.hpp). It builds the main page itself and routes every event to the page
// it came from: the main page and Apply in sembla/main_page.hpp, the pickers in
// sembla/picker_pages.hpp. Home thread only; each operation borrows the `ModState` for its own
// length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/ui/menu.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/presets.hpp"
#include "sembla/rules.hpp"

namespace sembla {

// The mod's pages.
enum PageId : std::uint32_t {
    k_page_main = 0,
    k_page_target = 1,
    k_page_to = 2,
    k_page_glb_files = 3,
    k_page_peds_target = 4,
    k_page_peds_to = 5,
    k_page_vehicles_target = 6,
    k_page_vehicles_to = 7,
    k_page_clothing = 8,
    k_page_items = 9,
    k_page_glb_options = 10,
    k_page_facial = 11,
    k_page_presets = 12,
    k_page_nearby = 13,
    k_page_body = 14,
};

// Back presses `return_to_main_page` feeds at most.
inline constexpr int k_max_back_presses = 8;

struct StagedModel {
    std::uint64_t model = 0;
    friend bool operator==(const StagedModel&, const StagedModel&) = default;
};
struct StagedMeshFile {
    std::string file;
    friend bool operator==(const StagedMeshFile&, const StagedMeshFile&) = default;
};
// A replacement picked and not applied yet: a game model, a Gildora preset or a mesh file.
using StagedReplacement = std::variant<StagedModel, GildoraPreset, StagedMeshFile>;

struct StagedTarget {
    TargetSpec target;
    std::string label;
};

struct NearbyEntry {
    std::string name;
    std::string row_text;
    std::string detail;
    std::string help;
    std::string search_tags;
    quarn::ScriptHandle handle;
    std::uint64_t model = 0;
};

using ModelList = std::vector<std::pair<std::string, std::uint64_t>>;

class ModMenu final : public quarn::MenuHandler {
public:
    explicit ModMenu(ModStateHandle handle) : state(std::move(handle)) {}

    quarn::Result<quarn::MenuPage> open(const quarn::Ctx& ctx) override;
    quarn::Result<> on_event(const quarn::Ctx& ctx, quarn::PageStack& pages,
                             const quarn::MenuEvent& event) override;
    void on_close(const quarn::Ctx& ctx) override;
    void on_frame(const quarn::Ctx& ctx, quarn::PageStack& pages) override;

    std::optional<StagedTarget> staged_target;
    ModelList ped_models;     // built on first use and kept
    ModelList vehicle_models; // built on first use and kept
    ModelList shown_ped_models;
    ModelList shown_vehicle_models;
    std::vector<std::string> glb_files;
    std::vector<GildoraPreset> shown_presets;
    std::vector<NearbyEntry> nearby_all;
    std::vector<NearbyEntry> nearby_shown;
    std::optional<StagedReplacement> staged_replacement;
    ModStateHandle state;
};

// Stages a target (dropping the earlier one), logs and tells it, and goes back to the main page.
void stage_target(ModMenu& menu, quarn::PageStack& pages, TargetSpec target, std::string label);
// Stages a replacement the same way.
void stage_replacement(ModMenu& menu, quarn::PageStack& pages, StagedReplacement replacement);
// "In-Game: <model>", "Preset: <name>" or "GLB: <file>".
std::string staged_replacement_text(const StagedReplacement& replacement);

// Pops pages (Back, at most 8 times) until the main page is on top, then refreshes it.
void return_to_main_page(ModMenu& menu, quarn::PageStack& pages);
// Gives the main page on top its rows again; selection and window stay (clamped).
void refresh_main_page(ModMenu& menu, quarn::PageStack& pages);

// The highlight of the nearby page ends (blip and flashing).
void clear_highlight(ModMenu& menu, const quarn::Ctx& ctx);

// The name of `matched_preset` while the engine's first rule still wears that preset's look.
std::optional<std::string> matching_preset_name(const ModState& state);

// The search steps of the model lists and the nearby list.
bool next_model_match(const std::pair<std::string, std::uint64_t>& entry, std::string_view search);
bool next_text_match(const std::pair<std::string, std::uint64_t>& entry, std::string_view search);
bool next_ped_match(const NearbyEntry& entry, std::string_view search);

} // namespace sembla
