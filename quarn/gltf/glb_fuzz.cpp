// libFuzzer target for parse_glb, built and run by tools/fuzz.
// An input that starts with "glTF" is parsed as a whole file. Any other input is taken as the
// JSON text of a file whose BIN chunk holds 4 KiB of fixed bytes, so the fuzzer can explore the
// document's meaning without first having to find the container's layout.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quarn/gltf/parse_glb.hpp"

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void check(const quarn::GlbMesh& m) {
    // The record's promises: a violation aborts, which the fuzzer reports.
    const std::size_t v = m.positions.size();
    if (v == 0 || m.normals.size() != v || m.tangents.size() != v || m.uvs.size() != v ||
        m.colors.size() != v || m.joints.size() != v || m.weights.size() != v ||
        m.indices.size() < 3 || m.indices.size() % 3 != 0 ||
        m.triangle_materials.size() != m.indices.size() / 3 ||
        m.joint_parents.size() != m.joint_names.size() ||
        m.inverse_bind_matrices.size() != m.joint_names.size()) {
        __builtin_trap();
    }
    for (const std::uint32_t i : m.indices) {
        if (i >= v) {
            __builtin_trap();
        }
    }
    for (const auto& p : m.joint_parents) {
        if (p && *p >= m.joint_names.size()) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0) {
        const auto r = quarn::parse_glb({data, size});
        if (r) {
            check(*r);
        }
        return 0;
    }
    std::vector<std::uint8_t> file;
    const std::uint32_t json_len = static_cast<std::uint32_t>((size + 3) & ~std::size_t{3});
    constexpr std::uint32_t k_bin = 4096;
    put_u32(file, 0x46546C67);
    put_u32(file, 2);
    put_u32(file, 12 + 8 + json_len + 8 + k_bin);
    put_u32(file, json_len);
    put_u32(file, 0x4E4F534A);
    file.insert(file.end(), data, data + size);
    file.resize(20 + json_len, ' ');
    put_u32(file, k_bin);
    put_u32(file, 0x004E4942);
    for (std::uint32_t i = 0; i < k_bin; ++i) {
        // Small floats and small integers both appear, so accessors read plausible data.
        file.push_back(static_cast<std::uint8_t>(i % 4 == 3 ? 0x3F : i % 7));
    }
    const auto r = quarn::parse_glb(file);
    if (r) {
        check(*r);
    }
    return 0;
}
