/*
 * Builds a complete simulated vehicle out of raw bytes: small linked records and bulk arrays go
 * into the drawables arena, while the model table row and the name-hash code go into the game
 * image. The constructor works from the leaves upward, because each record stores the addresses of
 * the records below it: shader and skeleton, then geometries, models and detail levels, then the
 * drawable entries and fragment, then the entity, and last the table row that leads to the model
 * info. Each address is kept in records_, which the later build steps and park read. Small records
 * share pages through record(), while vertex, meshlet and other array data take their own scratch
 * blocks. A size that does not fit ends the process through give_up.
 */
#include "sim/game/sim_vehicle.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_bytes.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_models.hpp"

namespace quarn::sim {

namespace {

// The game's record layouts, as the documents give them.
constexpr std::uint64_t k_entity_model_info = 0x20;
constexpr std::uint64_t k_entity_draw_handler = 0x28;
constexpr std::uint64_t k_entity_type = 0x30;
constexpr std::uint64_t k_entity_fragment = 0x38;
constexpr std::uint64_t k_entity_model_index = 0x9C;
constexpr std::uint64_t k_entity_flags = 0xB0;
constexpr std::uint64_t k_model_info_fragment = 0x18;
constexpr std::uint64_t k_model_info_hash = 0x60;
constexpr std::uint64_t k_handler_drawable = 0x08;
constexpr std::uint64_t k_handler_count = 0x854;
constexpr std::uint64_t k_handler_items = 0x858;
// The fixed part ends at 0x860, right after the 8-byte items address at 0x858. Room for two
// 192-byte items follows, which makes 2528 bytes, although build_entity puts the items in a block
// of their own and points at it.
constexpr std::uint64_t k_handler_size = 0x860 + 2 * 192;
constexpr std::uint64_t k_item_size = 192;
constexpr std::uint64_t k_instance_cache = 0x170;
constexpr std::uint64_t k_instance_skeleton = 0x1A0;
constexpr std::uint64_t k_instance_type = 0x1A8;
constexpr std::uint64_t k_instance_size = 0x300;
constexpr std::uint64_t k_type_drawables = 0x18;
constexpr std::uint64_t k_type_groups = 0x20;
constexpr std::uint64_t k_type_count = 0x30;
constexpr std::uint64_t k_type_second = 0x34;
constexpr std::uint64_t k_type_alternate = 0xD8;
constexpr std::uint64_t k_entry_size = 272;
constexpr std::uint64_t k_drawable_group = 0x10;
constexpr std::uint64_t k_drawable_skeleton = 0x18;
constexpr std::uint64_t k_drawable_radius = 0x2C;
constexpr std::uint64_t k_drawable_lods = 0x50;
constexpr std::uint64_t k_drawable_distances = 0x70;
constexpr std::uint64_t k_drawable_buckets = 0x80;
constexpr std::uint64_t k_skeleton_bones = 0x28;
constexpr std::uint64_t k_skeleton_count = 0x6C;
constexpr std::uint64_t k_bone_size = 80;
constexpr std::uint64_t k_bone_position = 0x10;
constexpr std::uint64_t k_bone_hash = 0x1C;
constexpr std::uint64_t k_model_geometries = 0x08;
constexpr std::uint64_t k_model_count = 0x10;
constexpr std::uint64_t k_model_matrices = 0x14;
constexpr std::uint64_t k_model_shader_indices = 0x20;
constexpr std::uint64_t k_model_palette = 0x28;
constexpr std::uint64_t k_model_mask = 0x34;
constexpr std::uint64_t k_model_flags = 0x35;
constexpr std::uint64_t k_geometry_vertex_buffer = 0x08;
constexpr std::uint64_t k_geometry_index_buffer = 0x10;
constexpr std::uint64_t k_geometry_format = 0x20;
constexpr std::uint64_t k_geometry_pre_skin = 0x38;
constexpr std::uint64_t k_geometry_meshlets = 0x40;
constexpr std::uint64_t k_buffer_count = 0x08;
constexpr std::uint64_t k_buffer_stride = 0x0C;
constexpr std::uint64_t k_buffer_data = 0x18;
constexpr std::uint64_t k_buffer_second = 0x38;
constexpr std::uint64_t k_vertex_buffer_layout = 0x40;
constexpr std::uint64_t k_layout_sizes = 0xD0;
constexpr std::uint64_t k_layout_capacity = 0x138;
constexpr std::uint64_t k_format_mask = 0x08;
constexpr std::uint64_t k_format_formats = 0x18;
constexpr std::uint64_t k_descriptor_word = 0x08;
constexpr std::uint64_t k_group_shaders = 0x10;
constexpr std::uint64_t k_group_count = 0x18;
constexpr std::uint64_t k_shader_block = 0x10;
constexpr std::uint64_t k_description_count = 0x04;
constexpr std::uint64_t k_description_entries = 0x50;
constexpr std::uint64_t k_block_slots = 0x10;
constexpr std::uint64_t k_model_table = 0xABBF3C4;
constexpr std::uint64_t k_model_table_row = 568;
constexpr std::uint32_t k_model_table_rows = 32;
constexpr std::uint64_t k_row_width = 0x00;
constexpr std::uint64_t k_row_index_table = 0x0C;
constexpr std::uint64_t k_row_pairs = 0x1C;
constexpr std::uint64_t k_row_column = 0x4D;
constexpr std::uint8_t k_vehicle_kind = 5;
constexpr std::uint8_t k_fragment_flag = 0x10;
constexpr std::uint8_t k_name_hash_code[8] = {0x48, 0x89, 0xCA, 0xB9, 0x05, 0x00, 0x00, 0x00};

// The fixture's choices.
constexpr std::uint32_t k_row = 3;
constexpr std::uint32_t k_width = 4;
constexpr std::uint8_t k_column = 2;
constexpr std::uint16_t k_entry = 5;
constexpr std::uint64_t k_stride = 0x200;
// Must stay below 0x400, because build_geometry puts the vertex count from bit 10 upward in the
// same word: 512 vertices give 0x80155.
constexpr std::uint32_t k_capacity_low_bits = 0x155;
constexpr std::uint32_t k_meshlet_vertices = 64;
constexpr std::uint32_t k_host_meshlet_bits = 0x7DF20000; // bits 17..30 of word 0
// k_slots, k_formats and k_tags run in parallel: element k of each describes the same vertex slot,
// so an added slot needs an entry in all three. The order here is also the order of the slots'
// data in the vertex buffer.
constexpr std::array<std::size_t, 6> k_slots = {0, 4, 16, 20, 24, 28};
constexpr std::array<std::uint8_t, 6> k_formats = {16, 24, 28, 30, 28, 38};
constexpr std::array<std::uint8_t, 6> k_tags = {0x01, 0x04, 0x10, 0x14, 0x18, 0x1C};
constexpr std::uint32_t k_diffuse = 0xC8E8C282;
constexpr std::uint32_t k_bump = 0xD7C38241;
constexpr std::uint32_t k_spec = 0xC1C01CC4;
// The order is the bone index: the bone bytes 1 and 2 in the vertices count along this list, and
// build_models picks its palette from elements 0 and 2.
constexpr std::array<std::uint32_t, 4> k_bone_hashes = {0xD418625E, 0x7570E9F7, 0xC5632281,
                                                        0x00001234};

// Does not return, so callers can go on as if the checked condition holds. It aborts instead of
// throwing, which stops a fixture with a wrong shape before a half-built vehicle can be used.
[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "sim vehicle: %s\n", what);
    std::abort();
}

// Placed in the image by address, so its signature and calling convention are what callers of the
// game function rely on. The first argument is ignored and the text is the second one.
QUARN_WINAPI std::uint32_t sim_name_hash(std::uint64_t, const char* text) {
    return SimVehicle::name_hash(text);
}

} // namespace

// Static and free of state, so tests can work out the value the placed function will answer. A
// null or empty text gives 0, and text past 256 characters does not count. "A" and "a" both give
// 0xCA2E9442.
std::uint32_t SimVehicle::name_hash(const char* text) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; text != nullptr && text[i] != 0 && i < 256; ++i) {
        char c = text[i];
        // Folds only the ASCII capitals; other bytes go into the hash unchanged, whatever the
        // locale.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        // The cast keeps bytes from 0x80 up positive where char is signed; without it they would
        // be sign-extended and change the hash.
        h += static_cast<unsigned char>(c);
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

SimVehicle::SimVehicle(SimDrawables& arena, SimVehicleShape shape, bool with_name_hash)
    : arena_(arena) {
    // The order matters: build_fragment reads the shader group, skeleton and detail levels,
    // build_entity reads the fragment instance and drawable, and build_model_table reads the model
    // info. A step moved ahead of its source would store a zero address without any error.
    build_shader();
    build_skeleton();
    build_models(shape);
    build_fragment();
    build_entity();
    build_model_table();
    if (with_name_hash) {
        build_name_hash();
    }
}

// Hands out 16-byte aligned pieces of a shared arena page, one after another, and never takes one
// back. A request for 0x48 bytes uses 0x50. Larger data has to go to arena_.scratch directly.
std::uint64_t SimVehicle::record(std::size_t size) {
    size = round_up(size, 16);
    if (size > k_page_size) {
        give_up("a record is larger than a page");
    }
    // A page_ of 0 means that no page has been taken yet. When the rest of the current page is too
    // small it is left unused and a new page starts, so a record never crosses from one page to
    // the next.
    if (page_ == 0 || page_used_ + size > k_page_size) {
        page_ = arena_.scratch(k_page_size);
        page_used_ = 0;
    }
    const std::uint64_t at = page_ + page_used_;
    page_used_ += size;
    return at;
}

// Builds two chains that meet in the shader: shader to effect to description to the parameter
// entries, and shader to block to the texture slots. A reader takes a slot number from an entry of
// the first chain and looks it up in the second.
void SimVehicle::build_shader() {
    SimShader& s = records_.shader;
    s.hashes = {k_diffuse, k_bump, k_spec};
    std::vector<std::uint8_t> entries(s.hashes.size() * 16, 0);
    for (std::size_t j = 0; j < s.hashes.size(); ++j) {
        // Each entry is 16 bytes, with the name hash at +0 and the slot number at +8. Entry j
        // names slot j, and that slot holds 0x5445580000 + j, so a value found through the chain
        // shows which parameter it came from.
        put_at<std::uint32_t>(entries, j * 16, s.hashes[j]);
        put_at<std::uint16_t>(entries, j * 16 + 8, static_cast<std::uint16_t>(j));
        s.textures.push_back(0x5445580000 + j);
    }
    s.entries = arena_.scratch(entries.size());
    arena_.poke(s.entries, entries.data(), entries.size());
    s.slots = arena_.scratch(s.textures.size() * 8);
    arena_.poke(s.slots, s.textures.data(), s.textures.size() * 8);
    s.parameters = record(0x100);
    write_raw<std::uint8_t>(s.parameters + k_description_count,
                            static_cast<std::uint8_t>(s.hashes.size()));
    write_raw<std::uint64_t>(s.parameters + k_description_entries, s.entries);
    s.effect = record(0x10);
    write_raw<std::uint64_t>(s.effect, s.parameters);
    s.block = record(0x20);
    write_raw<std::uint64_t>(s.block + k_block_slots, s.slots);
    s.shader = record(0x20);
    write_raw<std::uint64_t>(s.shader, s.effect);
    write_raw<std::uint64_t>(s.shader + k_shader_block, s.block);
    // The group refers to its shaders through an array of addresses, so even a single shader needs
    // this one-element array between them.
    const std::uint64_t array = arena_.scratch(8);
    write_raw<std::uint64_t>(array, s.shader);
    records_.shader_group = record(0x20);
    write_raw<std::uint64_t>(records_.shader_group + k_group_shaders, array);
    write_raw<std::uint16_t>(records_.shader_group + k_group_count, 1);
}

void SimVehicle::build_skeleton() {
    std::vector<std::uint8_t> bones(k_bone_hashes.size() * k_bone_size, 0);
    for (std::size_t i = 0; i < k_bone_hashes.size(); ++i) {
        // The bones stand 0.5 apart along the first axis, at 0, 0.5, 1 and 1.5, so each position
        // identifies its bone.
        const float place[3] = {0.5f * static_cast<float>(i), -0.25f, 1.0f};
        std::memcpy(bones.data() + i * k_bone_size + k_bone_position, place, sizeof place);
        put_at<std::uint32_t>(bones, i * k_bone_size + k_bone_hash, k_bone_hashes[i]);
    }
    records_.bones = arena_.scratch(bones.size());
    arena_.poke(records_.bones, bones.data(), bones.size());
    records_.skeleton_data = record(0x80);
    write_raw<std::uint64_t>(records_.skeleton_data + k_skeleton_bones, records_.bones);
    write_raw<std::uint16_t>(records_.skeleton_data + k_skeleton_count,
                             static_cast<std::uint16_t>(k_bone_hashes.size()));
}

// Builds the vertex data, meshlets and buffer records of one geometry and returns their addresses
// with the values written. n must be at least 2, since positions are divided by n - 1, and the
// last meshlet must keep at least three vertices, since its triangle count is the unsigned count -
// 2.
SimGeometry SimVehicle::build_geometry(std::size_t index, std::uint32_t n,
                                       std::uint32_t meshlet_room) {
    SimGeometry g;
    g.vertex_count = n;
    // The slots' data starts after a header of 32 words, or 128 bytes.
    std::uint64_t end = 128;
    for (std::size_t k = 0; k < k_slots.size(); ++k) {
        const std::size_t s = k_slots[k];
        // Each slot is a separate run of n elements starting on a 16-byte boundary. With 512
        // vertices slot 0 lies at 128, slot 4 at 128 + 8 * 512 = 4224 and slot 16 at 6272, and the
        // data ends at 14464.
        g.slot_offsets[s] = static_cast<std::uint32_t>(round_up(end, 16));
        g.slot_sizes[s] = s == 0 ? 8 : 4;
        g.slot_formats[s] = k_formats[k];
        g.slot_mask |= 1ull << s;
        end = g.slot_offsets[s] + std::uint64_t{g.slot_sizes[s]} * n;
    }
    g.vertex_data_bytes = end;
    g.capacity_word = n << 10 | k_capacity_low_bits;

    // The header, then positions spread over the host's box, one normal, full weights mostly on
    // bone 2, two colours and texture coordinates that climb.
    std::vector<std::uint8_t> bytes(round_up(end, 4), 0);
    const auto word = [&](std::size_t i, std::uint32_t v) { put_at(bytes, 4 * i, v); };
    for (std::size_t k = 0; k < k_slots.size(); ++k) {
        // A header word holds half the slot's byte offset above an 8-bit tag. Slot 0 at offset 128
        // gives 64 << 8 | 1 = 0x4001. Halving loses nothing because the offsets are multiples of
        // 16.
        word(k, g.slot_offsets[k_slots[k]] / 2 << 8 | k_tags[k]);
    }
    word(8, g.slot_offsets[20] / 2 << 8 | 0x14);
    word(23, 0x2A);
    // Words 24 to 26 are the lowest corner of the box and words 28 to 30 the step per packed unit.
    // The full 24-bit value 16777215 therefore decodes on the first axis to -1 + 2 = 1, and the
    // third axis, with only 16 bits, runs from -0.5 to 1.
    word(24, std::bit_cast<std::uint32_t>(-1.0f));
    word(25, std::bit_cast<std::uint32_t>(-2.0f));
    word(26, std::bit_cast<std::uint32_t>(-0.5f));
    word(27, 0);
    word(28, std::bit_cast<std::uint32_t>(2.0f / 16777215.0f));
    word(29, std::bit_cast<std::uint32_t>(4.0f / 16777215.0f));
    word(30, std::bit_cast<std::uint32_t>(1.5f / 65535.0f));
    word(31, std::bit_cast<std::uint32_t>(1.0f));
    for (std::uint32_t v = 0; v < n; ++v) {
        // The first coordinate climbs evenly from 0 to the 24-bit maximum. The 64-bit product is
        // needed because v * 16777215 passes 32 bits from v = 257 on.
        const std::uint32_t a = static_cast<std::uint32_t>(std::uint64_t{v} * 16777215 / (n - 1));
        const std::uint32_t b =
            static_cast<std::uint32_t>(std::uint64_t{v * 37 % n} * 16777215 / (n - 1));
        const std::uint32_t c =
            static_cast<std::uint32_t>(std::uint64_t{v * 101 % n} * 65535 / (n - 1));
        // Packs 24 + 24 + 16 bits into two words: a fills the upper 24 bits of the first, the low
        // byte of b goes below it, and the other 16 bits of b share the second word with c.
        put_at<std::uint32_t>(bytes, g.slot_offsets[0] + 8 * v, a << 8 | (b & 0xFF));
        put_at<std::uint32_t>(bytes, g.slot_offsets[0] + 8 * v + 4, b >> 8 | c << 16);
        put_at<std::uint32_t>(bytes, g.slot_offsets[4] + 4 * v, 0xFFF80200u);
        put_at<std::uint32_t>(bytes, g.slot_offsets[16] + 4 * v, 0x000000FFu);
        put_at<std::uint32_t>(bytes, g.slot_offsets[20] + 4 * v, v % 8 == 0 ? 1u : 2u);
        put_at<std::uint32_t>(bytes, g.slot_offsets[24] + 4 * v,
                              v % 3 == 0 ? 0xFF0000FFu : 0xFF808080u);
        put_at<std::uint32_t>(bytes, g.slot_offsets[28] + 4 * v,
                              (v * 3 & 0x7FFF) | (v * 5 & 0x7FFF) << 16);
    }
    g.vertex_data = arena_.scratch(bytes.size());
    arena_.poke(g.vertex_data, bytes.data(), bytes.size());
    // Only the three body geometries keep a copy for vertex_bytes(). The low-detail geometry comes
    // with index 3 and is left out.
    if (index < vertex_bytes_.size()) {
        vertex_bytes_[index] = bytes;
    }

    g.layout = record(0x140);
    // The 52 offsets of 4 bytes fill 0xD0 bytes, exactly up to where the 52 one-byte sizes start.
    // Slots that are not in slot_mask are copied too.
    std::memcpy(reinterpret_cast<void*>(g.layout), g.slot_offsets.data(), 52 * 4);
    std::memcpy(reinterpret_cast<void*>(g.layout + k_layout_sizes), g.slot_sizes.data(), 52);
    write_raw<std::uint32_t>(g.layout + k_layout_capacity, g.capacity_word);
    g.vertex_format = record(0x50);
    write_raw<std::uint64_t>(g.vertex_format + k_format_mask, g.slot_mask);
    std::memcpy(reinterpret_cast<void*>(g.vertex_format + k_format_formats), g.slot_formats.data(),
                52);
    g.vertex_buffer = record(0x48);
    write_raw<std::uint32_t>(g.vertex_buffer + k_buffer_count, n);
    // The bytes of one vertex over all six slots: 8 for the position and 4 for each of the other
    // five.
    write_raw<std::uint16_t>(g.vertex_buffer + k_buffer_stride, 28);
    write_raw<std::uint64_t>(g.vertex_buffer + k_buffer_data, g.vertex_data);
    // The index makes this word different for each geometry, so buffers that got mixed up can be
    // told apart. The meshlet buffer does the same from another base.
    write_raw<std::uint64_t>(g.vertex_buffer + k_buffer_second, 0x300000000000ull + index * 0x1000);
    write_raw<std::uint64_t>(g.vertex_buffer + k_vertex_buffer_layout, g.layout);

    // Meshlets of up to 64 vertices in order, each a strip; the buffer has room to spare.
    std::vector<std::uint32_t> counts;
    for (std::uint32_t first = 0; first < n; first += k_meshlet_vertices) {
        counts.push_back(std::min(k_meshlet_vertices, n - first));
    }
    const auto m = static_cast<std::uint32_t>(counts.size());
    // The three header words are the meshlet count with the host's upper bits, the triangle total
    // and the vertex count. The total is known only after the loop, so it starts as 0 and is
    // filled in through words[1].
    std::vector<std::uint32_t> words = {m | k_host_meshlet_bits, 0, n};
    std::vector<std::uint32_t> triangles;
    std::uint32_t first_vertex = 0;
    for (const std::uint32_t count : counts) {
        // A strip of count vertices has count - 2 triangles: a full meshlet of 64 gives 62, so 512
        // vertices make 8 meshlets and 496 triangles.
        const std::uint32_t tris = count - 2;
        // Both counts are stored less one, the vertices in the low 7 bits and the triangles from
        // bit 7 up. A full meshlet stores 63 and 61, which gives 0x40001EBF.
        words.push_back((count - 1) | (tris - 1) << 7 | 0x4000u << 16);
        // Holds where the meshlet starts in the shared vertex and triangle lists, 16 bits each, so
        // both starts must stay below 65536. The second full meshlet stores 64 and 62.
        words.push_back(first_vertex | static_cast<std::uint32_t>(triangles.size()) << 16);
        words.push_back(0x007FF7FF);
        words.push_back(0x7DF00809);
        for (std::uint32_t t = 0; t < tris; ++t) {
            // Corners are numbered within the meshlet and take 7 bits each, which covers the
            // highest number, 63. The vertex list at the end of the buffer turns them into numbers
            // of the whole geometry.
            triangles.push_back(t | (t + 1) << 7 | (t + 2) << 14);
        }
        first_vertex += count;
    }
    g.triangle_count = static_cast<std::uint32_t>(triangles.size());
    words[1] = g.triangle_count;
    words.insert(words.end(), triangles.begin(), triangles.end());
    // The vertex list packs two 16-bit numbers into a word, and an odd n leaves the last upper
    // half 0. Here the list simply counts up, so a meshlet's corner t is vertex first_vertex + t.
    for (std::uint32_t v = 0; v < n; v += 2) {
        words.push_back(v | (v + 1 < n ? (v + 1) << 16 : 0));
    }
    // Checked before the resize, which would otherwise cut the data off silently. 512 vertices
    // need 3 + 8 * 4 + 496 + 256 = 787 words, well within the default room of 2048.
    if (words.size() > meshlet_room) {
        give_up("the meshlet room is too small");
    }
    words.resize(meshlet_room, 0);
    g.meshlet_count = m;
    g.meshlet_word_count = meshlet_room;
    // Repeats the counts from the meshlet words in one 64-bit value: meshlets from bit 0,
    // triangles from bit 16 and vertices from bit 40. The two places must agree.
    g.descriptor_word = m | std::uint64_t{g.triangle_count} << 16 | std::uint64_t{n} << 40;
    g.meshlet_words = arena_.scratch(words.size() * 4);
    arena_.poke(g.meshlet_words, words.data(), words.size() * 4);
    g.meshlet_buffer = record(0x40);
    write_raw<std::uint32_t>(g.meshlet_buffer + k_buffer_count, g.meshlet_word_count);
    write_raw<std::uint64_t>(g.meshlet_buffer + k_buffer_data, g.meshlet_words);
    write_raw<std::uint64_t>(g.meshlet_buffer + k_buffer_second,
                             0x310000000000ull + index * 0x1000);
    g.meshlet_descriptor = record(0x10);
    write_raw<std::uint64_t>(g.meshlet_descriptor, g.meshlet_buffer);
    write_raw<std::uint64_t>(g.meshlet_descriptor + k_descriptor_word, g.descriptor_word);
    g.index_buffer = record(0x40);
    // Announces three 2-byte indices per triangle, but no data address is written for this buffer;
    // the triangles themselves are in the meshlet words.
    write_raw<std::uint32_t>(g.index_buffer + k_buffer_count, 3 * g.triangle_count);
    write_raw<std::uint16_t>(g.index_buffer + k_buffer_stride, 2);

    g.geometry = record(0x50);
    // Only the first body geometry gets this block, so the vehicle covers geometries with and
    // without it.
    if (index == 0) {
        // Pre-skin data: 64 bytes the dumps show.
        std::uint64_t words[8];
        for (std::uint64_t i = 0; i < 8; ++i) {
            words[i] = 0x5052450000000000ull | i;
        }
        const std::uint64_t pre_skin = arena_.scratch(sizeof words);
        arena_.poke(pre_skin, words, sizeof words);
        write_raw<std::uint64_t>(g.geometry + k_geometry_pre_skin, pre_skin);
    }
    write_raw<std::uint64_t>(g.geometry + k_geometry_vertex_buffer, g.vertex_buffer);
    write_raw<std::uint64_t>(g.geometry + k_geometry_index_buffer, g.index_buffer);
    write_raw<std::uint64_t>(g.geometry + k_geometry_format, g.vertex_format);
    write_raw<std::uint64_t>(g.geometry + k_geometry_meshlets, g.meshlet_descriptor);
    return g;
}

void SimVehicle::build_models(const SimVehicleShape& shape) {
    std::array<std::uint64_t, 3> geometries{};
    for (std::size_t i = 0; i < 3; ++i) {
        records_.geometries[i] = build_geometry(i, shape.vertex_counts[i], shape.meshlet_rooms[i]);
        geometries[i] = records_.geometries[i].geometry;
    }
    records_.geometry_array = arena_.scratch(sizeof geometries);
    arena_.poke(records_.geometry_array, geometries.data(), sizeof geometries);
    // Every geometry uses shader 0, the only one in the group. Four elements are enough for the
    // three geometries of the larger model.
    const std::uint16_t indices[4] = {0, 0, 0, 0};
    records_.shader_indices = arena_.scratch(sizeof indices);
    arena_.poke(records_.shader_indices, indices, sizeof indices);
    const std::uint32_t palette[2] = {k_bone_hashes[0], k_bone_hashes[2]};
    records_.palette = arena_.scratch(sizeof palette);
    arena_.poke(records_.palette, palette, sizeof palette);
    // Makes a model record around an array of geometry addresses. Both models share the shader
    // indices and the palette, so changing either array changes both models.
    const auto model = [&](std::uint64_t geometry_array, std::uint16_t count) {
        const std::uint64_t at = record(0x40);
        write_raw<std::uint64_t>(at + k_model_geometries, geometry_array);
        write_raw<std::uint16_t>(at + k_model_count, count);
        write_raw<std::uint16_t>(at + k_model_matrices, 2);
        write_raw<std::uint64_t>(at + k_model_shader_indices, records_.shader_indices);
        write_raw<std::uint64_t>(at + k_model_palette, records_.palette);
        write_raw<std::uint8_t>(at + k_model_mask, 0xFF);
        write_raw<std::uint8_t>(at + k_model_flags, 0x01);
        return at;
    };
    records_.model = model(records_.geometry_array, 3);
    records_.lod0_model_array = arena_.scratch(8);
    write_raw<std::uint64_t>(records_.lod0_model_array, records_.model);

    // 24 vertices make one meshlet and need 3 + 4 + 22 + 12 = 41 words, so a room of 64 is enough.
    // The index 3 also keeps its buffer words apart from those of the body geometries.
    records_.low_geometry = build_geometry(3, 24, 64);
    const std::uint64_t low_array = arena_.scratch(8);
    write_raw<std::uint64_t>(low_array, records_.low_geometry.geometry);
    records_.low_model = model(low_array, 1);
    const std::uint64_t low_models = arena_.scratch(8);
    write_raw<std::uint64_t>(low_models, records_.low_model);
    // Each level has its own list record with one model, but levels 1 to 3 point at the same
    // one-element array. Code that changes the low model through one level changes it for all
    // three.
    for (std::size_t k = 0; k < 4; ++k) {
        records_.lods[k] = record(0x10);
        write_raw<std::uint64_t>(records_.lods[k], k == 0 ? records_.lod0_model_array : low_models);
        write_raw<std::uint16_t>(records_.lods[k] + 8, 1);
    }
}

void SimVehicle::build_fragment() {
    std::vector<std::uint8_t> entries(2 * k_entry_size, 0);
    // Both entries get the same addresses, so they differ only in where they lie: a change to a
    // shared record shows through both, while a change to an entry's own words stays in that
    // entry.
    for (std::size_t e = 0; e < 2; ++e) {
        const std::size_t at = e * k_entry_size;
        put_at(entries, at + k_drawable_group, records_.shader_group);
        put_at(entries, at + k_drawable_skeleton, records_.skeleton_data);
        put_at(entries, at + k_drawable_radius, 3.5f);
        for (std::size_t k = 0; k < 4; ++k) {
            put_at(entries, at + k_drawable_lods + 8 * k, records_.lods[k]);
        }
        const float distances[4] = {30.0f, 80.0f, 160.0f, 500.0f};
        std::memcpy(entries.data() + at + k_drawable_distances, distances, sizeof distances);
        put_at<std::uint32_t>(entries, at + k_drawable_buckets, 0x0000FF01);
    }
    records_.drawable_array = arena_.scratch(entries.size());
    arena_.poke(records_.drawable_array, entries.data(), entries.size());
    // The array starts with the body drawable, so both fields hold the same address; entry 1 lies
    // k_entry_size bytes further.
    records_.drawable = records_.drawable_array;

    records_.fragment_type = record(0x100);
    write_raw<std::uint64_t>(records_.fragment_type + k_type_drawables, records_.drawable_array);
    write_raw<std::uint64_t>(records_.fragment_type + k_type_groups, 0x320000000000ull);
    write_raw<std::uint16_t>(records_.fragment_type + k_type_count, 2);
    write_raw<std::uint16_t>(records_.fragment_type + k_type_second, 1);
    write_raw<std::uint16_t>(records_.fragment_type + k_type_alternate, 7);

    // Gets its own scratch block instead of a shared page, so the bytes after its fields do not
    // belong to other records.
    records_.fragment_instance = arena_.scratch(k_instance_size);
    write_raw<std::uint64_t>(records_.fragment_instance + k_instance_cache, 0x330000000000ull);
    write_raw<std::uint64_t>(records_.fragment_instance + k_instance_skeleton, 0x340000000000ull);
    write_raw<std::uint64_t>(records_.fragment_instance + k_instance_type, records_.fragment_type);
}

void SimVehicle::build_entity() {
    records_.model_info = record(0x100);
    write_raw<std::uint64_t>(records_.model_info + k_model_info_fragment,
                             records_.fragment_instance);
    write_raw<std::uint64_t>(records_.model_info + k_model_info_hash, k_sim_vehicle_model_hash);

    records_.items = arena_.scratch(2 * k_item_size);
    // Only item 0 gets the fragment instance. The handler still counts two items, so a search
    // through them has to pass over one that does not name it.
    write_raw<std::uint64_t>(records_.items + 0x10, records_.fragment_instance);
    records_.draw_handler = arena_.scratch(k_handler_size);
    write_raw<std::uint64_t>(records_.draw_handler + k_handler_drawable, records_.drawable);
    write_raw<std::uint32_t>(records_.draw_handler + k_handler_count, 2);
    write_raw<std::uint64_t>(records_.draw_handler + k_handler_items, records_.items);

    records_.entity = record(0x100);
    const std::uint64_t e = records_.entity;
    write_raw<std::uint64_t>(e + k_entity_model_info, records_.model_info);
    write_raw<std::uint64_t>(e + k_entity_draw_handler, records_.draw_handler);
    write_raw<std::uint8_t>(e + k_entity_type, 3);
    write_raw<std::uint64_t>(e + k_entity_fragment, records_.fragment_instance);
    write_raw<std::uint32_t>(e + k_entity_model_index, k_sim_vehicle_model_index);
    write_raw<std::uint8_t>(e + k_entity_flags, k_fragment_flag);
}

void SimVehicle::list_model(SimModels& models) const {
    models.set_label(k_sim_vehicle_label, k_sim_vehicle_label_text);
    models.add(k_sim_vehicle_model_hash, k_vehicle_kind, true, k_sim_vehicle_label);
}

// Each parked vehicle points at the same model info and fragment instance, so a change made
// through one shows on all of them. The arena must outlive the entities, which keep plain
// addresses into it.
SimEntity SimVehicle::park(SimEntities& entities, SimPosition at) const {
    const SimEntity e = entities.spawn_vehicle(at);
    entities.set_model_info(e, records_.model_info);
    write_raw<std::uint64_t>(e.address + k_entity_fragment, records_.fragment_instance);
    write_raw<std::uint8_t>(e.address + k_entity_flags, k_fragment_flag);
    return e;
}

// Writes the row that leads from a model index to the model info. The bits from 17 up choose the
// row, here 3, and the low 17 bits choose a line in its index table, here 10.
void SimVehicle::build_model_table() {
    SimGame& game = arena_.game();
    // Clears all 32 rows first, so only the row written below has a width or any addresses.
    const std::vector<std::uint8_t> zeros(k_model_table_rows * k_model_table_row, 0);
    game.write_bytes(k_model_table, zeros);
    std::vector<std::uint16_t> table(64, 0xFFFF);
    table[(k_sim_vehicle_model_index & 0x1FFFF) * k_width + k_column] = k_entry;
    const std::uint64_t index_table = arena_.scratch(table.size() * 2);
    arena_.poke(index_table, table.data(), table.size() * 2);
    std::vector<std::uint64_t> pairs(2 * (k_column + 1), 0);
    // The lookup adds record number times stride to the base, so the base is set back by 5 * 0x200
    // = 0xA00 bytes to make record 5 land on the model info. The base itself is not the start of a
    // record.
    pairs[2 * k_column] = records_.model_info - k_entry * k_stride;
    pairs[2 * k_column + 1] = k_stride;
    const std::uint64_t pair_array = arena_.scratch(pairs.size() * 8);
    arena_.poke(pair_array, pairs.data(), pairs.size() * 8);
    const std::uint64_t row = k_model_table + k_row * k_model_table_row;
    // The row lies in the game image, so it is written through the game by image offset, unlike
    // the arena records, which are written by address.
    game.write<std::uint32_t>(row + k_row_width, k_width);
    game.write<std::uint64_t>(row + k_row_index_table, index_table);
    game.write<std::uint64_t>(row + k_row_pairs, pair_array);
    game.write<std::uint8_t>(row + k_row_column, k_column);
    records_.model_table_row = game.address(row);
}

// Puts the entry bytes at the function's address and the working function 0x30 bytes further on.
// The 13 bytes written here end well before it, so the two do not overlap.
void SimVehicle::build_name_hash() {
    SimGame& game = arena_.game();
    std::uint8_t code[13];
    std::memcpy(code, k_name_hash_code, sizeof k_name_hash_code);
    code[8] = 0xE9; // jmp rel32 to the body
    // The jump distance counts from the end of the jump, which is also the end of the 13 bytes:
    // 0x20A1980 - 0x20A195D = 0x23.
    const auto rel =
        static_cast<std::int32_t>(k_sim_fn_name_hash_body - (k_sim_fn_name_hash + sizeof code));
    std::memcpy(code + 9, &rel, 4);
    game.write_code(k_sim_fn_name_hash, code);
    game.place_function(k_sim_fn_name_hash_body, reinterpret_cast<void*>(&sim_name_hash));
}

} // namespace quarn::sim
