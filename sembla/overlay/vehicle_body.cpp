/*
 * Finds a nearby vehicle whose display name holds the word "lazer" and puts the glb mesh into its
 * drawables. `target_search` picks the vehicle and hands it to `install_vehicle_body`, which
 * undoes earlier changes and parses the file before `install_vehicle_mesh` patches the drawables,
 * hides the alternates, sets the draw hook and loads the texture. What was changed is kept in
 * VehicleState, so the old changes must be restored before new records replace them.
 * `streamed_out_check` drops records whose patches no longer stand in game memory.
 */
#include "sembla/overlay/vehicle_body.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/streaming.hpp"
#include "quarn/gltf/parse_glb.hpp"
#include "quarn/install/vehicle_drawables.hpp"
#include "quarn/install/vehicle_probes.hpp"
#include "quarn/install/vehicle_text.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/fragment_hook.hpp"
#include "sembla/overlay/model_file.hpp"
#include "sembla/overlay/tex_file.hpp"
#include "sembla/overlay/vehicle_textures.hpp"
#include "sembla/overlay/vehicle_tools.hpp"

namespace sembla {

namespace {

namespace o = quarn::offsets;
using quarn::rt::format;
using quarn::rt::log;

constexpr std::string_view k_lazer_word = "lazer";
// The part of the descriptor word that holds the meshlet count. Setting it to zero hides a
// geometry, while the other bits of the word stay as they were.
constexpr std::uint64_t k_count_bits = o::meshlet_data::k_meshlet_count_mask;
// The same shift as the adoption installs use; a different value here would put the mesh at
// another height when the game changes between the two drawables.
constexpr std::array<float, 3> k_body_shift = {0.0f, 0.0f, -1.95f};

// Tests ASCII ranges only, so bytes of accented or other non-ASCII characters act as word
// separators whatever the locale.
bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An address that cannot be read counts as a mismatch, not as an error.
bool word_is(std::uint64_t address, std::uint64_t expected) {
    const std::optional<std::uint64_t> word = quarn::read_u64_checked(address);
    return word && *word == expected;
}

// Compares the first 64 bytes of vertex data with those written at install. This catches a buffer
// whose pointers still match but whose contents have been replaced.
bool head_is(const quarn::VehicleRollbackEntry& e) {
    std::array<std::uint8_t, 64> head{};
    return quarn::read_bytes_checked(e.vertex_data, std::as_writable_bytes(std::span(head))) &&
           std::memcmp(head.data(), e.written_head.data(), head.size()) == 0;
}

// One host that is no longer intact makes the whole record gone. A record without hosts is gone
// only once it is marked restored.
bool record_gone(const quarn::VehicleInstallRecord& r) {
    if (r.restored) {
        return true;
    }
    for (const quarn::VehicleRollbackEntry& e : r.hosts) {
        if (!quarn::vehicle_patch_intact(e)) {
            return true;
        }
    }
    return false;
}

bool contains(std::span<const std::uint64_t> list, std::uint64_t value) {
    for (const std::uint64_t v : list) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

// "[geom.vb,md.header; header now 8000 want 0x8007] " for every entry of the record.
std::string not_live_text(const quarn::VehicleInstallRecord& r) {
    std::string out;
    for (const quarn::VehicleRollbackEntry& e : r.hosts) {
        std::string names;
        // A host that passes every check is still printed, with an empty name list, because
        // another host of the record may be the broken one.
        for (const std::string_view name : failed_patch_checks(e)) {
            names += names.empty() ? "" : ",";
            names += name;
        }
        // Reads the header again for the log; an unreadable word is shown as "none".
        const std::optional<std::uint64_t> now =
            quarn::read_u64_checked(e.descriptor + o::meshlet_data::k_descriptor_word);
        const std::string header = now ? format("{:x}", *now) : std::string("none");
        out += format("[{}; header now {} want {:#x}] ", names, header, e.new_descriptor_word);
    }
    return out;
}

// Appends without clearing, so it relies on the caller to run it only while the list is empty.
void fill_lazer_models(VehicleState& v, bool debug) {
    for (const quarn::VehicleModelEntry& entry : quarn::vehicle_catalogue()) {
        const std::string text = quarn::model_display_text(entry);
        if (!has_lazer_word(text)) {
            continue;
        }
        v.lazer_models.push_back(entry.model);
        if (debug) {
            log("sembla: lazer model '{}' {:#x}", text, entry.model);
        }
    }
    if (debug) {
        log("sembla: {} lazer model(s) in the catalog", v.lazer_models.size());
    }
}

float distance(quarn::Vec3 a, quarn::Vec3 b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The address alone is not enough, since another entity can come to occupy it; the generation
// tells the two apart.
bool is_own_spawn(const VehicleState& v, const quarn::EntityRef& e) {
    return v.spawned_lazer_live && e.address == v.spawned_lazer &&
           e.generation == v.spawned_lazer_generation && e.is_live();
}

// Fills `refs` in step with the returned list, so an index chosen among the candidates also finds
// its entity. The two pushes must stay together.
std::vector<TargetCandidate> candidates_near(const VehicleState& v, quarn::Vec3 player,
                                             std::span<const quarn::EntityRef> vehicles,
                                             std::vector<quarn::EntityRef>& refs) {
    std::vector<TargetCandidate> out;
    for (const quarn::EntityRef& e : vehicles) {
        // An unreadable model is looked up as 0 and so is passed over, unless the catalogue itself
        // lists a model 0.
        if (!contains(v.lazer_models, quarn::entity_model(e).value_or(0))) {
            continue;
        }
        // A vehicle whose position cannot be read stays a candidate with this stand-by distance
        // instead of being dropped. The mod's own spawn gets a fixed distance without its position
        // being read.
        float d = k_unknown_distance;
        if (is_own_spawn(v, e)) {
            d = k_own_spawn_distance;
        } else if (const quarn::Result<quarn::Vec3> at = e.position()) {
            d = distance(player, *at);
        }
        out.push_back({e.address, d});
        refs.push_back(e);
    }
    return out;
}

// The pose is replaced as a whole or not at all: if the position or the axes cannot be read, the
// previous pose stays.
void update_pose(VehicleState& v, const quarn::EntityRef& target) {
    const quarn::Result<quarn::Vec3> at = target.position();
    const quarn::Result<quarn::EntityAxes> axes = target.axes();
    if (!at || !axes) {
        return;
    }
    v.lazer_pose = {true, *at, axes->right, axes->forward, axes->up};
}

// Vehicles of one model can share a drawable, so a live patch made for one vehicle also shows on
// the next. A record that is gone does not count.
bool same_model_patched(const VehicleState& v, std::uint64_t body) {
    for (const quarn::VehicleInstallRecord& r : v.vehicle_installs) {
        if (r.drawable == body && !record_gone(r)) {
            return true;
        }
    }
    return false;
}

// Keeps a record only when the install succeeded. With `append_replaced` the drawable is listed
// only on success as well; without it, the caller has already filled that list.
void install_one(std::uint64_t drawable, const quarn::GlbMesh& mesh,
                 const quarn::VehicleInstallOptions& options, bool debug,
                 std::vector<quarn::VehicleInstallRecord>& records, bool append_replaced,
                 std::vector<std::uint64_t>& replaced) {
    quarn::VehicleInstallRecord record =
        quarn::install_native_vehicle(drawable, mesh, options, debug);
    if (record.failed) {
        return;
    }
    records.push_back(std::move(record));
    if (append_replaced) {
        replaced.push_back(drawable);
    }
}

// The word at `address` when the guarded readers take it.
std::optional<std::uint64_t> path_word(std::uint64_t address) {
    if (!quarn::is_readable(address, 8)) {
        return std::nullopt;
    }
    return quarn::read_u64_checked(address);
}

// The first non-empty source decides: explicit addresses, then pointer paths, then the body
// drawable. A chosen source that yields no install does not fall through to the next one. Each
// branch rewrites `replaced_drawables`, but the records are only returned, and the caller stores
// them.
std::vector<quarn::VehicleInstallRecord>
install_hosts(VehicleState& v, std::uint64_t vehicle, std::optional<std::uint64_t> body,
              const quarn::GlbMesh& mesh, const quarn::VehicleInstallOptions& opts, bool debug) {
    std::vector<quarn::VehicleInstallRecord> records;
    if (!v.vehicle_abs_drawables.empty()) {
        v.replaced_drawables.clear();
        for (const std::uint64_t a : v.vehicle_abs_drawables) {
            if (!quarn::probe_drawable(a)) {
                if (debug) {
                    log("sembla: {:#x} is not a drawable", a);
                }
                continue;
            }
            quarn::dump_vehicle_drawable("abs", a, false, debug);
            install_one(a, mesh, opts, debug, records, true, v.replaced_drawables);
        }
        return records;
    }
    if (!v.vehicle_drawable_paths.empty()) {
        v.replaced_drawables.clear();
        for (const DrawablePath& p : v.vehicle_drawable_paths) {
            // A path is two steps: the word at vehicle + `first` is taken as a pointer, and the
            // word at that pointer + `second` is the drawable. First words below `k_path_word_min`
            // are refused before they are followed.
            const std::optional<std::uint64_t> w = path_word(vehicle + p.first);
            if (!w || *w < k_path_word_min) {
                continue;
            }
            const std::optional<std::uint64_t> d = path_word(*w + p.second);
            if (!d) {
                continue;
            }
            if (!quarn::probe_drawable(*d)) {
                if (debug) {
                    log("sembla: veh+{:#x}->+{:#x} = {:#x} is not a drawable", p.first, p.second,
                        *d);
                }
                continue;
            }
            if (debug) {
                log("sembla: installing into veh+{:#x}->+{:#x} = {:#x}", p.first, p.second, *d);
            }
            quarn::dump_vehicle_shaders(*d, debug);
            install_one(*d, mesh, opts, debug, records, true, v.replaced_drawables);
        }
        return records;
    }
    std::vector<std::uint64_t> list;
    if (body) {
        list.push_back(*body);
    }
    if (debug) {
        log("sembla: lazer body drawables {}", quarn::number_list(list, true));
    }
    // Set before the install, so the body is listed as replaced even when its install fails,
    // unlike in the two branches above.
    v.replaced_drawables = list;
    for (const std::uint64_t d : list) {
        quarn::dump_vehicle_shaders(d, debug);
        install_one(d, mesh, opts, debug, records, false, v.replaced_drawables);
    }
    return records;
}

// The meshlet descriptors that carry the installed mesh. An alternate drawable may share its
// models with the body drawable, and hiding those would take the mesh off the vehicle (and leave
// the patch looking streamed out, so never put back).
std::vector<std::uint64_t> mesh_descriptors(const VehicleState& v) {
    std::vector<std::uint64_t> out;
    for (const quarn::VehicleInstallRecord& r : v.vehicle_installs) {
        for (const quarn::VehicleRollbackEntry& e : r.hosts) {
            out.push_back(e.descriptor);
        }
    }
    return out;
}

// Walks only the LOD 0 models of each drawable. Every cleared word goes into `hidden` with its old
// value, which is what a later restore needs.
void hide_alternates(std::span<const std::uint64_t> drawables, std::span<const std::uint64_t> keep,
                     std::vector<quarn::HiddenGeometry>& hidden) {
    for (const std::uint64_t d : drawables) {
        const std::optional<std::uint64_t> lod0 = quarn::read_ptr_checked(d + o::drawable::k_lod0);
        if (!lod0) {
            continue;
        }
        for (const std::uint64_t model : quarn::read_models(*lod0)) {
            for (const std::uint64_t g : quarn::read_geometries(model)) {
                const std::optional<std::uint64_t> md =
                    quarn::read_ptr_checked(g + o::geometry::k_meshlet_data);
                // Without meshlet data this address is meaningless, but the test of `md` comes
                // first in the condition below, so it is not used then.
                const std::uint64_t at = md.value_or(0) + o::meshlet_data::k_descriptor_word;
                if (!md || contains(keep, *md) || !quarn::is_writable(at, 8)) {
                    continue;
                }
                const std::optional<std::uint64_t> word = quarn::read_u64_checked(at);
                // A count that is already zero is skipped. If two drawables share a descriptor,
                // the second visit would otherwise save the cleared word as the old one, and a
                // restore could leave the geometry hidden.
                if (!word || (*word & k_count_bits) == 0) {
                    continue;
                }
                const std::uint64_t cleared = *word & ~k_count_bits;
                // Recorded only after the write succeeds, so the list names no geometry that was
                // left unchanged.
                if (quarn::write_bytes_checked(at, std::as_bytes(std::span(&cleared, 1)))) {
                    hidden.push_back({*md, *word});
                }
            }
        }
    }
}

} // namespace

// Splits the lowered text into runs of letters and digits and compares each whole run. "Jet LAZER"
// gives "jet" and "lazer" and matches; "Lazers" and "lazer2" are single longer runs and do not.
bool has_lazer_word(std::string_view display_text) {
    const std::string text = quarn::rt::ascii_lower(display_text);
    std::size_t i = 0;
    while (i < text.size()) {
        if (!ascii_alnum(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && ascii_alnum(text[end])) {
            ++end;
        }
        if (std::string_view(text).substr(i, end - i) == k_lazer_word) {
            return true;
        }
        i = end;
    }
    return false;
}

// The strict comparison keeps the earlier candidate on a tie: distances 30, 12, 12 give index 1.
// An empty list gives no index.
std::optional<std::size_t> choose_target(std::span<const TargetCandidate> candidates) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!best || candidates[i].distance < candidates[*best].distance) {
            best = i;
        }
    }
    return best;
}

// Unlike an adoption, the body install spreads over several hosts and hides the other geometries.
// The colour palette is used only when there is no baked texture file. The local `o` hides the
// offsets alias of the same name inside this function.
quarn::VehicleInstallOptions body_install_options(bool baked_texture_exists) {
    quarn::VehicleInstallOptions o;
    o.explicit_host = 0;
    o.scale = 1.0f;
    o.shift = k_body_shift;
    o.multi_host = true;
    o.recentre = false;
    o.hide_others = true;
    o.fold_lods = 1;
    o.flip_winding = 0;
    o.colour_stream = true;
    o.colour_palette = !baked_texture_exists;
    return o;
}

// Runs every check instead of stopping at the first failure, so the log shows how much of the
// patch has changed. The names come back in table order.
std::vector<std::string_view> failed_patch_checks(const quarn::VehicleRollbackEntry& e) {
    namespace g = o::geometry;
    namespace vb = o::vertex_buffer;
    // Each link is read from the recorded address, not by following the live pointers, so a
    // changed early link does not by itself make the later ones fail.
    const std::pair<std::string_view, bool> checks[] = {
        {"geom.vb", word_is(e.geometry + g::k_vertex_buffer, e.vertex_buffer)},
        {"vb.cpu", word_is(e.vertex_buffer + vb::k_vertex_data, e.vertex_data)},
        {"vb.vcl", word_is(e.vertex_buffer + vb::k_layout, e.layout)},
        {"geom.md", word_is(e.geometry + g::k_meshlet_data, e.descriptor)},
        {"md.buf", word_is(e.descriptor + o::meshlet_data::k_buffer, e.meshlet_buffer)},
        {"buf.cpu", word_is(e.meshlet_buffer + o::meshlet_buffer::k_words, e.meshlet_words)},
        {"md.header",
         word_is(e.descriptor + o::meshlet_data::k_descriptor_word, e.new_descriptor_word)},
        {"vb.head", head_is(e)},
    };
    std::vector<std::string_view> failed;
    for (const auto& [name, ok] : checks) {
        if (!ok) {
            failed.push_back(name);
        }
    }
    return failed;
}

// Only forgets the records and writes nothing to game memory: where a patch no longer stands, the
// saved values may no longer belong to what is there now.
void streamed_out_check(VehicleState& v) {
    // The addresses are collected before anything is erased, because the other lists hold no patch
    // to test and are matched by drawable address.
    std::vector<std::uint64_t> gone;
    for (const quarn::VehicleInstallRecord& r : v.vehicle_installs) {
        if (record_gone(r)) {
            gone.push_back(r.drawable);
        }
    }
    if (gone.empty()) {
        return;
    }
    if (quarn::rt::debug_enabled()) {
        for (const quarn::VehicleInstallRecord& r : v.vehicle_installs) {
            if (record_gone(r)) {
                log("sembla: drawable {:#x} not live: {}", r.drawable, not_live_text(r));
            }
        }
        log("sembla: {} vehicle drawable(s) streamed out: {}", gone.size(),
            quarn::number_list(gone, true));
    }
    std::erase_if(v.vehicle_installs, [](const auto& r) { return record_gone(r); });
    std::erase_if(v.vehicle_textured, [&](const auto& t) { return contains(gone, t.drawable); });
    std::erase_if(v.vehicle_shader_saves,
                  [&](const auto& s) { return contains(gone, s.drawable); });
    std::erase_if(v.replaced_drawables, [&](std::uint64_t d) { return contains(gone, d); });
}

// Each early return leaves the installs as they are, so losing sight of the player or the target
// does not undo a patch.
void target_search(ModState& state, const quarn::Ctx& ctx) {
    VehicleState& v = state.vehicle_state;
    // Existing installs keep the search going even without a probe or a model path, since the pose
    // and tint still have to follow the target.
    if (!v.vehicle_probe && !v.vehicle_glb_path && v.vehicle_installs.empty()) {
        return;
    }
    const bool debug = quarn::rt::debug_enabled();
    // While no catalogue entry matches, the list stays empty and the catalogue is scanned again on
    // the next search.
    if (v.lazer_models.empty()) {
        fill_lazer_models(v, debug);
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    const quarn::Result<quarn::Vec3> at = quarn::ped_position(player->address, player->generation);
    if (!at) {
        return;
    }
    const quarn::Result<std::vector<quarn::EntityRef>> near =
        quarn::entities_near(quarn::PoolIndex::Vehicles, *at, k_lazer_radius);
    std::vector<quarn::EntityRef> refs;
    // A failed pool query is treated like an empty neighbourhood.
    const std::vector<TargetCandidate> candidates =
        near ? candidates_near(v, *at, *near, refs) : std::vector<TargetCandidate>{};
    const std::optional<std::size_t> pick = choose_target(candidates);
    if (!pick) {
        if (debug && (v.vehicle_probe || v.vehicle_glb_path)) {
            log("sembla: no lazer within 400 m");
        }
        return;
    }
    const quarn::EntityRef target = refs[*pick];
    update_pose(v, target);
    (void)quarn::set_vehicle_damage_flags(target.address, target.generation);
    lazer_tint(v, target);
    // Asked again before the bare address is passed on, because `install_vehicle_body` receives no
    // generation and cannot tell that the entity has gone.
    if (!target.is_live()) {
        return;
    }
    vehicle_tools_on_target(v, target, candidates[*pick].distance);
    install_vehicle_body(v, ctx, target.address);
}

// Does its work once per target. A new target that shares an already patched body only moves the
// target mark; otherwise everything is restored and installed afresh.
void install_vehicle_body(VehicleState& v, const quarn::Ctx& ctx, std::uint64_t vehicle) {
    if (!v.vehicle_glb_path || (v.vehicle_target_set && v.vehicle_target == vehicle)) {
        return;
    }
    const bool debug = quarn::rt::debug_enabled();
    std::optional<std::uint64_t> body = quarn::vehicle_drawable(vehicle);
    // An address that does not probe as a drawable is handled as if the vehicle had none.
    if (body && !quarn::probe_drawable(*body)) {
        body.reset();
    }
    // Returns without marking the target, so the same vehicle is tried again on the next search.
    if (v.vehicle_drawable_paths.empty() && !body) {
        return;
    }
    if (body && v.vehicle_abs_drawables.empty() && same_model_patched(v, *body)) {
        v.vehicle_target_set = true;
        v.vehicle_target = vehicle;
        if (debug) {
            log("sembla: target lazer now {:#x} (same model, already patched)", vehicle);
        }
        return;
    }
    // Has to come before the new install, which would otherwise save patched values as the
    // originals. It also precedes the file read, so an unreadable file leaves the earlier changes
    // undone, not half replaced.
    restore_vehicle_changes(v);
    const std::string path = quarn::rt::resolve_model_path(*v.vehicle_glb_path);
    const auto bytes = read_model_file(path, k_label_vehicle_glb);
    if (!bytes) {
        // Dropping the path stops the same failing file from being read again on every search; a
        // parse error below is handled the same way.
        v.vehicle_glb_path.reset();
        return;
    }
    std::expected<quarn::GlbMesh, quarn::GlbError> mesh = quarn::parse_glb(*bytes);
    if (!mesh) {
        log("sembla: vehicle glb parse failed: {}", quarn::glb_error_text(mesh.error()));
        v.vehicle_glb_path.reset();
        return;
    }
    const std::string tex_path = tex_side_path(path);
    // Must be set before `install_vehicle_mesh`, which takes its choice of colour palette from it.
    v.vehicle_tex_exists = quarn::rt::file_exists(quarn::rt::wide_path(tex_path).c_str()).exists;
    install_vehicle_mesh(v, ctx, vehicle, std::move(*mesh), tex_path);
}

// Looks the body up itself, so a caller with a parsed mesh needs to pass only the vehicle. Earlier
// changes must already be restored, because the old install records are overwritten here.
void install_vehicle_mesh(VehicleState& v, const quarn::Ctx& ctx, std::uint64_t vehicle,
                          quarn::GlbMesh mesh, std::string_view tex_path) {
    const bool debug = quarn::rt::debug_enabled();
    std::optional<std::uint64_t> body = quarn::vehicle_drawable(vehicle);
    if (body && !quarn::probe_drawable(*body)) {
        body.reset();
    }
    const quarn::VehicleInstallOptions options = body_install_options(v.vehicle_tex_exists);
    v.vehicle_installs = install_hosts(v, vehicle, body, mesh, options, debug);
    // Marked even when no swap succeeded, so a failed install is not repeated on every search for
    // the same vehicle.
    v.vehicle_target_set = true;
    v.vehicle_target = vehicle;
    if (debug) {
        log("sembla: vehicle install on lazer {:#x}: {} swap(s)", vehicle,
            v.vehicle_installs.size());
    }
    // The adoption step compares recorded drawables with this count, and 0 turns adoption off.
    v.body_bone_count =
        v.replaced_drawables.empty() ? 0 : quarn::drawable_bone_count(v.replaced_drawables[0]);
    // Must follow the assignment of `vehicle_installs`, from which the descriptors to spare are
    // taken.
    if (const std::optional<std::uint64_t> f = quarn::vehicle_frag_type(vehicle)) {
        hide_fragment_drawables(v, *f);
    }
    // Moved only now, because `install_hosts` reads the mesh by reference; the adoption step uses
    // the stored mesh later.
    v.vehicle_mesh = std::move(mesh);
    // A failed hook is logged but does not stop the install: the body keeps its mesh and the
    // texture is still loaded.
    if (const std::expected<void, std::string> hooked = install_prologue_detour(); !hooked) {
        log("sembla: fragment draw hook: {}", hooked.error());
    }
    load_vehicle_texture(v, ctx, tex_path);
}

void hide_fragment_drawables(VehicleState& v, std::uint64_t f) {
    // Drops an entry of this fragment type whose hidden words no longer stand, so that the type
    // can be hidden again. This happens even when hiding is switched off.
    std::erase_if(v.hidden_fragments, [&](const HiddenFragment& h) {
        return h.fragment_type == f && !quarn::hidden_geometries_intact(h.hidden);
    });
    if (f == 0 || !v.veh_hide_alt) {
        return;
    }
    // One entry per fragment type: a second pass would meet the counts it had already cleared.
    for (const HiddenFragment& h : v.hidden_fragments) {
        if (h.fragment_type == f) {
            return;
        }
    }
    const std::vector<std::uint64_t> pool = quarn::pool_drawables(f);
    // The first drawable of the pool is left visible, so a pool of three gives two to hide. The
    // empty case is split off because `subspan(1)` on an empty span is undefined.
    const std::span<const std::uint64_t> others =
        pool.empty() ? std::span<const std::uint64_t>{} : std::span(pool).subspan(1);
    std::vector<quarn::HiddenGeometry> hidden;
    hide_alternates(others, mesh_descriptors(v), hidden);
    if (quarn::rt::debug_enabled()) {
        log("sembla: fragType {:#x}: hid {} alternate drawable(s) ({} geometries)", f,
            others.size(), hidden.size());
    }
    // Added even when no geometry was hidden, so the entry records that the type was visited, not
    // that something changed.
    v.hidden_fragments.push_back({f, std::move(hidden)});
}

} // namespace sembla
