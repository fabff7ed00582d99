// The names the menu and the notifications give game models.
#pragma once

#include <cstdint>
#include <string>

namespace sembla {

// A story character's name ("Jason", "Lucia", "Mandy", "Vickie"), else the hash as 16
// upper-case hexadecimal digits without prefix. The game's ped models will get their catalogue
// names here once the catalogue is built in.
std::string model_display_name(std::uint64_t model);

} // namespace sembla
