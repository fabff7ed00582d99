// The texts the menu shows for a rule's target and clothing, in the player's language (the mod's
// string table; game names such as Jason or a model's name are never translated).
#pragma once

#include <string>

#include "sembla/rules.hpp"

namespace sembla {

// One model: its display name; a list: "3 models"; everyone: "Everyone (all peds)" or
// "Everyone except Jason, Lucia"; vehicles: "All vehicles" or "All vehicles (-2)"; the picked
// character: "Picked character".
std::string target_text(const TargetSpec& target);

// None: "Default"; a model's default: "Mandy default"; a model's variant: "Mandy EFE7506B"; one
// item: "Outfit D83CAFFB"; a list: "30 items".
std::string clothing_text(const ClothingSpec& clothing);

} // namespace sembla
