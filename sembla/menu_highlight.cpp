/*
 * Marks one nearby ped with a map blip and a pulsing opacity, and takes both away again. Starting
 * resolves the script handle, tries to make the blip and reads the opacity; the outcome is kept in
 * the `MenuHighlight`, which the per-frame flash and the clearing then work from. Both resolve the
 * handle again before touching the ped, since it can vanish in between.
 */
#include "sembla/menu_highlight.hpp"

#include <algorithm>

#include "quarn/game/entity_commands.hpp"
#include "quarn/game/map_blips.hpp"
#include "quarn/game/markers.hpp"

namespace sembla {
namespace {

// Matches on the marker id alone, whichever ped an entry belongs to. Takes the `Services` cell
// mutably until it returns.
void drop_marker_entries(const quarn::Ctx& ctx, std::uint32_t marker) {
    auto services = ctx.services->borrow_mut();
    std::erase_if(services->game.marker_attachments,
                  [&](const quarn::MarkerAttachment& entry) { return entry.marker == marker; });
}

// The blip over `ped`, its marker attached to the ped, flagged and named; the marker id.
std::optional<std::uint32_t> make_blip(const quarn::Ctx& ctx, const quarn::PedRef& ped,
                                       quarn::Vec3 position, std::string_view name) {
    const std::optional<std::uint64_t> blip = quarn::create_map_blip(position);
    if (!blip) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> id = quarn::blip_marker_id(*blip);
    if (!id) {
        return std::nullopt;
    }
    if (ped.entity.is_live()) {
        // Entries left under the same id go first, so the marker ends up with a single attachment.
        // The call gives its borrow back before the next line takes the cell again.
        drop_marker_entries(ctx, *id);
        auto services = ctx.services->borrow_mut();
        services->game.marker_attachments.push_back(
            {ped.address, *id, ped.generation, quarn::EntityKind::Ped});
    }
    if (const std::optional<std::uint64_t> marker = quarn::marker_by_id(*id)) {
        quarn::flag_map_blip(*marker);
    }
    (void)quarn::set_marker_text(*id, name);
    return id;
}

} // namespace

void start_highlight(MenuHighlight& highlight, const quarn::Ctx& ctx,
                     const quarn::ScriptHandle& ped, std::string_view name) {
    highlight = MenuHighlight{};
    // Active even before the lookup: for a ped that is gone, `flash_allowed` stays false and no
    // blip is recorded, so flashing and clearing touch nothing.
    highlight.kind = MenuHighlight::Kind::Flashing;
    highlight.ped = ped;
    const std::optional<quarn::PedRef> found = quarn::ped_from_handle(ped);
    if (!found) {
        return;
    }
    if (const quarn::Result<quarn::Vec3> at = found->entity.position()) {
        if (const std::optional<std::uint32_t> id = make_blip(ctx, *found, *at, name)) {
            highlight.kind = MenuHighlight::Kind::WithBlip;
            highlight.marker = *id;
        }
    }
    const quarn::Result<std::uint8_t> opacity = quarn::entity_opacity(found->entity);
    // A character the game already shows see-through keeps its own look.
    highlight.flash_allowed = opacity && *opacity == k_full_opacity;
}

void clear_highlight(MenuHighlight& highlight, const quarn::Ctx& ctx) {
    // Copied and reset before the game is called, so a second clear finds nothing active.
    const MenuHighlight was = highlight;
    highlight = MenuHighlight{};
    if (!was.active()) {
        return;
    }
    if (was.kind == MenuHighlight::Kind::WithBlip) {
        drop_marker_entries(ctx, was.marker);
        if (const std::optional<std::uint64_t> marker = quarn::marker_by_id(was.marker)) {
            quarn::remove_map_blip(*marker);
        }
    }
    if (was.flash_allowed) {
        if (const std::optional<quarn::PedRef> found = quarn::ped_from_handle(was.ped)) {
            (void)quarn::reset_entity_opacity(found->entity);
        }
    }
}

void flash_highlight(MenuHighlight& highlight) {
    if (!highlight.active() || !highlight.flash_allowed) {
        return;
    }
    const std::optional<quarn::PedRef> found = quarn::ped_from_handle(highlight.ped);
    if (!found) {
        return;
    }
    ++highlight.frames;
    // Integer division: frames 1 to 11 give 0 (dim), 12 to 23 give 1 (bright), 24 to 35 give 2
    // (dim again).
    const bool bright = (highlight.frames / k_flash_half_period) % 2 == 1;
    (void)quarn::set_entity_opacity(found->entity, bright ? k_full_opacity : k_flash_dim_opacity);
}

} // namespace sembla
