#include "sembla/skeleton_dump.hpp"

#include "quarn/game/drawables_test_support.hpp"

using quarn::sim::k_page_noaccess;
using sembla::skeleton_dump_lines;

namespace {

class SkeletonDump : public quarn::testing::DrawablesTest {};

// A composed value of about -1e-8 prints as "-0.000"; which sign the rounding leaves differs
// with the last bit of the fixture's sines, so the comparisons take both for zero.
std::string zeros_unsigned(std::string line) {
    for (std::size_t at = line.find("-0.000"); at != std::string::npos;
         at = line.find("-0.000", at)) {
        const std::size_t end = line.find_first_not_of("0123456789.", at + 1);
        const std::string number = line.substr(at + 1, end - at - 1);
        if (number.find_first_not_of("0.") == std::string::npos) {
            line.erase(at, 1);
        } else {
            ++at;
        }
    }
    return line;
}

} // namespace

TEST_F(SkeletonDump, ComposedAndCurrentTransformsOfTheFixturesBones) {
    const std::vector<std::string> lines = skeleton_dump_lines(r().skeleton);
    ASSERT_EQ(lines.size(), 24u);
    // The fixture's head is turned 45 degrees about z; its default poses, composed down the
    // chain from the root, land where the bone array holds it.
    EXPECT_EQ(zeros_unsigned(lines[7]), "bone_rig: skel SKEL_Head idx=7 parent=6 "
                                        "bind=(0.0200,0.0500,1.6200) q=(0.000,0.000,0.383,0.924) "
                                        "obj=(0.0200,0.0500,1.6200) q=(0.000,0.000,0.383,0.924)");
    EXPECT_EQ(zeros_unsigned(lines[0]), "bone_rig: skel SKEL_ROOT idx=0 parent=-1 "
                                        "bind=(0.0000,0.0000,0.0000) q=(0.000,0.000,0.000,1.000) "
                                        "obj=(0.0000,0.0000,0.0000) q=(0.000,0.000,0.000,1.000)");
    EXPECT_EQ(lines[8], "bone_rig: skel SKEL_L_Clavicle missing");
    EXPECT_EQ(zeros_unsigned(lines[9]), "bone_rig: skel SKEL_L_UpperArm idx=8 parent=-1 "
                                        "bind=(0.1800,0.0000,1.4200) q=(0.707,0.000,0.000,0.707) "
                                        "obj=(0.1800,0.0000,1.4200) q=(0.707,0.000,0.000,0.707)");
    std::size_t missing = 0;
    for (const std::string& line : lines) {
        missing += line.ends_with(" missing") ? 1 : 0;
    }
    EXPECT_EQ(missing, 12u); // the fixture has 12 of the 24 bones
}

TEST_F(SkeletonDump, WhatDoesNotReadIsNoSkeletonOrAQuestionMark) {
    EXPECT_EQ(skeleton_dump_lines(0), std::vector<std::string>{"bone_rig: no skeleton"});
    EXPECT_EQ(skeleton_dump_lines(r().skeleton + 2),
              std::vector<std::string>{"bone_rig: no skeleton"});
    // The first part's default poses unreadable: its bones cannot be composed; the bone array
    // still gives their current transforms.
    fixture.protect(r().poses[0], 8 * 48, k_page_noaccess);
    const std::vector<std::string> lines = skeleton_dump_lines(r().skeleton);
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(zeros_unsigned(lines[1]), "bone_rig: skel SKEL_Pelvis idx=1 parent=0 bind=? "
                                        "obj=(0.0000,0.0000,0.9500) q=(0.000,0.000,0.707,0.707)");
    fixture.protect(r().bone_array, 8, k_page_noaccess);
    EXPECT_EQ(skeleton_dump_lines(r().skeleton)[1],
              "bone_rig: skel SKEL_Pelvis idx=1 parent=0 bind=? obj=?");
    fixture.protect(r().skeleton, 8, k_page_noaccess);
    EXPECT_EQ(skeleton_dump_lines(r().skeleton), std::vector<std::string>{"bone_rig: no skeleton"});
}
