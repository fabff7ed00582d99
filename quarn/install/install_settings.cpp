/*
 * Holds the install settings in one unsynchronised global, read by reference and replaced whole.
 */
#include "quarn/install/install_settings.hpp"

namespace quarn {

namespace {
constinit InstallSettings g_settings{};
} // namespace

const InstallSettings& install_settings() {
    return g_settings;
}

void set_install_settings(const InstallSettings& settings) {
    g_settings = settings;
}

} // namespace quarn
