// The vehicle probes and dumps: diagnostic tools that find and describe a vehicle's drawables in
// game memory, for the vehicle debug tools, the vehicle body replacement and the fragment
// adoption.
//
// Their only output is "native_vehicle: " log lines, written only with `debug` on; apart from
// the memory they read they change nothing, and the scan returns what it found whatever the
// flag. Every read is guarded and every scan bounded (128 draw-handler words, 64 words per
// fragment type, 64 items of 192 bytes, 96 second-level words per first-level pointer, 96 bones,
// 52 slots, 12 texture entries), so a vehicle streamed out while it is probed gives shorter
// output, never a fault.
//
// List forms in the lines: numbers as "[a, b]" (hexadecimal with "0x" where the line shows
// addresses), bytes and raw words as hexadecimal digits without "0x", candidates as
// "[(label, address)]", a known name right after its hash as "=name", a missing value as "none".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Texture parameter names the dumps know (the game's shader parameter name hashes).
inline constexpr std::uint32_t k_param_diffuse = 0xC8E8C282;
inline constexpr std::uint32_t k_param_bump = 0xD7C38241;
inline constexpr std::uint32_t k_param_spec = 0xC1C01CC4;

// Scan bounds.
inline constexpr std::size_t k_probe_handler_words = 128;
inline constexpr std::size_t k_probe_type_words = 64;
inline constexpr std::size_t k_scan_items_max = 64;
inline constexpr std::size_t k_scan_item_words = 24;
inline constexpr std::size_t k_scan_second_words = 96;
inline constexpr std::size_t k_dump_bones_max = 96;
inline constexpr std::uint16_t k_dump_bone_count_max = 512;
inline constexpr std::size_t k_dump_textures_max = 12;

// A fragment-type-like record the scan found.
struct FragTypeHit {
    std::string label;
    std::uint64_t candidate = 0; // the fragment-type-like record
    std::uint64_t drawable = 0;  // the pointer at +0x18 of the candidate
    std::uint32_t vertex_total = 0;
};

// Logs the vehicle, its fragment instance and type, its draw handler and every drawable-like
// record reachable from them, then dumps each (the first in detail).
void probe_vehicle(std::uint64_t entity, bool debug);
// Logs the drawable, its skeleton, every distinct LOD with its models and geometries; `detailed`
// adds the channel, header, box, dominant-value and texture lines of the first LOD's geometries.
void dump_vehicle_drawable(std::string_view label, std::uint64_t drawable, bool detailed,
                           bool debug);
// Logs the shader index and diffuse slot of every LOD 0 geometry and the shaders of the group
// that have a diffuse slot.
void dump_vehicle_shaders(std::uint64_t drawable, bool debug);
// The fragment-type-like records among the pointers of the draw handler's items, one level and
// two levels deep.
std::vector<FragTypeHit> scan_vehicle_drawables(std::uint64_t entity, bool debug);
// Logs the buffer pointers and the first bytes of each LOD 0 geometry's buffers.
void dump_vehicle_buffers(std::uint64_t drawable, bool debug);

} // namespace quarn
