/*
 * Inspects the player's draw object in the game's memory and saves the geometry that would serve
 * best as a host for another mesh. One path gathers labelled words from the draw object and its
 * render data and, with the debug switch on, logs the drawables they point to. The other scores
 * each component of the first render data, picks the highest and writes that geometry's vertex and
 * meshlet bytes to a dump file. The two share only the draw object's address. Reads of game memory
 * are checked, so a missing pointer drops a value or a candidate instead of ending the probe.
 */
#include "sembla/drawable_probe.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/geometry_info.hpp"
#include "quarn/install/vb_dump_file.hpp"
#include "sembla/mod_state.hpp"

namespace sembla {
namespace {

namespace o = quarn::offsets;

constexpr std::size_t k_word = 8;
constexpr std::size_t k_top_words = 128;  // words taken of the draw object and a render data
constexpr std::size_t k_inner_words = 64; // words taken behind a render data's pointer
// These reaches are in bytes and match the word counts above: 128 words of 8 bytes are 1024 here,
// and 64 words are 512 for the inner block. Change them together.
constexpr std::uint64_t k_render_data_reach = 1024;
constexpr std::uint64_t k_inner_reach = 512;
constexpr std::uint64_t k_drawable_reach = 256;
constexpr std::uint64_t k_drawable_words = 0x80; // the two words shown of a drawable
constexpr std::size_t k_models_shown = 4;
constexpr std::uint64_t k_model_geometry_word = 0x10;
// Slots a host must use: positions (0), weights (16) and blend indices (20).
constexpr std::uint64_t k_host_slots = 0x110001;
// The minimum of 1000 vertices, moved up to where the capacity sits in its word. The raw word can
// then be compared directly, because the bits below the capacity cannot lift a smaller one over
// the limit.
constexpr std::uint32_t k_min_capacity_word = 1000u << o::vertex_layout::k_capacity_shift;
// Bones weigh most. All the bonuses below add up to at most 40 + 100 + 30 + 20 + 15 + 50 = 255,
// since only one stride bonus can apply, so a lead of two bones (400) always wins while a lead of
// one (200) can be overturned.
constexpr int k_score_per_bone = 200;
constexpr int k_score_high_drawable = 40;
constexpr int k_score_stride_8 = 60;
constexpr int k_score_stride_16 = 100;
constexpr int k_score_slot_24 = 30;
constexpr int k_score_slot_28 = 20;
constexpr int k_score_single_geometry = 15;
constexpr int k_score_diffuse = 50;

// The label is the path by which the value was found, so a log line tells where to look for the
// same pointer again.
struct Labelled {
    std::string label;
    std::uint64_t value = 0;
};

// All or nothing: if any part of the block does not read, the result is empty, so the callers'
// loops simply do not run.
std::vector<std::uint64_t> words_at(std::uint64_t address, std::size_t count) {
    std::vector<std::uint64_t> words(count);
    if (!quarn::read_bytes_checked(address, std::as_writable_bytes(std::span(words)))) {
        return {};
    }
    return words;
}

// Takes the block's own words first and then, for each word that looks like a pointer, the words
// behind it. It goes one step deep and no further. Word 5 of the block leads to label rd+0x28, and
// word 2 behind it to rd+0x28->+0x10.
void collect_render_data(std::uint64_t rd, std::vector<Labelled>& out) {
    if (!quarn::is_readable(rd, k_render_data_reach)) {
        return;
    }
    const std::vector<std::uint64_t> words = words_at(rd, k_top_words);
    for (std::size_t i = 0; i < words.size(); ++i) {
        out.push_back({quarn::rt::format("rd+{:#x}", i * k_word), words[i]});
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint64_t w = words[i];
        // The whole inner block must be readable, so a pointer close to the end of a mapped region
        // is passed over even if its first words could be read.
        if (!quarn::is_plausible_pointer(w, 4) || !quarn::is_readable(w, k_inner_reach)) {
            continue;
        }
        const std::vector<std::uint64_t> inner = words_at(w, k_inner_words);
        for (std::size_t j = 0; j < inner.size(); ++j) {
            out.push_back(
                {quarn::rt::format("rd+{:#x}->+{:#x}", i * k_word, j * k_word), inner[j]});
        }
    }
}

std::vector<Labelled> collect_values(std::uint64_t draw_object) {
    std::vector<Labelled> out;
    for (std::size_t i = 0; i < k_top_words; ++i) {
        // Read word by word, unlike the render data, so an unreadable stretch costs only its own
        // words and the offsets in the labels stay right.
        if (const auto w = quarn::read_u64_checked(draw_object + i * k_word)) {
            out.push_back({quarn::rt::format("dh+{:#x}", i * k_word), *w});
        }
    }
    for (const std::uint64_t rd : quarn::render_data_list(draw_object)) {
        collect_render_data(rd, out);
    }
    return out;
}

// Describes at most four models of the most detailed level. The geometry count is the number
// stored in the model, or 0 if it does not read, while the vertex count comes from the first
// geometry alone, hence the "~" in the text.
std::string model_pieces(std::uint64_t drawable) {
    std::string out;
    const auto lod0 = quarn::read_ptr_checked(drawable + o::drawable::k_lod0);
    if (!lod0) {
        return out;
    }
    const std::vector<std::uint64_t> models = quarn::read_models(*lod0);
    for (std::size_t m = 0; m < std::min(models.size(), k_models_shown); ++m) {
        const auto geometries =
            quarn::read_value_checked<std::uint16_t>(models[m] + k_model_geometry_word);
        const std::vector<std::uint64_t> list = quarn::read_geometries(models[m]);
        // front() must not be called on an empty list, so a model without readable geometries
        // shows 0 vertices.
        const std::uint32_t verts =
            list.empty() ? 0 : quarn::read_geometry_info(list.front()).vertex_count;
        out += quarn::rt::format("m{}(geoms={} verts~{}) ", m, geometries.value_or(0), verts);
    }
    return out;
}

void describe_drawables(const std::vector<Labelled>& values) {
    std::vector<std::uint64_t> described;
    for (const Labelled& v : values) {
        // The tests run from cheap to costly, and each relies on the one before it. The last one
        // drops repeats, so a drawable reached by several paths is logged once, under the first
        // label that led to it.
        if (!quarn::is_plausible_pointer(v.value, 4) ||
            !quarn::is_readable(v.value, k_drawable_reach) || !quarn::probe_drawable(v.value) ||
            std::find(described.begin(), described.end(), v.value) != described.end()) {
            continue;
        }
        described.push_back(v.value);
        const auto a = quarn::read_u64_checked(v.value + k_drawable_words);
        const auto b = quarn::read_u64_checked(v.value + k_drawable_words + k_word);
        quarn::rt::log("native_mesh: drawable {} {:#x} {:#x} {:#x} {}", v.label, v.value,
                       a.value_or(0), b.value_or(0), model_pieces(v.value));
    }
}

struct Host {
    std::uint32_t component = 0;
    std::uint64_t geometry = 0;
    int score = 0;
};

// The first model of a drawable's detail level 0 and that model's first geometry.
struct FirstGeometry {
    std::uint64_t model = 0;
    std::uint64_t geometry = 0;
    std::uint16_t geometry_count = 0;
};

// Follows the chain from level to model to geometry and gives up at the first link that does not
// read. The counts are checked as well as the array pointers, because an array with a count of 0
// has no first entry to read. The count returned is that of the first model, not of the whole
// drawable.
std::optional<FirstGeometry> first_geometry(std::uint64_t drawable) {
    const auto lod0 = quarn::read_ptr_checked(drawable + o::drawable::k_lod0);
    if (!lod0) {
        return std::nullopt;
    }
    const auto models = quarn::read_ptr_checked(*lod0 + o::lod::k_models);
    const auto model_count = quarn::read_u16_checked(*lod0 + o::lod::k_model_count);
    if (!models || model_count.value_or(0) == 0) {
        return std::nullopt;
    }
    const auto model = quarn::read_ptr_checked(*models);
    if (!model) {
        return std::nullopt;
    }
    const auto geometries = quarn::read_ptr_checked(*model + o::model::k_geometries);
    const auto count = quarn::read_u16_checked(*model + o::model::k_geometry_count);
    if (!geometries || count.value_or(0) == 0) {
        return std::nullopt;
    }
    const auto geometry = quarn::read_ptr_checked(*geometries);
    if (!geometry) {
        return std::nullopt;
    }
    return FirstGeometry{*model, *geometry, *count};
}

// A component can name a shader group for each detail level, and the drawable has one of its own.
// Repeats are dropped so that a shared group is searched once, and a single group with a match is
// enough.
bool has_diffuse_group(std::uint64_t entry, std::uint64_t drawable) {
    std::vector<std::uint64_t> groups;
    for (const std::uint64_t at :
         {entry + o::component::k_shader_group, entry + o::component::k_shader_group_mid,
          entry + o::component::k_shader_group_low, drawable + o::drawable::k_shader_group}) {
        const auto group = quarn::read_ptr_checked(at);
        if (group && std::find(groups.begin(), groups.end(), *group) == groups.end()) {
            groups.push_back(*group);
        }
    }
    return std::any_of(groups.begin(), groups.end(), [](std::uint64_t group) {
        return quarn::shader_with_param(group).has_value();
    });
}

int layout_score(std::uint64_t layout, std::uint64_t slot_mask) {
    int score = 0;
    const auto stride =
        quarn::read_value_checked<std::uint8_t>(layout + o::vertex_layout::k_stride);
    // A stride that did not read equals neither number, so it earns no bonus but does not rule the
    // component out. A stride of 16 with slots 24 and 28 both in use gives 100 + 30 + 20 = 150.
    if (stride == 8) {
        score += k_score_stride_8;
    } else if (stride == 16) {
        score += k_score_stride_16;
    }
    if ((slot_mask >> 24) & 1) {
        score += k_score_slot_24;
    }
    if ((slot_mask >> 28) & 1) {
        score += k_score_slot_28;
    }
    return score;
}

// The component as a host with its score, or none when it is no candidate.
std::optional<Host> score_component(std::uint32_t index, std::uint64_t entry, bool debug) {
    std::optional<std::uint64_t> drawable;
    bool from_high = false;
    // Stops at the first pointer that reads, from high to low detail. The choice is final: if the
    // high drawable turns out to have no usable geometry, the component is dropped and the lower
    // ones are not tried.
    for (const std::uint64_t at : {o::component::k_drawable_high, o::component::k_drawable_mid,
                                   o::component::k_drawable_low}) {
        if ((drawable = quarn::read_ptr_checked(entry + at))) {
            from_high = at == o::component::k_drawable_high;
            break;
        }
    }
    const std::optional<FirstGeometry> first = drawable ? first_geometry(*drawable) : std::nullopt;
    if (!first) {
        return std::nullopt;
    }
    const quarn::GeometryInfo info = quarn::read_geometry_info(first->geometry);
    // A host needs both its meshlet data and its vertex buffer in place, so one missing piece
    // rules it out. Of the reasons for dropping a component, this is the only one that is logged.
    if (info.found == 0 || !quarn::is_plausible_pointer(info.meshlet_descriptor, 4) ||
        info.meshlet_count == 0 || info.meshlet_gpu_address == 0 ||
        !quarn::is_plausible_pointer(info.vertex_buffer, 4) ||
        !quarn::is_plausible_pointer(info.vertex_format, 4)) {
        if (debug) {
            quarn::rt::log("native_mesh: host skip comp[{}] meshlets={} vb={:#x}", index,
                           info.meshlet_count, info.vertex_buffer);
        }
        return std::nullopt;
    }
    const auto layout = quarn::read_ptr_checked(info.vertex_buffer + o::vertex_buffer::k_layout);
    // Comparing with the full mask demands all three slots at once; a plain non-zero test would
    // accept a geometry that has positions but no weights.
    if (!layout || (info.slot_mask & k_host_slots) != k_host_slots) {
        return std::nullopt;
    }
    // Counts how many of the listed body bones the model covers. For example, 3 bones from the
    // high drawable with stride 16, slot 24, a single geometry and a diffuse group score 600 + 40
    // + 100 + 30 + 15 + 50 = 835.
    const std::size_t covered = quarn::count_bones_in_model(o::skeleton::k_body_tags, first->model);
    int score =
        k_score_per_bone * static_cast<int>(covered) + (from_high ? k_score_high_drawable : 0);
    const auto capacity = quarn::read_u32_checked(*layout + o::vertex_layout::k_capacity);
    // Too small a capacity, or one that does not read, rejects the component outright, whatever it
    // has scored so far.
    if (!capacity || *capacity < k_min_capacity_word) {
        return std::nullopt;
    }
    score += layout_score(*layout, info.slot_mask);
    if (first->geometry_count == 1) {
        score += k_score_single_geometry;
    }
    if (has_diffuse_group(entry, *drawable)) {
        score += k_score_diffuse;
    }
    if (debug) {
        quarn::rt::log("native_mesh: host candidate comp[{}] verts={} covered={} score={}", index,
                       *capacity >> o::vertex_layout::k_capacity_shift, covered, score);
    }
    return Host{index, first->geometry, score};
}

std::optional<Host> best_host(std::uint64_t render_data, bool debug) {
    const auto count = quarn::read_u32_checked(render_data + o::render_data::k_component_count);
    const auto table = quarn::read_ptr_checked(render_data + o::render_data::k_components);
    if (!count || !table) {
        return std::nullopt;
    }
    std::optional<Host> best;
    // The count comes from game memory, so it is capped before it drives the loop; a garbage value
    // cannot send the walk far past the table.
    const auto n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, quarn::k_components_max));
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t entry = *table + i * o::render_data::k_component_size;
        const std::optional<Host> host = score_component(i, entry, debug);
        // The comparison is strict, so of two equal scores the component with the lower index
        // stays.
        if (host && (!best || host->score > best->score)) {
            best = host;
        }
    }
    return best;
}

// The geometry's dump file (none when its vertex range is not readable whole) and its lengths.
struct Dump {
    std::optional<std::vector<std::uint8_t>> file;
    std::uint64_t vb_len = 0;
    std::uint64_t md_len = 0;
};

// The header describes how the vertex bytes are laid out, and the length of the vertex block is
// worked out from it, so it has to be filled before anything is read.
quarn::VbDumpHeader dump_header(const quarn::HostGeometry& g) {
    quarn::VbDumpHeader header;
    header.slot_mask = g.slot_mask;
    header.vertex_capacity = g.vertex_count;
    header.slot_formats = g.slot_formats;
    header.slot_offsets = g.slot_offsets;
    header.slot_sizes = g.slot_sizes;
    return header;
}

// The meshlet words through their CPU address only, when readable whole; else none.
std::vector<std::uint8_t> meshlet_bytes(const quarn::HostGeometry& g) {
    if (!quarn::is_plausible_pointer(g.meshlet_buffer, 4) ||
        !quarn::is_plausible_pointer(g.meshlet_words, 4)) {
        return {};
    }
    const auto elements =
        quarn::read_u32_checked(g.meshlet_buffer + o::meshlet_buffer::k_word_count);
    // The element count is turned into a byte length by the dump format's own function. A count
    // that does not read gives length 0, which the test below treats as having no meshlet data.
    std::vector<std::uint8_t> bytes(elements ? quarn::vb_dump_meshlet_bytes(*elements) : 0);
    if (bytes.empty() ||
        !quarn::read_bytes_checked(g.meshlet_words, std::as_writable_bytes(std::span(bytes)))) {
        return {};
    }
    return bytes;
}

Dump dump_of(const quarn::HostGeometry& g) {
    const quarn::VbDumpHeader header = dump_header(g);
    Dump dump;
    // Set before the read, so that the log line still shows how many bytes were wanted when the
    // vertex range turns out to be unreadable.
    dump.vb_len = quarn::vb_dump_vertex_bytes(header);
    std::vector<std::uint8_t> vertex_bytes(dump.vb_len);
    if (!quarn::read_bytes_checked(g.vertex_data,
                                   std::as_writable_bytes(std::span(vertex_bytes)))) {
        return dump;
    }
    // Missing meshlet words do not stop the dump: the file is then written with the vertex bytes
    // alone and a meshlet length of 0. Missing vertex bytes do stop it.
    const std::vector<std::uint8_t> words = meshlet_bytes(g);
    dump.md_len = words.size();
    dump.file = quarn::encode_vb_dump_file(header, vertex_bytes, words);
    return dump;
}

// Reads the geometry afresh, because the host carries only its address. Without a plausible layout
// and vertex pointer it returns before any file is touched.
void write_dump(const Host& host, bool debug) {
    const std::optional<quarn::HostGeometry> g = quarn::read_geometry(host.geometry);
    if (!g || !quarn::is_plausible_pointer(g->layout, 4) ||
        !quarn::is_plausible_pointer(g->vertex_data, 4)) {
        return;
    }
    const Dump dump = dump_of(*g);
    // Stays false both when there was nothing to write and when the write failed; a vertex length
    // above 0 with ok=false does not tell the two apart.
    bool ok = false;
    if (dump.file) {
        const quarn::rt::WidePath path =
            quarn::rt::wide_path(quarn::rt::exe_dir(), quarn::k_vb_dump_file_name);
        // The name is fixed and the folder is that of the running program, so each successful
        // probe replaces the dump of the one before.
        ok = quarn::rt::write_file_atomic(path.c_str(), *dump.file);
    }
    if (debug) {
        quarn::rt::log("native_mesh: dumped comp[{}] geom={:#x} verts={} vb_len={} md_len={} "
                       "mesh_hdr={:#x} -> {}{} ok={}",
                       host.component, host.geometry, g->vertex_count, dump.vb_len, dump.md_len,
                       g->descriptor_word, quarn::rt::exe_dir_text(), quarn::k_vb_dump_file_name,
                       ok);
    }
}

} // namespace

void run_drawable_probe(ModState& state, const quarn::Ctx&) {
    // Cleared before the checks, so a request made while there is no player is used up and not
    // repeated on later calls.
    state.probe_requested = false;
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    const std::uint64_t draw_object = quarn::ped_drawable(*player);
    if (!quarn::is_plausible_pointer(draw_object, 4)) {
        return;
    }
    const bool debug = quarn::rt::debug_enabled();
    const std::vector<Labelled> values = collect_values(draw_object);
    // Logged with or without the debug switch. The number counts each collected word, whether or
    // not it looks like a pointer.
    quarn::rt::log("native_mesh: drawable probe: {} candidate pointers", values.size());
    if (debug) {
        describe_drawables(values);
    }
    const std::vector<std::uint64_t> render_data = quarn::render_data_list(draw_object);
    if (render_data.empty()) {
        return;
    }
    // Only the first render data is searched for a host, though the value list above was drawn
    // from all of them. If no component qualifies, no dump is written.
    if (const std::optional<Host> host = best_host(render_data.front(), debug)) {
        write_dump(*host, debug);
    }
}

} // namespace sembla
