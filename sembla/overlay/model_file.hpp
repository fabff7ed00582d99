// The mod's one read of an external mesh file: the whole file under the framework's 256 MiB
// limit, with every failure logged and a too-large file announced to the player once.
//
// A too-large file queues the notice "notify.model_too_big" (file name, size in MB rounded up,
// limit in MB) in the model-file notice queue, once per path for as long as the library stays
// loaded; paths compare byte for byte, so "a\x.glb" and "a/x.glb" are two. A missing file is
// only logged. Parsing the bytes is the caller's business. Game thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/files.hpp"

namespace sembla {

// The labels the callers pass, used only in log lines.
inline constexpr std::string_view k_label_native_mesh = "native_mesh";
inline constexpr std::string_view k_label_vehicle_glb = "vehicle glb";
inline constexpr std::string_view k_label_d3d12_fallback = "D3D12 fallback";
inline constexpr std::string_view k_label_npc_model = "npc model";

// The file's bytes, or the framework's read error (NotFound, or TooBig with size and limit),
// after the log line "sembla: <label>: '<path>' <error text>".
std::expected<std::vector<std::uint8_t>, quarn::rt::FileReadError>
read_model_file(std::string_view path, std::string_view label);

// The notice for a too-large file, in the player's language: its file name (the part after the
// last "\" or "/", the whole path without either), its size in MB rounded up and the limit in
// whole MB.
std::string too_big_notice(std::string_view path, const quarn::rt::FileReadError& error);

} // namespace sembla
