/*
 * Checks which game bone each joint name is read as, mostly through tables that pair a name with
 * its expected tag. Those tables go through one shared helper, which classifies each name and
 * compares the answer. Smaller tests cover the tag hash, prefix stripping, the lookup from tag
 * back to name, and arbitrary bytes. No mutable state is shared between the tests, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/mesh/bone_names.hpp"

namespace quarn {
namespace {

// Zero can stand for "not recognised" because none of the header's tag constants is zero; it is
// the hash of the empty string.
constexpr std::uint32_t k_none = 0; // expected "not recognised"

// Rows are filled by position, name first and tag second, so the order of the fields matters. The
// name must not be null, since it is converted to a string_view.
struct Case {
    const char* name;
    std::uint32_t tag; // k_none: not recognised
};

// The checks are EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The
// span only views the caller's array during the call.
void check_cases(std::span<const Case> cases) {
    for (const Case& row : cases) {
        // All tables fail on the same few lines below, so this trace is what tells which joint
        // name was wrong.
        SCOPED_TRACE(row.name);
        const BoneMatch got = classify_bone_name(row.name);
        if (row.tag == k_none) {
            // The tag is not compared here, because it has no meaning without recognition; it is
            // only printed, in hex like the constants, to show which bone was wrongly chosen.
            EXPECT_FALSE(got.recognised) << std::hex << got.tag;
        } else {
            // A name read as the wrong bone passes this check and fails the next one, which tells
            // a wrong bone from a missed name.
            EXPECT_TRUE(got.recognised);
            EXPECT_EQ(got.tag, row.tag) << std::hex << got.tag;
        }
    }
}

// The first check pins the lower-casing, the next two pin the mixing steps against known
// constants. Only the root and right eye tags are recomputed from their names here.
TEST(BoneNames, TagsAreGameHashesOfLowerCaseNames) {
    EXPECT_EQ(bone_tag_of("SKEL_ROOT"), bone_tag_of("skel_root"));
    EXPECT_EQ(bone_tag_of("skel_root"), k_skel_root);
    EXPECT_EQ(bone_tag_of("FACIAL_R_eye"), k_facial_r_eye);
    // With no bytes the hash stays at 0, and the closing shifts, adds and xor keep it there.
    EXPECT_EQ(bone_tag_of(""), 0u);
}

// Body words differ in how they treat the side. "Hip" is the pelvis but "L_Hip" the left thigh;
// "Thigh" without a side falls back to the pelvis while "Calf" gives nothing; "Pelvis_L" is
// refused while "Root_L" is still the root.
TEST(BoneNames, CasesOfTheRules) {
    // Face words without a side mean the left one, as "Eye", "Lid" and "Cheek" show. The more
    // specific word must win: "EyeBrow" is a brow and "EyeLid_Lower_R" a lid, though both contain
    // "eye". In the last row two non-ASCII bytes count as separators, leaving "paule", which is no
    // bone.
    const Case cases[] = {
        {"mixamorig:LeftUpLeg", k_skel_l_thigh},
        {"J_Bip_R_LowerArm", k_skel_r_forearm},
        {"ValveBiped.Bip01_L_Thigh", k_skel_l_thigh},
        {"SKEL_R_Calf", k_skel_r_calf},
        {"Bip01 L Finger0", k_none},
        {"Hips", k_skel_pelvis},
        {"C_Pelvis", k_skel_pelvis},
        {"Pelvis_L", k_none},
        {"L_Hip", k_skel_l_thigh},
        {"Hip", k_skel_pelvis},
        {"Hip_R", k_skel_r_thigh},
        {"Thigh", k_skel_pelvis},
        {"Calf", k_none},
        {"LeftShoulder", k_skel_l_clavicle},
        {"Shoulder", k_none},
        {"upper_arm.L", k_skel_l_upperarm},
        {"arm_l_upper", k_none},
        {"Eye", k_facial_l_eye},
        {"RightEye", k_facial_r_eye},
        {"EyeLid_Lower_R", k_face_r_lower_lid},
        {"EyeLid_Upper_L", k_face_l_upper_lid},
        {"Lid", k_face_l_upper_lid},
        {"Lip_L", k_face_l_lip_corner},
        {"Lip_R", k_face_r_lip_corner},
        {"LipCorner", k_face_l_lip_corner},
        {"LipLower", k_face_lower_lip},
        {"Mouth_Bottom", k_face_lower_lip},
        {"Lip", k_face_upper_lip},
        {"jawbone", k_facial_jaw},
        {"Tongue01", k_facial_tongue},
        {"Chin", k_facial_chin},
        {"Brow_R", k_face_r_brow},
        {"EyeBrow", k_face_l_brow},
        {"Cheek_R", k_face_r_cheek},
        {"Cheek", k_face_l_cheek},
        {"Eyeball_R", k_facial_r_eye},
        {"left", k_none},
        {"right", k_none},
        {"__", k_none},
        {"", k_none},
        {"_", k_none},
        {"root", k_skel_root},
        {"Root_L", k_skel_root},
        {"Origin", k_skel_root},
        {"HeadTop_End", k_skel_head},
        {"bone_", k_none},
        {"l", k_none},
        {"l_", k_none},
        {"\xC3\xA9paule", k_none},
    };
    check_cases(cases);
}

// Names as the common rigging tools write them, side markers in every position they use.
TEST(BoneNames, RigConventions) {
    // Several words depend on rig habits: "LeftArm" is the upper arm and "RightLeg" the calf,
    // while "RightUpLeg" is the thigh. Numbers select the bone, so "Spine" is spine 0 and
    // "spine_01" spine 1, but the three-digit suffixes in "DEF-spine.001" and "hand.L.001" give
    // nothing. "LeftHandThumb1" must not pass for a hand, or finger joints would be mapped onto
    // it.
    const Case cases[] = {
        // Mixamo, with both separators it is exported with.
        {"mixamorig:Hips", k_skel_pelvis},
        {"mixamorig:Spine", k_skel_spine0},
        {"mixamorig:Spine1", k_skel_spine1},
        {"mixamorig:Spine2", k_skel_spine2},
        {"mixamorig:Neck", k_skel_neck0},
        {"mixamorig:Head", k_skel_head},
        {"mixamorig:HeadTop_End", k_skel_head},
        {"mixamorig:LeftShoulder", k_skel_l_clavicle},
        {"mixamorig:LeftArm", k_skel_l_upperarm},
        {"mixamorig:LeftForeArm", k_skel_l_forearm},
        {"mixamorig:LeftHand", k_skel_l_hand},
        {"mixamorig:RightUpLeg", k_skel_r_thigh},
        {"mixamorig:RightLeg", k_skel_r_calf},
        {"mixamorig:RightFoot", k_skel_r_foot},
        {"mixamorig:RightToeBase", k_skel_r_toe0},
        {"mixamorig:LeftHandThumb1", k_none},
        {"mixamorig_RightHand", k_skel_r_hand},
        {"mixamorigLeftArm", k_skel_l_upperarm},
        // VRM (VRoid) humanoid and secondary bones.
        {"J_Bip_C_Hips", k_skel_pelvis},
        {"J_Bip_C_Spine", k_skel_spine0},
        {"J_Bip_C_Chest", k_skel_spine2},
        {"J_Bip_C_UpperChest", k_skel_spine3},
        {"J_Bip_C_Neck", k_skel_neck0},
        {"J_Bip_C_Head", k_skel_head},
        {"J_Bip_L_Shoulder", k_skel_l_clavicle},
        {"J_Bip_L_UpperArm", k_skel_l_upperarm},
        {"J_Bip_R_Hand", k_skel_r_hand},
        {"J_Bip_L_UpperLeg", k_skel_l_thigh},
        {"J_Bip_R_LowerLeg", k_skel_r_calf},
        {"J_Bip_L_Foot", k_skel_l_foot},
        {"J_Bip_R_ToeBase", k_skel_r_toe0},
        {"J_Adj_L_FaceEye", k_facial_l_eye},
        {"J_Adj_R_FaceEye", k_facial_r_eye},
        {"J_Sec_L_Bust1", k_none},
        // 3ds Max biped and its Valve variant.
        {"Bip01", k_none},
        {"Bip01 Pelvis", k_skel_pelvis},
        {"Bip01 Spine1", k_skel_spine1},
        {"Bip01 Neck", k_skel_neck0},
        {"Bip01 Head", k_skel_head},
        {"Bip01 L Clavicle", k_skel_l_clavicle},
        {"Bip01 L UpperArm", k_skel_l_upperarm},
        {"Bip01 R Forearm", k_skel_r_forearm},
        {"Bip01 L Thigh", k_skel_l_thigh},
        {"Bip01 R Calf", k_skel_r_calf},
        {"Bip01 R Toe0", k_skel_r_toe0},
        {"Bip001 L Foot", k_skel_l_foot},
        {"Bip001-R-Hand", k_skel_r_hand},
        {"ValveBiped.Bip01_R_Hand", k_skel_r_hand},
        {"ValveBiped.Bip01_Spine2", k_skel_spine2},
        // Blender: Rigify deform bones and plain armatures.
        {"DEF-upper_arm.L", k_skel_l_upperarm},
        {"DEF-forearm.R", k_skel_r_forearm},
        {"DEF-thigh.L", k_skel_l_thigh},
        {"DEF-shin.R", k_skel_r_calf},
        {"DEF-foot.L", k_skel_l_foot},
        {"DEF-toe.R", k_skel_r_toe0},
        {"DEF-spine.001", k_none},
        {"Armature_Hips", k_skel_pelvis},
        {"Armature|hand.R", k_skel_r_hand},
        {"hand.L.001", k_none},
        // Unreal mannequin.
        {"pelvis", k_skel_pelvis},
        {"spine_01", k_skel_spine1},
        {"spine_03", k_skel_spine3},
        {"neck_01", k_skel_neck1},
        {"clavicle_l", k_skel_l_clavicle},
        {"upperarm_r", k_skel_r_upperarm},
        {"lowerarm_l", k_skel_l_forearm},
        {"hand_r", k_skel_r_hand},
        {"thigh_l", k_skel_l_thigh},
        {"calf_r", k_skel_r_calf},
        {"foot_l", k_skel_l_foot},
        {"ball_r", k_skel_r_toe0},
        // Character Creator, HumanIK, Ready Player Me, the game's own names.
        {"CC_Base_Hip", k_skel_pelvis},
        {"CC_Base_Pelvis", k_skel_pelvis},
        {"CC_Base_L_Thigh", k_skel_l_thigh},
        {"CC_Base_R_Upperarm", k_skel_r_upperarm},
        {"CC_Base_JawRoot", k_facial_jaw},
        {"CC_Base_L_Eye", k_facial_l_eye},
        {"CC_Base_Tongue01", k_facial_tongue},
        {"Character1_LeftUpLeg", k_skel_l_thigh},
        {"Character1_RightHand", k_skel_r_hand},
        {"Wolf3D_Head", k_skel_head},
        {"SKEL_Spine3", k_skel_spine3},
        {"SKEL_L_Toe0", k_skel_l_toe0},
        {"FACIAL_jaw", k_facial_jaw},
        {"FB_L_Brow_Out_000", k_face_l_brow},
        {"FACE_R_Cheek", k_face_r_cheek},
        {"Joint_Neck2", k_skel_neck2},
        {"bone_r_knee", k_skel_r_calf},
    };
    check_cases(cases);
}

// One body word with its side written every way the side rules read it.
TEST(BoneNames, SideMarkersInEveryPosition) {
    // A hand exists only as left or right, so "Hand" and "C_Hand" give nothing. A side in the
    // middle is lifted out of the word, making "upper_l_arm" the left upper arm; word order still
    // counts, as "arm_l_upper" in the rules table is refused.
    const Case cases[] = {
        {"L_Hand", k_skel_l_hand},
        {"R_Hand", k_skel_r_hand},
        {"Hand_L", k_skel_l_hand},
        {"Hand_R", k_skel_r_hand},
        {"Hand.L", k_skel_l_hand},
        {"hand-r", k_skel_r_hand},
        {"Hand R", k_skel_r_hand},
        {"L Hand", k_skel_l_hand},
        {"Left_Hand", k_skel_l_hand},
        {"Right_Hand", k_skel_r_hand},
        {"Hand_Left", k_skel_l_hand},
        {"Hand_Right", k_skel_r_hand},
        {"LeftHand", k_skel_l_hand},
        {"RightHand", k_skel_r_hand},
        {"HandLeft", k_skel_l_hand},
        {"HandRight", k_skel_r_hand},
        {"Left Hand", k_skel_l_hand},
        {"hand right", k_skel_r_hand},
        {"upper_l_arm", k_skel_l_upperarm},
        {"lower.R.leg", k_skel_r_calf},
        {"Upper L Leg", k_skel_l_thigh},
        {"C_Hand", k_none},
        {"Hand", k_none},
        {"LEFTHAND", k_skel_l_hand},
        {"lefthand", k_skel_l_hand},
        {"..Left..Hand..", k_skel_l_hand},
        {"Left__Hand", k_skel_l_hand},
        {"left_", k_none},
    };
    check_cases(cases);
}

TEST(BoneNames, CaseAndSeparatorsDoNotMatter) {
    // Every spelling normalises to "mixamorig_leftforearm". In the last one the outer spaces are
    // trimmed and the double colon collapses to one underscore.
    const char* const variants[] = {"mixamorig:LeftForeArm", "MIXAMORIG:LEFTFOREARM",
                                    "mixamorig-leftforearm", "mixamorig leftforearm",
                                    "mixamorig.LeftForeArm", " mixamorig::leftforearm "};
    for (const char* name : variants) {
        SCOPED_TRACE(name);
        const BoneMatch got = classify_bone_name(name);
        EXPECT_TRUE(got.recognised);
        EXPECT_EQ(got.tag, k_skel_l_forearm);
    }
}

// The function expects normalised text, so the rows are lower case with underscores and do not go
// through the classifier first.
TEST(BoneNames, StripRigPrefixes) {
    struct Row {
        const char* in;
        const char* out;
    };
    // A prefix goes only if something is left after it: "armature_bone_" loses "armature_" but
    // keeps "bone_", and "mixamorig_" stays whole. Stripping repeats, so three prefixes come off
    // "skel_bone_joint_head". A doubled underscore after a prefix is dropped with it.
    const Row rows[] = {
        {"valvebiped_bip01_l_thigh", "l_thigh"},
        {"bone_", "bone_"},
        {"mixamorig_", "mixamorig_"},
        {"mixamorig", "mixamorig"},
        {"mixamorig__spine", "spine"},
        {"skel_bone_joint_head", "head"},
        {"armature_bone_", "bone_"},
        {"head", "head"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        // This compares characters, not pointers. The returned view points into the row's string
        // literal, which outlives the check.
        EXPECT_EQ(strip_rig_prefixes(row.in), row.out);
    }
}

TEST(BoneNames, BoneNameOfSkeletonTagsOnly) {
    for (const NamedBone& bone : k_skeleton_bones) {
        SCOPED_TRACE(std::string(bone.name));
        // ASSERT is needed here because the next line dereferences the optional; a missing name
        // ends the test instead of reading an empty value.
        ASSERT_TRUE(bone_name(bone.tag).has_value());
        EXPECT_EQ(*bone_name(bone.tag), bone.name);
        EXPECT_TRUE(bone.name.starts_with("SKEL_"));
    }
    // The jaw has a name in the header's face table, yet this lookup must still refuse it, because
    // it answers for skeleton tags only.
    EXPECT_FALSE(bone_name(k_facial_jaw).has_value());
    EXPECT_FALSE(bone_name(k_face_l_brow).has_value());
    EXPECT_FALSE(bone_name(0).has_value());
    EXPECT_TRUE(is_skeleton_tag(k_skel_r_toe0));
    EXPECT_FALSE(is_skeleton_tag(k_facial_r_eye));
}

// Every skeleton bone's own name reads back as that bone.
TEST(BoneNames, GameNamesRecogniseThemselves) {
    // This takes the full recognition path: "SKEL_L_Toe0" has to lose its prefix, give up its side
    // and still reach the tag stored beside it in the table.
    for (const NamedBone& bone : k_skeleton_bones) {
        SCOPED_TRACE(std::string(bone.name));
        const BoneMatch got = classify_bone_name(bone.name);
        EXPECT_TRUE(got.recognised);
        EXPECT_EQ(got.tag, bone.tag);
    }
}

// The results are thrown away; the test only demands that each call returns.
TEST(BoneNames, ArbitraryBytesDoNotCrash) {
    std::string name;
    for (int i = 0; i < 256; ++i) {
        // After this the name holds bytes 0 to i, so the first call sees a growing string that
        // starts with a NUL and the second sees byte i alone.
        name.push_back(static_cast<char>(i));
        (void)classify_bone_name(name);
        (void)classify_bone_name(std::string_view(name).substr(static_cast<std::size_t>(i)));
    }
    // One unbroken run of the side letter has no separator to make it a side marker, so it must
    // come back unrecognised. Its length would expose a fixed-size buffer or recursion per
    // character.
    const std::string long_name(100000, 'l');
    EXPECT_FALSE(classify_bone_name(long_name).recognised);
}

} // namespace
} // namespace quarn
