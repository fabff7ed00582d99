/*
 * Looks each function up by name in the loaded kernel modules and casts the address to the type of
 * the member it fills. Nothing compares the export with that type, so a wrong signature in
 * KernelApis would compile and fail only when called.
 */
#include "sembla/overlay/kernel_apis.hpp"

#include "quarn-rt/win32.hpp"

namespace sembla {

std::optional<std::uintptr_t> find_kernel_export(std::string_view name) {
    if (const auto address = quarn::rt::module_export("kernel32.dll", name)) {
        return address;
    }
    return quarn::rt::module_export("kernelbase.dll", name);
}

namespace {

// Fills `out_fn` from the export `name`; false when it is missing.
template <class Fn>
bool resolve_one(std::string_view name, Fn& out_fn) {
    const auto address = find_kernel_export(name);
    if (!address) {
        return false;
    }
    out_fn = reinterpret_cast<Fn>(*address);
    return true;
}

} // namespace

std::optional<KernelApis> resolve_kernel_apis() {
    KernelApis apis{};
    // The chain stops at the first missing name, and the half-filled table is dropped.
    if (resolve_one("VirtualProtect", apis.VirtualProtect) &&
        resolve_one("LoadLibraryW", apis.LoadLibraryW) &&
        resolve_one("GetModuleHandleW", apis.GetModuleHandleW) &&
        resolve_one("CreateEventW", apis.CreateEventW) &&
        resolve_one("WaitForSingleObject", apis.WaitForSingleObject) &&
        resolve_one("CloseHandle", apis.CloseHandle)) {
        return apis;
    }
    return std::nullopt;
}

} // namespace sembla
