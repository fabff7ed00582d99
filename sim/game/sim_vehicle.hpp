// The simulated game's vehicle: an entity with its model info, draw handler and fragment
// instance, the fragment type with its array of drawable entries, and the body drawable (the
// first entry) with its shader group, skeleton data, four detail levels and three body geometries,
// built in the arena of a SimDrawables; the model-info table row that finds the model info; and
// the game's name-hash function.
//
//   SimDrawables arena(game);
//   SimVehicle vehicle(arena);                  // everything below, at fixed addresses
//   auto before = arena.snapshot();             // the vehicle's bytes are in the arena's snapshot
//
// Content (offsets are the game's, stated here again from the documents):
//   - entity: model info (+0x20, model hash at +0x60), draw handler (+0x28: a drawable-like word
//     at +0x08, 2 items of 192 bytes behind +0x858, their count at +0x854), type byte 3 (+0x30),
//     fragment instance (+0x38) with flag 0x10 at +0xB0, model index (3 << 17) | 10 (+0x9C);
//   - model-info table (image + 0xABBF3C4, 32 rows of 568 bytes): row 3 has width 4, column 2 and
//     an index table whose element 42 names record 5 of the pair (base, stride) of column 2; that
//     record is the model info, whose +0x18 holds the fragment instance;
//   - fragment instance (+0x1A8 the type; 768 bytes readable) and fragment type (+0x18 the array
//     of two 272-byte drawable entries, count at +0x30, alternate value 7 at +0xD8); draw handler
//     item 0 holds the fragment instance at +0x10;
//   - body drawable: shader group of one shader (diffuse, bump and specular texture parameters),
//     skeleton data of four bones (chassis, bodyshell, wheel_lf and an unnamed one), LOD 0 with
//     one model of three geometries (512, 512 and 256 vertices; slots 0 packed position, 4 normal
//     (format 24), 16 weights, 20 bone bytes, 24 colour (format 28) and 28 texture coordinates
//     (format 38); the same shader index 0) and LOD 1 to 3 as three distinct lists that share one
//     small model of one 24-vertex geometry; the second drawable entry is a copy of the first
//     that points at the same records;
//   - every vertex-data and meshlet-word buffer ends at a page boundary before an untouchable
//     page; the meshlet buffers announce room for more words than the host's meshlets use
//     (`SimVehicleShape` sets the three geometries' sizes); the first geometry has 64 bytes of
//     pre-skin data;
//   - name hash (image + 0x20A1950): the 8 code bytes the probe checks, then a jump to a stub
//     that answers the one-at-a-time hash of the lower-cased text in rdx (left out with
//     `with_name_hash` false).
//
// Nothing of this is in the game's entity pools or model catalogue until asked: `list_model`
// adds the model to a SimModels as a loaded vehicle model whose first label reads "Lazer", and
// `park` spawns a vehicle of a SimEntities that wears these records.
//
// One SimVehicle per SimDrawables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"

namespace quarn::sim {

class SimModels;

inline constexpr std::uint32_t k_sim_vehicle_model_index = 3u << 17 | 10u;
inline constexpr std::uint64_t k_sim_vehicle_model_hash = 0xB39B0AE6; // "lazer"
// The label of the model's first name and the text the game's label function answers for it.
inline constexpr std::uint32_t k_sim_vehicle_label = 0x4C415A52;
inline constexpr const char* k_sim_vehicle_label_text = "Lazer";
inline constexpr std::uint64_t k_sim_fn_name_hash = 0x20A1950;
inline constexpr std::uint64_t k_sim_fn_name_hash_body = 0x20A1980;
inline constexpr std::array<std::uint32_t, 3> k_sim_vehicle_vertex_counts = {512, 512, 256};

// The sizes of the three body geometries: their vertex counts and the meshlet words their
// buffers announce (at least what their own meshlets use).
struct SimVehicleShape {
    std::array<std::uint32_t, 3> vertex_counts = k_sim_vehicle_vertex_counts;
    std::array<std::uint32_t, 3> meshlet_rooms = {2048, 2048, 1024};
};

struct SimVehicleRecords {
    std::uint64_t entity = 0;
    std::uint64_t model_info = 0;
    std::uint64_t draw_handler = 0;
    std::uint64_t items = 0;
    std::uint64_t fragment_instance = 0;
    std::uint64_t fragment_type = 0;
    std::uint64_t drawable_array = 0;
    std::uint64_t drawable = 0; // the first entry
    std::uint64_t shader_group = 0;
    SimShader shader;
    std::uint64_t skeleton_data = 0;
    std::uint64_t bones = 0;
    std::array<std::uint64_t, 4> lods{};
    std::uint64_t lod0_model_array = 0;
    std::uint64_t model = 0; // LOD 0's model
    std::uint64_t geometry_array = 0;
    std::uint64_t shader_indices = 0;
    std::uint64_t palette = 0;
    std::array<SimGeometry, 3> geometries{};
    std::uint64_t low_model = 0; // the model of LOD 1 to 3
    SimGeometry low_geometry;
    std::uint64_t model_table_row = 0; // address of row 3
};

class SimVehicle {
public:
    explicit SimVehicle(SimDrawables& arena, SimVehicleShape shape = {},
                        bool with_name_hash = true);
    SimVehicle(const SimVehicle&) = delete;
    SimVehicle& operator=(const SimVehicle&) = delete;

    const SimVehicleRecords& records() const { return records_; }
    // The geometries' vertex bytes as built (for comparisons after a restore).
    const std::vector<std::uint8_t>& vertex_bytes(std::size_t geometry) const {
        return vertex_bytes_[geometry];
    }

    // The vehicle's model in the catalogue: a loaded vehicle model (kind 5) of the model hash,
    // its first label reading "Lazer".
    void list_model(SimModels& models) const;
    // A vehicle of the vehicle pool at `at` drawn with these records: its model info (+0x20) and,
    // through its own fragment-instance word (+0x38, flag 0x10 at +0xB0), the body drawable.
    SimEntity park(SimEntities& entities, SimPosition at) const;

    // What the name-hash stub does: the one-at-a-time hash of the lower-cased text.
    static std::uint32_t name_hash(const char* text);

private:
    std::uint64_t record(std::size_t size);
    SimGeometry build_geometry(std::size_t index, std::uint32_t vertex_count,
                               std::uint32_t meshlet_room);
    void build_shader();
    void build_skeleton();
    void build_models(const SimVehicleShape& shape);
    void build_fragment();
    void build_entity();
    void build_model_table();
    void build_name_hash();

    SimDrawables& arena_;
    SimVehicleRecords records_;
    std::array<std::vector<std::uint8_t>, 3> vertex_bytes_;
    std::uint64_t page_ = 0;
    std::uint64_t page_used_ = 0;
};

} // namespace quarn::sim
