/*
 * Puts the vehicle mesh into the drawables of recently drawn fragment types that resemble the body
 * already replaced. Each candidate is checked, one host geometry is chosen per LOD 0 model, the
 * mesh is installed into each host, the other geometries are emptied and the hosts may be given a
 * shader with a diffuse slot. What was changed is collected in `VehicleState`: install records,
 * with the emptied geometries in the first, and shader saves. The drawable is then listed as
 * replaced, which keeps it from being adopted twice.
 */
#include "sembla/overlay/vehicle_adoption.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/vehicle_drawables.hpp"
#include "quarn/install/vehicle_probes.hpp"
#include "quarn/install/vehicle_text.hpp"
#include "sembla/overlay/fragment_hook.hpp"
#include "sembla/overlay/vehicle_body.hpp"

namespace sembla {

namespace {

namespace o = quarn::offsets;
using quarn::rt::format;
using quarn::rt::log;

// The part of a geometry's descriptor word that counts its meshlets. A host must have some of
// these bits set, and clearing them is how a geometry is emptied.
constexpr std::uint64_t k_count_bits = o::meshlet_data::k_meshlet_count_mask;
constexpr std::array<float, 3> k_body_shift = {0.0f, 0.0f, -1.95f};
// What a drawable must let read before it is looked at.
constexpr std::uint64_t k_drawable_readable = 256;
// A host must have this vertex slot present, with exactly the size below.
constexpr std::uint32_t k_position_slot = 0;
constexpr std::uint8_t k_position_size = 8;
// The first adoption's shader description: shaders, words and name texts looked at.
constexpr std::uint32_t k_described_shaders = 64;
// Eight 32-bit words, the shader's first 32 bytes, are logged as numbers. The name search below
// covers sixteen 64-bit words, so its first 128 bytes.
constexpr std::size_t k_described_words = 8;
constexpr std::size_t k_name_words = 16;
constexpr std::size_t k_name_bytes = 32;
constexpr std::size_t k_name_min = 4;

bool contains(std::span<const std::uint64_t> list, std::uint64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An unreadable group or count gives 0, so callers simply loop over nothing.
std::uint32_t shader_count(std::uint64_t d) {
    const std::optional<std::uint64_t> group =
        quarn::read_ptr_checked(d + o::drawable::k_shader_group);
    return group ? quarn::read_u16_checked(*group + o::shader_group::k_shader_count).value_or(0)
                 : 0;
}

// The drawable behind the fragment type when it looks like the replaced body.
std::optional<std::uint64_t> adoptable_drawable(const VehicleState& v, std::uint64_t f) {
    const std::optional<std::uint64_t> d =
        quarn::read_ptr_checked(f + o::fragment_type::k_drawables);
    // The order matters: the range must be readable before the probe and the counts look inside
    // it. A drawable already replaced is refused here, then one whose bone count differs from the
    // body's or that has too few vertices.
    if (!d || !quarn::is_readable(*d, k_drawable_readable) || !quarn::probe_drawable(*d) ||
        contains(v.replaced_drawables, *d) || quarn::drawable_bone_count(*d) != v.body_bone_count ||
        quarn::drawable_vertex_total(*d) < k_adoption_vertices_min) {
        return std::nullopt;
    }
    return d;
}

// A text of 4 to 32 printable bytes (33..126) up to its first zero, in 32 readable bytes.
std::optional<std::string> name_text(std::uint64_t address) {
    std::array<char, k_name_bytes> bytes{};
    if (!quarn::is_plausible_pointer(address, 1) ||
        !quarn::read_bytes_checked(address, std::as_writable_bytes(std::span(bytes)))) {
        return std::nullopt;
    }
    std::size_t n = 0;
    // Stops at the first zero or after 32 bytes. A text that fills all 32 has no terminator, which
    // is why the string is built from a length. A space is byte 32 and rejects the text.
    while (n < bytes.size() && bytes[n] != 0) {
        if (bytes[n] < 33 || bytes[n] > 126) {
            return std::nullopt;
        }
        ++n;
    }
    if (n < k_name_min) {
        return std::nullopt;
    }
    return std::string(bytes.data(), n);
}

// Only writes to the log, and looks at no more than 64 shaders.
void describe_shaders(std::uint64_t d) {
    const std::uint32_t count = std::min(shader_count(d), k_described_shaders);
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::optional<quarn::DrawableShader> s = quarn::drawable_shader(d, j);
        if (!s) {
            continue;
        }
        const bool diffuse =
            quarn::shader_param_slot(s->shader, o::shader::k_diffuse_hash).has_value();
        std::array<std::uint32_t, k_described_words> words{};
        (void)quarn::read_bytes_checked(s->shader, std::as_writable_bytes(std::span(words)));
        std::string names = "[";
        for (std::size_t i = 0; i < k_name_words; ++i) {
            const std::optional<std::uint64_t> word = quarn::read_u64_checked(s->shader + 8 * i);
            // Each word is tried as a pointer to a text, and words that don't lead to one are
            // passed over.
            if (const std::optional<std::string> text = word ? name_text(*word) : std::nullopt) {
                // A size of 1 means only the opening bracket is there, so no comma is needed yet.
                // The closing bracket comes from the log format below.
                names += format("{}+{:#x}:{}", names.size() == 1 ? "" : ", ", 8 * i, *text);
            }
        }
        // Widened to 64 bits for `hex_list`.
        const std::vector<std::uint64_t> listed(words.begin(), words.end());
        log("native_vehicle: shader[{}] eff={:#x} diffuse={} words={} names={}]", j, s->shader,
            diffuse, quarn::hex_list(listed), names);
    }
}

std::vector<HostPair> hosts_of(std::uint64_t d) {
    const std::optional<std::uint64_t> lod0 = quarn::read_ptr_checked(d + o::drawable::k_lod0);
    std::vector<std::vector<HostCandidate>> models;
    for (const std::uint64_t m : lod0 ? quarn::read_models(*lod0) : std::vector<std::uint64_t>{}) {
        // Every model gets a list, even an empty one, so that a position in `models` stays the
        // model's index. The reference is good only for this pass, as the next `emplace_back` may
        // move the lists.
        std::vector<HostCandidate>& list = models.emplace_back();
        for (const std::uint64_t g : quarn::read_geometries(m)) {
            const std::optional<quarn::HostGeometry> h = quarn::read_geometry(g);
            const bool qualifies =
                h && (h->slot_mask >> k_position_slot & 1) != 0 &&
                h->slot_sizes[k_position_slot] == k_position_size && h->meshlet_words != 0 &&
                (h->descriptor_word & k_count_bits) != 0 && quarn::geometry_buffers_readable(*h);
            // Geometries that don't qualify are listed too, with capacity 0 if unreadable, because
            // the position is later used as the geometry index.
            list.push_back({qualifies, h ? h->vertex_data_bytes : 0});
        }
    }
    return choose_adoption_hosts(models);
}

// Two pairs come out as "[(0, 2), (1, 0)]", model first.
std::string pairs_text(std::span<const HostPair> pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        out += format("{}({}, {})", i == 0 ? "" : ", ", pairs[i].model, pairs[i].geometry);
    }
    return out + "]";
}

// Empties every other LOD 0 geometry of `d` into the first record's hidden list.
void hide_the_rest(std::uint64_t d, std::span<const HostPair> installed,
                   quarn::VehicleInstallRecord& first) {
    const std::optional<std::uint64_t> lod0 = quarn::read_ptr_checked(d + o::drawable::k_lod0);
    const std::vector<std::uint64_t> models =
        lod0 ? quarn::read_models(*lod0) : std::vector<std::uint64_t>{};
    for (std::uint32_t m = 0; m < models.size(); ++m) {
        const std::vector<std::uint64_t> geometries = quarn::read_geometries(models[m]);
        for (std::uint32_t g = 0; g < geometries.size(); ++g) {
            // The hosts now hold the mesh, so they must be skipped or it would be emptied along
            // with the rest.
            if (std::find(installed.begin(), installed.end(), HostPair{m, g}) != installed.end()) {
                continue;
            }
            const std::optional<std::uint64_t> md =
                quarn::read_ptr_checked(geometries[g] + o::geometry::k_meshlet_data);
            // Worked out from 0 when there is no meshlet data, but the test below stops before
            // using it.
            const std::uint64_t at = md.value_or(0) + o::meshlet_data::k_descriptor_word;
            if (!md || !quarn::is_writable(at, 8)) {
                continue;
            }
            const std::optional<std::uint64_t> word = quarn::read_u64_checked(at);
            // An already empty geometry is not recorded, as there is nothing to bring back.
            if (!word || (*word & k_count_bits) == 0) {
                continue;
            }
            // Only the count bits are cleared; the rest of the word stays as it was.
            const std::uint64_t cleared = *word & ~k_count_bits;
            if (quarn::write_bytes_checked(at, std::as_bytes(std::span(&cleared, 1)))) {
                // Recorded only after the write succeeded, with the full original word.
                first.hidden.push_back({geometries[g], *md, *word});
            }
        }
    }
}

// The shader indices of `d` with a diffuse slot, through the word at `word` (which holds `d`).
std::vector<std::uint16_t> diffuse_shaders(std::uint64_t d, std::uint64_t word) {
    // Filled in rising order, so the first element is the lowest shader index with a diffuse slot.
    std::vector<std::uint16_t> out;
    const std::uint32_t count = shader_count(d);
    for (std::uint32_t j = 0; j < count; ++j) {
        if (quarn::geometry_diffuse_slot(word, j).found) {
            out.push_back(static_cast<std::uint16_t>(j));
        }
    }
    return out;
}

bool has_diffuse_now(std::uint64_t d, std::uint64_t word, HostPair p) {
    const std::optional<std::uint64_t> lod0 = quarn::read_ptr_checked(d + o::drawable::k_lod0);
    const std::vector<std::uint64_t> models =
        lod0 ? quarn::read_models(*lod0) : std::vector<std::uint64_t>{};
    // A pair beyond the models that can be read now counts as having no diffuse slot.
    if (p.model >= models.size()) {
        return false;
    }
    const std::optional<std::uint16_t> index =
        quarn::geometry_shader_index(models[p.model], p.geometry);
    return index && quarn::geometry_diffuse_slot(word, *index).found;
}

void switch_shaders(VehicleState& v, std::uint64_t d, std::uint64_t word,
                    std::span<const HostPair> installed, bool debug) {
    const std::vector<std::uint16_t> s = diffuse_shaders(d, word);
    // Chosen once and used for all hosts of this drawable. Without any diffuse shader the hosts
    // keep what they have.
    const std::optional<std::uint16_t> choice = choose_vehicle_shader(s, v.veh_shader);
    if (!choice) {
        return;
    }
    for (const HostPair& p : installed) {
        // With no shader set in the state, a host that already draws with a diffuse slot is left
        // alone. A set `veh_shader` switches such hosts too.
        if (!v.veh_shader && has_diffuse_now(d, word, p)) {
            continue;
        }
        const std::optional<std::uint16_t> previous =
            quarn::set_geometry_shader_index(d, p.model, p.geometry, *choice);
        if (!previous) {
            continue;
        }
        // Keeps the previous index next to the new one, only for hosts where the change took
        // effect.
        v.vehicle_shader_saves.push_back({d, p.model, p.geometry, *previous, *choice});
        if (debug) {
            log("sembla:   m{} g{}: shader {} -> {}", p.model, p.geometry, *previous, *choice);
        }
    }
}

// Installs the mesh into `d` behind fragment type `f`; true when it was adopted.
bool adopt(VehicleState& v, std::uint64_t f, std::uint64_t d, bool debug) {
    // Marked on the first attempt even with debugging off, so switching it on later does not bring
    // the description.
    if (!v.adoption_dumped) {
        v.adoption_dumped = true;
        if (debug) {
            describe_shaders(d);
            quarn::dump_vehicle_shaders(d, debug);
        }
    }
    std::vector<quarn::VehicleInstallRecord> kept;
    std::vector<HostPair> installed;
    for (const HostPair& p : hosts_of(d)) {
        // `!kept.empty()` tells whether an earlier host of this drawable took the mesh. If the
        // first host fails, the next one is still treated as the first.
        quarn::VehicleInstallRecord r = quarn::install_native_vehicle(
            d, *v.vehicle_mesh, adoption_install_options(p, !kept.empty(), v.vehicle_tex_exists),
            debug);
        if (!r.failed) {
            // Both lists grow together, so record i belongs to pair i.
            kept.push_back(std::move(r));
            installed.push_back(p);
        }
    }
    // The drawable is not listed as replaced in this case, so a later draw of it may be tried
    // again.
    if (kept.empty()) {
        return false;
    }
    // Has to run after all hosts are installed, since it empties everything outside `installed`.
    // What it empties goes into the first record.
    hide_the_rest(d, installed, kept.front());
    if (debug) {
        log("native_vehicle: drawable {:#x}: mesh in {} model(s) {}", d, installed.size(),
            pairs_text(installed));
    }
    // The shader readers take the address of the word that holds the drawable, here the fragment
    // type's own pointer field.
    switch_shaders(v, d, f + o::fragment_type::k_drawables, installed, debug);
    if (debug) {
        log("sembla: high-detail fragment {:#x} drawable {:#x} adopted ({} hosts)", f, d,
            kept.size());
    }
    // Moved out last, because `hide_the_rest` still adds to the first record.
    for (quarn::VehicleInstallRecord& r : kept) {
        v.vehicle_installs.push_back(std::move(r));
    }
    // From here on `adoptable_drawable` refuses this drawable, including for later draws in the
    // same batch.
    v.replaced_drawables.push_back(d);
    return true;
}

} // namespace

std::vector<HostPair> choose_adoption_hosts(std::span<const std::vector<HostCandidate>> models) {
    std::vector<HostPair> out;
    for (std::uint32_t m = 0; m < models.size(); ++m) {
        std::optional<std::uint32_t> best;
        for (std::uint32_t g = 0; g < models[m].size(); ++g) {
            // `>=` lets the later geometry win a tie: qualifying capacities of 100, 300 and 300
            // pick index 2. A model where nothing qualifies adds no pair, and the other models
            // keep their own indices.
            if (models[m][g].qualifies &&
                (!best || models[m][g].capacity >= models[m][*best].capacity)) {
                best = g;
            }
        }
        if (best) {
            out.push_back({m, *best});
        }
    }
    return out;
}

quarn::VehicleInstallOptions adoption_install_options(HostPair pair, bool installed_before,
                                                      bool baked_texture_exists) {
    quarn::VehicleInstallOptions o;
    o.explicit_host = 1;
    o.model_index = pair.model;
    o.geometry_index = pair.geometry;
    o.scale = 1.0f;
    o.shift = k_body_shift;
    o.multi_host = false;
    o.recentre = false;
    // Emptying the other geometries is left to `hide_the_rest`, which knows all the hosts.
    o.hide_others = false;
    // Folding is asked for only until one host has taken the mesh, so a drawable gets at most one
    // successful install with it.
    o.fold_lods = installed_before ? 0 : 1;
    o.flip_winding = 0;
    o.colour_stream = true;
    // The colour palette is used just when there is no baked texture.
    o.colour_palette = !baked_texture_exists;
    return o;
}

std::optional<std::uint16_t> choose_vehicle_shader(std::span<const std::uint16_t> diffuse_shaders,
                                                   std::optional<std::uint16_t> veh_shader) {
    if (diffuse_shaders.empty()) {
        return std::nullopt;
    }
    // The wanted shader counts only if it has a diffuse slot. From {2, 5}, a wanted 5 gives 5,
    // while a wanted 3 or none at all gives 2.
    if (veh_shader && std::find(diffuse_shaders.begin(), diffuse_shaders.end(), *veh_shader) !=
                          diffuse_shaders.end()) {
        return veh_shader;
    }
    return diffuse_shaders.front();
}

void adopt_fragment_drawables(VehicleState& v) {
    // Taken before the early return below, so this happens even while there is no mesh or the
    // body's bone count is still 0.
    const std::vector<FragmentDraw> draws = take_fragment_draws();
    if (!v.vehicle_mesh || v.body_bone_count == 0) {
        return;
    }
    const bool debug = quarn::rt::debug_enabled();
    std::vector<std::uint64_t> adopted;
    for (const FragmentDraw& draw : draws) {
        const std::optional<std::uint64_t> d = adoptable_drawable(v, draw.fragment_type);
        if (d && adopt(v, draw.fragment_type, *d, debug)) {
            adopted.push_back(draw.fragment_type);
        }
    }
    // Runs once all draws have been tried, and only for fragment types whose drawable was adopted
    // in this call.
    for (const std::uint64_t f : adopted) {
        hide_fragment_drawables(v, f);
    }
}

} // namespace sembla
