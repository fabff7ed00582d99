// Test helper for the pose composer's suite and benchmark: a humanoid game skeleton of 25 bones
// for the simulated drawables, an avatar built from such a skeleton (so that its proportions
// are the game's unless a test changes them), and a rig loader over files held in memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/mesh/bone_names.hpp"
#include "quarn/rig/avatar_rig.hpp"
#include "quarn/rig/avatar_rig_test_support.hpp"
#include "sim/game/sim_drawables.hpp"

namespace quarn::test {

// A game bone by its parent's bone number (-1 for none); every skeleton here is one part.
struct GameBone {
    std::uint32_t tag = 0;
    int parent = -1;
    float x = 0, y = 0, z = 0; // model space: +x the ped's left side, +y forward, +z up
    int axis = 2;
    float degrees = 0;
};

inline std::vector<sim::SimBone> sim_bones(const std::vector<GameBone>& bones) {
    std::vector<sim::SimBone> out;
    for (const GameBone& b : bones) {
        out.push_back(
            {b.tag, b.x, b.y, b.z, static_cast<std::int16_t>(b.parent), b.axis, b.degrees});
    }
    return out;
}

// Bones 0 .. 24, each turned its own way so that every offset rotation is its own.
inline std::vector<GameBone> game_humanoid() {
    return {
        {k_skel_root, -1, 0, 0, 0, 2, 0},               // 0
        {k_skel_pelvis, 0, 0, 0, 0.95f, 2, 90},         // 1
        {k_skel_spine0, 1, 0, 0, 1.05f, 2, 90},         // 2
        {k_skel_spine1, 2, 0, 0, 1.15f, 1, 10},         // 3
        {k_skel_spine2, 3, 0, 0, 1.25f, 1, 20},         // 4
        {k_skel_spine3, 4, 0, 0, 1.35f, 0, 30},         // 5
        {k_skel_neck0, 5, 0, 0.01f, 1.5f, 0, -15},      // 6
        {k_skel_neck1, 6, 0, 0.01f, 1.56f, 0, -10},     // 7
        {k_skel_head, 7, 0, 0.02f, 1.65f, 2, 45},       // 8
        {k_skel_l_clavicle, 5, 0.05f, 0, 1.45f, 1, 80}, // 9
        {k_skel_l_upperarm, 9, 0.18f, 0, 1.42f, 0, 90}, // 10
        {k_skel_l_forearm, 10, 0.45f, 0, 1.41f, 1, 15}, // 11
        {k_skel_l_hand, 11, 0.7f, 0, 1.4f, 2, 5},       // 12
        {k_skel_r_clavicle, 5, -0.05f, 0, 1.45f, 1, -80},
        {k_skel_r_upperarm, 13, -0.18f, 0, 1.42f, 0, -90},
        {k_skel_r_forearm, 14, -0.45f, 0, 1.41f, 1, -15},
        {k_skel_r_hand, 15, -0.7f, 0, 1.4f, 2, -5},      // 16
        {k_skel_l_thigh, 1, 0.1f, 0, 0.92f, 1, 180},     // 17
        {k_skel_l_calf, 17, 0.1f, 0, 0.5f, 1, 170},      // 18
        {k_skel_l_foot, 18, 0.1f, 0, 0.08f, 0, 60},      // 19
        {k_skel_l_toe0, 19, 0.1f, 0.12f, 0.02f, 0, 90},  // 20
        {k_skel_r_thigh, 1, -0.1f, 0, 0.92f, 1, 180},    // 21
        {k_skel_r_calf, 21, -0.1f, 0, 0.5f, 1, 190},     // 22
        {k_skel_r_foot, 22, -0.1f, 0, 0.08f, 0, 60},     // 23
        {k_skel_r_toe0, 23, -0.1f, 0.12f, 0.02f, 0, 90}, // 24
    };
}

// The bone number of `tag` in `bones`, or -1.
inline int bone_number(const std::vector<GameBone>& bones, std::uint32_t tag) {
    for (std::size_t i = 0; i < bones.size(); ++i) {
        if (bones[i].tag == tag) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The avatar joint name the joint mapping reads as `tag`.
inline const char* avatar_joint_name(std::uint32_t tag) {
    static const std::map<std::uint32_t, const char*> names = {
        {k_skel_pelvis, "Hips"},
        {k_skel_spine0, "Spine"},
        {k_skel_spine1, "Spine1"},
        {k_skel_spine2, "Spine2"},
        {k_skel_spine3, "Spine3"},
        {k_skel_neck0, "Neck"},
        {k_skel_neck1, "Neck1"},
        {k_skel_head, "Head"},
        {k_skel_l_clavicle, "LeftShoulder"},
        {k_skel_l_upperarm, "LeftArm"},
        {k_skel_l_forearm, "LeftForeArm"},
        {k_skel_l_hand, "LeftHand"},
        {k_skel_r_clavicle, "RightShoulder"},
        {k_skel_r_upperarm, "RightArm"},
        {k_skel_r_forearm, "RightForeArm"},
        {k_skel_r_hand, "RightHand"},
        {k_skel_l_thigh, "LeftUpLeg"},
        {k_skel_l_calf, "LeftLeg"},
        {k_skel_l_foot, "LeftFoot"},
        {k_skel_l_toe0, "LeftToeBase"},
        {k_skel_r_thigh, "RightUpLeg"},
        {k_skel_r_calf, "RightLeg"},
        {k_skel_r_foot, "RightFoot"},
        {k_skel_r_toe0, "RightToeBase"},
    };
    const auto found = names.find(tag);
    return found == names.end() ? "Unknown" : found->second;
}

// An avatar with one joint per bone of `bones` but the root, at the bone's place (file axes:
// (x, z, y) of the game's), each with a box of its own.
inline SkinnedAvatar avatar_of(const std::vector<GameBone>& bones) {
    SkinnedAvatar a;
    for (std::size_t i = 1; i < bones.size(); ++i) {
        const GameBone& b = bones[i];
        const int parent = b.parent <= 0 ? -1 : b.parent - 1;
        a.joints.push_back({avatar_joint_name(b.tag), parent, {b.x, b.z, b.y}});
    }
    add_joint_boxes(a, 0.02f);
    return a;
}

// Rigs cut from GLB bytes held in memory: pieces get slots 40, 41, ...
struct RigFiles {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::vector<std::string> log;
    std::uint32_t next_slot = 40;
    int loaded = 0;

    GlbFileServices services() {
        GlbFileServices s;
        s.context = this;
        s.read = [](std::string_view path, std::uint64_t,
                    void* ctx) -> std::expected<std::vector<std::uint8_t>, GlbFileReadError> {
            auto& r = *static_cast<RigFiles*>(ctx);
            const auto found = r.files.find(std::string(path));
            if (found == r.files.end()) {
                return std::unexpected(GlbFileReadError{});
            }
            return found->second;
        };
        s.log = [](std::string_view line, void* ctx) {
            static_cast<RigFiles*>(ctx)->log.emplace_back(line);
        };
        return s;
    }
    static Result<std::uint32_t> segment(void* ctx, const GlbMesh&, const RigSegmentMesh&) {
        return static_cast<RigFiles*>(ctx)->next_slot++;
    }
    // The rig of `avatar` written as a file of its own and loaded; null when it cannot be. The
    // pointer holds until the next load into that registry.
    AvatarRig* load(RigRegistry& registry, const SkinnedAvatar& avatar) {
        const std::string path = "C:\\m\\avatar" + std::to_string(loaded++) + ".glb";
        files[path] = skinned_glb(avatar);
        const Result<std::uint32_t> index =
            load_avatar_rig(registry, path, 1.0f, services(), &RigFiles::segment, this);
        return index ? &registry[*index] : nullptr;
    }
};

} // namespace quarn::test
