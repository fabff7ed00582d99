#include "quarn/install/single_part_install.hpp"

namespace quarn {

void install_single_part(MeshInstallRecord& record, const InstallTextureContext& textures,
                         const EntityRef& ped, const GlbMesh& mesh, std::string_view texture_name,
                         const InstallImage& image) {
    // Not built yet: every call fails without touching the game.
    (void)textures;
    (void)ped;
    (void)mesh;
    (void)texture_name;
    (void)image;
    record = MeshInstallRecord{};
    record.state = k_install_state_failed;
}

} // namespace quarn
