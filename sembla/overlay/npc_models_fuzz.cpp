// libFuzzer target for the NPC models' reading of outside files, built and run by tools/fuzz:
// every input goes to the mesh preparation (GLB parse, joint bound, automatic skin) and to the
// `.tex` side-file reader, and each answer is checked against the promises of their headers.
// fuzz-options: -rss_limit_mb=2048 -timeout=10 -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sembla/overlay/npc_models.hpp"
#include "sembla/overlay/tex_file.hpp"

namespace {

void check(bool promise) {
    if (!promise) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto mesh = sembla::prepare_npc_mesh(bytes)) {
        const std::size_t vertices = mesh->positions.size();
        check(vertices >= 1);
        check(mesh->joints.size() == vertices && mesh->weights.size() == vertices);
        check(!mesh->joint_names.empty());
        for (const auto& joints : mesh->joints) {
            for (const std::uint16_t j : joints) {
                check(j < mesh->joint_names.size());
            }
        }
    }
    if (const auto texture = sembla::parse_tex_file(bytes)) {
        check(texture->width >= 1 && texture->height >= 1);
        check(texture->rgba.size() == std::uint64_t{texture->width} * texture->height * 4);
        check(texture->rgba.size() + 8 == size);
    }
    return 0;
}
