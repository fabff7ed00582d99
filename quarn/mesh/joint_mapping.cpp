#include "quarn/mesh/joint_mapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/mesh/bone_names.hpp"

namespace quarn {

namespace {

constexpr std::int32_t k_no_joint = -1;
// A group of extra bones lists this many names, then "+" and the count of the rest.
constexpr std::size_t k_report_names_per_group = 8;

struct Side {
    std::uint32_t thigh;
    std::uint32_t calf;
    std::uint32_t clavicle;
    std::uint32_t upperarm;
};
constexpr Side k_sides[] = {
    {k_skel_l_thigh, k_skel_l_calf, k_skel_l_clavicle, k_skel_l_upperarm},
    {k_skel_r_thigh, k_skel_r_calf, k_skel_r_clavicle, k_skel_r_upperarm},
};

bool is_neck_or_head(std::uint32_t tag) {
    return tag == k_skel_neck0 || tag == k_skel_neck1 || tag == k_skel_neck2 ||
           tag == k_skel_neck3 || tag == k_skel_head;
}

// For every joint, its nearest ancestor (parent first) for which `wanted` is set, or k_no_joint.
// Each joint's answer is its parent when wanted, else its parent's answer; solving a whole path
// at once keeps this linear. This equals the bounded walk of the rules even with cycles: a walk
// that returns to a joint already on its path without meeting a wanted joint never will.
// `out_cycle` reports whether such a cycle was met.
std::vector<std::int32_t> nearest_ancestor_where(std::span<const std::int32_t> parent,
                                                 std::span<const std::uint8_t> wanted,
                                                 bool* out_cycle = nullptr) {
    enum : std::uint8_t { Unvisited, OnPath, Done };
    const std::size_t n = parent.size();
    std::vector<std::int32_t> result(n, k_no_joint);
    std::vector<std::uint8_t> state(n, Unvisited);
    std::vector<std::int32_t> path;
    bool cycle = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (state[i] == Done) {
            continue;
        }
        path.clear();
        auto x = static_cast<std::int32_t>(i);
        std::int32_t answer = k_no_joint;
        for (;;) {
            state[x] = OnPath;
            path.push_back(x);
            const std::int32_t p = parent[x];
            if (p == k_no_joint) {
                break;
            }
            if (wanted[p] != 0) {
                answer = p;
                break;
            }
            if (state[p] == Done) {
                answer = result[p];
                break;
            }
            if (state[p] == OnPath) {
                cycle = true;
                break;
            }
            x = p;
        }
        for (std::int32_t y : path) {
            result[y] = answer;
            state[y] = Done;
        }
    }
    if (out_cycle != nullptr) {
        *out_cycle = cycle;
    }
    return result;
}

// The bounded walk of the rules, used only where flags change during the walk and the parent
// data has a cycle.
std::int32_t nearest_recognised_walk(std::span<const std::int32_t> parent,
                                     std::span<const JointBone> recognised, std::int32_t joint) {
    std::int32_t x = joint;
    for (std::size_t step = 0; step <= parent.size(); ++step) {
        x = parent[x];
        if (x == k_no_joint) {
            return k_no_joint;
        }
        if (recognised[x].flag != 0) {
            return x;
        }
    }
    return k_no_joint;
}

bool name_mentions_shoulder(std::string_view name) {
    constexpr std::string_view word = "shoulder";
    if (name.size() < word.size()) {
        return false;
    }
    for (std::size_t start = 0; start + word.size() <= name.size(); ++start) {
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k) {
            same = rt::ascii_lower_char(name[start + k]) == word[k];
        }
        if (same) {
            return true;
        }
    }
    return false;
}

void filter_face_bones(std::span<const std::int32_t> parent, std::vector<JointBone>& recognised) {
    std::vector<std::uint8_t> head(recognised.size());
    for (std::size_t i = 0; i < recognised.size(); ++i) {
        head[i] = recognised[i].flag != 0 && is_neck_or_head(recognised[i].tag);
    }
    const auto head_above = nearest_ancestor_where(parent, head);
    for (std::size_t i = 0; i < recognised.size(); ++i) {
        if (recognised[i].flag != 0 && !is_skeleton_tag(recognised[i].tag) &&
            head_above[i] == k_no_joint) {
            recognised[i].flag = 0;
        }
    }
}

bool any_tagged(std::span<const JointBone> recognised, std::uint32_t tag) {
    for (const JointBone& r : recognised) {
        if (r.flag != 0 && r.tag == tag) {
            return true;
        }
    }
    return false;
}

// With no thigh, the first calf that is an ancestor of another calf is the thigh.
void repair_thighs(std::span<const std::int32_t> parent, std::vector<JointBone>& recognised) {
    const std::size_t n = recognised.size();
    for (const Side& side : k_sides) {
        if (any_tagged(recognised, side.thigh)) {
            continue;
        }
        std::vector<std::uint8_t> calf(n);
        for (std::size_t i = 0; i < n; ++i) {
            calf[i] = recognised[i].flag != 0 && recognised[i].tag == side.calf;
        }
        // Every calf ancestor of a calf is the nearest calf ancestor of some calf.
        const auto calf_above = nearest_ancestor_where(parent, calf);
        std::vector<std::uint8_t> above_another(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t a = calf_above[i];
            if (calf[i] != 0 && a != k_no_joint && static_cast<std::size_t>(a) != i) {
                above_another[a] = 1;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (above_another[i] != 0) {
                recognised[i].tag = side.thigh;
                break;
            }
        }
    }
}

// With no upper arm, clavicles become upper arms: the one clavicle, or of several those named
// "shoulder", or all when none is.
void repair_upper_arms(std::span<const std::string> names, std::vector<JointBone>& recognised) {
    const std::size_t n = recognised.size();
    for (const Side& side : k_sides) {
        if (any_tagged(recognised, side.upperarm)) {
            continue;
        }
        std::vector<std::size_t> clavicles;
        for (std::size_t i = 0; i < n; ++i) {
            if (recognised[i].flag != 0 && recognised[i].tag == side.clavicle) {
                clavicles.push_back(i);
            }
        }
        bool any_shoulder = false;
        if (clavicles.size() >= 2) {
            for (std::size_t i : clavicles) {
                any_shoulder = any_shoulder || name_mentions_shoulder(names[i]);
            }
        }
        for (std::size_t i : clavicles) {
            if (!any_shoulder || name_mentions_shoulder(names[i])) {
                recognised[i].tag = side.upperarm;
            }
        }
    }
}

// A joint that reads as the same bone as its nearest recognised ancestor is not that bone again.
void remove_duplicates(std::span<const std::int32_t> parent, std::vector<JointBone>& recognised) {
    const std::size_t n = recognised.size();
    std::vector<std::uint8_t> flags(n);
    for (std::size_t i = 0; i < n; ++i) {
        flags[i] = recognised[i].flag != 0;
    }
    // Any cycle, also one that holds a recognised joint, needs the step-by-step walk.
    bool cycle = false;
    (void)nearest_ancestor_where(parent, std::vector<std::uint8_t>(n), &cycle);
    if (!cycle) {
        const auto above = nearest_ancestor_where(parent, flags);
        // Clearing a joint whose nearest recognised ancestor has its tag leaves the tag of every
        // descendant's nearest recognised ancestor as it was, so the flags before the pass give
        // the same answers as the flags at each step.
        std::vector<std::uint8_t> clear(n);
        for (std::size_t i = 0; i < n; ++i) {
            clear[i] = flags[i] != 0 && above[i] != k_no_joint &&
                       recognised[above[i]].tag == recognised[i].tag;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (clear[i] != 0) {
                recognised[i].flag = 0;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (recognised[i].flag == 0) {
            continue;
        }
        const std::int32_t a = nearest_recognised_walk(parent, recognised, static_cast<int>(i));
        if (a != k_no_joint && recognised[a].tag == recognised[i].tag) {
            recognised[i].flag = 0;
        }
    }
}

float squared_distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    const float d = dx * dx + dy * dy + dz * dz;
    return std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
}

bool finite3(const std::array<float, 3>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The recognised joint whose bind position is nearest to a point (squared distance, NaN counted
// as infinite; the lowest index wins a tie), found by sweeping outward from the point over the
// joints sorted along one axis. The squared difference along that axis never exceeds the squared
// distance, so a direction ends where it alone is larger than the best distance: the answer is
// the one a scan of every joint gives, in time near the number of joints close by on that axis.
// The axis is the one the joints spread widest over (a rig whose joints all share one x sweeps
// along another), and joints at one same position count once, by their lowest index, so a pile
// of equal positions is not swept joint by joint.
class NearestBind {
public:
    NearestBind(std::span<const std::array<float, 3>> binds, std::span<const std::uint8_t> flags) {
        for (std::size_t j = 0; j < binds.size() && j < flags.size(); ++j) {
            if (flags[j] == 0) {
                continue;
            }
            const auto index = static_cast<std::int32_t>(j);
            if (first_ == k_no_joint) {
                first_ = index;
            }
            if (finite3(binds[j])) {
                sorted_.push_back({binds[j], index});
            } else if (odd_first_ == k_no_joint) {
                odd_first_ = index; // infinitely far from every point
            }
        }
        axis_ = widest_axis();
        const std::size_t a = axis_, b = (axis_ + 1) % 3, c = (axis_ + 2) % 3;
        std::sort(sorted_.begin(), sorted_.end(), [&](const Entry& x, const Entry& y) {
            if (x.at[a] != y.at[a]) {
                return x.at[a] < y.at[a];
            }
            if (x.at[b] != y.at[b]) {
                return x.at[b] < y.at[b];
            }
            if (x.at[c] != y.at[c]) {
                return x.at[c] < y.at[c];
            }
            return x.joint < y.joint;
        });
        // Equal positions are now neighbours, the lowest index first: keep only that one.
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end(),
                                  [](const Entry& x, const Entry& y) { return x.at == y.at; }),
                      sorted_.end());
    }

    std::int32_t find(const std::array<float, 3>& q) const {
        if (first_ == k_no_joint || !finite3(q)) {
            return first_; // every distance is infinite (or there is no joint at all)
        }
        float best = std::numeric_limits<float>::infinity();
        std::int32_t best_joint = odd_first_;
        const auto consider = [&](const Entry& e) {
            const float d = squared_distance(q, e.at);
            if (best_joint == k_no_joint || d < best || (d == best && e.joint < best_joint)) {
                best = d;
                best_joint = e.joint;
            }
        };
        const std::size_t a = axis_;
        const auto right = std::lower_bound(sorted_.begin(), sorted_.end(), q[a],
                                            [a](const Entry& e, float v) { return e.at[a] < v; });
        for (auto it = right; it != sorted_.end(); ++it) {
            const float d = q[a] - it->at[a];
            if (d * d > best) {
                break;
            }
            consider(*it);
        }
        for (auto it = right; it != sorted_.begin();) {
            --it;
            const float d = q[a] - it->at[a];
            if (d * d > best) {
                break;
            }
            consider(*it);
        }
        return best_joint;
    }

private:
    struct Entry {
        std::array<float, 3> at;
        std::int32_t joint;
    };

    std::size_t widest_axis() const {
        std::size_t widest = 0;
        float widest_spread = -1;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            float low = std::numeric_limits<float>::infinity();
            float high = -low;
            for (const Entry& e : sorted_) {
                low = std::min(low, e.at[axis]);
                high = std::max(high, e.at[axis]);
            }
            // In doubles: the spread of two finite floats may overflow a float.
            const float spread =
                sorted_.empty() ? 0.0f : static_cast<float>(double{high} - double{low});
            if (spread > widest_spread) {
                widest = axis;
                widest_spread = spread;
            }
        }
        return widest;
    }

    std::vector<Entry> sorted_;
    std::size_t axis_ = 0;
    std::int32_t first_ = k_no_joint;
    std::int32_t odd_first_ = k_no_joint;
};

} // namespace

JointMapping map_skin_joints(std::span<const std::string> names,
                             std::span<const std::optional<std::uint16_t>> parents,
                             std::span<const std::array<float, 3>> bind_positions) {
    const std::size_t n = names.size();
    JointMapping out;
    out.recognised.resize(n);
    out.mapped.resize(n);
    out.parents.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const BoneMatch match = classify_bone_name(names[i]);
        out.recognised[i] = {match.recognised ? 1u : 0u, match.tag};
    }

    std::vector<std::int32_t> parent(n, k_no_joint);
    bool any_parent = false;
    if (parents.size() == n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (parents[i].has_value() && *parents[i] < n) {
                parent[i] = *parents[i];
                out.parents[i] = {1, *parents[i]};
                any_parent = true;
            }
        }
    }

    if (any_parent) {
        filter_face_bones(parent, out.recognised);
        repair_thighs(parent, out.recognised);
    }
    repair_upper_arms(names, out.recognised);
    if (any_parent) {
        remove_duplicates(parent, out.recognised);
    }

    std::vector<std::uint8_t> flags(n);
    std::int32_t first = k_no_joint;
    for (std::size_t i = 0; i < n; ++i) {
        flags[i] = out.recognised[i].flag != 0;
        if (flags[i] != 0 && first == k_no_joint) {
            first = static_cast<std::int32_t>(i);
        }
    }
    const bool any = first != k_no_joint;
    const std::uint32_t fallback = any ? out.recognised[first].tag : 0;
    const auto above = nearest_ancestor_where(parent, flags);
    const NearestBind nearest(bind_positions.first(std::min(n, bind_positions.size())), flags);
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t source = k_no_joint;
        if (flags[i] != 0) {
            source = static_cast<std::int32_t>(i);
        } else if (above[i] != k_no_joint) {
            source = above[i];
        } else if (i < bind_positions.size()) {
            source = nearest.find(bind_positions[i]);
        }
        const bool found = source != k_no_joint;
        out.mapped[i] = {found || any ? 1u : 0u, found ? out.recognised[source].tag : fallback};
    }
    return out;
}

std::string bone_text(std::uint32_t tag) {
    for (const NamedBone& face : k_named_face_bones) {
        if (face.tag == tag) {
            return std::string(face.name);
        }
    }
    if (const auto name = bone_name(tag)) {
        return std::string(*name);
    }
    return rt::format("{:#010x}", tag);
}

std::string describe_joint_mapping(const JointMapping& mapping,
                                   std::span<const std::string> names) {
    const auto name_of = [&](std::size_t i) -> std::string_view {
        return i < names.size() ? std::string_view(names[i]) : std::string_view("?");
    };
    const std::size_t n = mapping.recognised.size();
    std::size_t recognised = 0;
    for (const JointBone& r : mapping.recognised) {
        recognised += r.flag != 0;
    }
    std::string out = rt::format("{} joints, {} recognised:", names.size(), recognised);
    for (std::size_t i = 0; i < n; ++i) {
        if (mapping.recognised[i].flag != 0) {
            out += rt::format(" {}={}", name_of(i), bone_text(mapping.recognised[i].tag));
        }
    }
    out += rt::format("; {} extra bones keep their bind pose on their parent:", n - recognised);

    struct Group {
        JointBone key;
        std::vector<std::size_t> joints;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < n && i < mapping.mapped.size(); ++i) {
        if (mapping.recognised[i].flag != 0) {
            continue;
        }
        const JointBone m = mapping.mapped[i];
        Group* group = nullptr;
        for (Group& g : groups) {
            if (g.key.flag == m.flag && (m.flag == 0 || g.key.tag == m.tag)) {
                group = &g;
                break;
            }
        }
        if (group == nullptr) {
            groups.push_back({m, {}});
            group = &groups.back();
        }
        group->joints.push_back(i);
    }
    for (const Group& g : groups) {
        out += ' ';
        out += g.key.flag != 0 ? bone_text(g.key.tag) : std::string("(none)");
        out += "<-[";
        for (std::size_t k = 0; k < g.joints.size() && k < k_report_names_per_group; ++k) {
            if (k != 0) {
                out += ", ";
            }
            out += name_of(g.joints[k]);
        }
        if (g.joints.size() > k_report_names_per_group) {
            out += rt::format(" +{}", g.joints.size() - k_report_names_per_group);
        }
        out += ']';
    }
    return out;
}

} // namespace quarn
