// Test helper: skinned GLB files built in memory with the glTF test writer, and a small
// humanoid avatar of boxes, one per joint.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn-rt/format.hpp"
#include "quarn/gltf/glb_writer_test_support.hpp"

namespace quarn::test {

struct SkinJoint {
    std::string name;
    int parent = -1;                 // index of the parent joint, -1 for a root
    std::array<float, 3> position{}; // bind position, file axes (+Y up)
};

struct SkinnedAvatar {
    std::vector<SkinJoint> joints;
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<std::uint16_t, 4>> influences; // JOINTS_0
    std::vector<std::array<float, 4>> weights;            // WEIGHTS_0
    std::vector<std::uint32_t> indices;
    std::vector<std::uint8_t> colors; // COLOR_0 as RGBA bytes, four per vertex; empty for none
    bool skinned = true;              // false: no skin, no JOINTS_0 and WEIGHTS_0
    std::string materials;            // the "materials" array, e.g. "[{}]"; empty for none

    // Adds a vertex driven by one joint.
    std::uint32_t vertex(std::array<float, 3> p, std::uint16_t joint) {
        positions.push_back(p);
        influences.push_back({joint, 0, 0, 0});
        weights.push_back({1, 0, 0, 0});
        return static_cast<std::uint32_t>(positions.size() - 1);
    }
    // Adds a triangle of three new vertices around `centre`, each driven by its own joint.
    void triangle(std::array<float, 3> centre, std::uint16_t ja, std::uint16_t jb, std::uint16_t jc,
                  float size = 0.05f) {
        const std::uint32_t a = vertex({centre[0], centre[1], centre[2]}, ja);
        const std::uint32_t b = vertex({centre[0] + size, centre[1], centre[2]}, jb);
        const std::uint32_t c = vertex({centre[0], centre[1] + size, centre[2]}, jc);
        indices.insert(indices.end(), {a, b, c});
    }
};

inline std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        s += (i == 0 ? "" : ",") + parts[i];
    }
    return s;
}

inline std::string float_text(float v) {
    return rt::format("{}", v);
}

// Node 0 holds the mesh (and the skin); node 1 + j is joint j, translated from its parent so
// that its world position is its bind position, with the matching inverse bind matrix.
inline std::vector<std::uint8_t> skinned_glb(const SkinnedAvatar& a) {
    GlbWriter w;
    std::vector<float> flat;
    for (const auto& p : a.positions) {
        flat.insert(flat.end(), p.begin(), p.end());
    }
    std::string attributes = "\"POSITION\":" + std::to_string(w.vec3(flat));
    if (a.skinned) {
        std::vector<std::uint16_t> joints;
        std::vector<float> weights;
        for (std::size_t v = 0; v < a.positions.size(); ++v) {
            joints.insert(joints.end(), a.influences[v].begin(), a.influences[v].end());
            weights.insert(weights.end(), a.weights[v].begin(), a.weights[v].end());
        }
        attributes +=
            ",\"JOINTS_0\":" + std::to_string(w.add(joints, 5123, "VEC4", a.positions.size())) +
            ",\"WEIGHTS_0\":" + std::to_string(w.vec4(weights));
    }
    if (!a.colors.empty()) {
        attributes +=
            ",\"COLOR_0\":" + std::to_string(w.add(a.colors, 5121, "VEC4", a.colors.size() / 4,
                                                   "\"normalized\":true"));
    }
    const int indices = w.indices_u32(a.indices);

    std::vector<std::string> nodes;
    std::vector<std::string> roots = {"0"};
    std::vector<std::string> joint_refs;
    std::vector<float> inverse_binds;
    nodes.push_back(a.skinned ? "{\"mesh\":0,\"skin\":0}" : "{\"mesh\":0}");
    for (std::size_t j = 0; j < a.joints.size(); ++j) {
        const SkinJoint& joint = a.joints[j];
        std::array<float, 3> local = joint.position;
        if (joint.parent >= 0) {
            for (int k = 0; k < 3; ++k) {
                local[k] -= a.joints[static_cast<std::size_t>(joint.parent)].position[k];
            }
        } else {
            roots.push_back(std::to_string(j + 1));
        }
        std::vector<std::string> children;
        for (std::size_t c = 0; c < a.joints.size(); ++c) {
            if (a.joints[c].parent == static_cast<int>(j)) {
                children.push_back(std::to_string(c + 1));
            }
        }
        std::string node = "{\"name\":\"" + joint.name + "\",\"translation\":[" +
                           float_text(local[0]) + "," + float_text(local[1]) + "," +
                           float_text(local[2]) + "]";
        if (!children.empty()) {
            node += ",\"children\":[" + joined(children) + "]";
        }
        nodes.push_back(node + "}");
        joint_refs.push_back(std::to_string(j + 1));
        const std::array<float, 3>& p = joint.position;
        inverse_binds.insert(inverse_binds.end(),
                             {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p[0], -p[1], -p[2], 1});
    }
    std::string rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{" + attributes +
                       "},\"indices\":" + std::to_string(indices);
    if (!a.materials.empty()) {
        rest += ",\"material\":0";
    }
    rest += "}]}],\"nodes\":[" + joined(nodes) + "],\"scenes\":[{\"nodes\":[" + joined(roots) +
            "]}],\"scene\":0";
    if (a.skinned && !a.joints.empty()) {
        const int ibm = w.add(inverse_binds, 5126, "MAT4", a.joints.size());
        rest += ",\"skins\":[{\"joints\":[" + joined(joint_refs) +
                "],\"inverseBindMatrices\":" + std::to_string(ibm) + "}]";
    }
    if (!a.materials.empty()) {
        rest += ",\"materials\":" + a.materials;
    }
    return w.glb(rest);
}

// One box of eight vertices and twelve triangles around each joint, of half size `h`, driven by
// that joint alone.
inline void add_joint_boxes(SkinnedAvatar& a, float h) {
    constexpr std::uint32_t k_box[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                         2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    for (std::size_t joint = 0; joint < a.joints.size(); ++joint) {
        const std::array<float, 3>& c = a.joints[joint].position;
        const auto first = static_cast<std::uint32_t>(a.positions.size());
        for (int corner = 0; corner < 8; ++corner) {
            a.vertex({c[0] + ((corner & 1) != 0 ? h : -h), c[1] + ((corner & 2) != 0 ? h : -h),
                      c[2] + ((corner & 4) != 0 ? h : -h)},
                     static_cast<std::uint16_t>(joint));
            a.colors.insert(a.colors.end(), {static_cast<std::uint8_t>(40 + 9 * joint),
                                             static_cast<std::uint8_t>(200 - 7 * joint), 90, 255});
        }
        for (const std::uint32_t k : k_box) {
            a.indices.push_back(first + k);
        }
    }
}

// A humanoid of 22 joints with common rig names, 1.75 units tall (scaled by `unit`), one box of
// eight vertices and twelve triangles around each joint, driven by that joint alone.
inline SkinnedAvatar humanoid_avatar(float unit = 1.0f) {
    SkinnedAvatar a;
    const auto j = [&](const char* name, int parent, float x, float y, float z) {
        a.joints.push_back({name, parent, {x * unit, y * unit, z * unit}});
    };
    j("Hips", -1, 0, 1.0f, 0);                  // 0
    j("Spine", 0, 0, 1.1f, 0);                  // 1
    j("Spine1", 1, 0, 1.25f, 0);                // 2
    j("Spine2", 2, 0, 1.4f, 0);                 // 3
    j("Neck", 3, 0, 1.55f, 0);                  // 4
    j("Head", 4, 0, 1.65f, 0);                  // 5
    j("LeftShoulder", 3, 0.05f, 1.5f, 0);       // 6
    j("LeftArm", 6, 0.18f, 1.48f, 0);           // 7
    j("LeftForeArm", 7, 0.45f, 1.47f, 0);       // 8
    j("LeftHand", 8, 0.7f, 1.46f, 0);           // 9
    j("RightShoulder", 3, -0.05f, 1.5f, 0);     // 10
    j("RightArm", 10, -0.18f, 1.48f, 0);        // 11
    j("RightForeArm", 11, -0.45f, 1.47f, 0);    // 12
    j("RightHand", 12, -0.7f, 1.46f, 0);        // 13
    j("LeftUpLeg", 0, 0.1f, 0.95f, 0);          // 14
    j("LeftLeg", 14, 0.1f, 0.5f, 0);            // 15
    j("LeftFoot", 15, 0.1f, 0.08f, 0);          // 16
    j("LeftToeBase", 16, 0.1f, 0.02f, 0.12f);   // 17
    j("RightUpLeg", 0, -0.1f, 0.95f, 0);        // 18
    j("RightLeg", 18, -0.1f, 0.5f, 0);          // 19
    j("RightFoot", 19, -0.1f, 0.08f, 0);        // 20
    j("RightToeBase", 20, -0.1f, 0.02f, 0.12f); // 21
    add_joint_boxes(a, 0.02f * unit);
    // The toes reach the ground.
    a.vertex({0, 0, 0}, 17);
    a.colors.insert(a.colors.end(), {255, 255, 255, 255});
    a.indices.insert(a.indices.end(), {a.indices[17 * 36], a.indices[17 * 36 + 1],
                                       static_cast<std::uint32_t>(a.positions.size() - 1)});
    return a;
}

} // namespace quarn::test
