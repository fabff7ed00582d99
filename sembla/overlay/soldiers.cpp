#include "sembla/overlay/soldiers.hpp"

#include <string>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/format.hpp"

namespace sembla {

std::optional<std::size_t> position_by_name(std::span<const NpcModelLevels> models,
                                            std::string_view name) {
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (models[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

bool install_intact(const quarn::MeshInstallRecord& install) {
    if (install.patches.empty()) {
        return false;
    }
    for (const quarn::PatchRecord& patch : install.patches) {
        if (!quarn::patch_still_ours(patch)) {
            return false;
        }
    }
    return true;
}

void Soldiers::tick(const quarn::Ctx& ctx) {
    (void)ctx;
}

TextureSet Soldiers::atlas_texture(quarn::ServicesCell& textures) {
    if (!atlas_cache.empty()) {
        return atlas_cache;
    }
    if (!atlas_pixels) {
        return {};
    }
    ++texture_name_counter;
    const auto milliseconds = static_cast<std::uint32_t>(quarn::rt::now_us() / 1000);
    const std::string name =
        quarn::rt::format("quarn_atlas_{:x}_{}", milliseconds, texture_name_counter);
    atlas_cache = make_texture_set(textures, name, &*atlas_pixels);
    return atlas_cache;
}

} // namespace sembla
