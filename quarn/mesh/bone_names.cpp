/*
 * Turns free-form bone names from rigs into numeric bone tags, and skeleton tags back into names.
 * classify_bone_name drives the work: it normalises the spelling, strips tool prefixes, splits off
 * the left or right marker, strips prefixes again and joins what is left into one compact word.
 * That word goes first to face_tag, which looks for parts of words, and then to body_tag, which
 * needs a whole-word match in a table. The later steps compare against lower-case text with single
 * underscores, so normalising has to come first.
 */
#include "quarn/mesh/bone_names.hpp"

#include <string>

namespace quarn {

namespace {

// Every tag in the tables must be the hash of its own name, or the game's lookup misses it.
constexpr bool tags_match_names() {
    for (const NamedBone& bone : k_skeleton_bones) {
        if (bone_tag_of(bone.name) != bone.tag) {
            return false;
        }
    }
    for (const NamedBone& bone : k_named_face_bones) {
        if (bone_tag_of(bone.name) != bone.tag) {
            return false;
        }
    }
    return true;
}
// Evaluated while compiling, so changing a bone's name without its tag, or the reverse, stops the
// build.
static_assert(tags_match_names());
static_assert(std::size(k_skeleton_bones) == 29);

// Prefixes that rigging tools put before their bone names, tried in this order.
constexpr std::string_view k_rig_prefixes[] = {
    "mixamorig_", "mixamorig", "armature_", "bip01_", "bip001_",  "valvebiped_", "j_bip_",
    "j_adj_",     "j_sec_",    "skel_",     "def_",   "cc_base_", "character1_", "wolf3d_",
    "facial_",    "face_",     "fb_",       "bone_",  "joint_",
};
static_assert(std::size(k_rig_prefixes) == 19);

enum class Side : std::uint8_t { None, Left, Right };

// How a body word uses the side it was read with.
enum class SideRule : std::uint8_t {
    Any,          // the side is ignored
    CentreOnly,   // recognised only without a side
    BySide,       // a tag for each of none, left and right
    SideRequired, // left or right tag; not recognised without a side
};

// One row of the word table. The rule decides which of the three tags body_tag reads; tags that a
// rule doesn't use are set to 0 by the helpers below and never returned.
struct BodyWord {
    std::string_view word;
    SideRule rule;
    std::uint32_t none; // the tag for side none (Any, CentreOnly, BySide)
    std::uint32_t left;
    std::uint32_t right;
};

// All three tags are filled alike, though body_tag reads only the first under this rule.
constexpr BodyWord any(std::string_view word, std::uint32_t tag) {
    return {word, SideRule::Any, tag, tag, tag};
}
constexpr BodyWord centre(std::string_view word, std::uint32_t tag) {
    return {word, SideRule::CentreOnly, tag, 0, 0};
}
constexpr BodyWord by_side(std::string_view word, std::uint32_t none, std::uint32_t left,
                           std::uint32_t right) {
    return {word, SideRule::BySide, none, left, right};
}
// The 0 for no side is only a filler: body_tag rejects the word before it could be returned.
constexpr BodyWord sided(std::string_view word, std::uint32_t left, std::uint32_t right) {
    return {word, SideRule::SideRequired, 0, left, right};
}

// Compact words (no "_") after side and prefix removal, matched whole.
constexpr BodyWord k_body_words[] = {
    any("root", k_skel_root),
    any("rootmotion", k_skel_root),
    any("origin", k_skel_root),
    centre("pelvis", k_skel_pelvis),
    centre("hips", k_skel_pelvis),
    by_side("hip", k_skel_pelvis, k_skel_l_thigh, k_skel_r_thigh),
    any("spine", k_skel_spine0),
    any("spine0", k_skel_spine0),
    any("spine00", k_skel_spine0),
    any("waist", k_skel_spine0),
    any("spine1", k_skel_spine1),
    any("spine01", k_skel_spine1),
    any("abdomen", k_skel_spine1),
    any("spine2", k_skel_spine2),
    any("spine02", k_skel_spine2),
    any("chest", k_skel_spine2),
    any("torso", k_skel_spine2),
    any("spine3", k_skel_spine3),
    any("spine03", k_skel_spine3),
    any("upperchest", k_skel_spine3),
    any("spine4", k_skel_spine4),
    any("spine04", k_skel_spine4),
    any("spine5", k_skel_spine5),
    any("spine05", k_skel_spine5),
    any("neck", k_skel_neck0),
    any("neck0", k_skel_neck0),
    any("neck00", k_skel_neck0),
    any("neck1", k_skel_neck1),
    any("neck01", k_skel_neck1),
    any("neck2", k_skel_neck2),
    any("neck02", k_skel_neck2),
    any("neck3", k_skel_neck3),
    any("neck03", k_skel_neck3),
    any("head", k_skel_head),
    any("head0", k_skel_head),
    any("headtop", k_skel_head),
    any("headtopend", k_skel_head),
    sided("clavicle", k_skel_l_clavicle, k_skel_r_clavicle),
    sided("collar", k_skel_l_clavicle, k_skel_r_clavicle),
    sided("collarbone", k_skel_l_clavicle, k_skel_r_clavicle),
    sided("shoulder", k_skel_l_clavicle, k_skel_r_clavicle),
    sided("upperarm", k_skel_l_upperarm, k_skel_r_upperarm),
    sided("arm", k_skel_l_upperarm, k_skel_r_upperarm),
    sided("uparm", k_skel_l_upperarm, k_skel_r_upperarm),
    sided("bicep", k_skel_l_upperarm, k_skel_r_upperarm),
    sided("humerus", k_skel_l_upperarm, k_skel_r_upperarm),
    sided("forearm", k_skel_l_forearm, k_skel_r_forearm),
    sided("lowerarm", k_skel_l_forearm, k_skel_r_forearm),
    sided("elbow", k_skel_l_forearm, k_skel_r_forearm),
    sided("loarm", k_skel_l_forearm, k_skel_r_forearm),
    sided("hand", k_skel_l_hand, k_skel_r_hand),
    sided("wrist", k_skel_l_hand, k_skel_r_hand),
    sided("palm", k_skel_l_hand, k_skel_r_hand),
    by_side("thigh", k_skel_pelvis, k_skel_l_thigh, k_skel_r_thigh),
    by_side("upleg", k_skel_pelvis, k_skel_l_thigh, k_skel_r_thigh),
    by_side("upperleg", k_skel_pelvis, k_skel_l_thigh, k_skel_r_thigh),
    by_side("femur", k_skel_pelvis, k_skel_l_thigh, k_skel_r_thigh),
    sided("calf", k_skel_l_calf, k_skel_r_calf),
    sided("leg", k_skel_l_calf, k_skel_r_calf),
    sided("lowerleg", k_skel_l_calf, k_skel_r_calf),
    sided("shin", k_skel_l_calf, k_skel_r_calf),
    sided("knee", k_skel_l_calf, k_skel_r_calf),
    sided("foot", k_skel_l_foot, k_skel_r_foot),
    sided("ankle", k_skel_l_foot, k_skel_r_foot),
    sided("toe", k_skel_l_toe0, k_skel_r_toe0),
    sided("toe0", k_skel_l_toe0, k_skel_r_toe0),
    sided("toebase", k_skel_l_toe0, k_skel_r_toe0),
    sided("toes", k_skel_l_toe0, k_skel_r_toe0),
    sided("ball", k_skel_l_toe0, k_skel_r_toe0),
};

// Lower-cases ASCII letters, keeps digits and turns each run of other bytes into one underscore,
// with none left at either end. "mixamorig:LeftUpLeg" becomes "mixamorig_leftupleg". A change of
// case adds no separator, which is why split_side must also recognise "left" and "right" glued to
// a word. A name without ASCII letters or digits gives an empty string.
std::string normalise(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(ch);
        } else if (out.empty() || out.back() != '_') {
            out.push_back('_');
        }
    }
    // Runs are already collapsed, but a name that starts or ends with other characters still has
    // an underscore there, which would hide prefixes and side markers.
    const std::size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

std::string_view trim_leading(std::string_view s) {
    while (!s.empty() && s.front() == '_') {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view trim_trailing(std::string_view s) {
    while (!s.empty() && s.back() == '_') {
        s.remove_suffix(1);
    }
    return s;
}

// rest owns its text, because split_side may build it in a local string that is gone after the
// return.
struct SidedName {
    Side side;
    std::string rest;
};

// Removes one side marker and reports which side it named. The first match wins, from the most
// explicit form to the loosest: "l_" or "_l" at an end, then "left_" or "_left", then the glued
// "leftarm" or "armleft", and last a marker in the middle. Further markers stay in rest. Without a
// marker the text comes back whole with Side::None.
SidedName split_side(std::string_view s) {
    const std::size_t n = s.size();
    if (n >= 2) {
        if (s.starts_with("l_")) {
            return {Side::Left, std::string(s.substr(2))};
        }
        if (s.starts_with("r_")) {
            return {Side::Right, std::string(s.substr(2))};
        }
        // An explicit centre marker ends the search, so a later side marker is not read: "c_jaw_l"
        // gives no side and the rest "jaw_l".
        if (s.starts_with("c_")) {
            return {Side::None, std::string(s.substr(2))};
        }
        if (s.ends_with("_l")) {
            return {Side::Left, std::string(s.substr(0, n - 2))};
        }
        if (s.ends_with("_r")) {
            return {Side::Right, std::string(s.substr(0, n - 2))};
        }
    }
    if (n >= 5) {
        if (s.starts_with("left_")) {
            return {Side::Left, std::string(s.substr(5))};
        }
        if (n != 5 && s.starts_with("right_")) {
            return {Side::Right, std::string(s.substr(6))};
        }
        if (s.ends_with("_left")) {
            return {Side::Left, std::string(s.substr(0, n - 5))};
        }
        if (n != 5 && s.ends_with("_right")) {
            return {Side::Right, std::string(s.substr(0, n - 6))};
        }
    }
    if (n >= 4) {
        // The length check keeps at least one character after the marker, so the bare word "left"
        // is not split into a side and an empty rest.
        if (n >= 5 && s.starts_with("left")) {
            return {Side::Left, std::string(trim_leading(s.substr(4)))};
        }
        if (n >= 6 && s.starts_with("right")) {
            return {Side::Right, std::string(trim_leading(s.substr(5)))};
        }
        if (n >= 5 && s.ends_with("left")) {
            return {Side::Left, std::string(trim_trailing(s.substr(0, n - 4)))};
        }
        if (n >= 6 && s.ends_with("right")) {
            return {Side::Right, std::string(trim_trailing(s.substr(0, n - 5)))};
        }
    }
    // Cuts a marker out of the middle and joins both halves with one underscore: "upper_l_arm"
    // becomes left and "upper_arm". The offset of 3 is the length of both markers passed in below,
    // so a marker of another length would need a different offset.
    const auto infix = [&](std::string_view marker, Side side) -> std::optional<SidedName> {
        const std::size_t i = s.find(marker);
        if (i == std::string_view::npos) {
            return std::nullopt;
        }
        std::string joined(s.substr(0, i));
        joined.push_back('_');
        joined.append(s.substr(i + 3));
        return SidedName{side, std::string(trim_trailing(trim_leading(joined)))};
    };
    // Left is tried before right, so a name with both markers in the middle counts as left
    // wherever they stand.
    if (auto left = infix("_l_", Side::Left)) {
        return *left;
    }
    if (auto right = infix("_r_", Side::Right)) {
        return *right;
    }
    return {Side::None, std::string(s)};
}

bool contains(std::string_view w, std::string_view part) {
    return w.find(part) != std::string_view::npos;
}

// Side::None falls to the left tag, so a paired face word without a side, such as "brow", yields
// the left bone. Body words handle a missing side by their SideRule instead.
std::uint32_t by_side_tag(Side side, std::uint32_t left, std::uint32_t right) {
    return side == Side::Right ? right : left;
}

// Looks for parts anywhere in the word, so extra text or numbers don't matter: "L_Brow_01" arrives
// as "brow01" and still gives the left brow. The order of the tests decides when several parts
// occur: "eyebrow" and "eyelid" must be caught before the eye test, and "jaw" wins over "lower".
std::optional<std::uint32_t> face_tag(std::string_view w, Side side) {
    if (contains(w, "tongue")) {
        return k_facial_tongue;
    }
    if (contains(w, "jaw")) {
        return k_facial_jaw;
    }
    if (contains(w, "chin")) {
        return k_facial_chin;
    }
    if (contains(w, "brow")) { // also "eyebrow"
        return by_side_tag(side, k_face_l_brow, k_face_r_brow);
    }
    // Used for both lids and lips. A word with none of these parts counts as upper, so a plain
    // "lid" gives an upper lid.
    const bool lower = contains(w, "lower") || contains(w, "bot") || contains(w, "down");
    if (contains(w, "lid")) { // also "eyelid"
        return lower ? by_side_tag(side, k_face_l_lower_lid, k_face_r_lower_lid)
                     : by_side_tag(side, k_face_l_upper_lid, k_face_r_upper_lid);
    }
    if (w == "eye" || w == "eye0" || w == "eye1" || w == "eyeball" || w.ends_with("eye")) {
        return by_side_tag(side, k_facial_l_eye, k_facial_r_eye);
    }
    if (contains(w, "lip") || contains(w, "mouth")) {
        // With a side, a lip or mouth word means the corner even if it says upper or lower:
        // "lowerlip" with Side::Left gives the left lip corner. Without a side, "corner" gives the
        // left one.
        if (contains(w, "corner") || side != Side::None) {
            return by_side_tag(side, k_face_l_lip_corner, k_face_r_lip_corner);
        }
        return lower ? k_face_lower_lip : k_face_upper_lip;
    }
    if (contains(w, "cheek")) {
        return by_side_tag(side, k_face_l_cheek, k_face_r_cheek);
    }
    return std::nullopt;
}

// Scans the table for an exact match and applies that row's rule to the side. "hip" without a side
// is the pelvis and with Side::Left the left thigh, while "hips" with a side is not recognised.
// Each rule returns from the loop, so if a word were listed twice only its first row would count.
BoneMatch body_tag(std::string_view w, Side side) {
    for (const BodyWord& entry : k_body_words) {
        if (entry.word != w) {
            continue;
        }
        switch (entry.rule) {
        case SideRule::Any:
            return {true, entry.none};
        case SideRule::CentreOnly:
            return side == Side::None ? BoneMatch{true, entry.none} : BoneMatch{};
        case SideRule::BySide:
            return {true, side == Side::None   ? entry.none
                          : side == Side::Left ? entry.left
                                               : entry.right};
        case SideRule::SideRequired:
            // A limb without a side is left unmatched instead of being assigned to one of the two.
            if (side == Side::None) {
                return {};
            }
            return {true, side == Side::Left ? entry.left : entry.right};
        }
    }
    return {};
}

} // namespace

// Removes stacked prefixes one at a time and starts again at the top of the list after each:
// "armature_mixamorig_hips" becomes "mixamorig_hips", then "hips". The text must already be in the
// form normalise produces, as the prefixes are lower case. The result is a view into the
// argument's storage, which must outlive it.
std::string_view strip_rig_prefixes(std::string_view text) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::string_view prefix : k_rig_prefixes) {
            if (!text.starts_with(prefix)) {
                continue;
            }
            const std::string_view rest = trim_leading(text.substr(prefix.size()));
            // A prefix that is the whole name stays, so the result is empty only for empty input.
            // Each accepted strip shortens the text, which guarantees that the loop ends.
            if (!rest.empty()) {
                text = rest;
                changed = true;
                break;
            }
        }
    }
    return text;
}

// "Armature|mixamorig:LeftUpLeg" becomes "armature_mixamorig_leftupleg", then "leftupleg", then
// left with "upleg", which the table maps to the left thigh. An unknown word gives a default
// BoneMatch.
BoneMatch classify_bone_name(std::string_view name) {
    const std::string normal = normalise(name);
    if (normal.empty()) {
        return {};
    }
    const SidedName sided_name = split_side(strip_rig_prefixes(normal));
    std::string word;
    // The second strip catches prefixes that stood behind the side marker, as in "l_skel_hand".
    // Dropping the underscores lets "upper_arm" and "upperarm" share one table row, and "spine_01"
    // match "spine01".
    for (char c : strip_rig_prefixes(sided_name.rest)) {
        if (c != '_') {
            word.push_back(c);
        }
    }
    // A word containing a face part is settled here and never reaches the body table.
    if (const auto face = face_tag(word, sided_name.side)) {
        return {true, *face};
    }
    return body_tag(word, sided_name.side);
}

// Searches only k_skeleton_bones, so a tag listed solely among the named face bones gives nullopt,
// even though classify_bone_name may return face tags.
std::optional<std::string_view> bone_name(std::uint32_t tag) {
    for (const NamedBone& bone : k_skeleton_bones) {
        if (bone.tag == tag) {
            return bone.name;
        }
    }
    return std::nullopt;
}

// Goes through bone_name so that both functions agree on which tags belong to the skeleton.
bool is_skeleton_tag(std::uint32_t tag) {
    return bone_name(tag).has_value();
}

} // namespace quarn
