/*
 * Changes single words of the game's drawables at addresses given by the caller, testing each
 * address before it is used. Silencing and hiding first put back what their previous run saved and
 * then save anew, so each list describes the latest run only, and an empty address list is a plain
 * undo. Clearing one geometry's count directly saves nothing, so its log line is the one trace of
 * the old word.
 */
#include "sembla/debug_pokes.hpp"

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/overlay/hidden_buckets.hpp"
#include "sembla/overlay/silenced_words.hpp"

namespace sembla {

namespace {

namespace od = quarn::offsets::drawable;
namespace md = quarn::offsets::meshlet_data;

// Below this a descriptor pointer is taken as none.
constexpr std::uint64_t k_descriptor_min = 0x10000;

// Walks detail levels, models and geometries and counts the descriptors whose silencing succeeded.
// A level whose pointer does not read is skipped rather than ending the walk, so a drawable with
// gaps still has its other levels silenced.
std::size_t silence_drawable(std::vector<SavedPointer>& saves, std::uint64_t drawable) {
    std::size_t silenced = 0;
    for (std::size_t slot = 0; slot < od::k_lod_slots; ++slot) {
        const std::optional<std::uint64_t> lod =
            quarn::read_ptr_checked(drawable + od::k_lod0 + slot * od::k_lod_stride);
        if (!lod) {
            continue;
        }
        for (const std::uint64_t model : quarn::read_models(*lod)) {
            for (const std::uint64_t geometry : quarn::read_geometries(model)) {
                const std::optional<quarn::HostGeometry> g = quarn::read_geometry(geometry);
                if (g && g->meshlet_descriptor != 0 &&
                    silence_descriptor(saves, g->meshlet_descriptor) == SilenceOutcome::Silenced) {
                    ++silenced;
                }
            }
        }
    }
    return silenced;
}

} // namespace

void run_silence_abs(VehicleState& vehicles, std::span<const std::uint64_t> drawables) {
    (void)put_back_silenced_words(vehicles.saved_pointers);
    for (const std::uint64_t drawable : drawables) {
        if (!quarn::probe_drawable(drawable)) {
            continue;
        }
        const std::size_t count = silence_drawable(vehicles.saved_pointers, drawable);
        quarn::rt::debug_log("sembla: silenced {:#x} {} geometries", drawable, count);
    }
}

void run_hide_abs(VehicleState& vehicles, std::span<const std::uint64_t> drawables) {
    (void)put_back_render_buckets(vehicles.saved_bounds);
    for (const std::uint64_t drawable : drawables) {
        if (quarn::probe_drawable(drawable) &&
            hide_render_buckets(vehicles.saved_bounds, drawable).outcome == HideOutcome::Hidden) {
            quarn::rt::debug_log("sembla: hid {:#x}", drawable);
        }
    }
}

void run_md_zero(std::span<const std::uint64_t> geometries) {
    for (const std::uint64_t geometry : geometries) {
        const auto descriptor = quarn::read_value_checked<std::uint64_t>(
            geometry + quarn::offsets::geometry::k_meshlet_data);
        // The limit itself is refused too: 0x10000 is skipped and 0x10001 is the first value that
        // passes.
        if (!descriptor || *descriptor <= k_descriptor_min) {
            continue;
        }
        const std::uint64_t at = *descriptor + md::k_descriptor_word;
        const auto word = quarn::read_value_checked<std::uint64_t>(at);
        if (!word) {
            continue;
        }
        // Only the count bits go to zero; the rest of the word is written back as it was read.
        const std::uint64_t cleared = *word & ~md::k_meshlet_count_mask;
        // The address came from a text file: a readable word is not yet one we may change.
        if (!quarn::write_bytes_checked(at, {reinterpret_cast<const std::byte*>(&cleared), 8})) {
            continue;
        }
        quarn::rt::debug_log("sembla: md_zero geom {:#x} md {:#x} old {:#x}", geometry, *descriptor,
                             *word);
    }
}

} // namespace sembla
