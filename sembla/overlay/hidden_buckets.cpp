/*
 * Saves and zeroes a small block inside a drawable, and later restores it, reaching game memory
 * only through checked reads and writes. An entry joins the list only after its zeros were
 * written, so each one stands for a block that was really changed. The list belongs to the caller,
 * who must hand the same one to both operations.
 */
#include "sembla/overlay/hidden_buckets.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace sembla {

namespace {

namespace o = quarn::offsets;
constexpr std::uint64_t k_block = o::drawable::k_hidden_block;
constexpr std::size_t k_size = o::drawable::k_hidden_block_size;
// The block and the saved values are copied into each other as raw bytes, so their sizes must
// agree.
static_assert(k_size == sizeof(SavedBounds::values));

bool read_block(std::uint64_t drawable, std::array<std::uint8_t, k_size>& out) {
    return quarn::read_bytes_checked(drawable + k_block, std::as_writable_bytes(std::span(out)));
}

bool write_block(std::uint64_t drawable, std::span<const std::uint8_t, k_size> bytes) {
    return quarn::is_writable(drawable + k_block, k_size) &&
           quarn::write_bytes_checked(drawable + k_block, std::as_bytes(bytes));
}

} // namespace

std::string_view hide_outcome_text(HideOutcome outcome) {
    switch (outcome) {
    case HideOutcome::Hidden:
        return "hidden";
    case HideOutcome::AlreadySaved:
        return "already hidden";
    case HideOutcome::Unreadable:
        return "not readable";
    case HideOutcome::NotWritable:
        return "not writable";
    }
    return "unknown";
}

std::array<std::uint8_t, 16> saved_bucket_bytes(const SavedBounds& save) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), save.values.data(), bytes.size());
    return bytes;
}

HideResult hide_render_buckets(std::vector<SavedBounds>& saves, std::uint64_t drawable) {
    HideResult result;
    if (std::any_of(saves.begin(), saves.end(),
                    [&](const SavedBounds& s) { return s.object == drawable; })) {
        result.outcome = HideOutcome::AlreadySaved;
        return result;
    }
    // The result starts out as Unreadable, so a failed read returns it unchanged.
    if (!read_block(drawable, result.saved)) {
        return result;
    }
    constexpr std::array<std::uint8_t, k_size> zeros{};
    if (!write_block(drawable, zeros)) {
        result.outcome = HideOutcome::NotWritable;
        return result;
    }
    SavedBounds save{drawable, {}};
    std::memcpy(save.values.data(), result.saved.data(), k_size);
    saves.push_back(save);
    result.outcome = HideOutcome::Hidden;
    return result;
}

std::size_t put_back_render_buckets(std::vector<SavedBounds>& saves) {
    // Taken out before any write, so the caller's list is empty whatever happens to the single
    // entries.
    const std::vector<SavedBounds> list = std::exchange(saves, {});
    std::size_t written = 0;
    for (auto s = list.rbegin(); s != list.rend(); ++s) {
        std::array<std::uint8_t, k_size> now{};
        // A block that was all zeros when it was saved passes this test too: its zeros are written
        // again and counted.
        const bool still_zero =
            read_block(s->object, now) &&
            std::all_of(now.begin(), now.end(), [](std::uint8_t b) { return b == 0; });
        if (still_zero && write_block(s->object, saved_bucket_bytes(*s))) {
            ++written;
        }
    }
    return written;
}

} // namespace sembla
