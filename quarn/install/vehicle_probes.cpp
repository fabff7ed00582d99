/*
 * Finds drawables by following raw pointers out of a vehicle entity and writes what it reads there
 * to the log. The main probe goes from the entity to its fragment instance, fragment types and
 * draw handler, collects candidate drawables, then descends through each one by LOD, model and
 * geometry. Addresses travel down as plain integers, and the checked read helpers turn a failed
 * read into an empty optional, a zero or an empty list, so a bad level shortens the output and the
 * walk goes on. Nothing is kept between calls: duplicate filters and totals live in locals. The
 * scan differs from the dumps in that it runs and returns its hits without the debug flag.
 */
#include "quarn/install/vehicle_probes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/vehicle_drawables.hpp"
#include "quarn/install/vehicle_geometry.hpp"
#include "quarn/install/vehicle_text.hpp"

namespace quarn {

namespace {

namespace o = offsets;
namespace dd = offsets::drawable_detail;
namespace ve = offsets::vehicle_entity;
namespace vd = offsets::vertex_data;

// Pointer scans step in 8-byte words, so a word index times 8 is the byte offset shown in a label:
// word 3 gives +0x18.
constexpr std::uint64_t k_word = 8;
constexpr std::uint64_t k_count_bits = o::meshlet_data::k_meshlet_count_mask;
constexpr std::uint64_t k_model_raw_words = 16;
// A palette count above this is taken as a misread model, and its palette is then not read at all.
constexpr std::uint16_t k_palette_max = 64;
// Only the first 24 header words are decoded as stream words; the position offsets, scales and
// axis selector are printed separately.
constexpr std::size_t k_stream_words = 24;
constexpr std::size_t k_matrix_index_word = 8;
constexpr std::uint64_t k_scan_candidate_readable = 64;
constexpr std::uint64_t k_scan_drawable_readable = 256;
constexpr std::uint64_t k_buffer_head = 16;
constexpr std::uint64_t k_pre_skin_bytes = 64;
constexpr std::uint64_t k_geometry_words = 4;
// Slots left out of the dominant-value lines. Add a slot here only if its constant value is of no
// interest in the dump.
constexpr std::array<std::size_t, 4> k_produced_slots = {0, 4, 28, 29};
constexpr char k_name_hash_text[16] = "lazer";

using NameHashFn = std::uint32_t(QUARN_WINAPI*)(const char* text);

// A drawable address, or in the scan a first-level pointer, with the path that led to it as its
// label.
struct Candidate {
    std::string label;
    std::uint64_t address = 0;
};

// For fields where a fallback is good enough to print. The log then cannot tell an unreadable
// field from one that really holds the fallback value.
template <class T>
T value_or(std::uint64_t address, T fallback) {
    return read_value_checked<T>(address).value_or(fallback);
}

// Zero stands for "no pointer" throughout the dumps. Callers must test for it before adding an
// offset, since a small nonzero address would otherwise be passed on as if it were real.
std::uint64_t pointer_or_0(std::uint64_t address) {
    return mesh::read_ptr_checked(address).value_or(0);
}

// `count` words of `size` bytes at `address`, as unsigned values; empty when unreadable.
std::vector<std::uint64_t> words_at(std::uint64_t address, std::size_t count, std::size_t size) {
    // The block is read in one piece, so a failure anywhere gives no words at all instead of a
    // partial list.
    std::vector<std::uint8_t> bytes(count * size);
    if (!read_bytes_checked(address, std::as_writable_bytes(std::span(bytes)))) {
        return {};
    }
    std::vector<std::uint64_t> out(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // Copies into the low bytes of a zeroed 64-bit value, which relies on a little-endian
        // machine and a `size` of at most 8. The four bytes 78 56 34 12 become 0x12345678.
        std::memcpy(&out[i], bytes.data() + i * size, size);
    }
    return out;
}

// "[a, b]" in hexadecimal without "0x", each padded to `width` digits (0: no padding).
std::string hex_digits(const std::vector<std::uint64_t>& values, std::size_t width) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += i == 0 ? "" : ", ";
        // Eight is the one width that pads: 0x1f prints as 0000001f with it and as 1f with 0.
        out += width == 8 ? rt::format("{:08x}", values[i]) : rt::format("{:x}", values[i]);
    }
    return out + "]";
}

// Bone hashes and palette entries share this lookup, so the same part reads the same in both
// lines. An unknown hash adds nothing after the number.
std::string known_name(std::uint32_t hash) {
    const std::optional<std::string_view> name = name_for_hash(k_vehicle_part_names, hash);
    return name ? rt::format("={}", *name) : std::string();
}

std::string parameter_name(std::uint32_t hash) {
    switch (hash) {
    case k_param_diffuse:
        return "=Diffuse";
    case k_param_bump:
        return "=Bump";
    case k_param_spec:
        return "=Spec";
    default:
        return "";
    }
}

std::string optional_text(std::optional<std::uint64_t> value) {
    return value ? rt::format("{}", *value) : std::string("none");
}

// Calls the game's own name hash function on a fixed text, which gives the vehicle line a known
// hash to hold against the model hash. The result is empty when the function is not where it is
// expected.
std::optional<std::uint32_t> lazer_hash() {
    const std::uint64_t fn = game_address(o::name_hash::k_fn);
    std::array<std::uint8_t, 8> code{};
    // The first 8 bytes at the address must equal the expected code before it is called. Without
    // this match a different game build could send the call into unrelated instructions. The null
    // test comes first so that address 0 is not read.
    if (fn == 0 || !read_bytes_checked(fn, std::as_writable_bytes(std::span(code))) ||
        code != o::name_hash::k_code) {
        return std::nullopt;
    }
    return reinterpret_cast<NameHashFn>(fn)(k_name_hash_text);
}

// ---- dump_vehicle_drawable -----------------------------------------------------------------

void log_skeleton(std::uint64_t drawable) {
    // Without a data pointer there is no skeleton line at all, whereas a bad bone list still logs
    // the count with empty text.
    const std::optional<std::uint64_t> data =
        mesh::read_ptr_checked(drawable + dd::k_skeleton_data);
    if (!data) {
        return;
    }
    const std::uint16_t count = value_or<std::uint16_t>(*data + dd::k_skeleton_bone_count, 0);
    const std::optional<std::uint64_t> bones = mesh::read_ptr_checked(*data + dd::k_skeleton_bones);
    std::string text;
    // Two limits apply. A count above 512 is treated as garbage and lists no bones; a plausible
    // one is cut to 96. A skeleton with 120 bones therefore logs bones=120 and lists indices 0 to
    // 95.
    if (count <= k_dump_bone_count_max && bones) {
        const std::size_t n = std::min<std::size_t>(count, k_dump_bones_max);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t bone = *bones + i * dd::k_bone_size;
            const auto place = read_value_checked<std::array<float, 3>>(bone + dd::k_bone_position);
            const auto hash = read_value_checked<std::uint32_t>(bone + dd::k_bone_hash);
            // Bones lie in one array, so the first unreadable one ends the list; the entries
            // gathered so far are still logged.
            if (!place || !hash) {
                break;
            }
            text += rt::format("[{}:{:x}{} ({:.2},{:.2},{:.2})] ", i, *hash, known_name(*hash),
                               (*place)[0], (*place)[1], (*place)[2]);
        }
    }
    rt::log("native_vehicle:   skeleton data={:#x} bones={}: {}", *data, count, text);
}

// Sums for one LOD, filled by the geometry dumps. A geometry that cannot be read adds nothing, so
// the sums cover only the geometries that got a full line.
struct Totals {
    std::uint64_t vertices = 0;
    std::uint64_t meshlets = 0;
    std::uint64_t vertex_bytes = 0;
    std::uint64_t meshlet_bytes = 0;
};

// Renders the palette as 32-bit hashes, each followed by its name if known. A zero count, a count
// over the limit or a missing pointer gives empty text, which the model line shows as [].
std::string model_palette(std::uint64_t model, std::uint16_t matrices) {
    const std::optional<std::uint64_t> palette =
        mesh::read_ptr_checked(model + o::model::k_palette);
    if (matrices == 0 || matrices > k_palette_max || !palette) {
        return "";
    }
    std::string text;
    for (const std::uint64_t entry : words_at(*palette, matrices, 4)) {
        text += rt::format("{:x}{} ", entry, known_name(static_cast<std::uint32_t>(entry)));
    }
    return text;
}

// Bit s of the slot mask says whether slot s is present; format, offset and size are printed only
// for set bits, as the other entries describe no stream.
void log_channels(const HostGeometry& g) {
    std::string text;
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        if ((g.slot_mask >> s & 1) != 0) {
            text += rt::format("ch{}(fmt={} off={} st={}) ", s, g.slot_formats[s],
                               g.slot_offsets[s], g.slot_sizes[s]);
        }
    }
    rt::log("native_vehicle:         channels: {}", text);
}

// The slot whose stream offset a header stream word names.
std::optional<std::uint64_t> slot_of_stream(const HostGeometry& g, std::uint32_t word) {
    // Bits 8 and up hold half the byte offset; shifting by 7 and clearing the low bit doubles it
    // and drops bit 7. For 0x605 the shift gives 12, so the offset is 12, while the low five bits
    // give type 5. The line built in log_header repeats this arithmetic and must stay in step with
    // it.
    const std::uint32_t offset = (word >> 7) & ~1u;
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        // The first present slot with that offset wins, so if two slots share an offset the lower
        // number is reported.
        if ((g.slot_mask >> s & 1) != 0 && g.slot_offsets[s] == offset) {
            return s;
        }
    }
    return std::nullopt;
}

// Header words are stored as integers; the bits are reinterpreted, not converted, so 0x3F800000
// reads as 1.0.
float header_float(const HostGeometry& g, std::size_t word) {
    return std::bit_cast<float>(g.header[word]);
}

// Prints the header twice over: as stream words matched to slots, and as the position and UV
// parameters. The highest index used is 31, so the header array must hold at least 32 words.
void log_header(const HostGeometry& g) {
    std::string text;
    for (std::size_t i = 0; i < k_stream_words; ++i) {
        const std::uint32_t w = g.header[i];
        if (w != 0) {
            text += rt::format("s{}={:#x}(off={} type={} ch={}) ", i, w, (w >> 7) & ~1u, w & 31,
                               optional_text(slot_of_stream(g, w)));
        }
    }
    const std::size_t off = vd::k_position_offsets;
    const std::size_t sc = vd::k_position_scales;
    rt::log("native_vehicle:         header: {}| w23={:#x} offset=({:.4},{:.4},{:.4}) axis_sel={} "
            "scale=({:.3},{:.3},{:.3}) uv_scale={}",
            text, g.header[23], header_float(g, off), header_float(g, off + 1),
            header_float(g, off + 2), g.header[vd::k_axis_order], header_float(g, sc),
            header_float(g, sc + 1), header_float(g, sc + 2), header_float(g, 31));
    if (const std::optional<PositionBox> box = packed_position_bounds(g)) {
        rt::log("native_vehicle:         slot bbox A=[{:.3},{:.3}] B=[{:.3},{:.3}] "
                "C=[{:.3},{:.3}] (axis_sel 0: bone space = (C,B,A))",
                box->min[0], box->max[0], box->min[1], box->max[1], box->min[2], box->max[2]);
    }
    const std::uint32_t w8 = g.header[k_matrix_index_word];
    // A zero word decodes to offset 0 and would match a slot that starts there, so it is turned
    // into "none" before the lookup.
    const std::optional<std::uint64_t> slot = w8 == 0 ? std::nullopt : slot_of_stream(g, w8);
    rt::log("native_vehicle:         matrix-index channel (header word 8 = {:#x}): {}", w8,
            slot ? rt::format("ch{}", *slot) : std::string("none"));
}

// For each present slot outside the produced list, logs the value most vertices share, with its
// count and the number of distinct values. A slot whose data yields no dominant value is skipped
// without a line.
void log_dominant_values(const HostGeometry& g) {
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        const bool produced = std::find(k_produced_slots.begin(), k_produced_slots.end(), s) !=
                              k_produced_slots.end();
        if ((g.slot_mask >> s & 1) == 0 || produced) {
            continue;
        }
        const std::optional<DominantValue> d = dominant_slot_value(g, s);
        if (!d) {
            continue;
        }
        std::string bytes = "[";
        for (std::size_t i = 0; i < g.slot_sizes[s]; ++i) {
            bytes += rt::format("{}{:#04x}", i == 0 ? "" : ", ", d->value[i]);
        }
        bytes += "]";
        rt::log("native_vehicle:         ch{} dominant={} ({}/{} verts, {} distinct)", s, bytes,
                d->count, g.vertex_count, d->distinct);
    }
}

// Lists up to 12 parameter hashes, but locals= prints the full count field, so a larger number
// there means the list was cut. Entries whose hash cannot be read are left out without ending the
// loop.
void log_textures(const DrawableShader& shader) {
    namespace sp = o::shader_parameters;
    const std::uint8_t count = value_or<std::uint8_t>(shader.parameters + sp::k_count, 0);
    std::string text;
    const std::size_t n = std::min<std::size_t>(count, k_dump_textures_max);
    for (std::size_t i = 0; i < n; ++i) {
        if (const std::optional<std::uint32_t> hash = shader_param_hash(
                shader.parameters + sp::k_entries, static_cast<std::uint32_t>(i))) {
            text += rt::format("{:08x}{} ", *hash, parameter_name(*hash));
        }
    }
    rt::log("native_vehicle:         textures: {}(locals={})", text, count);
}

// Adds the geometry to the LOD sums and logs one summary line, then the detail lines on request.
// `index` must be the geometry's position in the model, because the shader index is looked up with
// it.
void dump_geometry(std::uint64_t drawable, std::uint64_t model, std::size_t index,
                   std::uint64_t geometry, bool detailed, Totals& totals) {
    const std::optional<HostGeometry> g = read_geometry(geometry);
    if (!g) {
        rt::log("native_vehicle:       geom[{}]={:#x} unreadable", index, geometry);
        return;
    }
    // The descriptor word carries other bits besides the meshlet count, so it is masked before
    // counting; md_hdr prints the word whole.
    const std::uint64_t meshlets = g->descriptor_word & k_count_bits;
    totals.vertices += g->vertex_count;
    totals.meshlets += meshlets;
    totals.vertex_bytes += g->vertex_data_bytes;
    totals.meshlet_bytes += g->meshlet_bytes;
    const std::optional<std::uint16_t> shader_index =
        geometry_shader_index(model, static_cast<std::uint32_t>(index));
    const std::optional<DrawableShader> shader =
        shader_index ? drawable_shader(drawable, *shader_index) : std::nullopt;
    // The summary line splits this word into bits 15-16, bits 17-28 (sel), bit 29 and bit 30, and
    // const is true only when both of the last two are set. For 0x600A8000 that gives b15_16=1,
    // sel=0x5, b29=1, b30=1 and const=true.
    const std::uint32_t w = g->first_meshlet_words[0];
    const std::uint32_t b29 = w >> 29 & 1;
    const std::uint32_t b30 = w >> 30 & 1;
    rt::log("native_vehicle:       geom[{}]={:#x} verts={} idx={} mask={:#x} vb_cap={}B "
            "md_cap={}B meshlets={} md_hdr={:#x} md_w=[{:#010x},{},{}] sel={:#x} b29={} b30={} "
            "const={} b15_16={} shader={} eff={:#x}",
            index, geometry, g->vertex_count, g->index_count, g->slot_mask, g->vertex_data_bytes,
            g->meshlet_bytes, meshlets, g->descriptor_word, w, g->first_meshlet_words[1],
            g->first_meshlet_words[2], w >> 17 & 0xFFF, b29, b30, b29 == 1 && b30 == 1, w >> 15 & 3,
            shader_index ? optional_text(std::uint64_t{*shader_index}) : std::string("none"),
            shader ? shader->shader : 0);
    if (!detailed) {
        return;
    }
    log_channels(*g);
    log_header(*g);
    log_dominant_values(*g);
    if (shader) {
        log_textures(*shader);
    }
}

// Logs the model's own fields, then its geometries. The geoms= number is the stored count, while
// the loop follows the list that read_geometries returns, so the two can be compared when a model
// looks damaged.
void dump_model(std::uint64_t drawable, std::size_t index, std::uint64_t model, bool detailed,
                Totals& totals) {
    const std::uint16_t geometries = value_or<std::uint16_t>(model + o::model::k_geometry_count, 0);
    const std::uint16_t matrices = value_or<std::uint16_t>(model + o::model::k_palette_count, 0);
    rt::log("native_vehicle:     model[{}]={:#x} geoms={} matrices={} mask={:#x} flags={:#x} "
            "palette=[{}] raw={}",
            index, model, geometries, matrices, value_or<std::uint8_t>(model + dd::k_model_mask, 0),
            value_or<std::uint8_t>(model + dd::k_model_flags, 0), model_palette(model, matrices),
            hex_digits(words_at(model, k_model_raw_words, 4), 8));
    const std::vector<std::uint64_t> list = read_geometries(model);
    for (std::size_t g = 0; g < list.size(); ++g) {
        dump_geometry(drawable, model, g, list[g], detailed, totals);
    }
}

// ---- probe_vehicle -------------------------------------------------------------------------

struct CandidateList {
    std::vector<Candidate> items;
    void offer(std::string label, std::uint64_t address) {
        // The tests run from cheap to costly, so probe_drawable, which has to look at the target,
        // runs only for plausible addresses not yet in the list.
        if (!is_plausible_pointer(address, 4) ||
            std::any_of(items.begin(), items.end(),
                        [&](const Candidate& c) { return c.address == address; }) ||
            !probe_drawable(address)) {
            return;
        }
        items.push_back({std::move(label), address});
    }
    // Every plausible word among the first `count` words at `base`.
    void offer_words(std::string_view prefix, std::uint64_t base, std::size_t count) {
        const std::vector<std::uint64_t> words = words_at(base, count, k_word);
        for (std::size_t i = 0; i < words.size(); ++i) {
            offer(rt::format("{}{:#x}", prefix, i * k_word), words[i]);
        }
    }
};

std::string candidate_text(const std::vector<Candidate>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += rt::format("{}(\"{}\", {:x})", i == 0 ? "" : ", ", list[i].label, list[i].address);
    }
    return out + "]";
}

// ---- scan_vehicle_drawables ----------------------------------------------------------------

struct Scan {
    std::unordered_set<std::uint64_t> offered;
    std::vector<FragTypeHit> hits;
    void offer(std::string label, std::uint64_t q) {
        // An address is marked as tried before any test, so a rejected one is not probed again
        // when another item points to it. A hit therefore carries the label of the path that
        // reached it first.
        if (!offered.insert(q).second || !is_readable(q, k_scan_candidate_readable)) {
            return;
        }
        // A candidate counts as fragment-type-like when the pointer at its drawables offset leads
        // to a readable block that passes probe_drawable; nothing else about the record is tested.
        const std::optional<std::uint64_t> d =
            mesh::read_ptr_checked(q + o::fragment_type::k_drawables);
        if (!d || !is_readable(*d, k_scan_drawable_readable) || !probe_drawable(*d)) {
            return;
        }
        hits.push_back({std::move(label), q, *d, drawable_vertex_total(*d)});
    }
};

} // namespace

void dump_vehicle_drawable(std::string_view label, std::uint64_t drawable, bool detailed,
                           bool debug) {
    if (!debug) {
        return;
    }
    const std::uint64_t group = pointer_or_0(drawable + o::drawable::k_shader_group);
    std::vector<std::uint64_t> lods;
    for (const std::uint64_t slot : dd::k_lods) {
        // Read as plain values rather than checked pointers, so that the drawable line shows an
        // odd LOD word as it stands; the loop below filters it.
        lods.push_back(value_or<std::uint64_t>(drawable + slot, 0));
    }
    const auto distances = read_value_checked<std::array<float, 4>>(drawable + dd::k_lod_distances);
    rt::log("native_vehicle: drawable[{}]={:#x} sg={:#x} shaders={} lods={} dist={} buckets={}",
            label, drawable, group,
            group == 0 ? 0 : value_or<std::uint16_t>(group + o::shader_group::k_shader_count, 0),
            number_list(lods, true), distances ? float_list(*distances) : std::string("[]"),
            number_list(words_at(drawable + dd::k_buckets, 16, 1), true));
    log_skeleton(drawable);
    bool first = true;
    for (std::size_t k = 0; k < dd::k_lods.size(); ++k) {
        const std::uint64_t lod = lods[k];
        // Skips implausible words and any LOD equal to an earlier entry. With slots A, B, B the
        // third is passed over, so shared models are dumped and totalled once.
        if (!is_plausible_pointer(lod, 4) ||
            std::find(lods.begin(), lods.begin() + static_cast<std::ptrdiff_t>(k), lod) !=
                lods.begin() + static_cast<std::ptrdiff_t>(k)) {
            continue;
        }
        const std::vector<std::uint64_t> models = read_models(lod);
        rt::log("native_vehicle:   lod[{}]={:#x} models={}", k, lod, models.size());
        Totals totals;
        for (std::size_t m = 0; m < models.size(); ++m) {
            dump_model(drawable, m, models[m], detailed && first, totals);
        }
        rt::log("native_vehicle:   lod[{}] totals: verts={} meshlets={} vb_cap={}B md_cap={}B", k,
                totals.vertices, totals.meshlets, totals.vertex_bytes, totals.meshlet_bytes);
        // Set after the first LOD actually dumped, so the detail moves to a later slot when slot 0
        // is unusable.
        first = false;
    }
}

void probe_vehicle(std::uint64_t entity, bool debug) {
    if (!debug) {
        return;
    }
    // Checks the whole range used for entity fields up front, so a bad pointer ends in one clear
    // line instead of a vehicle line full of zeros.
    if (!is_plausible_pointer(entity, 4) || !is_readable(entity, ve::k_readable)) {
        rt::log("native_vehicle: bad vehicle pointer {:#x}", entity);
        return;
    }
    const std::uint32_t index = value_or<std::uint32_t>(entity + ve::k_model_index, 0);
    const std::uint64_t model_info = pointer_or_0(entity + ve::k_model_info);
    const std::uint64_t handler = pointer_or_0(entity + ve::k_draw_handler);
    const std::uint64_t phys = pointer_or_0(entity + ve::k_fragment);
    const std::optional<std::uint64_t> instance = vehicle_frag_inst(entity);
    const std::optional<std::uint32_t> lazer = lazer_hash();
    rt::log("native_vehicle: veh={:#x} type={} id={:#x} model={:#018x} (lazer={}) dh={:#x} "
            "phys={:#x} comp97={:#x} fragInst={:#x}",
            entity, value_or<std::uint8_t>(entity + ve::k_type, 0), index,
            model_info == 0 ? 0 : value_or<std::uint64_t>(model_info + ve::k_model_hash, 0),
            lazer ? rt::format("{:#x}", *lazer) : std::string("none"), handler, phys,
            model_info_by_index(index).value_or(0), instance.value_or(0));
    std::vector<std::uint64_t> types;
    if (instance) {
        namespace fi = o::fragment_instance;
        rt::log("native_vehicle:   fragInst cache={:#x} skel={:#x} type={:#x}",
                value_or<std::uint64_t>(*instance + fi::k_cache, 0),
                value_or<std::uint64_t>(*instance + fi::k_skeleton, 0),
                value_or<std::uint64_t>(*instance + fi::k_type, 0));
        if (const std::optional<std::uint64_t> type =
                mesh::read_ptr_checked(*instance + fi::k_type)) {
            namespace ft = o::fragment_type;
            rt::log("native_vehicle:   fragType drawable={:#x} groups={:#x} n={}",
                    value_or<std::uint64_t>(*type + ft::k_drawables, 0),
                    value_or<std::uint64_t>(*type + ft::k_groups, 0),
                    value_or<std::uint16_t>(*type + ft::k_second_count, 0));
            types.push_back(*type);
        }
    }
    // The second route to a fragment type, used also when no fragment instance was found. The type
    // is added only if it differs from the first, or its words would be scanned twice.
    if (phys != 0) {
        const std::optional<std::uint64_t> type =
            mesh::read_ptr_checked(phys + o::fragment_instance::k_type);
        if (type && std::find(types.begin(), types.end(), *type) == types.end()) {
            types.push_back(*type);
        }
    }
    if (handler != 0) {
        const std::uint64_t like = pointer_or_0(handler + o::draw_handler::k_drawable_like);
        rt::log("native_vehicle:   draw handler +0x08={:#x} (drawable-like: {})", like,
                like != 0 && probe_drawable(like));
    }
    // Direct drawable pointers are offered before the raw word scans. The scans may meet the same
    // addresses again, but the duplicate test then keeps the more telling label and leaves the
    // direct find at the front for the detailed dump.
    CandidateList candidates;
    for (std::size_t t = 0; t < types.size(); ++t) {
        candidates.offer(t == 0 ? "frag" : "phys",
                         pointer_or_0(types[t] + o::fragment_type::k_drawables));
    }
    if (handler != 0) {
        candidates.offer("dh+0x08", pointer_or_0(handler + o::draw_handler::k_drawable_like));
        candidates.offer_words("dh+", handler, k_probe_handler_words);
    }
    for (const std::uint64_t type : types) {
        candidates.offer_words("type+", type, k_probe_type_words);
    }
    rt::log("native_vehicle:   {} drawable(s): {}", candidates.items.size(),
            candidate_text(candidates.items));
    // Only the first candidate is dumped in detail. The flag is passed as true because the
    // function has already returned when it is off.
    for (std::size_t i = 0; i < candidates.items.size(); ++i) {
        dump_vehicle_drawable(candidates.items[i].label, candidates.items[i].address, i == 0, true);
    }
}

// Works in two passes: the shaders that LOD 0 geometries use, then the whole shader group, which
// also shows diffuse shaders that no LOD 0 geometry refers to.
void dump_vehicle_shaders(std::uint64_t drawable, bool debug) {
    if (!debug) {
        return;
    }
    const std::optional<std::uint64_t> lod0 =
        mesh::read_ptr_checked(drawable + o::drawable::k_lod0);
    const std::vector<std::uint64_t> models =
        lod0 ? read_models(*lod0) : std::vector<std::uint64_t>{};
    for (std::size_t m = 0; m < models.size(); ++m) {
        const std::size_t geometries = read_geometries(models[m]).size();
        for (std::size_t g = 0; g < geometries; ++g) {
            // Each lookup depends on the one before, so a failure at any step empties the rest;
            // the geometry still gets its line, with "none" where a value is missing.
            const std::optional<std::uint16_t> index =
                geometry_shader_index(models[m], static_cast<std::uint32_t>(g));
            const std::optional<DrawableShader> shader =
                index ? drawable_shader(drawable, *index) : std::nullopt;
            const std::optional<std::uint16_t> slot =
                shader ? shader_param_slot(shader->shader, k_param_diffuse) : std::nullopt;
            rt::log("native_vehicle: drw {:#x} m{} g{} shader={} diffuse_slot={}", drawable, m, g,
                    index ? optional_text(std::uint64_t{*index}) : std::string("none"),
                    slot ? optional_text(std::uint64_t{*slot}) : std::string("none"));
        }
    }
    const std::uint64_t group = pointer_or_0(drawable + o::drawable::k_shader_group);
    // The count is capped before the loop and printed capped, so shaders= equal to the cap may
    // stand for a larger group.
    const std::uint16_t count =
        group == 0 ? 0
                   : std::min(value_or<std::uint16_t>(group + o::shader_group::k_shader_count, 0),
                              k_probe_shader_max);
    std::vector<std::uint64_t> with_diffuse;
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::optional<DrawableShader> shader = drawable_shader(drawable, j);
        if (shader && shader_param_slot(shader->shader, k_param_diffuse)) {
            with_diffuse.push_back(j);
        }
    }
    rt::log("native_vehicle: drw {:#x} shaders={} with DiffuseTex: {}", drawable, count,
            number_list(with_diffuse, false));
}

// Runs a breadth-first search two pointers deep from the draw handler's items. The flag controls
// logging alone; without a handler the result is empty.
std::vector<FragTypeHit> scan_vehicle_drawables(std::uint64_t entity, bool debug) {
    namespace dh = o::draw_handler;
    const std::optional<std::uint64_t> handler =
        mesh::read_ptr_checked(entity + ve::k_draw_handler);
    if (!handler) {
        return {};
    }
    const std::uint64_t own_type = vehicle_frag_type(entity).value_or(0);
    const std::size_t count = std::min<std::size_t>(
        value_or<std::uint32_t>(*handler + dh::k_item_count, 0), k_scan_items_max);
    // When the handler has no usable item pointer, the items are taken from the array stored
    // inside the handler itself.
    const std::uint64_t items =
        mesh::read_ptr_checked(*handler + dh::k_items).value_or(*handler + dh::k_inline_items);
    if (debug) {
        rt::log("native_vehicle: handler {:#x} items={} arr={:#x} inst fragType={:#x}", *handler,
                count, items, own_type);
    }
    Scan scan;
    // Each first-level pointer is remembered once: a second visit could only offer what the
    // first one offered.
    std::vector<Candidate> first_level;
    std::unordered_set<std::uint64_t> remembered;
    // At most 64 items of 24 words give 1536 first-level pointers. The whole first level is
    // offered before the second, so a record reachable both ways gets the shorter label.
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<std::uint64_t> words =
            words_at(items + i * dh::k_item_size, k_scan_item_words, k_word);
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (is_plausible_pointer(words[w], 4)) {
                std::string label = rt::format("item{}+{:#x}", i, w * k_word);
                // The label is passed by copy here because it may be moved into the first-level
                // list just below.
                scan.offer(label, words[w]);
                if (remembered.insert(words[w]).second) {
                    first_level.push_back({std::move(label), words[w]});
                }
            }
        }
    }
    // Reads 96 words behind each remembered pointer, at most 147456 words in all, and extends the
    // label, as in item2+0x18->+0x40. These pointers are not followed further, which keeps the
    // search bounded.
    for (const Candidate& p : first_level) {
        const std::vector<std::uint64_t> words = words_at(p.address, k_scan_second_words, k_word);
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (is_plausible_pointer(words[w], 4)) {
                scan.offer(rt::format("{}->+{:#x}", p.label, w * k_word), words[w]);
            }
        }
    }
    if (debug) {
        for (const FragTypeHit& hit : scan.hits) {
            rt::log("native_vehicle: fragType-like {} = {:#x} (inst? {}) drawable={:#x} sg={:#x} "
                    "verts={}",
                    hit.label, hit.candidate, hit.candidate == own_type, hit.drawable,
                    pointer_or_0(hit.drawable + o::drawable::k_shader_group), hit.vertex_total);
        }
    }
    // The explicit move is needed: a member of a local object is not moved implicitly on return
    // and would be copied.
    return std::move(scan.hits);
}

// For each geometry, prints two pointers held by the vertex buffer and two held by the meshlet
// buffer, with the first 16 bytes behind each, so one can see whether both pointers of a pair lead
// to the same contents.
void dump_vehicle_buffers(std::uint64_t drawable, bool debug) {
    if (!debug) {
        return;
    }
    const std::optional<std::uint64_t> lod0 =
        mesh::read_ptr_checked(drawable + o::drawable::k_lod0);
    const std::vector<std::uint64_t> models =
        lod0 ? read_models(*lod0) : std::vector<std::uint64_t>{};
    // Bytes print without padding, so 0x05 appears as 5. A null address or a failed read gives [].
    const auto head = [](std::uint64_t address) {
        return hex_digits(
            address == 0 ? std::vector<std::uint64_t>{} : words_at(address, k_buffer_head, 1), 0);
    };
    for (std::size_t m = 0; m < models.size(); ++m) {
        const std::vector<std::uint64_t> geometries = read_geometries(models[m]);
        for (std::size_t g = 0; g < geometries.size(); ++g) {
            const std::uint64_t geom = geometries[g];
            const std::uint64_t vb = pointer_or_0(geom + o::geometry::k_vertex_buffer);
            const std::uint64_t descriptor = pointer_or_0(geom + o::geometry::k_meshlet_data);
            // The meshlet buffer pointer is the first word of the descriptor, hence no offset. A
            // zero at any link passes down the chain, and the line is still logged with zeros.
            const std::uint64_t mb = descriptor == 0 ? 0 : pointer_or_0(descriptor);
            const std::uint64_t pre_skin =
                value_or<std::uint64_t>(geom + o::geometry::k_pre_skin, 0);
            const auto data = [](std::uint64_t buffer, std::uint64_t offset) {
                return buffer == 0 ? 0 : pointer_or_0(buffer + offset);
            };
            const std::uint64_t vb_cpu = data(vb, o::vertex_buffer::k_vertex_data);
            const std::uint64_t vb_va = data(vb, dd::k_buffer_second);
            const std::uint64_t mb_cpu = data(mb, o::meshlet_buffer::k_words);
            const std::uint64_t mb_va = data(mb, dd::k_buffer_second);
            rt::log(
                "native_vehicle: bufs m{} g{} geom={:#x} vb={:#x} cpu={:#x} va={:#x} [{} vs {}] "
                "md_buf={:#x} cpu={:#x} va={:#x} [{} vs {}] preskin={:#x} "
                "geom+0x30..0x50={}",
                m, g, geom, vb, vb_cpu, vb_va, head(vb_cpu), head(vb_va), mb, mb_cpu, mb_va,
                head(mb_cpu), head(mb_va), pre_skin,
                hex_digits(words_at(geom + dd::k_geometry_mask, k_geometry_words, k_word), 0));
            // The pre-skin field was read as a raw value, so all 64 bytes are checked here before
            // they are printed as eight words.
            if (is_readable(pre_skin, k_pre_skin_bytes)) {
                rt::log("native_vehicle:   preskin {:#x}: {}", pre_skin,
                        hex_digits(words_at(pre_skin, k_pre_skin_bytes / k_word, k_word), 0));
            }
        }
    }
}

} // namespace quarn
