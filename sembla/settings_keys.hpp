// The `[mod]` keys that both of the mod's settings sources give the same meaning: the placement
// options of mesh rules, the rule list, and the legacy single rule that stands in for it.
//
// A source is the framework's merged settings at start-up (through the `Registry`, whose bad
// booleans and integers become start-up warnings) or the mod's own settings file while the game
// runs. Keys are read in the order of the functions' comments, so that warnings come in that
// order. A value that cannot be used keeps the default; nothing here fails.
//
// Safe on untrusted input: the values are players' texts, read by the bounded parsers of
// sembla/setting_values.hpp and sembla/rules.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sembla/rules.hpp"

namespace sembla {

// Where `[mod]` values come from. `key` is the bare key ("scale"), compared without ASCII case;
// the last occurrence decides.
class SettingsSource {
public:
    // The value as written, or none.
    virtual std::optional<std::string_view> text(std::string_view key) = 0;
    // A boolean, or none (absent or not a boolean).
    virtual std::optional<bool> flag(std::string_view key) = 0;
    // An unsigned integer, or none (absent or not a number). Start-up only: the mod's file reads
    // no integer key through this.
    virtual std::optional<std::uint64_t> number(std::string_view key) = 0;

protected:
    ~SettingsSource() = default;
};

// Bounds of the placement options.
inline constexpr float k_min_scale = 0.05f;
inline constexpr float k_max_scale = 50.0f;
inline constexpr float k_min_z_offset = -10.0f;
inline constexpr float k_max_z_offset = 10.0f;
inline constexpr float k_min_max_distance = 5.0f;
inline constexpr float k_max_max_distance = 500.0f;

// `scale`, `z_offset`, `rig`, `shadow`, `hide_original`, `skip_in_vehicle`, `occlusion_cull`,
// `max_distance`, over the defaults of `GlbOptions`.
GlbOptions placement_options(SettingsSource& source);

// The rules of a `rules` value: cut at every comma, each piece trimmed, empty pieces skipped, the
// pieces that parse kept in order; mesh rules take `options`.
std::vector<ReplacementRule> rule_list(std::string_view text, const GlbOptions& options);

// The legacy single rule from `from`, `exclude`, `to`, `items` and `model_outfit`: everyone
// except Jason replaced by Mandy unless the keys say otherwise. When neither `items` nor
// `model_outfit` is there, the file's rule forces no clothing; at start-up (`at_start`) `outfit`
// (with `variant` as its collection) gives one item, else the model's default outfit is forced
// when neither `from` nor `to` is given.
ReplacementRule legacy_rule(SettingsSource& source, const GlbOptions& options, bool at_start);

// `rules`, and the legacy rule when that gives none: never empty.
std::vector<ReplacementRule> mod_rules_from(SettingsSource& source, const GlbOptions& options,
                                            bool at_start);

} // namespace sembla
