// The bridge to the host's optional 3D renderer ("scene3d"): the mod host may load an emulator
// module into the game's process that draws binary glTF meshes in 64 slots. A mod registers a
// GLB in a slot once, then submits every frame a camera record and a list of placed instances.
//
// The three exports are looked up among the modules already loaded, each once: a cell leaves
// "not looked up" on its first use and never changes again, so a module loaded after that first
// use is never called. This library never loads the module itself. Game thread only: the cells
// are plain values.
//
// Who calls what:
//   - `scene3d_register_glb`: the rig's host segments and the overlay registration;
//   - `scene3d_submit`: the replace engine's tick, with the frame's instances;
//   - `scene3d_clear`: the replace engine when its last mesh rule is gone and on restore, and the
//     in-game install after it succeeded;
//   - `emulator_export(Scene3dExport::Submit)`: the status line, which only asks whether it is
//     there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn-rt/abi.hpp"
#include "quarn/error.hpp"
#include "quarn/game/scene3d.hpp"

namespace quarn {

inline constexpr std::string_view k_emulator_module = "default_ostrel.dll";
inline constexpr std::string_view k_scene3d_submit_export = "quarn_scene3d_submit";
inline constexpr std::string_view k_scene3d_register_glb_export = "quarn_scene3d_register_glb";
inline constexpr std::string_view k_scene3d_clear_export = "quarn_scene3d_clear";

// The host's slots are 0..63.
inline constexpr std::uint32_t k_scene3d_slot_count = 64;
// A submit hands over at most this many instances.
inline constexpr std::size_t k_scene3d_max_instances = 256;
// A GLB is at least its 12-byte header and one 8-byte chunk header.
inline constexpr std::size_t k_min_glb_bytes = 20;
inline constexpr std::uint32_t k_glb_magic = 0x46546C67; // "glTF" read as little-endian

// The exports as the host defines them. Counts and lengths travel in 64-bit registers: a host
// that reads only the low half gets the same value.
using Scene3dRegisterGlbFn = std::int32_t(QUARN_WINAPI*)(std::uint32_t slot,
                                                         const std::uint8_t* bytes,
                                                         std::uint64_t length);
using Scene3dSubmitFn = void(QUARN_WINAPI*)(const Scene3dView* view,
                                            const Scene3dInstance* instances, std::uint64_t count);
using Scene3dClearFn = void(QUARN_WINAPI*)();

enum class Scene3dExport : std::uint8_t { Submit, RegisterGlb, Clear };
std::string_view scene3d_export_name(Scene3dExport which);

// One cached lookup.
struct ExportCell {
    enum class State : std::uint8_t { NotLookedUp, Missing, Found };
    State state = State::NotLookedUp;
    std::uintptr_t address = 0; // Found only
};

// Finds an export of a loaded module (never loading it): the loader-list walk of the runtime,
// or a test's double.
using ModuleExportLookup = std::optional<std::uintptr_t> (*)(std::string_view module,
                                                             std::string_view function);

// The three cells and the lookup they are filled by.
struct HostRenderer {
    ExportCell submit;
    ExportCell register_glb;
    ExportCell clear;
    ModuleExportLookup lookup = nullptr; // null finds nothing
};

// The process-wide cells, filled through the runtime's `module_export`.
HostRenderer& host_renderer();

// The export's address, looked up on the first call for it and kept; none when the module or
// the export is missing.
std::optional<std::uintptr_t> emulator_export(HostRenderer& renderer, Scene3dExport which);

// Hands a GLB to the host for `slot`; the bytes are the caller's again when this returns.
// Errors: `InvalidArgument` "not a valid binary glTF (.glb)" for fewer than 20 bytes or no
// "glTF" magic (the host is not called), `Unsupported` "emulator does not expose
// quarn_scene3d_register_glb", `InvalidArgument` "scene3d rejected GLB payload" when the host
// answers anything but 0.
Result<void> scene3d_register_glb(HostRenderer& renderer, std::uint32_t slot,
                                  std::span<const std::uint8_t> glb);

// Replaces the host's whole set of drawn instances with `instances` (at most the first 256).
// False when the submit export is missing.
bool scene3d_submit(HostRenderer& renderer, const Scene3dView& view,
                    std::span<const Scene3dInstance> instances);

// Stops all drawing: the clear export when there is one, else a submit of a view of 64 zero
// bytes and no instance, else nothing.
void scene3d_clear(HostRenderer& renderer);

// The same on the process-wide cells.
inline std::optional<std::uintptr_t> emulator_export(Scene3dExport which) {
    return emulator_export(host_renderer(), which);
}
inline Result<void> scene3d_register_glb(std::uint32_t slot, std::span<const std::uint8_t> glb) {
    return scene3d_register_glb(host_renderer(), slot, glb);
}
inline bool scene3d_submit(const Scene3dView& view, std::span<const Scene3dInstance> instances) {
    return scene3d_submit(host_renderer(), view, instances);
}
inline void scene3d_clear() {
    scene3d_clear(host_renderer());
}

} // namespace quarn
