/*
 * Makes the upkeep's writes into game memory and takes them back. The recording writers read the
 * old word, write the new one and only then touch their list; the undo functions compare memory
 * with a record before writing the saved value. All of this passes through `upkeep_write`, except
 * shader indices, which the drawable code restores. The observer and its owner are plain globals
 * without locking.
 */
#include "sembla/overlay/upkeep_writes.hpp"

#include <algorithm>
#include <cstring>

#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace sembla {

namespace {

namespace oc = quarn::offsets::component;

constinit UpkeepWriteObserver g_observer = nullptr;
constinit void* g_observer_owner = nullptr;

// The span points at the caller's value and must not outlive it.
std::span<const std::byte> bytes_of(const std::uint64_t& value) {
    return std::as_bytes(std::span<const std::uint64_t, 1>(&value, 1));
}

} // namespace

void set_upkeep_write_observer(UpkeepWriteObserver observer, void* owner) {
    g_observer = observer;
    g_observer_owner = owner;
}

bool upkeep_write(std::uint64_t address, std::span<const std::byte> bytes) {
    if (bytes.empty() || !quarn::is_writable(address, bytes.size())) {
        return false;
    }
    // Told before the bytes change, so the observer still sees the old contents. It is told even
    // if the checked write below then fails.
    if (g_observer != nullptr) {
        g_observer(g_observer_owner, address, bytes.size());
    }
    return quarn::write_bytes_checked(address, bytes);
}

bool upkeep_write_u64(std::uint64_t address, std::uint64_t value) {
    return upkeep_write(address, bytes_of(value));
}

bool put_word_back(std::uint64_t address, std::uint64_t written, std::uint64_t saved) {
    const std::optional<std::uint64_t> now = quarn::read_value_checked<std::uint64_t>(address);
    // With written 0x20 and saved 0x10, a word reading 0x20 becomes 0x10, while one reading 0x30
    // is left alone and gives false.
    return now && *now == written && upkeep_write_u64(address, saved);
}

const OffsetWordRestore* find_offset_word(std::span<const OffsetWordRestore> records,
                                          std::uint64_t base, std::uint64_t offset) {
    const auto it = std::find_if(records.begin(), records.end(), [&](const OffsetWordRestore& r) {
        return r.base == base && r.offset == offset;
    });
    // The pointer leads into the caller's records and goes stale once that list grows or is
    // cleared.
    return it == records.end() ? nullptr : &*it;
}

bool write_offset_word(std::vector<OffsetWordRestore>& records, std::uint64_t base,
                       std::uint64_t offset, std::uint64_t value) {
    const std::optional<std::uint64_t> old =
        quarn::read_value_checked<std::uint64_t>(base + offset);
    // A failed read or write leaves the list untouched, so no record exists for a word that was
    // never changed.
    if (!old || !upkeep_write_u64(base + offset, value)) {
        return false;
    }
    const auto it = std::find_if(records.begin(), records.end(), [&](const OffsetWordRestore& r) {
        return r.base == base && r.offset == offset;
    });
    // Writing 7 and then 9 over a word that held 5 leaves one record with saved 5 and written 9.
    // The 7 read the second time is dropped, so the undo goes straight back to 5.
    if (it != records.end()) {
        it->written = value;
    } else {
        records.push_back({base, offset, *old, value});
    }
    return true;
}

bool write_word(std::vector<WordRestore>& records, std::uint64_t address, std::uint64_t value) {
    const std::optional<std::uint64_t> old = quarn::read_value_checked<std::uint64_t>(address);
    if (!old || !upkeep_write_u64(address, value)) {
        return false;
    }
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const WordRestore& r) { return r.address == address; });
    if (it != records.end()) {
        it->written = value;
    } else {
        records.push_back({address, *old, value});
    }
    return true;
}

std::size_t undo_offset_words(std::vector<OffsetWordRestore>& records) {
    std::size_t restored = 0;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        restored += put_word_back(it->base + it->offset, it->written, it->saved) ? 1 : 0;
    }
    // Emptied even when some words were not put back; those are not tried again.
    records.clear();
    return restored;
}

std::size_t undo_words(std::vector<WordRestore>& records) {
    std::size_t restored = 0;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        restored += put_word_back(it->address, it->written, it->saved) ? 1 : 0;
    }
    records.clear();
    return restored;
}

std::size_t undo_shader_index_patch(const ShaderIndexPatch& patch) {
    std::vector<quarn::ShaderIndexWrite> writes;
    writes.reserve(patch.saved.size());
    for (const SavedIndex& s : patch.saved) {
        writes.push_back({s.address, s.old_value, s.written});
    }
    return quarn::restore_shader_indices(writes);
}

bool undo_palette_copy(const PaletteCopyRestore& copy) {
    const std::uint64_t n = copy.count;
    // Both lists must match the count, since the read, the comparison and the write all cover
    // exactly that many 16-bit values: 4 values are 8 bytes.
    if (n == 0 || copy.saved.size() != n || copy.written.size() != n) {
        return false;
    }
    std::vector<std::uint16_t> now(n);
    if (!quarn::read_bytes_checked(copy.address, std::as_writable_bytes(std::span(now))) ||
        now != copy.written) {
        return false;
    }
    return upkeep_write(copy.address, std::as_bytes(std::span(copy.saved)));
}

bool undo_hd_hold(const HdHoldRecord& hold) {
    const std::uint64_t e = hold.entry;
    const std::pair<std::uint64_t, std::uint64_t> words[4] = {{oc::k_drawable_low, hold.drawable},
                                                              {oc::k_shader_group_low, hold.group},
                                                              {oc::k_drawable_mid, hold.drawable},
                                                              {oc::k_shader_group_mid, hold.group}};
    // All four words are checked before the first is written, so an entry the game has partly
    // changed is left whole.
    for (const auto& [offset, written] : words) {
        const std::optional<std::uint64_t> now =
            quarn::read_value_checked<std::uint64_t>(e + offset);
        if (!now || *now != written) {
            return false;
        }
    }
    if (!quarn::is_writable(e, oc::k_shader_group_mid + 8)) {
        return false;
    }
    // Must stay in the order of `words`, because the loop pairs the two by index.
    const std::uint64_t saved[4] = {hold.saved_0, hold.saved_8, hold.saved_24, hold.saved_32};
    bool all = true;
    for (std::size_t i = 0; i < 4; ++i) {
        // The write stands before `&& all` so that one failure doesn't skip the remaining words.
        all = upkeep_write_u64(e + words[i].first, saved[i]) && all;
    }
    return all;
}

} // namespace sembla
