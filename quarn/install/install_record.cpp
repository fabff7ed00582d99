#include "quarn/install/install_record.hpp"

namespace quarn {

void restore_mesh_install(MeshInstallRecord& record) {
    record.state = k_install_state_failed;
}

} // namespace quarn
