/*
 * Makes one trial change at a time to the player's components and keeps enough to take it back. A
 * run first empties both slots, then picks the component with the most vertices and passes it to
 * the hide, the probe or the rebuild. The slots own what they point to: a test releases its record
 * into one after making its change, and the next run takes the record out by exchange, restores
 * from it and frees it. The probe only reads and logs, so it leaves both slots empty.
 */
#include "sembla/geometry_experiments.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "quarn/install/vertex_encoder.hpp"

namespace sembla {

namespace {

namespace o = quarn::offsets;

// What a vertex-buffer test wrote over the vertex bytes, with what was there.
struct VertexBytesSave {
    // Where the rebuilt bytes went. `saved` and `written` both start at this address and have the
    // same length, so the undo needs no separate size.
    std::uint64_t vertex_data = 0;
    std::vector<std::uint8_t> saved;
    std::vector<std::uint8_t> written;
};

// Null means nothing is held. Whoever exchanges a pointer out of a slot owns it from then on and
// has to free it.
constinit std::atomic<VertexBytesSave*> g_vb_slot{nullptr};
constinit std::atomic<quarn::HiddenParts*> g_hide_slot{nullptr};

constexpr std::uint32_t k_stage_undo = 0;
constexpr std::uint32_t k_stage_region_probe = 7;
constexpr std::uint32_t k_stage_hide = 8;

// These numbers share one path; `rebuild_vertices` uses the stage only in its log lines.
bool is_rebuild_stage(std::uint32_t stage) {
    return stage == 1 || stage == 2 || stage == 4 || stage == 9;
}

// The chosen component of the player's first render data, with the draw object it belongs to.
struct Chosen {
    std::uint64_t draw_object = 0;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    std::uint64_t drawable = 0;
};

// Walks the component table of the first render data and keeps the largest. Only a strictly
// greater total replaces the best so far, so the earliest wins a tie: totals 40, 90, 90 give index
// 1. The result's `drawable` can be 0 when that component's pointer could not be read.
std::optional<Chosen> choose_component() {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return std::nullopt;
    }
    const std::uint64_t draw_object = quarn::ped_drawable(*player);
    const std::vector<std::uint64_t> render_data = quarn::render_data_list(draw_object);
    if (render_data.empty()) {
        return std::nullopt;
    }
    const std::uint64_t rd = render_data.front();
    const auto count = quarn::read_u32_checked(rd + o::render_data::k_component_count);
    const auto table = quarn::read_ptr_checked(rd + o::render_data::k_components);
    // A count of 0 has to end here: the result would otherwise name component 0 of an empty table.
    if (!count || !table || *count == 0) {
        return std::nullopt;
    }
    Chosen best;
    best.draw_object = draw_object;
    // The count comes from game memory, so it is capped before it bounds the loop below.
    best.count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, quarn::k_components_max));
    std::uint32_t most = 0;
    for (std::uint32_t i = 0; i < best.count; ++i) {
        const std::uint64_t entry = *table + i * o::render_data::k_component_size;
        const std::uint64_t drawable =
            quarn::read_ptr_checked(entry + o::component::k_drawable_high).value_or(0);
        // A component without a drawable still keeps its place in the numbering and counts as 0
        // vertices.
        const std::uint32_t vertices = drawable == 0 ? 0 : quarn::drawable_vertex_total(drawable);
        // The `i == 0` case fills in the first component even when its total is 0, which is never
        // greater than `most`.
        if (i == 0 || vertices > most) {
            most = vertices;
            best.index = i;
            best.drawable = drawable;
        }
    }
    return best;
}

// The first geometry of the drawable's detail level 0.
std::optional<quarn::HostGeometry> first_geometry(std::uint64_t drawable) {
    // Goes down from level to model to geometry and gives up at the first one missing, since
    // `front()` on an empty list is undefined.
    const auto lod0 = quarn::read_ptr_checked(drawable + o::drawable::k_lod0);
    if (!lod0) {
        return std::nullopt;
    }
    const std::vector<std::uint64_t> models = quarn::read_models(*lod0);
    if (models.empty()) {
        return std::nullopt;
    }
    const std::vector<std::uint64_t> geometries = quarn::read_geometries(models.front());
    if (geometries.empty()) {
        return std::nullopt;
    }
    return quarn::read_geometry(geometries.front());
}

// The exchange empties the slot before anything is restored, so a second call finds null and does
// nothing. The record is freed on return.
void undo_vertex_bytes() {
    std::unique_ptr<VertexBytesSave> save(g_vb_slot.exchange(nullptr));
    if (!save) {
        return;
    }
    std::vector<std::uint8_t> now(save->written.size());
    // The read has to succeed before the comparison means anything: `now` starts as zeros. If even
    // one byte differs from what the test wrote, something else has written there since, and the
    // old bytes would overwrite it.
    if (quarn::read_bytes_checked(save->vertex_data, std::as_writable_bytes(std::span(now))) &&
        now == save->written) {
        (void)quarn::write_bytes_checked(save->vertex_data, std::as_bytes(std::span(save->saved)));
    }
    quarn::rt::debug_log("native_mesh: vb test restored");
}

// Works like `undo_vertex_bytes`, but hands all its records back without comparing first.
void undo_hide() {
    std::unique_ptr<quarn::HiddenParts> hidden(g_hide_slot.exchange(nullptr));
    if (!hidden) {
        return;
    }
    (void)quarn::restore_hidden_components(hidden->records);
    quarn::rt::debug_log("native_mesh: hide test restored");
}

// The keep list holds one index, so the chosen component is the only one named to stay visible.
void hide_test(const Chosen& chosen) {
    const std::uint32_t keep[] = {chosen.index};
    auto hidden = std::make_unique<quarn::HiddenParts>(
        quarn::hide_components_except(chosen.draw_object, keep));
    quarn::rt::debug_log("native_mesh: hide test keeps comp[{}] of {} ({} render data)",
                         chosen.index, chosen.count, hidden->records.size());
    // Frees a record still in the slot without restoring it, which is why `undo_hide` has to run
    // first. After that the old pointer is null, and deleting null does nothing.
    delete g_hide_slot.exchange(hidden.release());
}

void region_probe(const Chosen& chosen) {
    const std::optional<quarn::HostGeometry> g = first_geometry(chosen.drawable);
    if (!g) {
        quarn::rt::debug_log("native_mesh: region probe comp[{}]: no geometry", chosen.index);
        return;
    }
    quarn::rt::debug_log("native_mesh: region probe comp[{}] vertex_data={:#x} bytes={} "
                         "vertices={} meshlets={:#x} meshlet_bytes={}",
                         chosen.index, g->vertex_data, g->vertex_data_bytes, g->vertex_count,
                         g->meshlet_words, g->meshlet_bytes);
}

// The one rebuild path: positions decoded and encoded again for the geometry's own layout,
// written over its vertex bytes when they fit there.
void rebuild_vertices(std::uint32_t stage, const Chosen& chosen) {
    const std::optional<quarn::HostGeometry> g = first_geometry(chosen.drawable);
    const auto fail = [&](std::string_view why) {
        quarn::rt::debug_log("native_mesh: vb test stage={} comp[{}]: {}", stage, chosen.index,
                             why);
    };
    if (!g || g->vertex_count == 0) {
        return fail("no geometry");
    }
    // Two layouts are at work: this one, read from the format and the buffer, drives the encoder,
    // while the geometry's own `layout` drives the decoding below.
    const std::optional<quarn::VertexLayout> layout =
        quarn::read_vertex_layout(g->vertex_format, g->vertex_buffer);
    const std::vector<quarn::Vec3> decoded =
        quarn::read_positions(g->layout, g->vertex_data, g->slot_offsets[0], 0, g->vertex_count);
    if (!layout || decoded.empty()) {
        return fail("vertices unreadable");
    }
    std::vector<std::array<float, 3>> positions;
    for (const quarn::Vec3& p : decoded) {
        positions.push_back({p.x, p.y, p.z});
    }
    const auto encoded = quarn::encode_vertices(*layout, {.positions = positions});
    if (!encoded) {
        return fail(quarn::vertex_encode_error_text(encoded.error()));
    }
    // The record is complete, old bytes included, before the game's memory is touched.
    auto save = std::make_unique<VertexBytesSave>();
    save->vertex_data = g->vertex_data;
    save->written = encoded->bytes;
    save->saved.resize(save->written.size());
    // The order of the three conditions matters, as each runs only if those before it passed:
    // size, then reading the old bytes, then writing the new. Encoded data of 1200 bytes for a
    // region of 1000 stops at the first, with nothing read or written; exactly 1000 would go on.
    if (save->written.size() > g->vertex_data_bytes ||
        !quarn::read_bytes_checked(save->vertex_data,
                                   std::as_writable_bytes(std::span(save->saved))) ||
        !quarn::write_bytes_checked(save->vertex_data, std::as_bytes(std::span(save->written)))) {
        return fail("the rebuilt bytes do not fit in place");
    }
    quarn::rt::debug_log("native_mesh: vb test stage={} comp[{}] rebuilt {} vertices ({} bytes)",
                         stage, chosen.index, encoded->vertex_count, save->written.size());
    // Reached only after the write succeeded, so a held record stands for bytes that were put in
    // place.
    delete g_vb_slot.exchange(save.release());
}

} // namespace

// Both undos come before the component is chosen, so a new test starts from the restored drawables
// and never saves an earlier test's bytes as the originals. A stage such as 3 matches no branch
// below and ends with the undo alone.
void run_native_vb_test(std::uint32_t stage) {
    undo_vertex_bytes();
    undo_hide();
    if (stage == k_stage_undo) {
        return;
    }
    const std::optional<Chosen> chosen = choose_component();
    if (!chosen) {
        return;
    }
    if (stage == k_stage_hide) {
        hide_test(*chosen);
    } else if (stage == k_stage_region_probe) {
        region_probe(*chosen);
    } else if (is_rebuild_stage(stage)) {
        rebuild_vertices(stage, *chosen);
    }
}

// Only looks at the pointer; ownership stays with the slot.
bool vb_test_held() {
    return g_vb_slot.load() != nullptr;
}

bool hide_test_held() {
    return g_hide_slot.load() != nullptr;
}

} // namespace sembla
