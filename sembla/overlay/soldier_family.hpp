// The soldier family of the mesh upkeep: the ped models that are dressed away from the base
// area. It starts with the game's four soldier models and grows by the ped models whose tag
// shares a variation value with one of theirs in the game's ped variation table.
//
// The table is game memory read through the guarded readers only: a count outside 1..65536 or
// an unreadable groups address skips the table, and an unreadable slot, object, block or entry
// is left out, so bad data only shrinks the family. Each object gives at most 256 entries. Home
// thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace sembla {

// Key B of a slot to the values X of its entries.
using VariationValues = std::map<std::uint32_t, std::set<std::uint32_t>>;

// Walks the table the game's globals name (without the game's preparation call); empty when its
// count is outside 1..65536 or its groups address does not read.
VariationValues read_variation_values();
// Walks `count` groups from `groups`.
VariationValues read_variation_groups(std::uint64_t groups, std::uint32_t count);

// The keys other than `tags` whose values meet the union of the tags' values, ascending.
std::vector<std::uint32_t> related_keys(const VariationValues& values,
                                        std::span<const std::uint32_t> tags);

// The family: the four soldier models, then (when at least one of them has a tag, after the
// game's preparation call) every listed ped model not yet in it whose tag is a related key.
std::vector<std::uint64_t> soldier_family();

} // namespace sembla
