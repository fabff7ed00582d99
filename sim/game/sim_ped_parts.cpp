/*
 * Builds linked ped draw records in simulated game memory, along with an asset store whose fields
 * the constructor fills in. Records are carved from shared scratch blocks and joined by writing
 * one record's address into another. A draw object comes first, since draw lists, slot tables,
 * asset records and palette maps are attached to the render data it returns; dress then ties it to
 * a ped. Drawables made here are remembered so that their shader indices can be found later.
 * Several kinds of bad input end the process instead of returning an error.
 */
#include "sim/game/sim_ped_parts.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_game.hpp"

namespace quarn::sim {

namespace {

// The game's record layouts, as the documents give them.
constexpr std::uint64_t k_ped_draw_object = 0x28;
// The order is reversed in memory: the first render data's pointer sits above the second's.
constexpr std::uint64_t k_draw_object_first = 0x158;
constexpr std::uint64_t k_draw_object_second = 0x150;
constexpr std::uint64_t k_draw_object_size = 0x200;
constexpr std::uint64_t k_render_data_size = 0x400;
constexpr std::uint64_t k_render_data_slots = 0x10;
constexpr std::uint64_t k_render_data_count = 0x1C;
constexpr std::uint64_t k_render_data_assets = 0x20;
constexpr std::uint64_t k_render_data_draw_list = 0x30;
constexpr std::uint64_t k_render_data_entries = 0x48;
constexpr std::uint64_t k_render_data_palette_maps = 0x90;
constexpr std::uint64_t k_entry_size = 96;
constexpr std::uint64_t k_entry_flags = 0x4B;
constexpr std::uint64_t k_draw_block = 80;
constexpr std::uint64_t k_draw_item = 24;
constexpr std::uint64_t k_slot_size = 16;
constexpr std::uint64_t k_asset_record = 272;
constexpr std::uint64_t k_asset_record_id = 0x30;
constexpr std::uint64_t k_asset_object_drawable = 0x30;
constexpr std::uint64_t k_drawable_size = 272;
constexpr std::uint64_t k_drawable_group = 0x10;
constexpr std::uint64_t k_drawable_lod0 = 0x50;
constexpr std::uint64_t k_group_shaders = 0x10;
constexpr std::uint64_t k_group_count = 0x18;
constexpr std::uint64_t k_lod_models = 0x00;
constexpr std::uint64_t k_lod_count = 0x08;
constexpr std::uint64_t k_model_size = 0x30;
constexpr std::uint64_t k_model_geometries = 0x08;
constexpr std::uint64_t k_model_geometry_count = 0x10;
constexpr std::uint64_t k_model_shader_indices = 0x20;
constexpr std::uint64_t k_geometry_size = 0x50;
constexpr std::uint64_t k_geometry_format = 0x20;
constexpr std::uint64_t k_format_size = 0x50;
constexpr std::uint64_t k_format_mask = 0x08;
// Also the upper limit for a single record or table, since carve never spans two blocks.
constexpr std::size_t k_block_size = 64 * 1024;

// Aborts instead of throwing, so a test with a wrong setup stops at once. Being noreturn, it can
// also end a function that must return a value.
[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "sim ped parts: %s\n", what);
    std::abort();
}

} // namespace

SimPedParts::SimPedParts(SimDrawables& drawables) : drawables_(drawables) {
    SimGame& game = drawables_.game();
    game.place_function(k_sim_fn_keep_asset);
    game.place_function(k_sim_fn_release_asset);
    // The whole entry table is one carve, so assets times entry size must stay within one 64 KiB
    // block.
    store_entries_ = carve(std::size_t{k_sim_store_assets} * k_sim_store_entry_size);
    // One loaded bit per asset id, eight ids to a byte; load_asset sets them.
    store_loaded_ = carve(k_sim_store_assets / 8);
    game.write<std::uint32_t>(k_sim_asset_store_id, k_sim_store_id);
    game.write<std::uint64_t>(k_sim_asset_store_entries, store_entries_);
    game.write<std::uint32_t>(k_sim_asset_store_entry_size, k_sim_store_entry_size);
    game.write<std::uint32_t>(k_sim_asset_store_count, k_sim_store_assets);
    game.write<std::uint64_t>(k_sim_asset_store_loaded, store_loaded_);
}

// Hands out memory by moving block_ forward; nothing is given back. Sizes round up to 16, so 8
// takes 16 bytes and 17 takes 32, which keeps the records of a block at multiples of 16 from its
// start. A size of 0 moves nothing, and the next record would get the same address, which is why
// callers with possibly empty tables ask for at least one element.
std::uint64_t SimPedParts::carve(std::size_t size) {
    size = (size + 15) / 16 * 16;
    if (size > k_block_size) {
        give_up("a record is larger than a block");
    }
    // A block_ of 0 means no block has been taken yet. When the rest of a block is too small, it
    // is abandoned and a new block started; records already carved keep their addresses.
    if (block_ == 0 || block_ + size > block_end_) {
        block_ = drawables_.scratch(k_block_size);
        block_end_ = block_ + k_block_size;
    }
    const std::uint64_t at = block_;
    block_ += size;
    return at;
}

std::uint64_t SimPedParts::add_shader_group(std::span<const std::uint64_t> shaders) {
    // An empty group still gets an array address of its own. Over 8192 shaders exceed a block and
    // abort in carve, so the 16-bit count below cannot wrap.
    const std::uint64_t array = carve(std::max<std::size_t>(8, shaders.size() * 8));
    for (std::size_t i = 0; i < shaders.size(); ++i) {
        drawables_.put<std::uint64_t>(array + 8 * i, shaders[i]);
    }
    const std::uint64_t group = carve(0x20);
    drawables_.put<std::uint64_t>(group + k_group_shaders, array);
    drawables_.put<std::uint16_t>(group + k_group_count,
                                  static_cast<std::uint16_t>(shaders.size()));
    return group;
}

// Makes a drawable with one level of detail holding one model, copied from fixture drawable
// `like`. A group of 0 shares the fixture's shader group, and a layout_mask of 0 leaves its
// geometries shared too; only what must differ is copied.
std::uint64_t SimPedParts::add_drawable(std::size_t like, std::uint64_t group,
                                        std::uint64_t layout_mask) {
    const SimDrawableRecords& r = drawables_.records();
    if (like >= r.drawables.size()) {
        give_up("no such fixture drawable");
    }
    const std::uint64_t source_model = r.models[like];
    const std::uint64_t model = carve(k_model_size);
    for (std::uint64_t at = 0; at < k_model_size; at += 8) {
        drawables_.put<std::uint64_t>(model + at, drawables_.get<std::uint64_t>(source_model + at));
    }
    // Its own shader indices: two geometries of one 16-bit index each.
    const std::uint64_t indices = carve(8);
    // One 32-bit copy moves both 16-bit indices. With a separate array, changing this drawable's
    // indices leaves the fixture's alone.
    drawables_.put<std::uint32_t>(indices,
                                  drawables_.get<std::uint32_t>(r.shader_index_arrays[like]));
    drawables_.put<std::uint64_t>(model + k_model_shader_indices, indices);
    // The mask lives in the format, reached through model, geometry array and geometry, so each
    // link on that path is copied before the mask changes. Writing it through the shared records
    // would alter the fixture as well. Only the first geometry gets the new mask; the others still
    // point at the fixture's. The model must have at least one geometry.
    if (layout_mask != 0) {
        const std::uint16_t count = drawables_.get<std::uint16_t>(model + k_model_geometry_count);
        const std::uint64_t source_array =
            drawables_.get<std::uint64_t>(model + k_model_geometries);
        const std::uint64_t array = carve(8u * count);
        for (std::uint16_t g = 0; g < count; ++g) {
            drawables_.put<std::uint64_t>(array + 8 * g,
                                          drawables_.get<std::uint64_t>(source_array + 8 * g));
        }
        const std::uint64_t first = drawables_.get<std::uint64_t>(array);
        const std::uint64_t geometry = carve(k_geometry_size);
        const std::uint64_t format = carve(k_format_size);
        const std::uint64_t source_format =
            drawables_.get<std::uint64_t>(first + k_geometry_format);
        for (std::uint64_t at = 0; at < k_geometry_size; at += 8) {
            drawables_.put<std::uint64_t>(geometry + at, drawables_.get<std::uint64_t>(first + at));
        }
        for (std::uint64_t at = 0; at < k_format_size; at += 8) {
            drawables_.put<std::uint64_t>(format + at,
                                          drawables_.get<std::uint64_t>(source_format + at));
        }
        // These writes follow the copy loops, which would otherwise put the fixture's mask and
        // format pointer back.
        drawables_.put<std::uint64_t>(format + k_format_mask, layout_mask);
        drawables_.put<std::uint64_t>(geometry + k_geometry_format, format);
        drawables_.put<std::uint64_t>(array, geometry);
        drawables_.put<std::uint64_t>(model + k_model_geometries, array);
    }
    const std::uint64_t models = carve(8);
    drawables_.put<std::uint64_t>(models, model);
    const std::uint64_t lod = carve(0x10);
    drawables_.put<std::uint64_t>(lod + k_lod_models, models);
    drawables_.put<std::uint16_t>(lod + k_lod_count, 1);
    const std::uint64_t drawable = carve(k_drawable_size);
    drawables_.put<std::uint64_t>(
        drawable + k_drawable_group,
        group != 0 ? group : drawables_.get<std::uint64_t>(r.drawables[like] + k_drawable_group));
    drawables_.put<std::uint64_t>(drawable + k_drawable_lod0, lod);
    // Stored as a pair, drawable then model; shader_indices_of steps through the list by two and
    // relies on this order.
    own_models_.push_back(drawable);
    own_models_.push_back(model);
    return drawable;
}

// Looks among the drawables made here first, then among the fixtures. For its own it reads the
// pointer from the model in game memory, so a pointer replaced later is followed; for a fixture it
// answers the recorded array address. An unknown drawable aborts.
std::uint64_t SimPedParts::shader_indices_of(std::uint64_t drawable) const {
    for (std::size_t i = 0; i + 1 < own_models_.size(); i += 2) {
        if (own_models_[i] == drawable) {
            return drawables_.get<std::uint64_t>(own_models_[i + 1] + k_model_shader_indices);
        }
    }
    const SimDrawableRecords& r = drawables_.records();
    for (std::size_t k = 0; k < r.drawables.size(); ++k) {
        if (r.drawables[k] == drawable) {
            return r.shader_index_arrays[k];
        }
    }
    give_up("not a drawable of the simulation");
}

// Each inner vector becomes one render data with its own part table. The two result lists run in
// step: render_data[i] uses part_tables[i].
SimPedParts::DrawObject
SimPedParts::add_draw_object(const std::vector<std::vector<Part>>& render_data) {
    if (render_data.empty() || render_data.size() > 2) {
        give_up("a draw object has one or two render data");
    }
    DrawObject out;
    out.draw_object = carve(k_draw_object_size);
    for (std::size_t r = 0; r < render_data.size(); ++r) {
        const std::vector<Part>& parts = render_data[r];
        // A render data without parts still gets room for one entry, so its table address is not
        // shared with the next record; its count stays 0.
        const std::uint64_t table = carve(std::max<std::size_t>(1, parts.size()) * k_entry_size);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const std::uint64_t e = table + p * k_entry_size;
            const Part& part = parts[p];
            // The low pair lands at 0x00 and 0x08, the mid pair at 0x18 and 0x20, with a zero word
            // after each at 0x10 and 0x28. The high pair follows at 0x30 and has no zero word
            // written after it.
            const std::uint64_t words[6] = {part.low, part.low_group, 0,
                                            part.mid, part.mid_group, 0};
            for (std::size_t w = 0; w < 6; ++w) {
                drawables_.put<std::uint64_t>(e + 8 * w, words[w]);
            }
            drawables_.put<std::uint64_t>(e + 0x30, part.high);
            drawables_.put<std::uint64_t>(e + 0x38, part.high_group);
            drawables_.put<std::uint8_t>(e + k_entry_flags, 1);
        }
        const std::uint64_t data = carve(k_render_data_size);
        drawables_.put<std::uint32_t>(data + k_render_data_count,
                                      static_cast<std::uint32_t>(parts.size()));
        drawables_.put<std::uint64_t>(data + k_render_data_entries, table);
        drawables_.put<std::uint64_t>(
            out.draw_object + (r == 0 ? k_draw_object_first : k_draw_object_second), data);
        out.render_data.push_back(data);
        out.part_tables.push_back(table);
    }
    return out;
}

// Stores only the address, so later changes to the draw object's records show through the ped, and
// a second call replaces the first. The ped must already exist in game memory.
void SimPedParts::dress(std::uint64_t ped, std::uint64_t draw_object) {
    drawables_.game().poke(ped + k_ped_draw_object, &draw_object, sizeof draw_object);
}

// Reserves one 80-byte block per part and leaves the items to set_draw_item. Calling it again
// points the render data at a new list; items set in the old one are not carried over.
std::uint64_t SimPedParts::add_draw_list(std::uint64_t render_data, std::uint32_t parts) {
    const std::uint64_t list = carve(std::max<std::uint32_t>(1, parts) * k_draw_block);
    drawables_.put<std::uint64_t>(render_data + k_render_data_draw_list, list);
    return list;
}

void SimPedParts::set_draw_item(std::uint64_t draw_list, std::uint32_t part, std::uint32_t k,
                                std::uint64_t drawable, std::uint64_t drawn) {
    // An 80-byte block has room for three 24-byte items, so k runs from 0 to 2; a k of 3 would
    // start at byte 72 and run into the next part. Part 2, item 1 lies at 160 + 24 = 184. Neither
    // index is checked here.
    const std::uint64_t at = draw_list + k_draw_block * part + k_draw_item * k;
    drawables_.put<std::uint64_t>(at, drawable);
    drawables_.put<std::uint64_t>(at + 8, drawn);
}

// Slots are 16 bytes apart but only the first word of each is written; entry p belongs to part p.
std::uint64_t SimPedParts::add_slot_table(std::uint64_t render_data,
                                          std::span<const std::uint64_t> first_words) {
    const std::uint64_t table = carve(std::max<std::size_t>(1, first_words.size()) * k_slot_size);
    for (std::size_t p = 0; p < first_words.size(); ++p) {
        drawables_.put<std::uint64_t>(table + k_slot_size * p, first_words[p]);
    }
    drawables_.put<std::uint64_t>(render_data + k_render_data_slots, table);
    return table;
}

std::uint64_t SimPedParts::add_asset_records(std::uint64_t render_data,
                                             std::span<const std::uint32_t> ids) {
    const std::uint64_t records = carve(std::max<std::size_t>(1, ids.size()) * k_asset_record);
    for (std::size_t p = 0; p < ids.size(); ++p) {
        // Only the id is written in each 272-byte record: for part 2 it lies at 2 * 272 + 0x30 =
        // 592.
        drawables_.put<std::uint32_t>(records + k_asset_record * p + k_asset_record_id, ids[p]);
    }
    drawables_.put<std::uint64_t>(render_data + k_render_data_assets, records);
    return records;
}

// Each map is a 16-bit count followed by its values. The table in game memory points at the count,
// while the returned addresses point past it at the first value. For {5, 7} the block holds 2, 5,
// 7, and the returned address is that of the 5.
std::vector<std::uint64_t>
SimPedParts::add_palette_maps(std::uint64_t render_data,
                              const std::vector<std::vector<std::uint16_t>>& maps) {
    std::vector<std::uint64_t> values;
    const std::uint64_t table = carve(std::max<std::size_t>(1, maps.size()) * 8);
    for (std::size_t m = 0; m < maps.size(); ++m) {
        // A map of more than 32767 values would not fit a block and aborts here, so the count
        // always fits its 16 bits.
        const std::uint64_t block = carve(2 + 2 * maps[m].size());
        drawables_.put<std::uint16_t>(block, static_cast<std::uint16_t>(maps[m].size()));
        for (std::size_t i = 0; i < maps[m].size(); ++i) {
            drawables_.put<std::uint16_t>(block + 2 + 2 * i, maps[m][i]);
        }
        drawables_.put<std::uint64_t>(table + 8 * m, block);
        values.push_back(block + 2);
    }
    drawables_.put<std::uint64_t>(render_data + k_render_data_palette_maps, table);
    return values;
}

// Makes asset `id` present: the first word of its store entry points to a new object holding the
// drawable, and its loaded bit is set. Loading the same id again swaps the object and leaves the
// bit set.
void SimPedParts::load_asset(std::uint32_t id, std::uint64_t drawable) {
    if (id >= k_sim_store_assets) {
        give_up("asset id beyond the store");
    }
    const std::uint64_t object = carve(0x40);
    drawables_.put<std::uint64_t>(object + k_asset_object_drawable, drawable);
    drawables_.put<std::uint64_t>(store_entries_ + std::uint64_t{id} * k_sim_store_entry_size,
                                  object);
    const std::uint64_t byte = store_loaded_ + id / 8;
    // Reads the byte first so the bits of the seven neighbouring ids survive. Id 10 sets bit 2 of
    // byte 1, adding the value 4.
    drawables_.put<std::uint8_t>(
        byte, static_cast<std::uint8_t>(drawables_.get<std::uint8_t>(byte) | 1u << (id % 8)));
}

// Shared by keeps and releases, which differ only in the function offset. The list is built anew
// from the game's recorded calls each time, so an earlier result does not grow with later calls.
std::vector<SimPedParts::AssetCall> SimPedParts::asset_calls(std::uint64_t offset) const {
    std::vector<AssetCall> out;
    for (const GameCall& call : drawables_.game().calls_to(offset)) {
        // The store id and the asset id are 32-bit arguments: the register's upper half is not
        // theirs.
        out.push_back(
            {call.args[0] & 0xFFFFFFFF, call.args[1] & 0xFFFFFFFF, call.args[2] & 0xFFFFFFFF});
    }
    return out;
}

std::vector<SimPedParts::AssetCall> SimPedParts::keeps() const {
    return asset_calls(k_sim_fn_keep_asset);
}

std::vector<SimPedParts::AssetCall> SimPedParts::releases() const {
    return asset_calls(k_sim_fn_release_asset);
}

} // namespace quarn::sim
