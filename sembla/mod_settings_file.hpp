// Where the mod's settings file is and how its bytes are read.
//
// The file is `quarn_sembla.toml` in the game's `mods` folder; when it cannot be read, the
// sibling swap mod's `quarn_tandrel.toml` beside it is read instead. Only read here: the writer
// writes `quarn_sembla.toml` alone. Nothing here logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sembla {

inline constexpr std::string_view k_mod_settings_file = "quarn_sembla.toml";
inline constexpr std::string_view k_sibling_settings_file = "quarn_tandrel.toml";
// The tick reads the file every half second; a real settings file is a few kilobytes, and a
// larger one counts as unreadable.
inline constexpr std::uint64_t k_mod_settings_limit = 65536;

// The game executable's folder followed by "mods\" (a backslash put between when the folder
// text ends in neither "/" nor "\"); none when the folder is unknown.
std::optional<std::string> mods_dir();

// The bytes of the first of the two files that reads whole within the limit, as they are; none
// when neither does (missing folder or file, too big, a failed read: all the same).
std::optional<std::vector<std::uint8_t>> read_mod_settings_file();

} // namespace sembla
