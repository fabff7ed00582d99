/*
 * Converts the overlay's texture sets and switches into the forms the installer takes. The two
 * callbacks turn the context's untyped owner back into the `ServicesCell` it was built from, and
 * each present texture becomes a binding that carries only its store slot. The switch guard works
 * on a copy of the shared settings, changing two fields and writing the whole struct back.
 */
#include "sembla/overlay/upkeep_install.hpp"

#include "quarn/ui/textures.hpp"

namespace sembla {
namespace {

std::optional<std::int32_t> create_dictionary(void* owner, std::string_view name,
                                              std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> pixels) {
    auto made = quarn::create_texture_dict(*static_cast<quarn::ServicesCell*>(owner), name, width,
                                           height, pixels);
    if (!made) {
        return std::nullopt;
    }
    return made->slot;
}

bool release_dictionary(void* owner, std::int32_t id) {
    return quarn::release_texture_binding(id, *static_cast<quarn::ServicesCell*>(owner));
}

// For any state but Present the slot isn't read and a default binding is returned.
quarn::InstallBinding handed_in(const TextureSetEntry& entry) {
    if (entry.state != TextureEntryState::Present) {
        return {};
    }
    return {true, false, entry.texture.slot, 0};
}

} // namespace

quarn::InstallTextureContext services_texture_context(quarn::ServicesCell& services) {
    return {&services, &create_dictionary, &release_dictionary};
}

quarn::InstallTextureSet install_set_of(const TextureSet& set) {
    if (set.empty()) {
        return {};
    }
    return {quarn::InstallBinding{true, false, set.diffuse.slot, 0}, handed_in(set.normal),
            handed_in(set.specular)};
}

InstallSwitches::InstallSwitches(std::uint64_t hosts, std::uint64_t lod_offset) {
    quarn::InstallSettings s = quarn::install_settings();
    saved_hosts_ = s.hosts;
    saved_lod_ = s.lod_offset;
    s.hosts = hosts;
    s.lod_offset = lod_offset;
    quarn::set_install_settings(s);
}

InstallSwitches::~InstallSwitches() {
    // Reads the settings afresh, so changes made to other fields meanwhile survive. Nested guards
    // must end in reverse order.
    quarn::InstallSettings s = quarn::install_settings();
    s.hosts = saved_hosts_;
    s.lod_offset = saved_lod_;
    quarn::set_install_settings(s);
}

} // namespace sembla
