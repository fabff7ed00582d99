/*
 * Moves the player, places a camera around the posed vehicle, spawns and tints one, and searches
 * game memory for the drawables a target vehicle uses. What has to last between calls lives in the
 * `VehicleState`: timers, one-shot requests, the camera id and the running scans. A scan advances
 * by one step per call and is dropped when its step reports the end. The probe is what starts the
 * pointer scan, and the alias scan's hits feed the follow-up that looks at the matching places of
 * the other targets. The target steps expect an entity that is live during the call.
 */
#include "sembla/overlay/vehicle_tools.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/cameras.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/game/streaming.hpp"
#include "quarn/install/vehicle_drawables.hpp"
#include "quarn/install/vehicle_install.hpp"
#include "quarn/install/vehicle_probes.hpp"
#include "quarn/install/vehicle_text.hpp"
#include "sembla/overlay/hidden_buckets.hpp"
#include "sembla/overlay/vehicle_body.hpp"

namespace sembla {

namespace {

namespace o = quarn::offsets;
using quarn::Vec3;
using quarn::rt::format;
using quarn::rt::log;

constexpr float k_wide_fov = 50.0f;
constexpr float k_narrow_fov = 16.0f;
constexpr float k_look_lift = 1.5f;
constexpr std::uint64_t k_path_min = k_path_word_min;
// The fragment drawable entry's radius, logged by the probe.
constexpr std::uint64_t k_entry_radius = o::drawable_detail::k_radius;
// A probe dumps the array entries (but the body) with more vertices than this.
constexpr std::uint32_t k_dumped_vertices_min = 200;
// The ped's first render data holds its hair drawable here.
constexpr std::uint64_t k_render_data_hair = 336;
// Every fourth step writes a progress line, so steps 4, 8 and 12 do.
constexpr std::uint32_t k_progress_every = 4;

Vec3 add(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 scaled(Vec3 v, float s) {
    return {v.x * s, v.y * s, v.z * s};
}
float distance(Vec3 a, Vec3 b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
// An infinity or a NaN in one component is enough to refuse the vector.
bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The word at `address` when the guarded readers take it.
std::optional<std::uint64_t> word_at(std::uint64_t address) {
    if (!quarn::is_readable(address, 8)) {
        return std::nullopt;
    }
    return quarn::read_u64_checked(address);
}

// The drawable a pair leads to from the vehicle: the word at vehicle + first, then (when it is
// at least 0x10000) the word at that + second.
std::optional<std::uint64_t> follow_pair(std::uint64_t vehicle, const DrawablePath& p) {
    const std::optional<std::uint64_t> w = word_at(vehicle + p.first);
    // A smaller word is taken for null or a plain number rather than a pointer, so the second
    // offset is not applied to it.
    if (!w || *w < k_path_min) {
        return std::nullopt;
    }
    // This word is returned as read, without the lower limit, so `hide_test` still probes it
    // before hiding anything.
    return word_at(*w + p.second);
}

std::string byte_hex_list(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint64_t> values(bytes.begin(), bytes.end());
    return quarn::hex_list(values);
}

// Writes, for example, "[(0x10000, 0x20000)]" for one window and "[]" for none.
std::string windows_text(std::span<const quarn::ScanRange> windows) {
    std::string out = "[";
    for (std::size_t i = 0; i < windows.size(); ++i) {
        out += format("{}({:#x}, {:#x})", i == 0 ? "" : ", ", windows[i].start, windows[i].end);
    }
    return out + "]";
}

std::string region_text(const quarn::rt::MemProbe& region) {
    // Without an answer from the memory query there is no base, size or protection worth printing.
    if (region.state == quarn::rt::k_probe_unavailable) {
        return "none";
    }
    return format("{{base: {:x}, size: {:x}, protect: {:x}, committed: {}}}", region.base,
                  region.size, region.protect, region.state == quarn::rt::k_probe_committed);
}

// The probe comes first so that vertices are counted only on something shaped like a drawable. A
// result of 0 therefore means either no vertices or no drawable.
std::uint32_t vertices_if_drawable(std::uint64_t d) {
    return quarn::probe_drawable(d) ? quarn::drawable_vertex_total(d) : 0;
}

void hide_test(VehicleState& v, const quarn::EntityRef& target, bool debug) {
    // Taking the list out of the state makes this a one-shot request: each pair is tried once, and
    // a pair that fails is not tried again on the next call.
    const std::vector<DrawablePath> pairs = std::exchange(v.hide_test_pairs, {});
    for (const DrawablePath& p : pairs) {
        const std::optional<std::uint64_t> d = follow_pair(target.address, p);
        if (!d) {
            continue;
        }
        if (!quarn::probe_drawable(*d)) {
            if (debug) {
                log("sembla: veh+{:#x}->+{:#x} = {:#x} not a drawable", p.first, p.second, *d);
            }
            continue;
        }
        // Hiding happens with or without the debug flag, which decides only whether the outcome is
        // logged.
        const HideResult hid = hide_render_buckets(v.saved_bounds, *d);
        if (!debug) {
            continue;
        }
        if (hid.outcome == HideOutcome::Hidden) {
            log("sembla: hid veh+{:#x}->+{:#x} = {:#x} (buckets {})", p.first, p.second, *d,
                byte_hex_list(hid.saved));
        } else {
            log("sembla: veh+{:#x}->+{:#x} = {:#x} not hidden: {}", p.first, p.second, *d,
                hide_outcome_text(hid.outcome));
        }
    }
}

// For each install record, treats every hit as another place of the record's first target and
// works out where the remaining targets would lie if they were shifted by the same distance. With
// touching switched on, it also touches the pages of those places and of the targets themselves.
void alias_follow_up(const VehicleState& v, bool debug) {
    for (const quarn::VehicleInstallRecord& r : v.vehicle_installs) {
        const std::vector<quarn::AliasTarget> targets =
            quarn::alias_scan_targets(quarn::alias_entries(r));
        if (targets.empty()) {
            continue;
        }
        const std::uint64_t t0 = targets[0].address;
        for (const std::uint64_t h : v.alias_hits) {
            for (const quarn::AliasTarget& t : targets) {
                // With t0 = 0x1000, h = 0x9000 and a target at 0x3000, the alias is 0xB000. A hit
                // below t0 works too: the unsigned difference wraps, and the addition wraps it
                // back.
                const std::uint64_t alias = t.address + (h - t0);
                const quarn::rt::MemProbe region = quarn::rt::query_memory(alias);
                if (debug) {
                    log("sembla:   alias of {:#x} at {:#x}: {}", t.address, alias,
                        region_text(region));
                }
                if (v.vehicle_touch) {
                    const std::uint32_t pages = quarn::touch_pages(alias, t.length);
                    if (debug) {
                        log("sembla:   touched {} pages", pages);
                    }
                }
            }
        }
        // The targets' own pages are touched once per record, after the aliases of every hit.
        if (v.vehicle_touch) {
            for (const quarn::AliasTarget& t : targets) {
                (void)quarn::touch_pages(t.address, t.length);
            }
        }
    }
}

void alias_scan_step(VehicleState& v, bool debug) {
    // One step is done per call, and nothing more happens until the step reports that the scan has
    // finished.
    if (!v.alias_scan || !v.alias_scan->step()) {
        return;
    }
    // The hits must outlive the scan, which is dropped below, because the follow-up reads them
    // from the state. From here on the scan's own list must not be used.
    v.alias_hits = std::move(v.alias_scan->hits);
    if (debug) {
        log("sembla: alias scan done ({} blocks): {}", v.alias_scan->compare_count,
            quarn::number_list(v.alias_hits, true));
    }
    // Dropped only after the log line has read its block count. An empty optional then keeps later
    // calls from stepping a finished scan.
    v.alias_scan.reset();
    if (!v.alias_hits.empty()) {
        alias_follow_up(v, debug);
    }
}

void pointer_scan_step(VehicleState& v, bool debug) {
    if (!v.pointer_scan) {
        return;
    }
    // Refers to the object inside the optional, so it is valid only until the reset at the end.
    quarn::PointerScan& scan = *v.pointer_scan;
    ++v.scan_steps;
    if (v.scan_steps % k_progress_every == 0 && debug) {
        // The shift by 20 turns bytes into units of 1,048,576 bytes.
        log("sembla: scan at {:#x} ({} MB, {} hits)", scan.cursor, scan.bytes_scanned >> 20,
            scan.hits.size());
    }
    if (!scan.step()) {
        return;
    }
    if (debug) {
        log("sembla: scan done ({} MB, {} hits)", scan.bytes_scanned >> 20, scan.hits.size());
        // A scan can hit very often, so the log stops at the limit, while the line above still
        // gives the full number.
        const std::size_t n = std::min(scan.hits.size(), k_scan_hits_logged);
        for (std::size_t i = 0; i < n; ++i) {
            // The hit is a pointer at a drawable's +16, its shader group slot.
            const std::uint64_t candidate = scan.hits[i].address - o::drawable::k_shader_group;
            log("sembla: hit {:#x} = {:#x} drawable={} verts={}", scan.hits[i].address,
                scan.hits[i].value, quarn::probe_drawable(candidate),
                vertices_if_drawable(candidate));
        }
    }
    // Comes last because the hits logged above belong to the scan.
    v.pointer_scan.reset();
}

void probe_frag_array(const quarn::EntityRef& target, bool debug) {
    const quarn::FragDrawables array = quarn::vehicle_frag_drawables(target.address);
    if (debug) {
        log("sembla: frag drawable array n={} alt(+0xD8)={:#x}", array.entries.size(),
            array.alternate);
    }
    for (std::size_t i = 0; i < array.entries.size(); ++i) {
        const std::uint64_t e = array.entries[i];
        const bool drawable = quarn::probe_drawable(e);
        const std::uint32_t verts = drawable ? quarn::drawable_vertex_total(e) : 0;
        // An unreadable radius is shown as 0 and does not end the loop.
        const float radius = quarn::read_value_checked<float>(e + k_entry_radius).value_or(0.0f);
        if (debug) {
            log("sembla:   [{}] {:#x} drawable={} verts={} radius={:.2}", i, e, drawable, verts,
                radius);
        }
        // Entry 0 is the body and is skipped. The limit itself is excluded: 200 vertices give no
        // dump, 201 do.
        if (i > 0 && drawable && verts > k_dumped_vertices_min) {
            quarn::dump_vehicle_drawable("arr", e, false, debug);
        }
    }
}

// Follows the path from the settings, where an empty path means that nothing was asked for. The
// log tells a path that leads nowhere from one that ends at something unlike a drawable, and only
// a drawable-like end is dumped.
void probe_ft_path(const VehicleState& v, const quarn::EntityRef& target, bool debug) {
    if (v.vehicle_ft_path.empty()) {
        return;
    }
    const std::optional<quarn::DrawableAt> r =
        quarn::vehicle_drawable_at(target.address, v.vehicle_ft_path);
    if (debug) {
        log("sembla: ft path {} -> {}", quarn::hex_list(v.vehicle_ft_path),
            r ? format("{:#x} (drawable-like: {})", r->address, r->drawable_like)
              : std::string("none"));
    }
    if (r && r->drawable_like) {
        quarn::dump_vehicle_drawable("ftpath", r->address, false, debug);
        quarn::dump_vehicle_buffers(r->address, debug);
    }
}

void probe_player_hair(bool debug) {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    const std::uint64_t draw_object = quarn::ped_drawable(*player);
    // A ped without a draw object gives an empty list, which ends the probe just below.
    const std::vector<std::uint64_t> render_data =
        draw_object == 0 ? std::vector<std::uint64_t>{} : quarn::render_data_list(draw_object);
    if (render_data.empty()) {
        return;
    }
    // An unreadable slot becomes 0, and the drawable probe then decides whether there is anything
    // to dump.
    const std::uint64_t w = word_at(render_data[0] + k_render_data_hair).value_or(0);
    if (debug) {
        log("sembla: ped hair drawable {:#x}", w);
    }
    if (quarn::probe_drawable(w)) {
        quarn::dump_vehicle_buffers(w, debug);
    }
}

// Prepares the search for pointers to the drawable, its shader group and its shaders. Nothing is
// scanned here: the scan is stored in the state, and `pointer_scan_step` advances it on later
// calls.
void start_pointer_scan(VehicleState& v, const quarn::EntityRef& target, std::uint64_t d,
                        bool debug) {
    const std::uint64_t s = quarn::read_ptr_checked(d + o::drawable::k_shader_group).value_or(0);
    if (debug) {
        log("sembla: scanning memory for shader group {:#x} (frag {:#x})", s, d);
    }
    const std::uint64_t frag = quarn::vehicle_frag_inst(target.address).value_or(0);
    std::vector<quarn::ScanRange> windows;
    // Four windows are made, around the vehicle, its fragment instance, the drawable and the
    // shader group, each reaching 1 GiB to either side where the address space allows.
    for (const std::uint64_t x : {target.address, frag, d, s}) {
        windows.push_back(scan_window(x));
    }
    if (debug) {
        log("sembla: scan windows {}", windows_text(windows));
    }
    // The group and the drawable come first and the group's shader pointers follow, so a hit on
    // any of them is found in the same pass.
    std::vector<std::uint64_t> targets = {s, d};
    for (const std::uint64_t p : quarn::shader_pointers(s)) {
        targets.push_back(p);
    }
    if (debug) {
        log("sembla: scan targets {}", quarn::number_list(targets, true));
    }
    // Replaces a scan that is still running, which is why the step count starts again with it.
    v.pointer_scan = quarn::PointerScan::make(targets, windows);
    v.scan_steps = 0;
}

void vehicle_probe(VehicleState& v, const quarn::EntityRef& target, float distance, bool debug) {
    // Cleared before the work, so one request gives one probe whatever the steps below find.
    v.vehicle_probe = false;
    if (debug) {
        log("sembla: probing lazer at {} m ({:#x})", distance, target.address);
    }
    quarn::probe_vehicle(target.address, debug);
    const std::uint64_t d = quarn::vehicle_drawable(target.address).value_or(0);
    quarn::dump_vehicle_buffers(d, debug);
    (void)quarn::scan_vehicle_drawables(target.address, debug);
    probe_frag_array(target, debug);
    probe_ft_path(v, target, debug);
    probe_player_hair(debug);
    // This switch is not cleared here: while it stays on, each new probe request starts the
    // pointer scan afresh and dumps the extra paths.
    if (!v.vehicle_scan) {
        return;
    }
    start_pointer_scan(v, target, d, debug);
    for (const DrawablePath& p : v.vehicle_drawable_paths) {
        if (const std::optional<std::uint64_t> x = follow_pair(target.address, p)) {
            quarn::dump_vehicle_drawable("extra", *x, true, debug);
            quarn::dump_vehicle_shaders(*x, debug);
        }
    }
}

} // namespace

void go_to_teleport(VehicleState& v, const quarn::Ctx& ctx) {
    if (!v.go_to) {
        return;
    }
    // The timer also runs down while there is no player, so a player who appears late is moved on
    // the first tick that finds one.
    v.go_to_timer -= k_tick_seconds;
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player || v.go_to_timer > 0.0f) {
        return;
    }
    v.go_to_timer = k_go_to_period;
    if (!v.go_to_target) {
        // The default is stored in the state, so later attempts aim at the same point until
        // arrival clears it.
        v.go_to_target = k_default_go_to_target;
    }
    const Vec3 target = *v.go_to_target;
    const bool debug = quarn::rt::debug_enabled();
    const quarn::Result<Vec3> at = quarn::ped_position(player->address, player->generation);
    // An unreadable position does not count as arrival, and the move is simply tried again.
    // Exactly 150 m does count.
    if (at && distance(*at, target) <= k_arrival_distance) {
        v.go_to = false;
        v.go_to_target.reset();
        v.teleport_count = 0;
        if (debug) {
            log("sembla: arrived");
        }
        return;
    }
    {
        // The block ends the borrow before the calls below, one of which goes through the services
        // again.
        auto services = ctx.services->borrow_mut();
        quarn::keep_invincible(services->invincibility.cell, player->address, player->generation,
                               0);
    }
    // The first attempt only counts itself; from the second on the ped is unstuck first, since the
    // last move did not bring it near. The count stops at its maximum because a wrap to 0 would
    // make a late attempt look like the first.
    if (v.teleport_count == 0) {
        v.teleport_count = 1;
    } else {
        (void)quarn::unstick_ped(*player);
        if (v.teleport_count != std::numeric_limits<std::uint32_t>::max()) {
            ++v.teleport_count;
        }
    }
    // The focus is asked for before the move and lasts 5,000 ms, longer than the two seconds
    // between attempts, so a repeated attempt renews it before it runs out.
    if (finite(target)) {
        (void)quarn::set_streaming_focus(ctx.services->game(), ctx.now_ms, target,
                                         k_go_to_focus_ms);
    }
    (void)quarn::set_ped_position(player->address, player->generation, target);
    if (debug) {
        log("sembla: teleporting to Mile Zero Air Station (invincible)");
    }
}

// Builds the placement from the vehicle's own axes, so the camera turns and tilts with it. With
// the position at the origin, right (1, 0, 0), forward (0, 1, 0), up (0, 0, 1), mode 1 and f = 2,
// the camera stands at (18, 0, 3), looks at (0, 2, 1.5) and has a field of view of 50 degrees.
CameraPlacement lazer_camera_placement(const LazerPose& pose, std::uint32_t mode, float f) {
    const Vec3 p = pose.position;
    Vec3 base;
    float h = 0;
    switch (mode) {
    case 1:
        base = add(p, scaled(pose.right, 18.0f));
        h = 3.0f;
        break;
    case 2:
        base = add(add(p, scaled(pose.forward, 16.0f)), scaled(pose.right, 10.0f));
        h = 4.0f;
        break;
    case 4:
        base = add(add(p, scaled(pose.forward, 40.0f)), scaled(pose.right, 38.0f));
        h = 14.0f;
        break;
    case 5:
        // The forward offset moves the camera along with the point it looks at, so this view stays
        // side-on for any f. In the other modes f shifts only the aim.
        base = add(add(p, scaled(pose.right, 60.0f)), scaled(pose.forward, f));
        h = 6.0f;
        break;
    // Mode 0 would land here too, but `lazer_camera` handles it before asking for a placement.
    default: // 3, and any mode above 5
        base = add(p, scaled(pose.forward, 10.0f));
        h = 14.0f;
        break;
    }
    CameraPlacement out;
    out.position = add(base, scaled(pose.up, h));
    out.look_at = add(add(p, scaled(pose.forward, f)), scaled(pose.up, k_look_lift));
    // Modes above 5 share the position of mode 3 but not its view: they get the narrow 16 degrees,
    // as modes 4 and 5 do.
    out.fov_degrees = mode >= 1 && mode <= 3 ? k_wide_fov : k_narrow_fov;
    return out;
}

void lazer_camera(VehicleState& v) {
    if (v.lazer_cam_mode == 0) {
        release_vehicle_camera(v);
        return;
    }
    // An invalid pose leaves an existing camera where it last stood; only mode 0 releases it.
    if (!v.lazer_pose.valid) {
        return;
    }
    const CameraPlacement at =
        lazer_camera_placement(v.lazer_pose, v.lazer_cam_mode, v.lazer_cam_fwd);
    if (!v.scripted_camera) {
        const quarn::Result<quarn::CameraState> game = quarn::camera_state();
        // The game camera's rotation is only a starting value, or zero when it cannot be read,
        // because the aim call below runs in the same tick.
        const Vec3 rotation = game ? game->rotation : Vec3{};
        const quarn::Result<std::int32_t> id =
            quarn::create_camera(at.position, rotation, at.fov_degrees);
        // The id stays empty after a failure, and that is what makes the next tick try again.
        if (!id) {
            return;
        }
        (void)quarn::render_camera(*id);
        // Once stored, the id stops further cameras from being made, and later ticks only move and
        // aim this one.
        v.scripted_camera = *id;
    }
    (void)quarn::set_camera_position(*v.scripted_camera, at.position);
    (void)quarn::aim_camera(*v.scripted_camera, at.position, at.look_at);
}

// The lift is along the world's z axis, not the player's up. From (0, 0, 10) facing (0, 1, 0) the
// point is (0, 25, 11); a facing that points up or down changes the height as well.
Vec3 spawn_point(Vec3 position, Vec3 forward) {
    Vec3 s = add(position, scaled(forward, k_spawn_ahead));
    s.z += k_spawn_lift;
    return s;
}

void lazer_spawn(VehicleState& v, const quarn::Ctx& ctx) {
    if (!v.spawn_lazer) {
        return;
    }
    // The first matching model is remembered in the state, so the catalogue is not searched again
    // for later spawns.
    if (!v.spawn_model_found) {
        for (const quarn::VehicleModelEntry& entry : quarn::vehicle_catalogue()) {
            if (has_lazer_word(quarn::model_display_text(entry))) {
                v.spawn_model_found = true;
                v.spawn_model = entry.model;
                break;
            }
        }
        // The request stays on, so the catalogue is searched again on the next call.
        if (!v.spawn_model_found) {
            return;
        }
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    const quarn::Result<Vec3> at = quarn::ped_position(player->address, player->generation);
    const quarn::Result<quarn::EntityAxes> axes = player->entity.axes();
    if (!at || !axes) {
        return;
    }
    const Vec3 s = spawn_point(*at, axes->forward);
    // Without a readable heading the vehicle is still spawned, at heading 0.
    const float heading = quarn::ped_heading(player->address, player->generation).value_or(0.0f);
    const quarn::Result<quarn::EntityRef> made =
        quarn::create_vehicle(ctx.services->game(), ctx.now_ms, v.spawn_model, s, heading);
    // Logged even without the debug flag. The request is kept, so a spawn that goes on failing
    // writes this line on every call.
    if (!made) {
        log("sembla: lazer spawn: {}", quarn::error_display(made.error()));
        return;
    }
    (void)quarn::set_vehicle_damage_flags(made->address, made->generation);
    // Address and generation are kept together as the handle of the spawned vehicle. The request
    // is cleared only here, after success, so each earlier return leaves it to be tried again.
    v.spawned_lazer_live = made->is_live();
    v.spawned_lazer = made->address;
    v.spawned_lazer_generation = made->generation;
    v.spawn_lazer = false;
    if (quarn::rt::debug_enabled()) {
        log("sembla: spawned a lazer at ({},{},{})", s.x, s.y, s.z);
    }
}

void invincibility_upkeep(VehicleState& v, const quarn::Ctx& ctx) {
    // A lasting setting rather than a request: it is not cleared, and the protection is renewed on
    // each call that finds a player.
    if (!v.keep_player_invincible) {
        return;
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    auto services = ctx.services->borrow_mut();
    quarn::keep_invincible(services->invincibility.cell, player->address, player->generation, 0);
}

void lazer_tint(const VehicleState& v, const quarn::EntityRef& target) {
    // Zero means no tint, which is why the stored value is one higher than the packed colour: 1 is
    // black. For red 255, green 128 and blue 0 the value is 8,453,889; less one it is 0x80FF00,
    // and the shifts by 8, 16 and 24 give back 255, 128 and 0.
    if (v.lazer_tint == 0) {
        return;
    }
    // 1 + r * 256 + g * 65,536 + b * 16,777,216: the low byte only says a tint is set.
    const std::uint32_t packed = v.lazer_tint - 1;
    (void)quarn::set_entity_tint(target, static_cast<std::uint8_t>(packed >> 8),
                                 static_cast<std::uint8_t>(packed >> 16),
                                 static_cast<std::uint8_t>(packed >> 24));
}

void vehicle_tools_on_target(VehicleState& v, const quarn::EntityRef& target, float distance) {
    const bool debug = quarn::rt::debug_enabled();
    hide_test(v, target, debug);
    alias_scan_step(v, debug);
    pointer_scan_step(v, debug);
    // The probe runs after the scan steps, so a pointer scan it starts takes its first step on the
    // next call.
    if (v.vehicle_probe) {
        vehicle_probe(v, target, distance, debug);
    }
}

quarn::ScanRange scan_window(std::uint64_t x) {
    constexpr std::uint64_t k_low_bits = 0xFFFF;
    // Both ends are compared before the arithmetic, so neither can wrap: 0x1000 gives a low end of
    // 0 and not a huge address.
    const std::uint64_t low = x < k_scan_reach ? 0 : x - k_scan_reach;
    const std::uint64_t high = x > std::numeric_limits<std::uint64_t>::max() - k_scan_reach
                                   ? ~std::uint64_t{0}
                                   : x + k_scan_reach;
    // Only the low end is rounded, down to a 64 KiB boundary, so the window can grow but not
    // shrink. For 0x40012345 it runs from 0x10000 to 0x80012345.
    return {low & ~k_low_bits, high};
}

} // namespace sembla
