// Differential test: positions and triangles of random valid files against tinygltf's reading of
// the same bytes. tinygltf (Debian's libtinygltf-dev) is a test dependency only; without it the
// test is skipped.
#include <gtest/gtest.h>

#if __has_include(<tiny_gltf.h>) && __has_include(<nlohmann/json.hpp>)
// Defined only when both headers are found. Otherwise `#if QUARN_HAVE_TINYGLTF` further down reads
// the undefined name as 0, and the skipping version of the test is compiled.
#define QUARN_HAVE_TINYGLTF 1
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NOEXCEPTION
#define JSON_NOEXCEPTION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <tiny_gltf.h>
#pragma GCC diagnostic pop
#endif

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quarn/gltf/glb_writer_test_support.hpp"
#include "quarn/gltf/parse_glb.hpp"

#if QUARN_HAVE_TINYGLTF

namespace {

using Mat = std::array<double, 16>;
using quarn::test::GlbWriter;

// Matrices are column-major: the element at (row, c) is stored at c * 4 + row. The result a * b
// applies b first and then a, which is why `walk` passes the parent's world matrix as a and the
// local matrix as b.
Mat mul(const Mat& a, const Mat& b) {
    Mat r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < 4; ++k) {
                r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
            }
        }
    }
    return r;
}

constexpr Mat k_ident{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A full 16-element matrix wins over translation, rotation and scale. Otherwise the result is T *
// R * S, where a part the node doesn't give takes its neutral value.
Mat local_of(const tinygltf::Node& n) {
    if (n.matrix.size() == 16) {
        Mat m;
        for (int i = 0; i < 16; ++i) {
            m[i] = n.matrix[i];
        }
        return m;
    }
    const auto& t = n.translation;
    std::array<double, 4> q{0, 0, 0, 1};
    if (n.rotation.size() == 4) {
        q = {n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]};
    }
    // random_file writes rotations of arbitrary length, and the formula below holds only for a
    // unit quaternion. The length must not be zero, or the division would spread NaN through the
    // matrix.
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) {
        v /= len;
    }
    std::array<double, 3> s{1, 1, 1};
    if (n.scale.size() == 3) {
        s = {n.scale[0], n.scale[1], n.scale[2]};
    }
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Written column by column: each rotation column is multiplied by the scale of its own axis,
    // and the translation is the last column. With q = (0, 0, √½, √½) and scale (2, 1, 1) the
    // first column becomes (0, 2, 0), so X turns to +Y with length 2.
    return Mat{(1 - 2 * (y * y + z * z)) * s[0], 2 * (x * y + w * z) * s[0],
               2 * (x * z - w * y) * s[0],       0,
               2 * (x * y - w * z) * s[1],       (1 - 2 * (x * x + z * z)) * s[1],
               2 * (y * z + w * x) * s[1],       0,
               2 * (x * z + w * y) * s[2],       2 * (y * z - w * x) * s[2],
               (1 - 2 * (x * x + y * y)) * s[2], 0,
               t.size() == 3 ? t[0] : 0,         t.size() == 3 ? t[1] : 0,
               t.size() == 3 ? t[2] : 0,         1};
}

// Component c of element e of an accessor, as glTF defines the value.
double component(const tinygltf::Model& model, int accessor_index, std::size_t e, int c) {
    const auto& a = model.accessors[accessor_index];
    const auto& view = model.bufferViews[a.bufferView];
    const auto& buffer = model.buffers[view.buffer];
    // ByteStride gives the view's byteStride, or the packed element size when the view has none.
    const int stride = a.ByteStride(view);
    const int size = tinygltf::GetComponentSizeInBytes(a.componentType);
    // The view's offset, the accessor's offset, whole elements and then components add up. For
    // float VEC3 data with stride 16 and accessor offset 4, component 2 of element 3 lies 4 + 48 +
    // 8 = 60 bytes into the view.
    const unsigned char* p =
        buffer.data.data() + view.byteOffset + a.byteOffset + e * stride + c * size;
    switch (a.componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const double v = static_cast<std::int8_t>(*p);
        // The signed range has one more negative value than positive: -128 / 127 is about -1.008,
        // so the clamp makes both -128 and -127 decode to -1. The 16-bit case does the same with
        // -32768.
        return a.normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return a.normalized ? *p / 255.0 : *p;
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        std::int16_t v;
        // memcpy reads the value without forming a typed pointer into the byte buffer, so neither
        // alignment nor aliasing rules matter here.
        std::memcpy(&v, p, 2);
        return a.normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return a.normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        // A double holds each 32-bit integer exactly, so `emit` can cast an index back without
        // loss.
        return v;
    }
    default: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// One merged mesh in world space. The indices count from the start of `positions`, not from the
// start of a primitive.
struct Expected {
    std::vector<std::array<double, 3>> positions;
    std::vector<std::uint32_t> indices;
};

void emit(const tinygltf::Model& model, int mesh_index, const Mat& world, Expected& out) {
    // Determinant of the upper-left 3x3 part. A negative value means the node chain mirrors the
    // mesh, which turns its triangles inside out unless their winding is swapped.
    const double det = world[0] * (world[5] * world[10] - world[9] * world[6]) -
                       world[4] * (world[1] * world[10] - world[9] * world[2]) +
                       world[8] * (world[1] * world[6] - world[5] * world[2]);
    for (const auto& prim : model.meshes[mesh_index].primitives) {
        const int pos = prim.attributes.at("POSITION");
        const std::size_t n = model.accessors[pos].count;
        // Taken before this primitive's vertices are appended. If 10 positions are already
        // present, the primitive's index 2 becomes 12. Vertices are appended even when the
        // primitive yields no triangle, so the expected vertex count includes them.
        const auto base = static_cast<std::uint32_t>(out.positions.size());
        for (std::size_t v = 0; v < n; ++v) {
            const double x = component(model, pos, v, 0), y = component(model, pos, v, 1),
                         z = component(model, pos, v, 2);
            out.positions.push_back({world[0] * x + world[4] * y + world[8] * z + world[12],
                                     world[1] * x + world[5] * y + world[9] * z + world[13],
                                     world[2] * x + world[6] * y + world[10] * z + world[14]});
        }
        std::vector<std::uint32_t> list;
        if (prim.indices >= 0) {
            for (std::size_t k = 0; k < model.accessors[prim.indices].count; ++k) {
                list.push_back(static_cast<std::uint32_t>(component(model, prim.indices, k, 0)));
            }
        } else {
            // Without an index accessor the vertices are used in order, as if the list were 0, 1,
            // ..., n - 1.
            for (std::uint32_t k = 0; k < n; ++k) {
                list.push_back(k);
            }
        }
        // Swaps the last two corners under a mirroring transform, so (0, 1, 2) is stored as (0, 2,
        // 1). The first corner stays in place, which matters because the test compares index lists
        // exactly.
        auto push = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
            out.indices.insert(out.indices.end(), {base + a, det < 0 ? base + c : base + b,
                                                   det < 0 ? base + b : base + c});
        };
        const std::size_t c = list.size();
        if (prim.mode == TINYGLTF_MODE_TRIANGLES) {
            // Leftover indices are dropped: 7 indices give two triangles. Adding to k rather than
            // subtracting from the unsigned c keeps short and empty lists from wrapping around.
            for (std::size_t k = 0; k + 2 < c; k += 3) {
                push(list[k], list[k + 1], list[k + 2]);
            }
        } else if (prim.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
            for (std::size_t j = 2; j < c; ++j) {
                // Each odd triangle of a strip runs the other way, so its first two corners are
                // exchanged to keep one winding. The list 0, 1, 2, 3 gives (0, 1, 2) and (2, 1,
                // 3).
                if (j % 2 == 1) {
                    push(list[j - 1], list[j - 2], list[j]);
                } else {
                    push(list[j - 2], list[j - 1], list[j]);
                }
            }
        } else if (prim.mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            for (std::size_t j = 2; j < c; ++j) {
                // The first index is shared by each triangle: 0, 1, 2, 3 gives (0, 1, 2) and (0,
                // 2, 3).
                push(list[0], list[j - 1], list[j]);
            }
        }
    }
}

// Emits a node's own mesh before its children, depth first. This order fixes where vertices land
// in the output, and the comparison is made index by index. There is no cycle check: the recursion
// ends because random_file builds a forest.
void walk(const tinygltf::Model& model, int node, const Mat& parent, Expected& out) {
    const Mat world = mul(parent, local_of(model.nodes[node]));
    if (model.nodes[node].mesh >= 0) {
        emit(model, model.nodes[node].mesh, world, out);
    }
    for (const int child : model.nodes[node].children) {
        walk(model, child, world, out);
    }
}

Expected expected_of(const tinygltf::Model& model) {
    Expected out;
    // tinygltf leaves defaultScene at -1 when the file names no scene; scene 0 is used then.
    const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    for (const int root : model.scenes[scene].nodes) {
        walk(model, root, k_ident, out);
    }
    return out;
}

// A random valid file: meshes with assorted component types, strides, offsets and modes, and a
// random node forest with TRS or matrix transforms.
std::vector<std::uint8_t> random_file(std::mt19937& rng) {
    GlbWriter w;
    // Gives 0 to n - 1. n must be positive, since it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto real = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    const int mesh_count = 1 + pick(3);
    std::string meshes;
    for (int m = 0; m < mesh_count; ++m) {
        std::string prims;
        const int prim_count = 1 + pick(2);
        for (int p = 0; p < prim_count; ++p) {
            const std::uint32_t n = 3 + static_cast<std::uint32_t>(pick(40));
            // Positions: float, or normalised integers (as quantised meshes store them).
            const int kind = pick(5);
            const int type = kind == 0   ? 5126
                             : kind == 1 ? 5120
                             : kind == 2 ? 5121
                             : kind == 3 ? 5122
                                         : 5123;
            // The type codes are ordered so that the two one-byte types come first: float takes 4
            // bytes, codes up to 5121 take 1, and the two others take 2.
            const int size = type == 5126 ? 4 : type <= 5121 ? 1 : 2;
            const int element = 3 * size;
            // Either 0 for packed data, or the element size rounded up to a multiple of 4 plus 0,
            // 4 or 8 bytes of padding. A 6-byte element gets a stride of 8, 12 or 16.
            const int stride = pick(2) == 0 ? 0 : ((element + 3) / 4) * 4 + 4 * pick(3);
            const int real_stride = stride == 0 ? element : stride;
            const int offset = 4 * pick(3);
            // The last element has no padding after it, so the view ends exactly where the data
            // does. With n = 3, offset 4, stride 8 and 6-byte elements that is 4 + 16 + 6 = 26
            // bytes. This exercises the bounds check at its tightest.
            std::vector<std::uint8_t> bytes(offset + (n - 1) * real_stride + element);
            for (auto& b : bytes) {
                b = static_cast<std::uint8_t>(rng());
            }
            // Any bit pattern is a valid integer, but random bytes read as float could be NaN,
            // infinite or huge, so float positions are overwritten with ordinary values. The
            // padding keeps its random bytes.
            if (type == 5126) {
                for (std::uint32_t v = 0; v < n; ++v) {
                    for (int c = 0; c < 3; ++c) {
                        const float f = static_cast<float>(real(-10, 10));
                        std::memcpy(&bytes[offset + v * real_stride + c * 4], &f, 4);
                    }
                }
            }
            const int view =
                w.add_view(bytes, stride ? "\"byteStride\":" + std::to_string(stride) : "");
            const int pos = w.add_accessor(view, type, "VEC3", n,
                                           "\"byteOffset\":" + std::to_string(offset) +
                                               (type == 5126 ? "" : ",\"normalized\":true"));
            // 4, 5 or 6: triangles, strip or fan, the three modes `emit` handles.
            const int mode = 4 + pick(3);
            std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                               "},\"mode\":" + std::to_string(mode);
            if (pick(4) != 0) {
                // From 0 to 59, so some primitives have too few indices for a triangle and some
                // have a number that is no multiple of 3.
                const std::uint32_t count = static_cast<std::uint32_t>(pick(60));
                const int itype = pick(3);
                int accessor = 0;
                if (itype == 0) {
                    std::vector<std::uint8_t> idx(count);
                    for (auto& i : idx) {
                        // Taken modulo n so that each index names an existing vertex. n is at most
                        // 42, so it fits even the one-byte index type.
                        i = static_cast<std::uint8_t>(rng() % n);
                    }
                    accessor = w.add(idx, 5121, "SCALAR", count);
                } else if (itype == 1) {
                    std::vector<std::uint16_t> idx(count);
                    for (auto& i : idx) {
                        i = static_cast<std::uint16_t>(rng() % n);
                    }
                    accessor = w.add(idx, 5123, "SCALAR", count);
                } else {
                    std::vector<std::uint32_t> idx(count);
                    for (auto& i : idx) {
                        i = static_cast<std::uint32_t>(rng() % n);
                    }
                    accessor = w.add(idx, 5125, "SCALAR", count);
                }
                prim += ",\"indices\":" + std::to_string(accessor);
            }
            prims += (p ? "," : "") + prim + "}";
        }
        meshes += std::string(m ? "," : "") + "{\"primitives\":[" + prims + "]}";
    }
    // A forest: node i's parent is a random earlier node, or none (a root).
    const int node_count = 1 + pick(8);
    std::vector<std::vector<int>> children(node_count);
    std::vector<int> roots;
    for (int i = 0; i < node_count; ++i) {
        // Testing i == 0 first also means that pick(i) below is never called with 0. Each node
        // gets at most one parent, and a parent's number is lower than its child's, so no cycle
        // can arise.
        if (i == 0 || pick(3) == 0) {
            roots.push_back(i);
        } else {
            children[pick(i)].push_back(i);
        }
    }
    std::string nodes;
    for (int i = 0; i < node_count; ++i) {
        std::string node = "{";
        if (i == 0 ||
            pick(4) != 0) { // node 0 is a root with a mesh: the scene walk gives something
            node += "\"mesh\":" + std::to_string(pick(mesh_count)) + ",";
        }
        if (pick(4) == 0) {
            node += "\"matrix\":[";
            for (int k = 0; k < 16; ++k) {
                // Elements 3, 7, 11 and 15 form the bottom row and are 0, 0, 0, 1, which keeps the
                // matrix affine. The other values are free, so the matrix may shear or mirror.
                const double v = k == 15 ? 1 : (k % 4 == 3) ? 0 : real(-2, 2);
                node += (k ? "," : "") + std::to_string(v);
            }
            node += "],";
        } else {
            node += "\"translation\":[" + std::to_string(real(-5, 5)) + "," +
                    std::to_string(real(-5, 5)) + "," + std::to_string(real(-5, 5)) + "],";
            // The last component is at least 0.1, so the quaternion can't have zero length. It is
            // left unnormalised on purpose of the test: both readers have to normalise it.
            node += "\"rotation\":[" + std::to_string(real(-1, 1)) + "," +
                    std::to_string(real(-1, 1)) + "," + std::to_string(real(-1, 1)) + "," +
                    std::to_string(real(0.1, 1)) + "],";
            // About one node in three is mirrored on X, which makes the determinant negative and
            // exercises the winding swap in `emit`.
            const double sx = pick(3) == 0 ? -1 : 1;
            node += "\"scale\":[" + std::to_string(sx * real(0.5, 2)) + "," +
                    std::to_string(real(0.5, 2)) + "," + std::to_string(real(0.5, 2)) + "],";
        }
        // Written last and for leaves too, as an empty array, because each member before it ends
        // in a comma.
        node += "\"children\":[";
        for (std::size_t k = 0; k < children[i].size(); ++k) {
            node += (k ? "," : "") + std::to_string(children[i][k]);
        }
        node += "]}";
        nodes += (i ? "," : "") + node;
    }
    std::string scene_roots;
    for (std::size_t k = 0; k < roots.size(); ++k) {
        scene_roots += (k ? "," : "") + std::to_string(roots[k]);
    }
    return w.glb("\"meshes\":[" + meshes + "],\"nodes\":[" + nodes + "],\"scenes\":[{\"nodes\":[" +
                 scene_roots + "]}],\"scene\":0");
}

} // namespace

TEST(GlbDifferential, PositionsAndIndicesMatchTinygltf) {
    // The fixed seed repeats the same generator sequence on each run, and the trace in the loop
    // names the round that failed.
    std::mt19937 rng(2026);
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const auto file = random_file(rng);
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string err;
        std::string warn;
        ASSERT_TRUE(loader.LoadBinaryFromMemory(&model, &err, &warn, file.data(),
                                                static_cast<unsigned>(file.size())))
            << err;
        const Expected want = expected_of(model);
        const auto got = quarn::parse_glb(file);
        if (want.indices.empty()) {
            // Every primitive too short for a triangle: we say there is no geometry.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), quarn::GlbError::NoTriangles);
            continue;
        }
        ASSERT_TRUE(got) << quarn::glb_error_text(got.error());
        // The sizes must agree before the loop below indexes both arrays with the same v.
        ASSERT_EQ(got->positions.size(), want.positions.size());
        for (std::size_t v = 0; v < want.positions.size(); ++v) {
            for (int c = 0; c < 3; ++c) {
                // The tolerance grows with the coordinate: 0.0001 at 0, but 0.01 at 99.
                const double tolerance = 1e-4 * (1 + std::fabs(want.positions[v][c]));
                ASSERT_NEAR(got->positions[v][c], want.positions[v][c], tolerance)
                    << "vertex " << v;
            }
        }
        ASSERT_EQ(got->indices, want.indices);
        ++compared;
    }
    // Rounds without triangles skip the comparison. This bound keeps the test from passing when
    // too few of the 400 rounds compared any geometry.
    EXPECT_GT(compared, 300);
}

#else

// Carries the same name as the real test, so a build without tinygltf reports it as skipped rather
// than leaving it out.
TEST(GlbDifferential, PositionsAndIndicesMatchTinygltf) {
    GTEST_SKIP() << "tinygltf (libtinygltf-dev) is not installed";
}

#endif
