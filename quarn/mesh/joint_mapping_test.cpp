#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarn/mesh/bone_names.hpp"
#include "quarn/mesh/joint_mapping.hpp"

namespace quarn {
namespace {

using Parents = std::vector<std::optional<std::uint16_t>>;
using Positions = std::vector<std::array<float, 3>>;
constexpr std::nullopt_t root = std::nullopt;

struct Rig {
    std::vector<std::string> names;
    Parents parents;
    Positions binds;
    JointMapping map() const { return map_skin_joints(names, parents, binds); }
};

void expect_recognised(const JointMapping& m, std::size_t i, std::uint32_t tag) {
    SCOPED_TRACE(i);
    ASSERT_LT(i, m.recognised.size());
    EXPECT_EQ(m.recognised[i].flag, 1u);
    EXPECT_EQ(m.recognised[i].tag, tag) << bone_text(m.recognised[i].tag);
}

void expect_mapped(const JointMapping& m, std::size_t i, std::uint32_t tag) {
    SCOPED_TRACE(i);
    ASSERT_LT(i, m.mapped.size());
    EXPECT_EQ(m.mapped[i].flag, 1u);
    EXPECT_EQ(m.mapped[i].tag, tag) << bone_text(m.mapped[i].tag);
}

TEST(JointMapping, CalfAboveCalfBecomesThigh) {
    const Rig rig{
        {"Hips", "Leg_L", "Knee_L", "Leg_R", "Knee_R", "Thigh_R"}, {root, 0, 1, 0, 3, 0}, {}};
    const JointMapping m = rig.map();
    expect_recognised(m, 1, k_skel_l_thigh);
    expect_recognised(m, 2, k_skel_l_calf);
    // The right side has its thigh already: both calves stay, the lower one is a duplicate.
    expect_recognised(m, 3, k_skel_r_calf);
    EXPECT_EQ(m.recognised[4].flag, 0u);
    expect_mapped(m, 4, k_skel_r_calf);
    expect_recognised(m, 5, k_skel_r_thigh);
}

TEST(JointMapping, ClavicleRepairs) {
    const Rig named{{"Spine2", "Clavicle_L", "Shoulder_L"}, {root, 0, 1}, {}};
    const JointMapping a = named.map();
    expect_recognised(a, 1, k_skel_l_clavicle);
    expect_recognised(a, 2, k_skel_l_upperarm);

    const Rig unnamed{{"Spine2", "Clavicle_L", "Collar_L"}, {root, 0, 1}, {}};
    const JointMapping b = unnamed.map();
    expect_recognised(b, 1, k_skel_l_upperarm);
    EXPECT_EQ(b.recognised[2].flag, 0u); // both became upper arms; the lower is a duplicate
    expect_mapped(b, 2, k_skel_l_upperarm);

    // Without parents the repair still runs; a single clavicle becomes the upper arm.
    const Rig flat{{"clavicle_r", "hand_r"}, {}, {}};
    expect_recognised(flat.map(), 0, k_skel_r_upperarm);
}

TEST(JointMapping, FaceBonesNeedANeckOrHeadAbove) {
    const Rig rig{{"Spine2", "Jaw", "Neck", "Head", "Jaw", "Eye_L"}, {root, 0, 0, 2, 3, 4}, {}};
    const JointMapping m = rig.map();
    EXPECT_EQ(m.recognised[1].flag, 0u);
    expect_mapped(m, 1, k_skel_spine2);
    expect_recognised(m, 4, k_facial_jaw);
    expect_recognised(m, 5, k_facial_l_eye);
}

TEST(JointMapping, ChainOfOneBoneKeepsItsTop) {
    const Rig rig{{"Spine", "Spine0", "Spine00"}, {root, 0, 1}, {}};
    const JointMapping m = rig.map();
    expect_recognised(m, 0, k_skel_spine0);
    EXPECT_EQ(m.recognised[1].flag, 0u);
    EXPECT_EQ(m.recognised[2].flag, 0u);
    expect_mapped(m, 1, k_skel_spine0);
    expect_mapped(m, 2, k_skel_spine0);
    EXPECT_EQ(describe_joint_mapping(m, rig.names),
              "3 joints, 1 recognised: Spine=SKEL_Spine0; 2 extra bones keep their bind pose on "
              "their parent: SKEL_Spine0<-[Spine0, Spine00]");
}

TEST(JointMapping, ShortParentListMeansNoParents) {
    // With parents, 'Jaw' would lose its face tag and 'Knee_L' would be a duplicate.
    const Rig rig{{"Spine2", "Jaw", "Leg_L", "Knee_L", "x"},
                  {root, 0, 0, 2},
                  {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, -1, 0}, {1.1f, -1.2f, 0}}};
    const JointMapping m = rig.map();
    expect_recognised(m, 1, k_facial_jaw);
    expect_recognised(m, 2, k_skel_l_calf);
    expect_recognised(m, 3, k_skel_l_calf);
    expect_mapped(m, 4, k_skel_l_calf); // nearest bind position: 'Knee_L'
    for (const JointParent& p : m.parents) {
        EXPECT_EQ(p.has_parent, 0u);
    }
}

TEST(JointMapping, BindPositionFallbackAndTies) {
    const Rig rig{{"a", "Head", "Hand_L", "b", "c"},
                  {root, root, root, root, root},
                  {{0, 0, 0}, {0, 0, 2}, {0, 0, -2}, {0, 0, 1.5f}}};
    const JointMapping m = rig.map();
    expect_mapped(m, 0, k_skel_head); // equally far from both: the lower index wins
    expect_mapped(m, 3, k_skel_head);
    // 'c' has no bind position: nothing found, so it takes the first recognised joint's tag.
    expect_mapped(m, 4, k_skel_head);
}

TEST(JointMapping, ParentsOutOfRangeAreIgnored) {
    const Rig rig{{"Head", "x"}, {root, 7}, {}};
    const JointMapping m = rig.map();
    EXPECT_EQ(m.parents[1].has_parent, 0u);
    expect_mapped(m, 1, k_skel_head); // the fallback tag
}

TEST(JointMapping, NothingRecognised) {
    const std::vector<std::string> names = {"a", "b", "c"};
    const JointMapping m = map_skin_joints(names, Parents{root, 0, 1}, Positions{});
    for (const JointBone& b : m.mapped) {
        EXPECT_EQ(b.flag, 0u);
    }
    EXPECT_EQ(describe_joint_mapping(m, names),
              "3 joints, 0 recognised:; 3 extra bones keep their bind pose on their parent: "
              "(none)<-[a, b, c]");
    EXPECT_EQ(describe_joint_mapping(map_skin_joints({}, {}, {}), {}),
              "0 joints, 0 recognised:; 0 extra bones keep their bind pose on their parent:");
}

TEST(JointMapping, ReportGroupsAndNames) {
    Rig rig{{"Head"}, {root}, {}};
    for (char c = 'a'; c <= 'k'; ++c) {
        rig.names.push_back(std::string(1, c));
        rig.parents.push_back(0);
    }
    rig.names.push_back("Brow_L");
    rig.parents.push_back(0);
    rig.names.push_back("Hips");
    rig.parents.push_back(root);
    rig.names.push_back("tail");
    rig.parents.push_back(13);
    const JointMapping m = rig.map();
    EXPECT_EQ(describe_joint_mapping(m, rig.names),
              "15 joints, 3 recognised: Head=SKEL_Head Brow_L=0xd7d5da3b Hips=SKEL_Pelvis; 12 "
              "extra bones keep their bind pose on their parent: SKEL_Head<-[a, b, c, d, e, f, "
              "g, h +3] SKEL_Pelvis<-[tail]");
    // Fewer names than joints: the missing ones show as "?".
    const std::vector<std::string> short_names(rig.names.begin(), rig.names.begin() + 13);
    EXPECT_EQ(describe_joint_mapping(m, short_names),
              "13 joints, 3 recognised: Head=SKEL_Head Brow_L=0xd7d5da3b ?=SKEL_Pelvis; 12 "
              "extra bones keep their bind pose on their parent: SKEL_Head<-[a, b, c, d, e, f, "
              "g, h +3] SKEL_Pelvis<-[?]");
}

TEST(JointMapping, BoneTexts) {
    EXPECT_EQ(bone_text(k_facial_tongue), "FACIAL_tongue");
    EXPECT_EQ(bone_text(k_skel_l_toe0), "SKEL_L_Toe0");
    EXPECT_EQ(bone_text(k_face_l_brow), "0xd7d5da3b");
    EXPECT_EQ(bone_text(0x12), "0x00000012");
}

// The bind-position search against a plain scan of every recognised joint, on rigs without
// parents: coinciding positions (ties), NaN, infinite and huge coordinates included.
TEST(JointMapping, BindPositionSearchMatchesAFullScan) {
    const char* const bone_words[] = {"Head",   "Hand_L",    "Hand_R",  "Foot_L",  "Foot_R",
                                      "Spine",  "Spine1",    "Spine2",  "Neck",    "Neck1",
                                      "Calf_L", "Calf_R",    "Thigh_L", "Thigh_R", "Toe_L",
                                      "Toe_R",  "Forearm_L", "x",       "y",       "z"};
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -3e38f, 3e38f};
    // Equal distances on both sides of a point: the lower index wins, wherever it lies.
    const JointMapping sides = map_skin_joints(std::vector<std::string>{"x", "Head", "Hand_L"}, {},
                                               Positions{{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}});
    expect_mapped(sides, 0, k_skel_head);

    std::uint64_t seed = 5;
    const auto next = [&] { // splitmix64: no pattern between successive small remainders
        std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::uint32_t>(z ^ (z >> 31));
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::size_t n = 1 + next() % 60;
        std::vector<std::string> names;
        Positions binds;
        for (std::size_t i = 0; i < n; ++i) {
            names.push_back(bone_words[next() % std::size(bone_words)]);
            std::array<float, 3> p = {float(next() % 7), float(next() % 5), float(next() % 3)};
            // Every third round all joints share one x, every third one x and z as well.
            if (round % 3 != 0) {
                p[0] = 2;
            }
            if (round % 3 == 2) {
                p[2] = 1;
            }
            if (next() % 23 == 0) {
                p[next() % 3] = odd[next() % 4];
            }
            binds.push_back(p);
        }
        binds.resize(n - next() % 3 % n);
        const JointMapping m = map_skin_joints(names, {}, binds);
        for (std::size_t i = 0; i < n; ++i) {
            if (m.recognised[i].flag != 0 || i >= binds.size()) {
                continue;
            }
            std::int32_t want = -1;
            float best = 0;
            for (std::size_t j = 0; j < binds.size(); ++j) {
                if (m.recognised[j].flag == 0) {
                    continue;
                }
                const float dx = binds[i][0] - binds[j][0], dy = binds[i][1] - binds[j][1],
                            dz = binds[i][2] - binds[j][2];
                float d = dx * dx + dy * dy + dz * dz;
                d = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
                if (want < 0 || d < best) {
                    want = static_cast<std::int32_t>(j);
                    best = d;
                }
            }
            if (want >= 0) {
                SCOPED_TRACE(i);
                EXPECT_EQ(m.mapped[i].tag, m.recognised[want].tag) << "nearest is " << want;
            }
        }
    }
}

// Deep chains stay linear, and cycles in the parent data end every walk.
TEST(JointMapping, DeepChainsAndCycles) {
    Rig chain{{"Head"}, {root}, {}};
    for (std::uint32_t i = 1; i < 65536; ++i) {
        chain.names.push_back(i % 2 == 0 ? "x" : "Jaw");
        chain.parents.push_back(static_cast<std::uint16_t>(i - 1));
    }
    const JointMapping deep = chain.map();
    expect_mapped(deep, 65535, k_facial_jaw);
    expect_recognised(deep, 1, k_facial_jaw);
    EXPECT_EQ(deep.recognised[3].flag, 0u); // a jaw below a jaw

    const Rig loop{{"x", "y", "Head", "z"}, {1, 0, root, 2}, {}};
    const JointMapping m = loop.map();
    expect_recognised(m, 2, k_skel_head);
    expect_mapped(m, 0, k_skel_head); // its loop holds no recognised joint: the fallback tag
    expect_mapped(m, 1, k_skel_head);
    expect_mapped(m, 3, k_skel_head);

    // A recognised joint inside a loop is its own nearest recognised ancestor.
    const Rig ring{{"x", "y", "Head"}, {1, 2, 0}, {}};
    EXPECT_EQ(ring.map().recognised[2].flag, 0u);

    // Two joints that are each other's parent and read as one bone: each finds the other first.
    const Rig pair{{"Spine", "Spine0"}, {1, 0}, {}};
    const JointMapping p = pair.map();
    EXPECT_EQ(p.recognised[0].flag, 0u);
    EXPECT_EQ(p.recognised[1].flag, 0u);
    EXPECT_EQ(p.mapped[0].flag, 0u);
}

} // namespace
} // namespace quarn
