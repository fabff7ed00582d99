/*
 * Puts a mesh into the vertex and meshlet buffers that geometries of a drawable's LOD0 already
 * own. The geometries are read into snapshots, a primary host is chosen and perhaps joined by
 * others, and the mesh is brought into one prepared form. Each host then gets a run of consecutive
 * triangles, encoded and measured in local memory; game memory is first written once the runs
 * cover the whole mesh. Old contents go into the record before they are overwritten, because that
 * record is what a restore works from. Hosts and placed runs point into the candidate vector,
 * which must therefore stay unchanged until the install ends.
 */
#include "quarn/install/vehicle_install.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "quarn-rt/log.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/meshlet_table.hpp"
#include "quarn/install/vehicle_geometry.hpp"
#include "quarn/install/vehicle_text.hpp"
#include "quarn/install/vertex_encoder.hpp"
#include "quarn/mesh/colour_palette.hpp"
#include "quarn/mesh/meshlets.hpp"
#include "quarn/mesh/triangle_order.hpp"

namespace quarn {

namespace {

namespace o = offsets;
namespace vf = vertex_formats;

// The part of the descriptor word that counts meshlets; a geometry with these bits at zero is not
// usable as a host, and clearing them is how the others are hidden.
constexpr std::uint64_t k_count_bits = o::meshlet_data::k_meshlet_count_mask;
// Marks a mesh vertex that has no number in the current build yet.
constexpr std::uint32_t k_no_local = std::numeric_limits<std::uint32_t>::max();
// Meshlet word 0: bits 17..30 are the host's, the rest the new table's.
constexpr std::uint32_t k_word0_own_bits = 0x8001FFFF;
// The exact complement of the mask above, so each bit of the merged word has one source.
constexpr std::uint32_t k_word0_host_bits = 0x7FFE0000;
constexpr std::uint32_t k_capacity_low_bits = 0x3FF;
constexpr std::uint64_t k_written_head = 64;
constexpr std::uint32_t k_no_colour = 0xFFFFFFFF;
constexpr std::size_t k_normal_slot = 4;
constexpr std::size_t k_colour_slot = 24;
constexpr std::size_t k_uv_slot = 28;

// One LOD0 geometry with its position in the model lists. Unusable ones are kept too, since an
// explicit choice may name one and the hiding step covers them.
struct Candidate {
    std::uint32_t model_index = 0;
    std::uint32_t geometry_index = 0;
    std::uint64_t model = 0;
    HostGeometry host;
    bool usable = false;
};

// A constant that a build writes to one slot of all its vertices; just the slot's own size is
// copied from the 16 bytes.
struct Fill {
    std::size_t slot = 0;
    std::array<std::uint8_t, 16> value{};
};

// The mesh as every build takes it: vertex attributes in the vehicle's axes (positions shifted
// and in the order (z, y, x)), and the whole triangles in Morton order.
struct Prepared {
    // The four vertex arrays have one entry per mesh vertex, with defaults where the mesh has
    // none, so a build can index them all with the same number.
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> colours;
    std::vector<std::uint32_t> indices;
};

// The finished bytes for one host, still in local memory, so a build that turns out too large can
// be dropped without touching the game.
struct Build {
    EncodedVertices vertices;
    std::vector<std::uint32_t> words;
    std::uint64_t descriptor_word = 0;
    std::uint64_t triangles = 0;
};

// The pointer refers to an element of the install's candidate vector, and its address is later
// compared to tell hosts from the rest.
struct Placed {
    const Candidate* host = nullptr;
    Build build;
};

// A host needs 8-byte positions in slot 0, a meshlet table with at least one meshlet, and readable
// buffers. The buffer test comes last, after the cheap tests on the snapshot.
bool usable(const HostGeometry& h) {
    return (h.slot_mask & 1) != 0 && h.slot_sizes[0] == 8 && h.meshlet_words != 0 &&
           (h.descriptor_word & k_count_bits) != 0 && geometry_buffers_readable(h);
}

std::vector<Candidate> read_candidates(std::uint64_t lod0, bool debug) {
    std::vector<Candidate> out;
    const std::vector<std::uint64_t> models = read_models(lod0);
    for (std::size_t m = 0; m < models.size(); ++m) {
        const std::vector<std::uint64_t> geometries = read_geometries(models[m]);
        for (std::size_t g = 0; g < geometries.size(); ++g) {
            std::optional<HostGeometry> host = read_geometry(geometries[g]);
            // A skipped geometry does not shift the numbering: g remains the position in the
            // model's list, which is what an explicit geometry index is matched against.
            if (!host) {
                continue;
            }
            Candidate c{static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(g), models[m],
                        *host, usable(*host)};
            if (debug) {
                rt::log("native_vehicle: lod0 geom m{} g{}: pos_attr={} stride0={} md_cpu={:#x} "
                        "meshlets={} data_ok={} vb={}B",
                        m, g, (host->slot_mask & 1) != 0, host->slot_sizes[0], host->meshlet_words,
                        host->descriptor_word & k_count_bits, geometry_buffers_readable(*host),
                        host->vertex_data_bytes);
            }
            out.push_back(std::move(c));
        }
    }
    return out;
}

// An explicit choice returns the named geometry even when it is unusable, so the caller must test
// that; if no candidate matches, the result is null and there is no fallback. Otherwise the usable
// geometry with the largest vertex buffer wins, the later one on a tie: of 4096, 8192 and 8192
// bytes the third is taken.
const Candidate* choose_primary(const std::vector<Candidate>& candidates,
                                const VehicleInstallOptions& options) {
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates) {
        if (options.explicit_host == 1) {
            if (c.model_index == options.model_index &&
                c.geometry_index == options.geometry_index) {
                return &c;
            }
        } else if (c.usable &&
                   (best == nullptr || c.host.vertex_data_bytes >= best->host.vertex_data_bytes)) {
            best = &c;
        }
    }
    return best;
}

// Goes from the geometry to its shader index and from there to the drawable's shader; a failure at
// either step gives none.
std::optional<std::uint64_t> shader_of(std::uint64_t drawable, const Candidate& c) {
    const std::optional<std::uint16_t> index = geometry_shader_index(c.model, c.geometry_index);
    const std::optional<DrawableShader> shader =
        index ? drawable_shader(drawable, *index) : std::nullopt;
    return shader ? std::optional(shader->shader) : std::nullopt;
}

std::vector<const Candidate*> host_list(std::uint64_t drawable,
                                        const std::vector<Candidate>& candidates,
                                        const Candidate& primary, bool multi_host) {
    // The primary stays first whatever its size, so it receives the start of the triangle order
    // and the others take what is left.
    std::vector<const Candidate*> hosts = {&primary};
    if (!multi_host) {
        return hosts;
    }
    const std::optional<std::uint64_t> shader = shader_of(drawable, primary);
    std::vector<const Candidate*> more;
    for (const Candidate& c : candidates) {
        // Further hosts must belong to the primary's model and share its shader, because the
        // pieces of one mesh are spread over them.
        if (&c != &primary && c.model_index == primary.model_index && c.usable &&
            shader_of(drawable, c) == shader) {
            more.push_back(&c);
        }
    }
    // Largest first; equal capacities keep their candidate order (the pointers are into one
    // vector), which std::sort keeps without the temporary buffer a stable sort would take.
    std::sort(more.begin(), more.end(), [](const Candidate* a, const Candidate* b) {
        if (a->host.vertex_data_bytes != b->host.vertex_data_bytes) {
            return a->host.vertex_data_bytes > b->host.vertex_data_bytes;
        }
        return a < b;
    });
    hosts.insert(hosts.end(), more.begin(), more.end());
    return hosts;
}

// NaN coordinates are left out, so one bad vertex cannot spoil the box. An axis without a single
// number keeps its minimum at plus and its maximum at minus infinity.
PositionBox mesh_box(const std::vector<std::array<float, 3>>& points) {
    PositionBox box;
    box.min.fill(INFINITY);
    box.max.fill(-INFINITY);
    for (const auto& p : points) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!std::isnan(p[i])) {
                box.min[i] = std::min(box.min[i], p[i]);
                box.max[i] = std::max(box.max[i], p[i]);
            }
        }
    }
    return box;
}

// Steps 7 to 10 of the install: the mesh in the vehicle's axes, ready for the builds.
std::optional<Prepared> prepare(const GlbMesh& mesh, const VehicleInstallOptions& options,
                                const Candidate& primary, bool debug,
                                std::optional<std::vector<std::uint32_t>>& out_palette) {
    const std::size_t n = mesh.positions.size();
    std::vector<std::array<float, 3>> points(n);
    for (std::size_t v = 0; v < n; ++v) {
        // The scale is applied here, before the box is taken, so the shift below is in vehicle
        // units and is not scaled.
        points[v] = to_vehicle_axes(mesh.positions[v], mesh.y_up, options.scale);
    }
    const PositionBox box = mesh_box(points);
    // The packed positions' vehicle axes under axis order 0 are (C, B, A).
    std::optional<PositionBox> host_box;
    if (const std::optional<PositionBox> stored = packed_position_bounds(primary.host)) {
        // Reverses the stored axes so that this box can be compared with the mesh box axis by
        // axis.
        host_box = PositionBox{{stored->min[2], stored->min[1], stored->min[0]},
                               {stored->max[2], stored->max[1], stored->max[0]}};
    }
    std::array<float, 3> shift = options.shift;
    // Recentring replaces the configured shift on all three axes; it does not add to it. Without a
    // readable host box the configured shift stays.
    if (options.recentre && host_box) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Moves the middle of the mesh box onto the middle of the host box: a host from 2 to 6
            // and a mesh from 0 to 2 have centres 4 and 1, which gives a shift of 3.
            shift[i] = (host_box->min[i] + host_box->max[i]) / 2 - (box.min[i] + box.max[i]) / 2;
        }
    }
    if (debug) {
        rt::log("native_vehicle: glb box (vehicle space, before shift) [{:.2},{:.2}]x[{:.2},{:.2}]"
                "x[{:.2},{:.2}] shift={}; host box (bone space, axis_sel {}) {}",
                box.min[0], box.max[0], box.min[1], box.max[1], box.min[2], box.max[2],
                float_list(shift), primary.host.header[o::vertex_data::k_axis_order],
                host_box ? box_text(*host_box) : std::string("none"));
    }
    Prepared p;
    p.positions.resize(n);
    p.normals.resize(n);
    p.colours.resize(n);
    p.uvs.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        const std::array<float, 3> q = {points[v][0] + shift[0], points[v][1] + shift[1],
                                        points[v][2] + shift[2]};
        // Back to the stored order (A, B, C), the reverse of the vehicle axes; the normals below
        // keep the vehicle order.
        p.positions[v] = {q[2], q[1], q[0]};
        // A vertex without a normal gets the mesh's Y direction, which for a Y-up mesh becomes the
        // vehicle's Z. The factor 1 keeps the mesh scale out of the normal's length.
        const std::array<float, 3> normal =
            v < mesh.normals.size() ? mesh.normals[v] : std::array<float, 3>{0, 1, 0};
        p.normals[v] = to_vehicle_axes(normal, mesh.y_up, 1.0f);
        p.colours[v] = v < mesh.colors.size() ? mesh.colors[v] : k_no_colour;
        p.uvs[v] = v < mesh.uvs.size() ? mesh.uvs[v] : std::array<float, 2>{0, 0};
    }
    // The palette replaces the mesh's own UVs with a lookup position. Without mesh colours it is
    // skipped, as the array would hold nothing but the default.
    if (options.colour_palette && !mesh.colors.empty()) {
        const ColourPalette palette = build_colour_palette(p.colours);
        for (std::size_t v = 0; v < n; ++v) {
            // The half step aims at the middle of one of 256 equal cells, away from its borders:
            // index 3 gives u = 3.5 / 256, about 0.0137.
            p.uvs[v] = {(static_cast<float>(palette.indices[v]) + 0.5f) / 256.0f, 0.5f};
        }
        out_palette = palette.colours;
    }
    // Drops an incomplete last triangle, so 10 indices become 9; later steps rely on a multiple of
    // three.
    const std::size_t whole = mesh.indices.size() / 3 * 3;
    p.indices.assign(mesh.indices.begin(),
                     mesh.indices.begin() + static_cast<std::ptrdiff_t>(whole));
    // Checked before the Morton ordering and the builds, which use these values as subscripts into
    // the vertex arrays.
    for (const std::uint32_t index : p.indices) {
        if (index >= n) {
            if (debug) {
                rt::write_log_line("native_vehicle: install aborted (index out of range)");
            }
            return std::nullopt;
        }
    }
    // Swapping the last two corners turns (0, 1, 2) into (0, 2, 1), which reverses the facing and
    // leaves the first corner in place.
    if (options.flip_winding == 1) {
        for (std::size_t t = 0; t < p.indices.size(); t += 3) {
            std::swap(p.indices[t + 1], p.indices[t + 2]);
        }
    }
    // Each host takes a consecutive run of triangles, so this order keeps a run close together in
    // space. It must be final before the first build, because hosts are told where to start by a
    // triangle number.
    morton_order_triangles(p.positions, p.indices);
    return p;
}

// The kept slots whose value the host's vertices hold most often, except those the install
// produces.
std::vector<Fill> host_fills(const HostGeometry& h, bool colour_stream) {
    std::vector<Fill> fills;
    for (std::size_t j = 0; j < k_slot_count; ++j) {
        const std::uint8_t size = h.slot_sizes[j];
        const std::uint8_t format = h.slot_formats[j];
        if ((h.slot_mask >> j & 1) == 0 || size == 0) {
            continue;
        }
        // These slots get their data from the mesh, and a fill would overwrite it. The size and
        // format are part of the test: a normal slot in another format, or a colour slot while the
        // colour stream is off, is filled from the host instead.
        const bool produced =
            (j == 0 && size == 8) ||
            (j == k_normal_slot && size == 4 &&
             (format == vf::k_r10g10b10a2_unorm || format == vf::k_r32_float)) ||
            (j == k_colour_slot && size == 4 && format == vf::k_r8g8b8a8_unorm && colour_stream) ||
            (j == k_uv_slot && size == 4 && format == vf::k_r16g16_sint);
        if (produced) {
            continue;
        }
        // A slot whose size exceeds 16 bytes, or whose bytes cannot be read, has no dominant value
        // and gets no fill.
        if (const std::optional<DominantValue> d = dominant_slot_value(h, j)) {
            fills.push_back({j, d->value});
        }
    }
    return fills;
}

// One host's build of triangles [first, first + count) of the prepared mesh.
std::optional<Build> build_run(const Prepared& mesh, const VertexLayout& layout,
                               const std::vector<Fill>& fills, std::uint32_t host_word0,
                               std::uint64_t first, std::uint64_t count) {
    // Renumbers the run's vertices in order of first use, so the host stores just those it needs.
    // Triangles (7, 2, 9) and (9, 2, 4) give the order 7, 2, 9, 4 and the local indices 0, 1, 2,
    // 2, 1, 3. A vertex used by two hosts is stored in both.
    std::vector<std::uint32_t> local_of(mesh.positions.size(), k_no_local);
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> local_indices(count * 3);
    for (std::uint64_t c = 0; c < count * 3; ++c) {
        const std::uint32_t v = mesh.indices[first * 3 + c];
        if (local_of[v] == k_no_local) {
            // Tested only when a new vertex appears, so a run may use exactly the maximum. Going
            // over gives none, which the search treats like a build that does not fit.
            if (order.size() >= k_encoded_vertices_max) {
                return std::nullopt;
            }
            local_of[v] = static_cast<std::uint32_t>(order.size());
            order.push_back(v);
        }
        local_indices[c] = local_of[v];
    }
    const std::size_t n = order.size();
    // A run of no triangles has no vertices and is no build.
    if (n == 0) {
        return std::nullopt;
    }
    std::vector<std::array<float, 3>> positions(n);
    std::vector<std::array<float, 3>> normals(n);
    std::vector<std::array<float, 2>> uvs(n);
    std::vector<std::uint32_t> colours(n);
    for (std::size_t l = 0; l < n; ++l) {
        positions[l] = mesh.positions[order[l]];
        normals[l] = mesh.normals[order[l]];
        uvs[l] = mesh.uvs[order[l]];
        colours[l] = mesh.colours[order[l]];
    }
    VertexStreams streams;
    streams.positions = positions;
    streams.normals = normals;
    streams.uvs = uvs;
    streams.colours = colours;
    std::expected<EncodedVertices, VertexEncodeError> encoded = encode_vertices(layout, streams);
    if (!encoded) {
        return std::nullopt;
    }
    Build build;
    build.vertices = std::move(*encoded);
    // Done after encoding, because the slot offsets depend on this build's vertex count and are
    // known only now.
    for (const Fill& f : fills) {
        const std::uint64_t size = layout.slot_sizes[f.slot];
        const std::uint64_t offset = build.vertices.slot_offsets[f.slot];
        // Skips slots without a place in the encoded data, and keeps the copies below inside the
        // buffer when a fill would run past its end.
        if (size == 0 || offset == 0 || offset + size * n > build.vertices.bytes.size()) {
            continue;
        }
        for (std::size_t l = 0; l < n; ++l) {
            std::memcpy(build.vertices.bytes.data() + offset + size * l, f.value.data(), size);
        }
    }
    // Takes the local positions and indices, so the table refers to vertices by their place in
    // this host's buffer.
    const std::vector<Meshlet> meshlets = build_meshlets(positions, n, local_indices);
    std::expected<MeshletTable, MeshletTableError> table = encode_meshlet_table(n, meshlets);
    if (!table) {
        return std::nullopt;
    }
    build.words = std::move(table->words);
    // The host's share of word 0 has to survive, since the new table replaces the whole word.
    build.words[0] = merge_meshlet_word0(build.words[0], host_word0);
    build.descriptor_word = table->descriptor_word;
    build.triangles = count;
    return build;
}

// Both buffers must hold the build, each against its own capacity; a meshlet word takes 4 bytes,
// so 100 words need 400.
bool fits(const Build& b, const HostGeometry& h) {
    return b.vertices.bytes.size() <= h.vertex_data_bytes &&
           std::uint64_t{4} * b.words.size() <= h.meshlet_bytes;
}

// The most of the remaining triangles the host holds: the whole remainder, else a binary search
// on the prefix length. Counts its builds into `out_builds`.
std::optional<Build> fill_host(const Prepared& mesh, const Candidate& c, const VertexLayout& layout,
                               const std::vector<Fill>& fills, std::uint64_t placed,
                               std::uint32_t& out_builds) {
    const std::uint64_t remaining = mesh.indices.size() / 3 - placed;
    // Read from the snapshot, so it is the host's word from before anything was written.
    const std::uint32_t word0 = c.host.first_meshlet_words[0];
    ++out_builds;
    // Trying the whole remainder first settles a mesh that fits in a single build.
    std::optional<Build> best = build_run(mesh, layout, fills, word0, placed, remaining);
    if (best && fits(*best, c.host)) {
        return best;
    }
    best.reset();
    // lo is a length known to fit, with 0 standing for nothing tried, and hi one known to fail;
    // best is the build for lo.
    std::uint64_t lo = 0;
    std::uint64_t hi = remaining;
    // With 1000 triangles left and room for 600, the probes run 500, 750, 625, 562, for as long as
    // the gap exceeds the search window. The result can thus fall slightly short of the true
    // maximum, and the rest passes to the next host. The step limit leaves one build for the full
    // attempt above.
    for (std::uint32_t step = 0; hi - lo > k_search_window && step < k_host_builds_max - 1;
         ++step) {
        const std::uint64_t mid = (lo + hi) / 2;
        ++out_builds;
        std::optional<Build> b = build_run(mesh, layout, fills, word0, placed, mid);
        if (!b || !fits(*b, c.host)) {
            hi = mid;
        } else {
            best = std::move(b);
            lo = mid;
        }
    }
    // Still none when no probe fitted; otherwise a build that has itself passed the size test.
    return best;
}

// Collects addresses and the descriptor words from the snapshot, writing nothing. The saved
// contents are still empty here; capture fills them and rereads the old descriptor word.
VehicleRollbackEntry save_entry(const Candidate& c, const Build& b) {
    const HostGeometry& h = c.host;
    VehicleRollbackEntry e;
    e.geometry = h.geometry;
    e.vertex_buffer = h.vertex_buffer;
    e.layout = h.layout;
    e.descriptor = h.meshlet_descriptor;
    e.meshlet_buffer = h.meshlet_buffer;
    e.vertex_data = h.vertex_data;
    e.meshlet_words = h.meshlet_words;
    e.old_descriptor_word = h.descriptor_word;
    e.new_descriptor_word = b.descriptor_word;
    // The head is at most 64 bytes, and shorter when the build itself is shorter.
    std::memcpy(e.written_head.data(), b.vertices.bytes.data(),
                std::min<std::size_t>(k_written_head, b.vertices.bytes.size()));
    return e;
}

// Reads what the write will replace, when every range it will write reads and writes.
bool capture(VehicleRollbackEntry& e, const HostGeometry& h) {
    namespace vl = o::vertex_layout;
    const std::uint64_t descriptor_word = e.descriptor + o::meshlet_data::k_descriptor_word;
    // All four ranges are tested before the first write to this host, so an unwritable one is
    // found while the host is still whole.
    if (!geometry_buffers_readable(h) || !is_writable(h.vertex_data, h.vertex_data_bytes) ||
        !is_writable(h.meshlet_words, h.meshlet_bytes) || !is_writable(h.layout, vl::k_size) ||
        !is_writable(descriptor_word, 8)) {
        return false;
    }
    // Saves the full capacity of both buffers, not just the part the build covers; the alias entry
    // later takes its sizes from these vectors.
    e.saved_vertex_bytes.resize(h.vertex_data_bytes);
    e.saved_meshlet_bytes.resize(h.meshlet_bytes);
    std::uint64_t word = 0;
    std::uint32_t capacity = 0;
    // The reads stop at the first failure, and the two single words are stored in the entry only
    // after all five have succeeded.
    return read_bytes_checked(h.vertex_data,
                              std::as_writable_bytes(std::span(e.saved_vertex_bytes))) &&
           read_bytes_checked(h.meshlet_words,
                              std::as_writable_bytes(std::span(e.saved_meshlet_bytes))) &&
           read_bytes_checked(h.layout + vl::k_slot_offsets,
                              std::as_writable_bytes(std::span(e.saved_offsets))) &&
           read_bytes_checked(h.layout + vl::k_capacity,
                              std::as_writable_bytes(std::span(&capacity, 1))) &&
           read_bytes_checked(descriptor_word, std::as_writable_bytes(std::span(&word, 1))) &&
           (e.old_capacity_word = capacity, e.old_descriptor_word = word, true);
}

// Needs an entry that capture has filled, since the capacity word is made from the old one. The
// descriptor word with the new meshlet count is written last, after the vertices, words and layout
// it depends on.
void write_host(const VehicleRollbackEntry& e, const Build& b) {
    namespace vl = o::vertex_layout;
    write_bytes_checked(e.vertex_data, std::as_bytes(std::span(b.vertices.bytes)));
    write_bytes_checked(e.meshlet_words, std::as_bytes(std::span(b.words)));
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        const std::uint32_t offset = b.vertices.slot_offsets[s];
        // A zero offset means the build gives no new place for this slot, so the layout keeps the
        // value it has.
        if (offset != 0) {
            write_bytes_checked(e.layout + vl::k_slot_offsets + 4 * s,
                                std::as_bytes(std::span(&offset, 1)));
        }
    }
    // The new vertex count replaces the upper part of the word, while its low ten bits are carried
    // over from the host.
    const std::uint32_t capacity = b.vertices.vertex_count << vl::k_capacity_shift |
                                   (e.old_capacity_word & k_capacity_low_bits);
    write_bytes_checked(e.layout + vl::k_capacity, std::as_bytes(std::span(&capacity, 1)));
    write_bytes_checked(e.descriptor + o::meshlet_data::k_descriptor_word,
                        std::as_bytes(std::span(&b.descriptor_word, 1)));
}

// Covers the geometries of all LOD0 models, usable or not. The test is against the placed runs,
// not the host list, so a possible host that received no triangles is hidden as well.
void hide_others(VehicleInstallRecord& record, const std::vector<Candidate>& candidates,
                 const std::vector<Placed>& placed) {
    for (const Candidate& c : candidates) {
        const bool is_host = std::any_of(placed.begin(), placed.end(),
                                         [&](const Placed& p) { return p.host == &c; });
        const std::uint64_t word_at =
            c.host.meshlet_descriptor + o::meshlet_data::k_descriptor_word;
        if (is_host || c.host.meshlet_descriptor == 0 || !is_writable(word_at, 8)) {
            continue;
        }
        // The whole old word is recorded before the count is cleared, because the count cannot be
        // recovered from the emptied word.
        record.hidden.push_back(
            {c.host.geometry, c.host.meshlet_descriptor, c.host.descriptor_word});
        // Only the count goes to zero; the other bits of the word stay as they were.
        const std::uint64_t emptied = c.host.descriptor_word & ~k_count_bits;
        write_bytes_checked(word_at, std::as_bytes(std::span(&emptied, 1)));
    }
}

// Points the lower detail slots at LOD0, so they lead to the installed mesh too. The loop starts
// at 1 to leave the first slot alone.
void fold_lods(VehicleInstallRecord& record, std::uint64_t drawable, std::uint64_t lod0) {
    for (std::size_t k = 1; k < o::drawable_detail::k_lods.size(); ++k) {
        const std::uint64_t slot = drawable + o::drawable_detail::k_lods[k];
        const std::optional<std::uint64_t> value = read_u64_checked(slot);
        // A slot that already holds LOD0 is skipped and not recorded, so the list names only slots
        // that were changed. One without a plausible pointer is not given a LOD.
        if (!value || !is_plausible_pointer(*value, 4) || *value == lod0 || !is_writable(slot, 8)) {
            continue;
        }
        record.folded.push_back({slot, *value});
        write_bytes_checked(slot, std::as_bytes(std::span(&lod0, 1)));
    }
}

// A default record, with no hosts and nothing to undo; the install clears its failed flag only
// after the whole mesh has a place.
VehicleInstallRecord failed() {
    return {};
}

} // namespace

// For scale 1 the point (1, 2, 3) becomes (-1, 3, 2) when Y is up and (-1, -2, 3) otherwise. Both
// cases are rotations without a mirror, so a positive scale keeps the triangle winding.
std::array<float, 3> to_vehicle_axes(const std::array<float, 3>& p, bool y_up, float s) {
    return y_up ? std::array<float, 3>{-p[0] * s, p[2] * s, p[1] * s}
                : std::array<float, 3>{-p[0] * s, -p[1] * s, p[2] * s};
}

// For own 0x00020005 and host 0x00060007 the result is 0x00060005: bit 17 of the own word is
// dropped, and bits 17 and 18 come from the host.
std::uint32_t merge_meshlet_word0(std::uint32_t own, std::uint32_t host) {
    return (own & k_word0_own_bits) | (host & k_word0_host_bits);
}

// The sizes are those of the saved copies, so they are zero until capture has run.
GeometryRollbackEntry VehicleRollbackEntry::alias_entry() const {
    return {saved_vertex_bytes.size(), saved_meshlet_bytes.size(), vertex_data, meshlet_words};
}

std::vector<GeometryRollbackEntry> alias_entries(const VehicleInstallRecord& record) {
    std::vector<GeometryRollbackEntry> out;
    for (const VehicleRollbackEntry& e : record.hosts) {
        out.push_back(e.alias_entry());
    }
    return out;
}

// Works in two phases: everything up to the triangle count check only reads the game and builds
// locally, so an early return leaves nothing to undo. After it come the writes, with a rollback if
// a host cannot be captured.
VehicleInstallRecord install_native_vehicle(std::uint64_t drawable, const GlbMesh& mesh,
                                            const VehicleInstallOptions& options, bool debug) {
    if (!probe_drawable(drawable) || mesh.positions.empty() || mesh.indices.size() < 3) {
        if (debug) {
            rt::log("native_vehicle: install aborted (drawable {:#x} invalid or empty mesh)",
                    drawable);
        }
        return failed();
    }
    const std::optional<std::uint64_t> lod0 =
        mesh::read_ptr_checked(drawable + o::drawable::k_lod0);
    if (!lod0) {
        if (debug) {
            rt::write_log_line("native_vehicle: install aborted (no LOD0)");
        }
        return failed();
    }
    const std::vector<Candidate> candidates = read_candidates(*lod0, debug);
    const Candidate* primary = choose_primary(candidates, options);
    if (primary == nullptr) {
        return failed();
    }
    // Reached only by an explicit choice, as the automatic one considers usable geometries alone.
    if (!primary->usable) {
        if (debug) {
            rt::write_log_line("native_vehicle: host geometry not usable (layout/meshlets/memory)");
        }
        return failed();
    }
    const std::vector<const Candidate*> hosts =
        host_list(drawable, candidates, *primary, options.multi_host);
    VehicleInstallRecord record;
    std::optional<Prepared> prepared = prepare(mesh, options, *primary, debug, record.palette);
    if (!prepared) {
        return failed();
    }
    const std::uint64_t total = prepared->indices.size() / 3;

    std::vector<Placed> placed;
    // Both the number of triangles placed so far and the first triangle of the next host's run.
    std::uint64_t done = 0;
    for (const Candidate* c : hosts) {
        if (done >= total) {
            break;
        }
        const std::optional<VertexLayout> layout =
            read_vertex_layout(c->host.vertex_format, c->host.vertex_buffer);
        // A host without a readable layout is passed over before any build, so it adds no entry to
        // the build counts.
        if (!layout) {
            continue;
        }
        const std::vector<Fill> fills = host_fills(c->host, options.colour_stream);
        std::uint32_t builds = 0;
        std::optional<Build> build = fill_host(*prepared, *c, *layout, fills, done, builds);
        // Recorded before the result is looked at, so a host that was tried and took nothing is
        // counted too.
        record.builds.push_back(builds);
        if (!build) {
            if (debug) {
                rt::log("native_vehicle: host model[{}] geom[{}] too small (vb {}B, md {}B)",
                        c->model_index, c->geometry_index, c->host.vertex_data_bytes,
                        c->host.meshlet_bytes);
            }
            continue;
        }
        done += build->triangles;
        if (debug) {
            std::vector<std::uint64_t> slots;
            for (const Fill& f : fills) {
                slots.push_back(f.slot);
            }
            rt::log("native_vehicle: host model[{}] geom[{}]: {} tris, {} verts, vb {}/{}B, "
                    "meshlets {}/{}B ({} meshlets), fills={}",
                    c->model_index, c->geometry_index, build->triangles,
                    build->vertices.vertex_count, build->vertices.bytes.size(),
                    c->host.vertex_data_bytes, 4 * build->words.size(), c->host.meshlet_bytes,
                    build->descriptor_word & k_count_bits, number_list(slots, false));
        }
        placed.push_back({c, std::move(*build)});
    }
    // All or nothing: a mesh that only partly fits is not installed.
    if (done < total) {
        if (debug) {
            rt::log("native_vehicle: install aborted: only {}/{} triangles fit the {} host "
                    "geometr(ies); decimate the mesh or allow more hosts",
                    done, total, hosts.size());
        }
        VehicleInstallRecord none = failed();
        // The build counts are the one thing a failed install reports from this stage.
        none.builds = std::move(record.builds);
        return none;
    }

    // Set before the first write, so the record handed to the rollback below already describes an
    // install with its drawable.
    record.failed = false;
    record.drawable = drawable;
    for (const Placed& p : placed) {
        VehicleRollbackEntry entry = save_entry(*p.host, p.build);
        if (!capture(entry, p.host->host)) {
            if (debug) {
                rt::write_log_line("native_vehicle: host memory not writable, rolling back");
            }
            // The current entry is not in the record yet and its host is untouched, so only the
            // hosts written before it are put back.
            restore_native_vehicle(record, debug);
            return failed();
        }
        write_host(entry, p.build);
        // Added once the host is written, so the record lists exactly the hosts that have been
        // changed.
        record.hosts.push_back(std::move(entry));
        record.vertices_written += p.build.vertices.vertex_count;
        record.triangles_written += p.build.triangles;
    }
    // Hiding and folding wait until all hosts are written, so the rollback above has neither to
    // undo.
    if (options.hide_others) {
        hide_others(record, candidates, placed);
    }
    if (options.fold_lods == 1) {
        fold_lods(record, drawable, *lod0);
    }
    if (debug) {
        rt::log("native_vehicle: INSTALLED on drawable {:#x}: {} verts, {} tris over {} host(s); "
                "hid {} geometries, folded {} LODs",
                drawable, record.vertices_written, record.triangles_written, record.hosts.size(),
                record.hidden.size(), record.folded.size());
    }
    return record;
}

} // namespace quarn
