/*
 * Locates the mods folder beside the game executable and returns the bytes of the first settings
 * file there that can be read, the mod's own before the sibling's.
 */
#include "sembla/mod_settings_file.hpp"

#include "quarn-rt/files.hpp"

namespace sembla {

std::optional<std::string> mods_dir() {
    std::string dir = quarn::rt::exe_dir_text();
    if (dir.empty()) {
        return std::nullopt;
    }
    if (dir.back() != '/' && dir.back() != '\\') {
        dir.push_back('\\');
    }
    dir += "mods\\";
    return dir;
}

std::optional<std::vector<std::uint8_t>> read_mod_settings_file() {
    const std::optional<std::string> dir = mods_dir();
    if (!dir) {
        return std::nullopt;
    }
    for (std::string_view name : {k_mod_settings_file, k_sibling_settings_file}) {
        const quarn::rt::WidePath path = quarn::rt::wide_path(*dir + std::string(name));
        auto bytes = quarn::rt::read_file_limited(path.c_str(), k_mod_settings_limit);
        // An empty file counts as read, so an empty own file still keeps the sibling's from being
        // used.
        if (bytes) {
            return std::move(*bytes);
        }
    }
    return std::nullopt;
}

} // namespace sembla
