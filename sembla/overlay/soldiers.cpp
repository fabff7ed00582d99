#include "sembla/overlay/soldiers.hpp"

#include <string>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/format.hpp"

namespace sembla {

void Soldiers::tick(const quarn::Ctx& ctx) {
    (void)ctx;
}

void Soldiers::restore_all(const quarn::Ctx& ctx) {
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
