/*
 * Zeroes the meshlet count in a descriptor's word, keeping its other bits, and later undoes that.
 * The save list links the two halves: silencing appends to it, putting back consumes and empties
 * it.
 */
#include "sembla/overlay/silenced_words.hpp"

#include <algorithm>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace sembla {

namespace {

namespace md = quarn::offsets::meshlet_data;

bool write_word(std::uint64_t address, std::uint64_t value) {
    return quarn::write_bytes_checked(address, {reinterpret_cast<const std::byte*>(&value), 8});
}

} // namespace

SilenceOutcome silence_descriptor(std::vector<SavedPointer>& saves, std::uint64_t descriptor) {
    // Without this check a repeated call would record the already cleared word as another
    // original.
    if (std::any_of(saves.begin(), saves.end(),
                    [&](const SavedPointer& s) { return s.object == descriptor; })) {
        return SilenceOutcome::AlreadySaved;
    }
    const std::uint64_t at = descriptor + md::k_descriptor_word;
    const std::optional<std::uint64_t> word = quarn::read_value_checked<std::uint64_t>(at);
    if (!word) {
        return SilenceOutcome::Unreadable;
    }
    const std::uint64_t silenced = *word & ~md::k_meshlet_count_mask;
    if (!write_word(at, silenced)) {
        return SilenceOutcome::NotWritable;
    }
    // Appended after the write succeeded, so a failed write leaves no entry to put back.
    saves.push_back({descriptor, *word, silenced});
    return SilenceOutcome::Silenced;
}

std::size_t put_back_silenced_words(std::vector<SavedPointer>& saves) {
    std::size_t written = 0;
    for (auto save = saves.rbegin(); save != saves.rend(); ++save) {
        const std::uint64_t at = save->object + md::k_descriptor_word;
        // An empty read compares unequal to the saved word, so an unreadable descriptor is skipped
        // as well.
        if (quarn::read_value_checked<std::uint64_t>(at) == save->written &&
            write_word(at, save->value)) {
            ++written;
        }
    }
    saves.clear();
    return written;
}

} // namespace sembla
