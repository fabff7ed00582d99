// Bone-name recognition: which game skeleton bone a joint name of an external rig stands for.
//
// A bone tag is the game's own name hash of a bone: Jenkins's one-at-a-time hash of the bone name
// in lower case. The 29 skeleton tags and 17 face tags known here are the constants below; the
// skeleton names and tags are also in `k_skeleton_bones`. Everything here is a pure function of
// its argument and safe on any bytes (joint names come straight from mesh files).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn-rt/ascii.hpp"

namespace quarn {

// Jenkins's one-at-a-time hash of `name` with ASCII letters lower-cased: the game's bone tag.
constexpr std::uint32_t bone_tag_of(std::string_view name) {
    std::uint32_t h = 0;
    for (char ch : name) {
        h += static_cast<unsigned char>(rt::ascii_lower_char(ch));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

// Skeleton bone tags.
inline constexpr std::uint32_t k_skel_root = 0x6686685C;
inline constexpr std::uint32_t k_skel_pelvis = 0x8133DE19;
inline constexpr std::uint32_t k_skel_spine0 = 0x41E5D6A1;
inline constexpr std::uint32_t k_skel_spine1 = 0xE07293B0;
inline constexpr std::uint32_t k_skel_spine2 = 0xF242374F;
inline constexpr std::uint32_t k_skel_spine3 = 0x2B3FA955;
inline constexpr std::uint32_t k_skel_spine4 = 0xFA0CC6E4;
inline constexpr std::uint32_t k_skel_spine5 = 0xA54D1D66;
inline constexpr std::uint32_t k_skel_neck0 = 0x216B0232;
inline constexpr std::uint32_t k_skel_neck1 = 0x5F057D66;
inline constexpr std::uint32_t k_skel_neck2 = 0x4F97DE8B;
inline constexpr std::uint32_t k_skel_neck3 = 0x7A873469;
inline constexpr std::uint32_t k_skel_head = 0x34C53E77;
inline constexpr std::uint32_t k_skel_l_clavicle = 0xFB61FBB5;
inline constexpr std::uint32_t k_skel_l_upperarm = 0x3363E579;
inline constexpr std::uint32_t k_skel_l_forearm = 0x052EA8FA;
inline constexpr std::uint32_t k_skel_l_hand = 0xA49BBD43;
inline constexpr std::uint32_t k_skel_r_clavicle = 0xB13045DC;
inline constexpr std::uint32_t k_skel_r_upperarm = 0x0295D8F8;
inline constexpr std::uint32_t k_skel_r_forearm = 0xB409B89D;
inline constexpr std::uint32_t k_skel_r_hand = 0xB35ABA83;
inline constexpr std::uint32_t k_skel_l_thigh = 0x3314F242;
inline constexpr std::uint32_t k_skel_l_calf = 0xAF6F89C0;
inline constexpr std::uint32_t k_skel_l_foot = 0x3EC3BB37;
inline constexpr std::uint32_t k_skel_l_toe0 = 0x7E92B994;
inline constexpr std::uint32_t k_skel_r_thigh = 0x364E7F26;
inline constexpr std::uint32_t k_skel_r_calf = 0xD1BD2D01;
inline constexpr std::uint32_t k_skel_r_foot = 0xAFCE3373;
inline constexpr std::uint32_t k_skel_r_toe0 = 0xC5AE0503;

// Face bone tags. Only jaw, chin, tongue and the two eyes have names; the rest are known by value.
inline constexpr std::uint32_t k_facial_jaw = 0x962C2D52;
inline constexpr std::uint32_t k_facial_chin = 0xEAFD64B3;
inline constexpr std::uint32_t k_facial_tongue = 0xAD9FB6FA;
inline constexpr std::uint32_t k_facial_l_eye = 0x0F3702DE;
inline constexpr std::uint32_t k_facial_r_eye = 0x6AB0B9E1;
inline constexpr std::uint32_t k_face_l_brow = 0xD7D5DA3B;
inline constexpr std::uint32_t k_face_r_brow = 0xED9BE76D;
inline constexpr std::uint32_t k_face_l_upper_lid = 0xD7AB3B93;
inline constexpr std::uint32_t k_face_r_upper_lid = 0x4F323742;
inline constexpr std::uint32_t k_face_l_lower_lid = 0xACDE4773;
inline constexpr std::uint32_t k_face_r_lower_lid = 0xF09171CC;
inline constexpr std::uint32_t k_face_l_lip_corner = 0x1D41E56C;
inline constexpr std::uint32_t k_face_r_lip_corner = 0x7ECE7D53;
inline constexpr std::uint32_t k_face_l_cheek = 0x6A4477D3;
inline constexpr std::uint32_t k_face_r_cheek = 0xFC05AB51;
inline constexpr std::uint32_t k_face_upper_lip = 0x9B2EA1C5;
inline constexpr std::uint32_t k_face_lower_lip = 0x8548F82E;

struct NamedBone {
    std::string_view name;
    std::uint32_t tag;
};

// The 29 skeleton bones, in the order of the game's table.
inline constexpr NamedBone k_skeleton_bones[] = {
    {"SKEL_ROOT", k_skel_root},
    {"SKEL_Pelvis", k_skel_pelvis},
    {"SKEL_Spine0", k_skel_spine0},
    {"SKEL_Spine1", k_skel_spine1},
    {"SKEL_Spine2", k_skel_spine2},
    {"SKEL_Spine3", k_skel_spine3},
    {"SKEL_Spine4", k_skel_spine4},
    {"SKEL_Spine5", k_skel_spine5},
    {"SKEL_Neck0", k_skel_neck0},
    {"SKEL_Neck1", k_skel_neck1},
    {"SKEL_Neck2", k_skel_neck2},
    {"SKEL_Neck3", k_skel_neck3},
    {"SKEL_Head", k_skel_head},
    {"SKEL_L_Clavicle", k_skel_l_clavicle},
    {"SKEL_L_UpperArm", k_skel_l_upperarm},
    {"SKEL_L_Forearm", k_skel_l_forearm},
    {"SKEL_L_Hand", k_skel_l_hand},
    {"SKEL_R_Clavicle", k_skel_r_clavicle},
    {"SKEL_R_UpperArm", k_skel_r_upperarm},
    {"SKEL_R_Forearm", k_skel_r_forearm},
    {"SKEL_R_Hand", k_skel_r_hand},
    {"SKEL_L_Thigh", k_skel_l_thigh},
    {"SKEL_L_Calf", k_skel_l_calf},
    {"SKEL_L_Foot", k_skel_l_foot},
    {"SKEL_L_Toe0", k_skel_l_toe0},
    {"SKEL_R_Thigh", k_skel_r_thigh},
    {"SKEL_R_Calf", k_skel_r_calf},
    {"SKEL_R_Foot", k_skel_r_foot},
    {"SKEL_R_Toe0", k_skel_r_toe0},
};

// The five face bones that have names (used in joint-mapping reports).
inline constexpr NamedBone k_named_face_bones[] = {
    {"FACIAL_jaw", k_facial_jaw},       {"FACIAL_chin", k_facial_chin},
    {"FACIAL_L_eye", k_facial_l_eye},   {"FACIAL_R_eye", k_facial_r_eye},
    {"FACIAL_tongue", k_facial_tongue},
};

// The result of recognising one joint name. `tag` means nothing when `recognised` is false.
struct BoneMatch {
    bool recognised = false;
    std::uint32_t tag = 0;
};

// Recognises a joint name (any bytes): normalises it (ASCII lower case; every other byte than a
// letter or digit becomes one "_", runs collapsed, ends trimmed), strips rig prefixes, reads the
// side from "l_"/"_l"/"left"/"_l_" forms and their right and centre counterparts, then tests face
// words before the body word table. Never fails; an unknown name is simply not recognised.
BoneMatch classify_bone_name(std::string_view name);

// Removes leading rig prefixes ("mixamorig_", "bip01_", "j_bip_", ...) from an already normalised
// name, repeatedly, as long as something remains after a prefix. Returns a view into `text`.
std::string_view strip_rig_prefixes(std::string_view text);

// The "SKEL_" name of one of the 29 skeleton tags; nothing for every other value (face tags too).
std::optional<std::string_view> bone_name(std::uint32_t tag);

// True when `tag` is one of the 29 skeleton tags.
bool is_skeleton_tag(std::uint32_t tag);

} // namespace quarn
