/*
 * Turns a rule's target and clothing into menu text by testing the variant's alternatives in turn
 * and returning at the first match. Wording comes from the mod's catalogue, while model names and
 * hashes are put in as they are. An alternative without a branch reaches the last return, so one
 * added later would show that fallback text until it gets its own.
 */
#include "sembla/rule_text.hpp"

#include "quarn-rt/format.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/setting_values.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

using quarn::tr;
using quarn::tr_args;
using quarn::tr_plural;

// Keeps the order and any duplicates of the list; an empty list gives an empty string, so the
// caller handles that case first.
std::string display_names(const std::vector<std::uint64_t>& models) {
    std::string out;
    for (std::uint64_t model : models) {
        if (!out.empty()) {
            out += ", ";
        }
        out += model_display_name(model);
    }
    return out;
}

} // namespace

std::string target_text(const TargetSpec& target) {
    const quarn::Catalog catalog = mod_catalog();
    if (const auto* one = std::get_if<quarn::TargetModel>(&target)) {
        return model_display_name(one->model);
    }
    if (const auto* list = std::get_if<quarn::TargetModels>(&target)) {
        return tr_plural(catalog, "target.models", list->models.size());
    }
    if (const auto* peds = std::get_if<quarn::TargetPedsExcept>(&target)) {
        if (peds->except.empty()) {
            return tr(catalog, "target.everyone");
        }
        const std::string names = display_names(peds->except);
        return tr_args(catalog, "target.everyone_except", {{"models", names}});
    }
    if (const auto* vehicles = std::get_if<quarn::TargetVehiclesExcept>(&target)) {
        if (vehicles->except.empty()) {
            return tr(catalog, "target.all_vehicles");
        }
        // Only the number of exceptions is shown, so two excluded models read "All vehicles (-2)".
        const std::string count = quarn::rt::format("{}", vehicles->except.size());
        return tr_args(catalog, "target.all_vehicles_except", {{"count", count}});
    }
    // Reached by the picked character, whose handle is not shown.
    return tr(catalog, "label.picked_character");
}

std::string clothing_text(const ClothingSpec& clothing) {
    const quarn::Catalog catalog = mod_catalog();
    if (const auto* model = std::get_if<quarn::ClothingModelDefault>(&clothing)) {
        const std::string name = model_display_name(model->model);
        return tr_args(catalog, "clothing.model_default", {{"model", name}});
    }
    if (const auto* asset = std::get_if<quarn::ClothingModelAsset>(&clothing)) {
        // Built without the catalogue, having no words to translate; variant 3 is padded to
        // "00000003".
        return model_display_name(asset->model) + " " + upper_hex(asset->variant, 8);
    }
    if (const auto* outfit = std::get_if<quarn::ClothingOutfitHash>(&clothing)) {
        const std::string hash = upper_hex(outfit->item.hash, 8);
        return tr_args(catalog, "clothing.outfit", {{"outfit", hash}});
    }
    if (const auto* items = std::get_if<quarn::ClothingItems>(&clothing)) {
        return tr_plural(catalog, "clothing.items", items->items.size());
    }
    // Reached by `ClothingNone`.
    return tr(catalog, "label.default");
}

} // namespace sembla
