#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quarn/gltf/json.hpp"
#include "quarn/gltf/scene.hpp"

using namespace quarn;

namespace {

JsonDocument doc_of(const std::string& text) {
    auto doc = parse_json(text);
    EXPECT_TRUE(doc) << text;
    return std::move(*doc);
}

Mat4 local_of(const std::string& node) {
    return node_local_matrix(doc_of(node).root());
}

void expect_near(const Mat4& a, const Mat4& b) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-5f) << "element " << i;
    }
}

} // namespace

TEST(GlbScene, NodeLocalMatrix) {
    const Mat4 translate{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    expect_near(local_of(R"({"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1],"translation":[9,9,9]})"),
                translate);
    expect_near(local_of(R"({"matrix":[1,0,0,0,0,1,0,0,0,0,1,0],"translation":[9,9,9]})"),
                k_identity);
    expect_near(local_of(R"({"matrix":"no","translation":[1,2,3]})"), translate);
    expect_near(local_of(R"({"rotation":[0,0,0,2]})"), k_identity);
    expect_near(local_of(R"({"rotation":[0,0,0,0]})"), k_identity);
    // 90 degrees about Z, scale 2 on X: x goes to +Y with length 2.
    const float h = std::sqrt(0.5f);
    const Mat4 m = local_of("{\"rotation\":[0,0," + std::to_string(h) + "," + std::to_string(h) +
                            "],\"scale\":[2,1,1]}");
    EXPECT_NEAR(m[0], 0, 1e-5);
    EXPECT_NEAR(m[1], 2, 1e-5);
    EXPECT_NEAR(m[4], -1, 1e-5);
}

TEST(GlbScene, InvertAffine) {
    expect_near(invert_affine({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1}), k_identity);
    expect_near(invert_affine({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}),
                {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1});
    const Mat4 m{0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 7};
    Mat4 affine = m;
    affine[15] = 1;
    expect_near(mat4_mul(invert_affine(m), affine), k_identity);
    expect_near(invert_affine({NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), k_identity);
}

TEST(GlbScene, CyclicParentsGiveFiniteWorlds) {
    const auto doc = doc_of(R"({"nodes":[{"children":[1],"translation":[1,0,0]},
                                        {"children":[0],"translation":[0,1,0]},
                                        {"children":[2]}]})");
    const auto g = build_node_graph(doc.root());
    ASSERT_TRUE(g);
    for (const Mat4& w : g->world) {
        for (float v : w) {
            EXPECT_TRUE(std::isfinite(v));
        }
    }
}

TEST(GlbScene, InstanceRules) {
    struct Row {
        const char* text;
        std::size_t instances;
    };
    const Row rows[] = {
        // scene 5 of two falls back to scene 0
        {R"({"meshes":[{}],"nodes":[{"mesh":0},{"mesh":0}],"scenes":[{"nodes":[0]},{"nodes":[1,0]}],"scene":5})",
         1},
        // empty scenes: every node with a mesh
        {R"({"meshes":[{}],"nodes":[{"mesh":0},{"mesh":0},{}],"scenes":[]})", 2},
        // scene without meshes: every node with a mesh
        {R"({"meshes":[{}],"nodes":[{},{"mesh":0}],"scenes":[{"nodes":[0]}]})", 1},
        // no nodes at all: one identity instance per mesh
        {R"({"meshes":[{},{},{}]})", 3},
        // a node listed as a root and as a child of another root is emitted twice
        {R"({"meshes":[{}],"nodes":[{"children":[1]},{"mesh":0}],"scenes":[{"nodes":[0,1]}]})", 2},
        // a node that is its own child is cut, not walked N times
        {R"({"meshes":[{}],"nodes":[{"mesh":0,"children":[0]},{},{},{}],"scenes":[{"nodes":[0]}]})",
         1},
        // mesh index past the end gives nothing for that node
        {R"({"meshes":[{}],"nodes":[{"mesh":3},{"mesh":0}],"scenes":[{"nodes":[0,1]}]})", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto doc = doc_of(row.text);
        auto g = build_node_graph(doc.root());
        ASSERT_TRUE(g);
        const auto inst = build_instances(doc.root(), *g);
        ASSERT_TRUE(inst);
        EXPECT_EQ(inst->size(), row.instances);
    }
}

// Each node lists its child twice: 2^40 paths. The walk gives up at its bound instead.
TEST(GlbScene, ExponentialDagFailsAtTheBound) {
    std::string nodes;
    for (int i = 0; i < 40; ++i) {
        nodes += "{\"mesh\":0,\"children\":[" + std::to_string(i + 1) + "," +
                 std::to_string(i + 1) + "]},";
    }
    nodes += "{\"mesh\":0}";
    const auto doc =
        doc_of("{\"meshes\":[{}],\"nodes\":[" + nodes + "],\"scenes\":[{\"nodes\":[0]}]}");
    auto g = build_node_graph(doc.root());
    ASSERT_TRUE(g);
    const auto inst = build_instances(doc.root(), *g);
    ASSERT_FALSE(inst);
    EXPECT_EQ(inst.error(), GlbError::BadAccessor);
}

TEST(GlbScene, SharedJointsMergeAndParentsFollowNodes) {
    // Nodes: 0 root joint, 1 child joint, 2 grandchild (not a joint), 3 joint under 2.
    const auto doc = doc_of(R"({"nodes":[{"name":"hips","children":[1],"translation":[0,1,0]},
        {"name":"spine","children":[2],"translation":[0,1,0]},{"children":[3]},{"name":"head"}],
        "skins":[{"joints":[0,1]},{"joints":[1,3,0,"x",99]}]})");
    auto g = build_node_graph(doc.root());
    ASSERT_TRUE(g);
    const auto skins = build_skins(doc.root(), std::nullopt, *g);
    ASSERT_TRUE(skins);
    ASSERT_EQ(skins->joints.size(), 5u); // hips, spine, head, the empty reference, node 99
    EXPECT_EQ(skins->bindings[1].joint_remap, (std::vector<std::uint16_t>{1, 2, 0, 3, 4}));
    const auto names = joint_names_of(doc.root(), *skins, *g);
    EXPECT_EQ(names, (std::vector<std::string>{"hips", "spine", "head", "joint_3", "joint_4"}));
    const auto parents = joint_parents_of(*skins, *g);
    EXPECT_EQ(parents[0], std::nullopt);
    EXPECT_EQ(parents[1], 0u);
    EXPECT_EQ(parents[2], 1u); // through the non-joint node 2
    EXPECT_EQ(parents[3], std::nullopt);
    const auto rigid = rigid_joint_table(*skins, *g);
    EXPECT_EQ(rigid, (std::vector<std::int32_t>{0, 1, 1, 2}));
}

TEST(GlbScene, JointParentCyclesAreCut) {
    const auto doc =
        doc_of(R"({"nodes":[{"children":[1]},{"children":[0]}],"skins":[{"joints":[0,1]}]})");
    auto g = build_node_graph(doc.root());
    ASSERT_TRUE(g);
    const auto skins = build_skins(doc.root(), std::nullopt, *g);
    ASSERT_TRUE(skins);
    const auto parents = joint_parents_of(*skins, *g);
    ASSERT_EQ(parents.size(), 2u);
    for (std::size_t start = 0; start < parents.size(); ++start) {
        std::optional<std::uint16_t> p = parents[start];
        int steps = 0;
        while (p && steps < 10) {
            p = parents[*p];
            ++steps;
        }
        EXPECT_LT(steps, 10) << "parent chain of joint " << start << " does not end";
    }
}

namespace {
std::string chain_doc(int count) {
    std::string nodes;
    std::string joints;
    for (int i = 0; i < count; ++i) {
        nodes += i + 1 < count ? "{\"children\":[" + std::to_string(i + 1) + "]}," : "{}";
        joints += std::to_string(i) + (i + 1 < count ? "," : "");
    }
    return "{\"nodes\":[" + nodes + "],\"skins\":[{\"joints\":[" + joints + "]}]}";
}
} // namespace

// A 60,000-joint chain: the memoised ancestor walks stay linear and give each joint its parent.
TEST(GlbScene, LongJointChain) {
    constexpr int k_count = 60000;
    const auto doc = doc_of(chain_doc(k_count));
    auto g = build_node_graph(doc.root());
    ASSERT_TRUE(g);
    const auto skins = build_skins(doc.root(), std::nullopt, *g);
    ASSERT_TRUE(skins);
    const auto parents = joint_parents_of(*skins, *g);
    const auto rigid = rigid_joint_table(*skins, *g);
    ASSERT_EQ(parents.size(), static_cast<std::size_t>(k_count));
    EXPECT_EQ(parents[0], std::nullopt);
    for (int i = 1; i < k_count; ++i) {
        ASSERT_EQ(parents[i], static_cast<std::uint16_t>(i - 1));
        ASSERT_EQ(rigid[i], i);
    }
}

// More than 65,536 distinct joints cannot be addressed by 16-bit joint indices.
TEST(GlbScene, MergedJointLimit) {
    const auto doc = doc_of(chain_doc(70000));
    auto g = build_node_graph(doc.root());
    ASSERT_TRUE(g);
    const auto skins = build_skins(doc.root(), std::nullopt, *g);
    ASSERT_FALSE(skins);
    EXPECT_EQ(skins.error(), GlbError::BadAccessor);
}
