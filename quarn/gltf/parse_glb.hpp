// The glTF import's entry point: the bytes of a whole .glb / .vrm file into one GlbMesh.
//
// Safe on untrusted input: any byte content gives a mesh or a GlbError, never a crash, a hang or
// an allocation far beyond what the file's real content needs. Every length, count, offset and
// sum from the file is checked in 64 bits; the limits are named constants in the module that
// applies them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// Parses a whole file. Keeps no state between calls and reads nothing but `bytes`; the caller
// owns the returned record. The first failure ends the import and nothing partial is returned.
std::expected<GlbMesh, GlbError> parse_glb(std::span<const std::uint8_t> bytes);

} // namespace quarn
