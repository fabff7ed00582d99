/*
 * Collects ped models related to the fixed soldier models by comparing the values their tags share
 * in the game's variation table. soldier_family copies the table into an ordinary map under the
 * game's lock, and after the release related_keys picks the matching keys and the model list is
 * filtered by them. The walk goes from group to slot, object, block and entry through one shared
 * reader, and a failed read loses what hangs below it while the rest goes on.
 */
#include "sembla/overlay/soldier_family.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/streaming.hpp"

namespace sembla {
namespace {

namespace pv = quarn::offsets::ped_variations;
namespace o = quarn::offsets;

using PrepareFn = void(QUARN_WINAPI*)(std::uint64_t);

// Copies the bytes because nothing guarantees that they are aligned for T. The caller must keep at
// + sizeof(T) within the span; it is not checked here.
template <class T>
T word_at(std::span<const std::byte> bytes, std::uint64_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The values of one object's first min(count, 256) entries into `out`.
void read_object(quarn::RegionWalkReader& reader, std::uint64_t object,
                 std::set<std::uint32_t>& out) {
    const std::optional<std::uint32_t> count = reader.u32(object + pv::k_object_count);
    const std::optional<std::uint64_t> blocks = reader.u64(object + pv::k_object_blocks);
    if (!count || !blocks) {
        return;
    }
    const std::uint32_t n = std::min(*count, pv::k_entries_max);
    std::optional<std::uint64_t> block;
    for (std::uint32_t k = 0; k < n; ++k) {
        // Entries lie in blocks reached through a list of 8-byte pointers, so the pointer is
        // fetched once on entering a block. If a block held 16 entries, entry 35 would be place 3
        // of block 2.
        if (k % pv::k_entries_per_block == 0) {
            block = reader.u64(*blocks + 8 * (k / pv::k_entries_per_block));
        }
        // An unreadable block pointer stays empty until the next block begins, so its entries are
        // passed over and later blocks are still tried.
        if (!block) {
            continue;
        }
        std::array<std::byte, pv::k_entry_size> entry;
        const std::uint64_t at = *block + (k % pv::k_entries_per_block) * pv::k_entry_size;
        if (!quarn::is_plausible_pointer(at, 4) || !reader.read(at, entry)) {
            continue;
        }
        const auto value_object = word_at<std::uint64_t>(entry, pv::k_entry_value_object);
        const auto count_object = word_at<std::uint64_t>(entry, pv::k_entry_count_object);
        const std::optional<std::uint32_t> used = reader.u32(count_object + pv::k_count);
        if (!used || *used == 0) {
            continue;
        }
        // An unreadable value becomes 0 and is dropped like a stored 0, so the set never contains
        // 0.
        const std::uint32_t x = reader.u32(value_object + pv::k_value).value_or(0);
        if (x != 0) {
            out.insert(x);
        }
    }
}

// A slot's key and object, when its 16 bytes read.
std::optional<std::pair<std::uint32_t, std::uint64_t>> read_slot(quarn::RegionWalkReader& reader,
                                                                 std::uint64_t slot) {
    std::array<std::byte, pv::k_slot_size> bytes;
    if (!reader.read(slot, bytes)) {
        return std::nullopt;
    }
    return std::pair{word_at<std::uint32_t>(bytes, pv::k_slot_b),
                     word_at<std::uint64_t>(bytes, pv::k_slot_object)};
}

// One group: read whole when it can be (the common case, one test for 272 bytes), else its
// control bytes and each slot alone, so that a group at the edge of readable memory gives the
// slots that do read.
void read_group(quarn::RegionWalkReader& reader, std::uint64_t group, VariationValues& values) {
    std::array<std::byte, pv::k_group_size> whole;
    const bool all = reader.read(group, whole);
    std::array<std::byte, pv::k_group_slots> control;
    if (all) {
        std::memcpy(control.data(), whole.data(), control.size());
    } else if (!reader.read(group, control)) {
        return;
    }
    for (std::uint64_t s = 0; s < pv::k_group_slots; ++s) {
        if ((std::to_integer<std::uint8_t>(control[s]) & pv::k_control_empty_bit) != 0) {
            continue;
        }
        // The slots follow one control byte per slot: with 16 slots of 16 bytes, slot 3 starts at
        // 16 + 3 x 16 = 64.
        const std::uint64_t at = pv::k_group_slots + s * pv::k_slot_size;
        // Both paths give the same key and object: one from the bytes already copied, the other by
        // a read of this slot alone.
        const auto slot =
            all ? std::optional{std::pair{word_at<std::uint32_t>(whole, at + pv::k_slot_b),
                                          word_at<std::uint64_t>(whole, at + pv::k_slot_object)}}
                : read_slot(reader, group + at);
        if (!slot) {
            continue;
        }
        std::set<std::uint32_t> found;
        read_object(reader, slot->second, found);
        // Indexing the map creates the key, so the check keeps keys without values out. Slots that
        // share a key have their values merged.
        if (!found.empty()) {
            values[slot->first].insert(found.begin(), found.end());
        }
    }
}

} // namespace

VariationValues read_variation_values() {
    VariationValues values;
    const std::uint64_t count_at = quarn::game_address(pv::k_group_count);
    if (count_at == 0) {
        return values;
    }
    const std::optional<std::uint32_t> count = quarn::read_u32_checked(count_at);
    const std::optional<std::uint64_t> groups =
        quarn::read_u64_checked(quarn::game_address(pv::k_groups));
    if (!count || *count < 1 || *count > pv::k_groups_max || !groups) {
        return values;
    }
    return read_variation_groups(*groups, *count);
}

VariationValues read_variation_groups(std::uint64_t groups, std::uint32_t count) {
    VariationValues values;
    quarn::RegionWalkReader reader;
    // The count is limited again here because a caller can pass one that read_variation_values has
    // not checked.
    for (std::uint64_t g = 0; g < std::min(count, pv::k_groups_max); ++g) {
        const std::uint64_t at = groups + g * pv::k_group_size;
        if (quarn::is_plausible_pointer(at, 4)) {
            read_group(reader, at, values);
        }
    }
    return values;
}

std::vector<std::uint32_t> related_keys(const VariationValues& values,
                                        std::span<const std::uint32_t> tags) {
    // Example: with tag 1 and the table 1: {5, 7}, 2: {7}, 3: {9}, the union is {5, 7}, so key 2
    // is related and key 3 is not.
    std::set<std::uint32_t> union_of_tags;
    for (const std::uint32_t tag : tags) {
        if (const auto it = values.find(tag); it != values.end()) {
            union_of_tags.insert(it->second.begin(), it->second.end());
        }
    }
    std::vector<std::uint32_t> related;
    // The map runs in ascending key order, so the result is sorted, which the binary search in
    // soldier_family depends on.
    for (const auto& [key, set] : values) {
        if (std::find(tags.begin(), tags.end(), key) != tags.end()) {
            continue;
        }
        if (std::any_of(set.begin(), set.end(),
                        [&](std::uint32_t v) { return union_of_tags.contains(v); })) {
            related.push_back(key);
        }
    }
    return related;
}

std::vector<std::uint64_t> soldier_family() {
    // The fixed models come first, and the early returns below still hand them back.
    std::vector<std::uint64_t> family(o::upkeep::k_soldier_models.begin(),
                                      o::upkeep::k_soldier_models.end());
    std::vector<std::uint32_t> tags;
    for (const std::uint64_t model : family) {
        if (const std::uint32_t tag = quarn::ped_model_tag(model); tag != 0) {
            tags.push_back(tag);
        }
    }
    // The preparation call is the game's lock function, the one the outfit records and cameras
    // take too: held while the table is read and given back at once, never left taken (a lock
    // the game's own threads then wait on forever).
    const auto prepare = quarn::game_function<PrepareFn>(pv::k_fn_prepare);
    const auto release = quarn::game_function<PrepareFn>(pv::k_fn_release);
    // Both functions must be found before the lock is taken, or it could not be given back.
    // Without a tag no key can be related, so the lock is left alone.
    if (tags.empty() || prepare == nullptr || release == nullptr) {
        return family;
    }
    const std::uint64_t lock = quarn::game_address(pv::k_prepare_arg);
    prepare(lock);
    // Failed reads come back as a smaller or empty map, so control still reaches the release on
    // the next line.
    const VariationValues values = read_variation_values();
    release(lock);
    const std::vector<std::uint32_t> related = related_keys(values, tags);
    if (related.empty()) {
        return family;
    }
    for (const quarn::ModelListing& listed : quarn::list_models()) {
        // The search covers models added earlier in this loop too, so one listed twice is added
        // once.
        if (listed.kind != o::model_info::k_kind_ped ||
            std::find(family.begin(), family.end(), listed.model) != family.end()) {
            continue;
        }
        const std::uint32_t tag = quarn::ped_model_tag(listed.model);
        if (std::binary_search(related.begin(), related.end(), tag)) {
            family.push_back(listed.model);
        }
    }
    return family;
}

} // namespace sembla
