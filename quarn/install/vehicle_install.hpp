// The vehicle install: an external mesh written over the LOD 0 geometries of a vehicle drawable,
// in place, so that the game draws it as the vehicle's body; and its restore.
//
// The mesh is rigid: it is turned into the vehicle's axes, scaled and shifted (or recentred on
// the host), and split over one or several host geometries, each taking as many whole triangles
// (in Morton order) as its own buffers hold: one full build, then a binary search on the prefix
// length (at most 20 more builds, stopping once the window is 64 triangles or less). Attribute
// slots the install does not produce take the value the host's own vertices hold most often.
// Every write is recorded with what it replaced, and the restore puts a host back only while the
// chain of pointers, the descriptor word and the first 64 bytes written are still the install's.
//
// Safe on any mesh and on any game memory: the install reads every host through the guarded
// readers, builds everything before the first write, tests every range writable right before it
// writes it, and rolls back the hosts already written when a later one fails; a failed install
// leaves the game as it was. Game thread only (the vehicle tick and the unload hook).
//
// Log lines begin "native_vehicle: " and are written only with `debug` on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/game/drawables.hpp"
#include "quarn/game/memory_scan.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// Builds one host takes at most: a full attempt and 20 halvings, down to a 64-triangle window.
inline constexpr std::uint32_t k_host_builds_max = 21;
inline constexpr std::uint64_t k_search_window = 64;

// How a vehicle install chooses, places and finishes its hosts (filled by the vehicle tick).
struct VehicleInstallOptions {
    std::uint64_t explicit_host = 0;  // 1: exactly the geometry below; else choose the host
    std::uint64_t model_index = 0;    // LOD 0 model of the explicit host
    std::uint64_t geometry_index = 0; // geometry within that model
    float scale = 1.0f;               // uniform scale of the mesh
    std::array<float, 3> shift{};     // added after scaling (vehicle axes) unless recentring
    bool multi_host = false;          // also fill further geometries of that model and shader
    bool recentre = false;            // shift = host box centre - mesh box centre
    bool hide_others = false;         // empty every other LOD 0 geometry
    std::uint8_t fold_lods = 0;       // 1: point the LOD 1..3 slots at LOD 0
    std::uint8_t flip_winding = 0;    // 1: swap the second and third corner of every triangle
    bool colour_stream = false;       // slot 24 (size 4, format 28) takes the mesh's colours
    bool colour_palette = false;      // texture coordinates from the mesh's colour palette
};

// What one written host geometry held before, and where its records lie.
struct VehicleRollbackEntry {
    std::vector<std::uint8_t> saved_vertex_bytes;  // its whole vertex-buffer byte capacity
    std::vector<std::uint8_t> saved_meshlet_bytes; // its whole meshlet byte capacity
    std::uint64_t geometry = 0;
    std::uint64_t vertex_buffer = 0;
    std::uint64_t layout = 0;
    std::uint64_t descriptor = 0;
    std::uint64_t meshlet_buffer = 0;
    std::uint64_t vertex_data = 0;
    std::uint64_t meshlet_words = 0;
    std::array<std::uint32_t, k_slot_count> saved_offsets{};
    std::uint64_t old_descriptor_word = 0;
    std::uint64_t new_descriptor_word = 0;
    std::array<std::uint8_t, 64> written_head{}; // the first 64 bytes written, zero-padded
    std::uint32_t old_capacity_word = 0;

    // The entry as the alias scan reads it.
    GeometryRollbackEntry alias_entry() const;
};

struct HiddenHostGeometry {
    std::uint64_t geometry = 0;
    std::uint64_t descriptor = 0;
    std::uint64_t old_word = 0; // the descriptor word before hiding
};

struct FoldedLodSlot {
    std::uint64_t slot = 0; // address of the drawable's LOD 1..3 word
    std::uint64_t old_pointer = 0;
};

// The rollback record of one vehicle install, kept by the vehicle tick until restored.
struct VehicleInstallRecord {
    bool failed = true; // a failed install holds nothing else
    std::vector<VehicleRollbackEntry> hosts;
    std::vector<HiddenHostGeometry> hidden;
    std::vector<FoldedLodSlot> folded;
    std::optional<std::vector<std::uint32_t>> palette; // the colour palette of the coordinates
    std::uint64_t drawable = 0;
    std::uint64_t vertices_written = 0;
    std::uint64_t triangles_written = 0;
    bool restored = false;
    // Builds each host the fill tried took, in host order (a diagnostic for the benchmarks).
    std::vector<std::uint32_t> builds;
};

// A mesh point in the vehicle's axes: (-x s, z s, y s) for a Y-up mesh, (-x s, -y s, z s)
// otherwise (normals pass with s = 1).
std::array<float, 3> to_vehicle_axes(const std::array<float, 3>& point, bool y_up, float scale);
// Meshlet word 0 of a new table over the host's: bits 17..30 come from the host.
std::uint32_t merge_meshlet_word0(std::uint32_t own, std::uint32_t host);

// Writes `mesh` over the drawable's LOD 0 geometries. A failed record (failed set) has changed
// nothing in the game.
VehicleInstallRecord install_native_vehicle(std::uint64_t drawable, const GlbMesh& mesh,
                                            const VehicleInstallOptions& options, bool debug);

// True when the host still holds exactly what the install wrote, through the same chain:
// geometry, vertex buffer, vertex data, layout, descriptor, meshlet buffer and words, the new
// descriptor word and the first 64 bytes written; and the saved lengths are readable.
bool vehicle_patch_intact(const VehicleRollbackEntry& entry);

// Puts the drawable back from the record, once (its restored flag): each host that is intact
// and writable gets its bytes, offsets, capacity word and descriptor word back; when every host
// was, the hidden geometries and LOD slots still holding what the install wrote are put back too.
void restore_native_vehicle(VehicleInstallRecord& record, bool debug);

// The alias scan's view of the record's hosts, in order.
std::vector<GeometryRollbackEntry> alias_entries(const VehicleInstallRecord& record);

} // namespace quarn
