/*
 * Reduces a list of packed colours to a small palette plus one index per input colour. The input
 * is read three times: to count keys, to sum the channels of each group, and to write the indices
 * once the palette is final. One table indexed by key links these passes, holding first a group's
 * position and later its palette entry. The linear search over the palette runs only for colours
 * whose group was cut.
 */
#include "quarn/mesh/colour_palette.hpp"

#include <algorithm>
#include <array>

namespace quarn {

namespace {

constexpr std::size_t k_key_count = 1u << 15;
constexpr std::int32_t k_not_kept = -1;
constexpr std::uint32_t k_opaque = 0xFF000000;

struct Group {
    std::uint32_t key = 0;
    std::uint64_t count = 0;
    std::array<std::uint64_t, 4> sums{};
};

std::uint32_t channel(std::uint32_t rgba, std::uint32_t c) {
    return rgba >> (8 * c) & 0xFF;
}

// The kept colour nearest to `rgba` over red, green and blue.
std::uint8_t nearest(const std::vector<std::uint32_t>& palette, std::uint32_t rgba) {
    std::size_t best = 0;
    // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is always
    // taken.
    std::uint32_t best_distance = UINT32_MAX;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        std::uint32_t distance = 0;
        for (std::uint32_t c = 0; c < 3; ++c) {
            // Signed, because the palette channel may be the larger one.
            const auto d = static_cast<std::int32_t>(channel(rgba, c)) -
                           static_cast<std::int32_t>(channel(palette[i], c));
            distance += static_cast<std::uint32_t>(d * d);
        }
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    // Fits a byte because the palette stops at 256 entries, making 255 the last index.
    return static_cast<std::uint8_t>(best);
}

} // namespace

std::uint32_t colour_key(std::uint32_t rgba) {
    // For example, red 200 with green and blue 0 gives 25 << 10 = 25600.
    return (channel(rgba, 0) >> 3) << 10 | (channel(rgba, 1) >> 3) << 5 | channel(rgba, 2) >> 3;
}

ColourPalette build_colour_palette(std::span<const std::uint32_t> colours) {
    ColourPalette out;
    if (colours.empty()) {
        return out;
    }
    // Groups in ascending key order, found through a table of every key.
    std::vector<std::int32_t> group_of(k_key_count, k_not_kept);
    std::vector<std::uint64_t> counts(k_key_count, 0);
    for (const std::uint32_t c : colours) {
        ++counts[colour_key(c)];
    }
    std::vector<Group> groups;
    for (std::uint32_t key = 0; key < k_key_count; ++key) {
        if (counts[key] != 0) {
            group_of[key] = static_cast<std::int32_t>(groups.size());
            groups.push_back({key, counts[key], {}});
        }
    }
    for (const std::uint32_t c : colours) {
        Group& g = groups[static_cast<std::size_t>(group_of[colour_key(c)])];
        for (std::uint32_t ch = 0; ch < 4; ++ch) {
            g.sums[ch] += channel(c, ch);
        }
    }
    // Stability preserves the ascending key order of the scan above among equal counts.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.count > b.count; });
    if (groups.size() > k_palette_colours_max) {
        groups.resize(k_palette_colours_max);
    }
    // From here on the table gives a key's place in the palette.
    std::fill(group_of.begin(), group_of.end(), k_not_kept);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        std::uint32_t colour = k_opaque;
        for (std::uint32_t ch = 0; ch < 3; ++ch) {
            // The average never exceeds 255, so channels cannot overlap: reds 48 and 55 give 103 /
            // 2 = 51.
            colour |= static_cast<std::uint32_t>(g.sums[ch] / g.count) << (8 * ch);
        }
        out.colours.push_back(colour);
        group_of[g.key] = static_cast<std::int32_t>(i);
    }
    out.indices.reserve(colours.size());
    for (const std::uint32_t c : colours) {
        const std::int32_t kept = group_of[colour_key(c)];
        out.indices.push_back(kept != k_not_kept ? static_cast<std::uint8_t>(kept)
                                                 : nearest(out.colours, c));
    }
    return out;
}

} // namespace quarn
