// The vehicle body replacement and the vehicle and debug tools: their record in the `ModState`
// (`VehicleState`), the per-tick step, and what the unload hook puts back of them.
//
// The body replacement (vehicle_body.hpp), the vehicle textures (vehicle_textures.hpp), the
// high-detail adoption (vehicle_adoption.hpp) and the debug tools (vehicle_tools.hpp) keep their
// lists here; `vehicle_tick` runs them in their order. Home thread only, with the `ModState`
// borrowed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/game/memory_scan.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/vec3.hpp"
#include "quarn/install/install_textures.hpp"
#include "quarn/install/vehicle_drawables.hpp"
#include "quarn/install/vehicle_install.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/ui/textures.hpp"

namespace sembla {

struct ModState;

// A game word the tools replaced at `object` + 8, with the value that was there (the silence
// undo list: a meshlet descriptor's count word).
struct SavedPointer {
    std::uint64_t object = 0;
    std::uint64_t value = 0;
    std::uint64_t written = 0; // what the mod put there: the put-back waits for it
};
// The 16 bytes of render bucket masks at drawable `object` + 0x80 the tools zeroed, as four
// 32-bit words (the hide undo list; hidden_buckets.hpp holds its rule).
struct SavedBounds {
    std::uint64_t object = 0;
    std::array<std::uint32_t, 4> values{};
};

// A drawable whose shaders received the vehicle texture, with what the binds replaced.
struct VehicleTextured {
    std::uint64_t drawable = 0;
    std::vector<quarn::TextureOverride> overrides;
};
// A geometry's shader index the mod switched: the index that was there and the one written (the
// put-back happens only while the written one is still in place).
struct VehicleShaderSave {
    std::uint64_t drawable = 0;
    std::uint32_t model = 0;
    std::uint32_t geometry = 0;
    std::uint16_t previous = 0;
    std::uint16_t written = 0;
};
// A fragment type whose alternate drawables were hidden, with the geometries hidden.
struct HiddenFragment {
    std::uint64_t fragment_type = 0;
    std::vector<quarn::HiddenGeometry> hidden;
};
// A `vehicle_drawables` pair: the word at vehicle + first, then the word at that + second.
struct DrawablePath {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend constexpr bool operator==(const DrawablePath&, const DrawablePath&) = default;
};
// Where the current target stands and how it is turned.
struct LazerPose {
    bool valid = false;
    quarn::Vec3 position;
    quarn::Vec3 right;
    quarn::Vec3 forward;
    quarn::Vec3 up;
};

// The default of `veh_tex_keep`: the normal map keeps its own texture.
inline constexpr std::uint32_t k_default_tex_keep = quarn::offsets::shader::k_normal_hash;

struct VehicleState {
    // Keep the player invincible (`invincible`, `go_base`; the tick renews it every 30 ticks
    // and the two-second search once more).
    bool keep_player_invincible = false;
    // The tools' scripted camera (the lazer camera), while it exists.
    std::optional<std::int32_t> scripted_camera;
    // The silence undo list (`silence_abs`).
    std::vector<SavedPointer> saved_pointers;
    // The hide undo list of the hide test and `hide_abs`: each drawable once, oldest first.
    std::vector<SavedBounds> saved_bounds;

    // The debug tools' settings and their working state.
    std::optional<quarn::Vec3> go_to_target; // none: the default target
    bool go_to = false;                      // the teleport is on until arrival
    float go_to_timer = 0.0f;
    std::uint32_t teleport_count = 0; // attempts since the teleport began; stays at the maximum
    bool spawn_lazer = false;         // a spawn is pending
    bool spawn_model_found = false;
    std::uint64_t spawn_model = 0;
    std::uint32_t lazer_cam_mode = 0; // 0 off, 1 side, 2 front, 3 top, 4 far, 5 farside
    float lazer_cam_fwd = 0.0f;
    // 0: no tint; else 1 + r * 256 + g * 65,536 + b * 16,777,216.
    std::uint32_t lazer_tint = 0;
    std::vector<DrawablePath> hide_test_pairs; // consumed by the next search with a target
    std::uint32_t hide_test_stage = 0;
    std::vector<std::uint64_t> vehicle_ft_path;
    std::optional<quarn::BlockScan> alias_scan; // started by `vehicle_alias`
    std::vector<std::uint64_t> alias_hits;      // of the last finished alias scan
    std::optional<quarn::PointerScan> pointer_scan;
    std::uint32_t scan_steps = 0;
    bool vehicle_scan = false;
    bool vehicle_touch = false;
    bool adoption_dumped = false;

    // The body replacement, in the order the tick uses them.
    bool vehicle_target_set = false;
    std::uint64_t vehicle_target = 0;
    std::vector<std::uint64_t> lazer_models;
    std::vector<quarn::VehicleInstallRecord> vehicle_installs;
    std::vector<DrawablePath> vehicle_drawable_paths;
    std::vector<std::uint64_t> vehicle_abs_drawables;
    std::vector<HiddenFragment> hidden_fragments;
    std::vector<std::uint64_t> replaced_drawables;
    std::optional<std::string> vehicle_glb_path;
    std::optional<quarn::GlbMesh> vehicle_mesh;
    std::uint64_t body_bone_count = 0;
    LazerPose lazer_pose;
    bool veh_hide_alt = false;
    bool vehicle_tex_exists = false;
    float vehicle_timer = 0.0f;

    // The vehicle textures.
    std::optional<quarn::TextureDict> vehicle_texture;
    std::vector<VehicleTextured> vehicle_textured;
    std::vector<VehicleShaderSave> vehicle_shader_saves;
    std::optional<std::uint16_t> veh_shader;
    std::optional<std::uint8_t> veh_tex_alpha;
    bool veh_tex_flip_v = false;
    bool veh_tex_swap_rb = false;
    std::vector<std::uint32_t> veh_tex_keep;

    // Of the debug tools, what the target search reads.
    bool vehicle_probe = false;      // a probe is pending
    bool spawned_lazer_live = false; // the mod's own spawn was recorded as live
    std::uint64_t spawned_lazer = 0;
    std::uint32_t spawned_lazer_generation = 0;
};

// The settings that change the body replacement. A changed `vehicle_glb` (empty or "off"
// clears it, a leading "glb:" is dropped), `vehicle_drawables` or `vehicle_abs` first puts
// every vehicle change back and clears the target; the same value changes nothing.
void set_vehicle_glb(VehicleState& vehicles, std::string_view value);
void set_vehicle_drawables(VehicleState& vehicles, std::span<const DrawablePath> paths);
void set_vehicle_abs(VehicleState& vehicles, std::span<const std::uint64_t> drawables);
// `veh_tex_keep`: the hashes given, or the default one when the key is absent.
void set_veh_tex_keep(VehicleState& vehicles,
                      const std::optional<std::vector<std::uint32_t>>& hashes);

// The per-tick vehicle replacement and tools, in their order (see vehicle_body.hpp).
void vehicle_tick(ModState& state, const quarn::Ctx& ctx);

// Puts back every vehicle change recorded (a word only while it still holds what was written)
// and empties the lists; see vehicle_body.hpp.
void restore_vehicle_changes(VehicleState& vehicles);

// The tools' scripted camera, when there is one: marked absent, the view given back to the
// game's camera and the camera destroyed.
void release_vehicle_camera(VehicleState& vehicles);

// The saved pointer words written back (only while the game still holds what the tools wrote)
// and the list emptied, by the rule of silenced_words.hpp.
void restore_saved_pointers(VehicleState& vehicles);

// The hide undo list put back by its rule (hidden_buckets.hpp) and emptied.
void restore_saved_bounds(VehicleState& vehicles);

} // namespace sembla
