// The kernel functions the overlay's hook installation and its copy objects call, found among
// the modules already loaded (never loading one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn-rt/abi.hpp"

namespace sembla {

// Member names are the Windows names.
struct KernelApis {
    std::int32_t(QUARN_WINAPI* VirtualProtect)(void* address, std::size_t size,
                                               std::uint32_t protect, std::uint32_t* out_old);
    void*(QUARN_WINAPI* LoadLibraryW)(const char16_t* file_name);
    void*(QUARN_WINAPI* GetModuleHandleW)(const char16_t* module_name);
    void*(QUARN_WINAPI* CreateEventW)(void* attributes, std::int32_t manual_reset,
                                      std::int32_t initial_state, const char16_t* name);
    std::uint32_t(QUARN_WINAPI* WaitForSingleObject)(void* handle, std::uint32_t milliseconds);
    std::int32_t(QUARN_WINAPI* CloseHandle)(void* handle);
};

// The export `name` of kernel32.dll, else of kernelbase.dll; none when neither is loaded with it.
std::optional<std::uintptr_t> find_kernel_export(std::string_view name);

// All six functions, or none when any one is missing from both modules. Looked up afresh on every
// call: nothing is cached.
std::optional<KernelApis> resolve_kernel_apis();

} // namespace sembla
