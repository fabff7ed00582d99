// Test support for the ped installs: the drawables fixture with its own drawable set, the figure
// mesh on the fixture's bones (install_mesh_test_support.hpp: a fit must scale, mirror and move
// it), and a texture context that hands out dictionaries made before the test's snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarn/install/install_mesh_test_support.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/install_test_support.hpp"
#include "quarn/install/ped_skeleton.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn::testing {

class PedMeshTest : public InstallTest {
protected:
    PedMeshTest() {
        quarn::set_install_settings({});
        put<std::uint64_t>(r().draw_object + 8, r().drawables[0]); // its own drawable
        bones = quarn::skeleton_bone_positions(r().skeleton);
        mesh = test_mesh();
        // Dictionaries made before the snapshot, so that the game bytes they need do not
        // count as the install's.
        for (std::size_t i = 0; i < 3; ++i) {
            premade.push_back(dictionary_of(fixture.new_texture()));
        }
        context.create = &PedMeshTest::create_premade;
    }
    static std::optional<std::int32_t> create_premade(void* owner, std::string_view name,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> pixels) {
        auto* self = static_cast<PedMeshTest*>(owner);
        self->created.push_back({std::string(name), width, height,
                                 std::vector<std::uint8_t>(pixels.begin(), pixels.end())});
        return self->premade[(self->created.size() - 1) % self->premade.size()];
    }
    ~PedMeshTest() override { quarn::set_install_settings({}); }

    // Seven joints in centimetres, mirrored along x, with a box around each.
    quarn::GlbMesh test_mesh() const { return figure_mesh(r().skeleton); }

    // Where each word of a host part's chain lies, from its component entry to its meshlet
    // words: part `part` of the first render data, through its geometry `g`.
    using ChainLink = std::pair<const char*, std::uint64_t>;
    std::vector<ChainLink> host_chain_links(std::size_t part, std::size_t g) const {
        constexpr std::uint64_t k_entry_size = 96;
        const quarn::sim::SimGeometry& geo = geometry(g);
        return {
            {"entry's drawable", r().component_tables[0] + part * k_entry_size + 0x30},
            {"detail level", r().drawables[part] + 0x50},
            {"model array", r().lods[part]},
            {"model", r().model_arrays[part]},
            {"geometry array", r().models[part] + 0x08},
            {"geometry", r().geometry_arrays[part]},
            {"vertex buffer", geo.geometry + 0x08},
            {"vertex format", geo.geometry + 0x20},
            {"meshlet descriptor", geo.geometry + 0x40},
            {"vertex data", geo.vertex_buffer + 0x18},
            {"layout", geo.vertex_buffer + 0x40},
            {"meshlet buffer", geo.meshlet_descriptor},
            {"meshlet words", geo.meshlet_buffer + 0x18},
            {"palette", r().models[part] + 0x28},
            {"part table", r().render_data[0] + 0x48},
        };
    }

    bool fixture_unchanged() const {
        return quarn::sim::SimDrawables::diff(before, fixture.snapshot()).empty();
    }

    std::vector<quarn::BonePosition> bones;
    quarn::GlbMesh mesh;
    std::vector<std::int32_t> premade;
};

} // namespace quarn::testing
