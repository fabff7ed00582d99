// libFuzzer target for the built-in overlay's loading of a mesh file: the whole file parsed,
// normalised into a slot, its images decoded and the slot reduced. Every slot it gives must keep
// the rasteriser's invariants.
// fuzz-options: -rss_limit_mb=2048 -timeout=20
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sembla/overlay/overlay_mesh_build.hpp"

namespace {

void check(const sembla::BuiltOverlaySlot& built) {
    const sembla::OverlaySlot& s = built.slot;
    // The slot's promises: a violation aborts, which the fuzzer reports.
    if (!sembla::overlay_slot_consistent(s) || s.indices.empty() || s.indices.size() % 3 != 0 ||
        s.part_ids.size() != s.indices.size() / 3 ||
        built.decode_attempts > sembla::k_max_mesh_images ||
        s.textures.size() > built.decode_attempts) {
        __builtin_trap();
    }
    for (const std::uint32_t i : s.indices) {
        if (i >= s.positions.size()) {
            __builtin_trap();
        }
    }
    for (const sembla::OverlayMaterial& m : s.materials) {
        if (m.textured != 0 && m.texture_index >= s.textures.size()) {
            __builtin_trap();
        }
    }
    for (const auto& n : s.normals) {
        if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) {
            __builtin_trap();
        }
    }
    for (const auto& uv : s.uvs) {
        if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto built = sembla::load_overlay_slot({data, size});
    if (built) {
        check(*built);
    }
    return 0;
}
