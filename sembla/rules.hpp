// The mod's replacement rules and their text grammar.
//
// A rule says who is replaced (a `TargetSpec`) and by what: another game model with a forced
// clothing, or external mesh files placed by `GlbOptions`. Written as text, in the settings file
// and elsewhere:
//
//   rule        = target "->" replacement [ "@" clothing ]
//   target      = "*" | "all" | "everyone"               every ped
//               | "vehicles" | "all_vehicles"            every vehicle
//               | "*-" model { "-" model }               every ped but these
//               | model                                  peds or vehicles of one model
//   model       = "jason" | "lucia" | "mandy" | "vickie" | "vicky" | number
//   replacement = ("glb:" | "GLB:" | "vrm:" | "VRM:") files | files ending in ".glb" / ".vrm"
//               | model                                  (files are separated by "|")
//   clothing    = "default" | "preset:jason" | "preset:female" | item
//   item        = number [ ":" collection ]
//   number      = decimal, or hexadecimal after "0x" / "0X"; an optional "+"
//
// Blanks around every part are ignored; words compare without ASCII case. A mesh rule ignores
// its clothing; a clothing that does not read leaves the model rule without one.
//
// Safe on untrusted input: rule texts are players'. Every parser is a bounded linear pass over
// its text; a text that does not make a rule yields none, never an error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/game/game_records.hpp"
#include "quarn/game/replace.hpp"
#include "sembla/setting_values.hpp"

namespace sembla {

// Who a rule replaces: the replace engine's own target type. Its variants are, in tag order:
// one model (`TargetModel`), a list of models (`TargetModels`), everyone except
// (`TargetPedsExcept`), all vehicles except (`TargetVehiclesExcept`) and the picked character
// (`TargetEntity`). A rule text never yields a list of models or a picked character.
using TargetSpec = quarn::TargetFilter;
using quarn::ClothingSpec;

// A float behind an on flag; the value stays when the flag is off.
struct FlaggedF32 {
    bool on = false;
    float value = 0.0f;
    friend bool operator==(const FlaggedF32&, const FlaggedF32&) = default;
};

// How a mesh rule places its mesh; the members start at the settings file's defaults.
struct GlbOptions {
    FlaggedF32 shadow{true, 0.62f}; // radius of the soft ground shadow disc
    FlaggedF32 max_distance;        // off: the engine's own distance for peds or vehicles
    float scale = 1.0f;
    float z_offset = -1.0f; // vertical anchor offset in metres
    bool hide_original = true;
    bool skip_in_vehicle = true;
    bool occlusion_cull = true;
    bool use_skeleton = false; // the rig setting names the game's own skeleton
    RigKind rig = RigKind::Humanoid;
    friend bool operator==(const GlbOptions&, const GlbOptions&) = default;
};

// Replaced by another game model wearing `clothing`.
struct ModelRule {
    TargetSpec target;
    ClothingSpec clothing;
    std::uint64_t model = 0;
    friend bool operator==(const ModelRule&, const ModelRule&) = default;
};

// Replaced by external meshes: at least one file name, none empty, as written in the rule.
struct MeshRule {
    TargetSpec target;
    std::vector<std::string> files;
    GlbOptions options;
    friend bool operator==(const MeshRule&, const MeshRule&) = default;
};

using ReplacementRule = std::variant<ModelRule, MeshRule>;

inline constexpr std::uint64_t k_jason_model = 0xFBF1DAE41545B75D;
inline constexpr std::uint64_t k_lucia_model = 0x6B13B6B43F959856;
inline constexpr std::uint64_t k_mandy_model = 0x95460BFDB3907738;
inline constexpr std::uint64_t k_vickie_model = 0x63073D1EE4A0783A;

struct StoryCharacter {
    std::string_view name;
    std::uint64_t model;
};

// The four story characters, in this order.
inline constexpr std::array<StoryCharacter, 4> story_characters = {{
    {"Jason", k_jason_model},
    {"Lucia", k_lucia_model},
    {"Mandy", k_mandy_model},
    {"Vickie", k_vickie_model},
}};

// The collection of an item written without one.
inline constexpr std::uint32_t DEFAULT_ITEM_COLLECTION = 0x44E21C90;

// The built-in outfits of "preset:jason" (34 items) and "preset:female" (30 items); a fresh copy
// each call.
std::vector<quarn::OutfitItem> preset_jason_items();
std::vector<quarn::OutfitItem> preset_female_items();

// A whole rule text; a mesh rule takes a copy of `options`.
std::optional<ReplacementRule> parse_rule(std::string_view text, const GlbOptions& options);
// A target text; never a list of models or a picked character.
std::optional<TargetSpec> parse_target(std::string_view text);
// A story character's name or a number.
std::optional<std::uint64_t> parse_model(std::string_view text);
// The mesh file names of a replacement text; none when it names no mesh.
std::optional<std::vector<std::string>> parse_mesh_spec(std::string_view text);
// "item" or "item:collection", numbers keeping their low 32 bits; a missing or unreadable
// collection is `DEFAULT_ITEM_COLLECTION`. Item names are not accepted.
std::optional<quarn::OutfitItem> parse_item(std::string_view text);
// Comma-separated items; the pieces that do not read are skipped.
std::vector<quarn::OutfitItem> parse_item_list(std::string_view text);

} // namespace sembla
