/*
 * Forwards mesh registration, per-frame drawing and clearing to functions that another module in
 * the process may export. Each of these calls gets its address from `emulator_export`, which
 * resolves it on first use and answers from the renderer's cell afterwards, then casts it to the
 * matching function type. When the export is missing, registration returns an error, a submit
 * returns false, and a clear falls back to the submit export.
 */
#include "quarn/rig/host_renderer.hpp"

#include "quarn-rt/win32.hpp"

namespace quarn {

namespace {

// The initializers are positional: three empty cells, then `lookup`, so reordering the fields of
// `HostRenderer` breaks this line. `constinit` rules out dynamic initialization, so static
// constructors elsewhere can already use it.
constinit HostRenderer g_host_renderer{{}, {}, {}, &rt::module_export};

ExportCell& cell_of(HostRenderer& renderer, Scene3dExport which) {
    switch (which) {
    case Scene3dExport::Submit:
        return renderer.submit;
    case Scene3dExport::RegisterGlb:
        return renderer.register_glb;
    case Scene3dExport::Clear:
        break;
    }
    return renderer.clear;
}

// Reads bytes 3 down to 0 without a length check, so the caller must first ensure four bytes. For
// 67 6C 54 46 the value grows 0x46, 0x4654, 0x46546C, 0x46546C67, whatever the machine's byte
// order.
bool has_glb_magic(std::span<const std::uint8_t> bytes) {
    std::uint32_t magic = 0;
    for (int i = 3; i >= 0; --i) {
        magic = (magic << 8) | bytes[static_cast<std::size_t>(i)];
    }
    return magic == k_glb_magic;
}

} // namespace

std::string_view scene3d_export_name(Scene3dExport which) {
    switch (which) {
    case Scene3dExport::Submit:
        return k_scene3d_submit_export;
    case Scene3dExport::RegisterGlb:
        return k_scene3d_register_glb_export;
    case Scene3dExport::Clear:
        break;
    }
    return k_scene3d_clear_export;
}

HostRenderer& host_renderer() {
    return g_host_renderer;
}

std::optional<std::uintptr_t> emulator_export(HostRenderer& renderer, Scene3dExport which) {
    ExportCell& cell = cell_of(renderer, which);
    if (cell.state == ExportCell::State::NotLookedUp) {
        std::optional<std::uintptr_t> found;
        if (renderer.lookup != nullptr) {
            found = renderer.lookup(k_emulator_module, scene3d_export_name(which));
        }
        // A zero address counts as missing. A null `lookup` also ends here as Missing, so it must
        // be set before the first call.
        cell.address = found.value_or(0);
        cell.state = cell.address != 0 ? ExportCell::State::Found : ExportCell::State::Missing;
    }
    if (cell.state == ExportCell::State::Found) {
        return cell.address;
    }
    return std::nullopt;
}

Result<void> scene3d_register_glb(HostRenderer& renderer, std::uint32_t slot,
                                  std::span<const std::uint8_t> glb) {
    // The size test comes first because `has_glb_magic` indexes the span unchecked.
    if (glb.size() < k_min_glb_bytes || !has_glb_magic(glb)) {
        return std::unexpected(FrameworkError::invalid_argument("not a valid binary glTF (.glb)"));
    }
    const auto address = emulator_export(renderer, Scene3dExport::RegisterGlb);
    if (!address) {
        return std::unexpected(
            FrameworkError::unsupported("emulator does not expose quarn_scene3d_register_glb"));
    }
    const auto call = reinterpret_cast<Scene3dRegisterGlbFn>(*address);
    if (call(slot, glb.data(), glb.size()) != 0) {
        return std::unexpected(FrameworkError::invalid_argument("scene3d rejected GLB payload"));
    }
    return {};
}

bool scene3d_submit(HostRenderer& renderer, const Scene3dView& view,
                    std::span<const Scene3dInstance> instances) {
    const auto address = emulator_export(renderer, Scene3dExport::Submit);
    if (!address) {
        return false;
    }
    // Given 300 instances, the first 256 are sent and the rest dropped; the caller still gets
    // true.
    const std::size_t count =
        instances.size() < k_scene3d_max_instances ? instances.size() : k_scene3d_max_instances;
    // An empty list still points somewhere: a host may build a slice from it.
    const Scene3dInstance none{};
    const Scene3dInstance* first = count == 0 ? &none : instances.data();
    reinterpret_cast<Scene3dSubmitFn> (*address)(&view, first, count);
    return true;
}

void scene3d_clear(HostRenderer& renderer) {
    if (const auto clear = emulator_export(renderer, Scene3dExport::Clear)) {
        reinterpret_cast<Scene3dClearFn> (*clear)();
        return;
    }
    // A count of 0 replaces the drawn set with nothing.
    if (const auto submit = emulator_export(renderer, Scene3dExport::Submit)) {
        const Scene3dView zero{}; // every field 0: 64 zero bytes
        const Scene3dInstance none{};
        reinterpret_cast<Scene3dSubmitFn> (*submit)(&zero, &none, 0);
    }
}

} // namespace quarn
