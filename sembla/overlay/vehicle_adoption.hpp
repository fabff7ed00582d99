// The high-detail adoption: every tick, the fragment types the fragment draw hook recorded
// (fragment_hook.hpp) that look like the replaced body (the same bone count, at least 5000
// vertices) get the vehicle mesh installed as well, so that the game's high-detail drawing of
// the vehicle shows it too.
//
// An adopted drawable joins `replaced_drawables` and its install records `vehicle_installs`, so
// the texture binding, the streamed-out check and `restore_vehicle_changes` treat it like the
// body. A drawable that fails a test is tried again whenever it is recorded again; installs that
// fail are not kept. Home thread only, inside the tick.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/install/vehicle_install.hpp"
#include "sembla/overlay/vehicle_state.hpp"

namespace sembla {

// A drawable with fewer vertices than this is no high-detail body.
inline constexpr std::uint32_t k_adoption_vertices_min = 5000;

// A LOD 0 model and one of its geometries.
struct HostPair {
    std::uint32_t model = 0;
    std::uint32_t geometry = 0;
    friend constexpr bool operator==(const HostPair&, const HostPair&) = default;
};
// What the host choice knows of one geometry: whether it can take the mesh (an 8-byte position
// slot 0, meshlets, buffers readable), and its vertex-buffer byte capacity.
struct HostCandidate {
    bool qualifies = false;
    std::uint64_t capacity = 0;
};
// Per model (in order) the qualifying geometry with the largest capacity, the later one on a
// tie; a model without one gives none.
std::vector<HostPair> choose_adoption_hosts(std::span<const std::vector<HostCandidate>> models);

// The install options of one pair: that explicit host, scale 1, shift (0, 0, -1.95), nothing
// else moved or hidden, LODs folded only until the drawable's first successful install, the
// colour stream, and the colour palette only without a baked texture file.
quarn::VehicleInstallOptions adoption_install_options(HostPair pair, bool installed_before,
                                                      bool baked_texture_exists);

// `veh_shader` when it is one of the diffuse shaders (ascending), else the first of them; none
// without one.
std::optional<std::uint16_t> choose_vehicle_shader(std::span<const std::uint16_t> diffuse_shaders,
                                                   std::optional<std::uint16_t> veh_shader);

// The tick's step: takes the recorded draws (emptying the table) and adopts what qualifies.
void adopt_fragment_drawables(VehicleState& vehicles);

} // namespace sembla
