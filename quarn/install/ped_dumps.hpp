// Diagnostic dumps of a ped's drawables for the log: which bones its skeleton has, which
// drawables, outfit parts, models and geometries hang off its draw object, how their vertex
// streams are laid out and what their first bytes hold.
//
// `dump_ped_drawables` is what the mod's tick writes once after its start delay (when meshes are
// built into the player's drawable) and what the `probe_native_mesh` action writes. Every line is
// a debug line: with the debug switch off nothing is written, though the records are still
// walked.
//
// Safe on any ped, half rebuilt or freed: a pointer is followed only when plausible, every value
// is read through the guarded readers after `is_readable` accepted exactly its bytes, and a value
// that does not read prints as "none". Nothing is read through a GPU address. Counts from game
// memory are clamped before they bound a loop (64 parts, 4 models, 3 geometries, 24 parameters,
// 32 header words, 64 meshlet words). Home thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "quarn/game/entity_pool.hpp"

namespace quarn {

// The whole picture of one ped: skeleton and facial bone indices, draw object, its own drawable
// and its two render data.
void dump_ped_drawables(const EntityRef& ped);
// The same for a ped known by its address: it must be alive in the ped pool.
void dump_ped_drawables(std::uint64_t ped);

// One render data: its header line, then each part's detail-level words, and with
// `dump_drawables` each part's drawable (the first two detailed).
void dump_render_data(std::string_view label, std::uint64_t render_data, bool dump_drawables);

// One drawable: its shader group, detail level 0, models and geometries; `detailed` adds the
// first shader's texture parameters and the first geometry's streams, vertex bytes and meshlet
// words.
void dump_drawable(std::string_view label, std::uint64_t drawable, bool detailed);

} // namespace quarn
