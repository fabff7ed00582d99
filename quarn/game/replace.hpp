// The replace engine's rule vocabulary: which models or entity a rule targets (`TargetFilter`)
// and the clothing a game-model replacement forces (`ClothingSpec`).
//
// Both are tagged values whose variant index is the tag that the mod's saved swap writes, so the
// order of the alternatives is part of a stored format and must not change. The mod calls a
// target a `TargetSpec` and uses this same type.
#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_records.hpp"

namespace quarn {

// 0: peds or vehicles of one model.
struct TargetModel {
    std::uint64_t model = 0;
    friend bool operator==(const TargetModel&, const TargetModel&) = default;
};
// 1: any model of the list.
struct TargetModels {
    std::vector<std::uint64_t> models;
    friend bool operator==(const TargetModels&, const TargetModels&) = default;
};
// 2: every ped model but the listed ones; an empty list means every ped.
struct TargetPedsExcept {
    std::vector<std::uint64_t> except;
    friend bool operator==(const TargetPedsExcept&, const TargetPedsExcept&) = default;
};
// 3: every vehicle model but the listed ones; an empty list means every vehicle.
struct TargetVehiclesExcept {
    std::vector<std::uint64_t> except;
    friend bool operator==(const TargetVehiclesExcept&, const TargetVehiclesExcept&) = default;
};
// 4: one entity, the character picked in the menu.
struct TargetEntity {
    ScriptHandle handle;
    friend bool operator==(const TargetEntity&, const TargetEntity&) = default;
};

using TargetFilter =
    std::variant<TargetModel, TargetModels, TargetPedsExcept, TargetVehiclesExcept, TargetEntity>;

inline constexpr std::uint8_t k_target_model_tag = 0;
inline constexpr std::uint8_t k_target_models_tag = 1;
inline constexpr std::uint8_t k_target_peds_except_tag = 2;
inline constexpr std::uint8_t k_target_vehicles_except_tag = 3;
inline constexpr std::uint8_t k_target_entity_tag = 4;
static_assert(std::variant_size_v<TargetFilter> == 5);
static_assert(
    std::is_same_v<std::variant_alternative_t<k_target_model_tag, TargetFilter>, TargetModel>);
static_assert(std::is_same_v<std::variant_alternative_t<k_target_peds_except_tag, TargetFilter>,
                             TargetPedsExcept>);
static_assert(
    std::is_same_v<std::variant_alternative_t<k_target_entity_tag, TargetFilter>, TargetEntity>);

// 0: nothing forced; the replacement wears what the game gives it.
struct ClothingNone {
    friend bool operator==(const ClothingNone&, const ClothingNone&) = default;
};
// 1: the model's default outfit.
struct ClothingModelDefault {
    std::uint64_t model = 0;
    friend bool operator==(const ClothingModelDefault&, const ClothingModelDefault&) = default;
};
// 2: one outfit variant of the model.
struct ClothingModelAsset {
    std::uint64_t model = 0;
    std::uint32_t variant = 0;
    friend bool operator==(const ClothingModelAsset&, const ClothingModelAsset&) = default;
};
// 3: one outfit item.
struct ClothingOutfitHash {
    OutfitItem item;
    friend bool operator==(const ClothingOutfitHash&, const ClothingOutfitHash&) = default;
};
// 4: these items together.
struct ClothingItems {
    std::vector<OutfitItem> items;
    friend bool operator==(const ClothingItems&, const ClothingItems&) = default;
};

using ClothingSpec = std::variant<ClothingNone, ClothingModelDefault, ClothingModelAsset,
                                  ClothingOutfitHash, ClothingItems>;

inline constexpr std::uint8_t k_clothing_none_tag = 0;
inline constexpr std::uint8_t k_clothing_model_default_tag = 1;
inline constexpr std::uint8_t k_clothing_model_asset_tag = 2;
inline constexpr std::uint8_t k_clothing_outfit_hash_tag = 3;
inline constexpr std::uint8_t k_clothing_items_tag = 4;
static_assert(std::variant_size_v<ClothingSpec> == 5);
static_assert(
    std::is_same_v<std::variant_alternative_t<k_clothing_none_tag, ClothingSpec>, ClothingNone>);
static_assert(
    std::is_same_v<std::variant_alternative_t<k_clothing_items_tag, ClothingSpec>, ClothingItems>);

} // namespace quarn
