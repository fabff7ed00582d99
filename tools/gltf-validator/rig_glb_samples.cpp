// Writes the rig writer's sample files into a folder, for the glTF validator check:
//   triangle.glb          the one-triangle piece
//   gizmo.glb             four coloured boxes, like a rig's axes gizmo
//   avatar-NN-BONE.glb    every piece of a cut test avatar, as the host renderer receives it
//
//   rig_glb_samples OUT_DIR
//
// The avatar's pieces go the whole way a rig takes: the file is read, parsed and cut by
// `load_avatar_rig`, each piece registered by `register_rig_segment` through the host bridge,
// whose register export here writes the GLB it is handed to a file. The avatar's material has
// factors outside 0..1 (one so large it reads as infinity), which the pieces must not carry.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quarn/mesh/bone_names.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "quarn/rig/avatar_rig_test_support.hpp"
#include "quarn/rig/host_segment.hpp"
#include "quarn/rig/rig_glb_writer.hpp"

namespace {

using namespace quarn;

std::string g_out_dir;
std::vector<std::uint8_t> g_avatar_file;
std::vector<std::string> g_piece_names; // the bone of each slot's piece
bool g_failed = false;

bool write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = g_out_dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        g_failed = true;
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return !g_failed;
}

std::vector<std::uint8_t> triangle() {
    const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<float> normals{0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<float> colors(12, 1.0f);
    const std::vector<std::uint16_t> indices{0, 1, 2};
    RigGlbInput in;
    in.positions = positions;
    in.normals = normals;
    in.colors = colors;
    in.indices = indices;
    in.vertex_count = 3;
    in.bounds_min = {0, 0, 0};
    in.bounds_max = {1, 1, 0};
    return write_rig_glb(in);
}

struct Boxes {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> colors;
    std::vector<std::uint16_t> indices;

    // A box of 24 vertices, four per face with the face's normal, two triangles per face
    // counter-clockwise seen from outside.
    void add(std::array<float, 3> low, std::array<float, 3> high, std::array<float, 4> rgba) {
        struct Face {
            int axis;
            float sign;
            int u;
            int v;
        };
        // u x v is the outward normal.
        constexpr Face k_faces[] = {{0, 1, 1, 2},  {0, -1, 2, 1}, {1, 1, 2, 0},
                                    {1, -1, 0, 2}, {2, 1, 0, 1},  {2, -1, 1, 0}};
        for (const Face& f : k_faces) {
            const auto first = static_cast<std::uint16_t>(positions.size() / 3);
            constexpr int k_corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : k_corners) {
                std::array<float, 3> p{};
                p[f.axis] = f.sign > 0 ? high[f.axis] : low[f.axis];
                p[f.u] = c[0] != 0 ? high[f.u] : low[f.u];
                p[f.v] = c[1] != 0 ? high[f.v] : low[f.v];
                positions.insert(positions.end(), p.begin(), p.end());
                std::array<float, 3> n{};
                n[f.axis] = f.sign;
                normals.insert(normals.end(), n.begin(), n.end());
                colors.insert(colors.end(), rgba.begin(), rgba.end());
            }
            const std::uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
            for (const std::uint16_t q : quad) {
                indices.push_back(static_cast<std::uint16_t>(first + q));
            }
        }
    }
};

std::vector<std::uint8_t> gizmo() {
    Boxes b;
    b.add({0.05f, -0.02f, -0.02f}, {0.45f, 0.02f, 0.02f}, {1, 0, 0, 1});
    b.add({-0.02f, 0.05f, -0.02f}, {0.02f, 0.45f, 0.02f}, {0, 1, 0, 1});
    b.add({-0.02f, -0.02f, 0.05f}, {0.02f, 0.02f, 0.45f}, {0, 0, 1, 1});
    b.add({-0.03f, -0.03f, -0.03f}, {0.03f, 0.03f, 0.03f}, {1, 1, 1, 1});
    RigGlbInput in;
    in.positions = b.positions;
    in.normals = b.normals;
    in.colors = b.colors;
    in.indices = b.indices;
    in.vertex_count = b.positions.size() / 3;
    in.bounds_min = {-0.03f, -0.03f, -0.03f};
    in.bounds_max = {0.45f, 0.45f, 0.45f};
    in.roughness = 0.5f;
    return write_rig_glb(in);
}

std::int32_t QUARN_WINAPI register_to_file(std::uint32_t slot, const std::uint8_t* bytes,
                                           std::uint64_t length) {
    char name[96];
    std::snprintf(name, sizeof name, "avatar-%02u-%s.glb", slot,
                  slot < g_piece_names.size() ? g_piece_names[slot].c_str() : "piece");
    return write_file(name, std::vector<std::uint8_t>(bytes, bytes + length)) ? 0 : 1;
}

std::optional<std::uintptr_t> file_host(std::string_view module, std::string_view name) {
    if (module == k_emulator_module && name == k_scene3d_register_glb_export) {
        return reinterpret_cast<std::uintptr_t>(&register_to_file);
    }
    return std::nullopt;
}

// The file names need the piece's bone before its registration: cut once to learn them.
Result<std::uint32_t> name_piece(void*, const GlbMesh&, const RigSegmentMesh&) {
    return static_cast<std::uint32_t>(g_piece_names.size());
}

bool avatar_pieces() {
    test::SkinnedAvatar avatar = test::humanoid_avatar();
    avatar.materials = "[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1e39,0.8,0.7,1],"
                       "\"metallicFactor\":2,\"roughnessFactor\":-1}}]";
    g_avatar_file = test::skinned_glb(avatar);
    GlbFileServices files;
    files.read = [](std::string_view, std::uint64_t,
                    void*) -> std::expected<std::vector<std::uint8_t>, GlbFileReadError> {
        return g_avatar_file;
    };
    files.log = [](std::string_view line, void*) {
        std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    };
    RigRegistry names;
    const auto named =
        load_avatar_rig(names, "C:\\samples\\avatar.glb", 1.0f, files, &name_piece, nullptr);
    if (!named) {
        std::fprintf(stderr, "the test avatar was not rigged: %s\n",
                     error_debug(named.error()).c_str());
        return false;
    }
    for (const RigSegment& s : names[*named].segments) {
        g_piece_names.emplace_back(bone_name(s.bone).value_or("unnamed"));
    }

    HostRenderer to_files{{}, {}, {}, &file_host};
    HostSegmentSlots slots{0, &to_files};
    RigRegistry registry;
    const auto rig = load_avatar_rig(registry, "C:\\samples\\avatar.glb", 1.0f, files,
                                     &register_rig_segment, &slots);
    if (!rig) {
        std::fprintf(stderr, "the test avatar's pieces were not registered: %s\n",
                     error_debug(rig.error()).c_str());
        return false;
    }
    return slots.counter == g_piece_names.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rig_glb_samples OUT_DIR\n");
        return 2;
    }
    g_out_dir = argv[1];
    const bool pieces = avatar_pieces();
    write_file("triangle.glb", triangle());
    write_file("gizmo.glb", gizmo());
    return pieces && !g_failed ? 0 : 1;
}
