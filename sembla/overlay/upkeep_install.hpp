// What the mesh upkeep hands the in-game install: the texture context over the mod's runtime
// textures, its texture sets in the install's form, and the installer's part mask and detail
// level set for one call and put back however the call ends. Home thread only.
#pragma once

#include <cstdint>

#include "quarn/core/services.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/install_textures.hpp"
#include "quarn/install/multi_part_install.hpp"
#include "sembla/overlay/npc_models.hpp"

namespace sembla {

// Makes and releases dictionaries through the `Services` (which must outlive the context).
quarn::InstallTextureContext services_texture_context(quarn::ServicesCell& services);

// The set as the install takes a handed-in one: the present entries by their store slots, none
// of them the install's own.
quarn::InstallTextureSet install_set_of(const TextureSet& set);

// Sets the installer's part mask and detail-level offset for its lifetime; the switches as they
// were come back when it ends, on every path.
class InstallSwitches {
public:
    InstallSwitches(std::uint64_t hosts, std::uint64_t lod_offset);
    ~InstallSwitches();
    InstallSwitches(const InstallSwitches&) = delete;
    InstallSwitches& operator=(const InstallSwitches&) = delete;

private:
    std::uint64_t saved_hosts_;
    std::uint64_t saved_lod_;
};

} // namespace sembla
