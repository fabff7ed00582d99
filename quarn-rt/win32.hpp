// Windows without an import table: the Win32 functions found by walking the process's loader
// list and export directories, the game's own import slots, the memory probe, the clock and the
// foreground test (the clock, `now_us`, is quarn-rt/clock.hpp).
//
// The loader list and the export directories are read in place. The walk is bounded (entry
// count, name lengths, NT headers within the header page, every export RVA checked against the
// image size), so a damaged list or image gives "none", never a read past the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/clock.hpp" // now_us, the one clock
#include "quarn-rt/host_link.hpp"

namespace quarn::rt {

// The thirteen functions the runtime finds itself. Member names are the Windows names.
struct Win32Api {
    void*(QUARN_WINAPI* VirtualAlloc)(void* address, std::size_t size, std::uint32_t type,
                                      std::uint32_t protect);
    std::int32_t(QUARN_WINAPI* VirtualFree)(void* address, std::size_t size, std::uint32_t type);
    std::int32_t(QUARN_WINAPI* VirtualProtect)(void* address, std::size_t size,
                                               std::uint32_t protect, std::uint32_t* out_old);
    std::int32_t(QUARN_WINAPI* FlushInstructionCache)(void* process, const void* address,
                                                      std::size_t size);
    void*(QUARN_WINAPI* GetCurrentProcess)();
    std::uint32_t(QUARN_WINAPI* GetCurrentProcessId)();
    std::uint32_t(QUARN_WINAPI* GetEnvironmentVariableW)(const char16_t* name, char16_t* buffer,
                                                         std::uint32_t capacity);
    std::int16_t(QUARN_WINAPI* GetAsyncKeyState)(std::int32_t key);
    void*(QUARN_WINAPI* GetForegroundWindow)();
    std::uint32_t(QUARN_WINAPI* GetWindowThreadProcessId)(void* window,
                                                          std::uint32_t* out_process_id);
    std::int64_t(QUARN_WINAPI* GetWindowLongPtrW)(void* window, std::int32_t index);
    std::int64_t(QUARN_WINAPI* SetWindowLongPtrW)(void* window, std::int32_t index,
                                                  std::int64_t value);
    std::int64_t(QUARN_WINAPI* CallWindowProcW)(void* previous, void* window, std::uint32_t message,
                                                std::uint64_t wparam, std::int64_t lparam);
};

// The process-wide table, resolved on the first call from any thread (the others spin until it
// is done). Null when user32.dll or any of the thirteen functions is missing; a failure is kept.
const Win32Api* win32_api();

// Resolves the table from the loader list now, without touching the process-wide one; false
// when anything is missing (all or nothing). `win32_api` is this, done once.
bool resolve_win32_api(Win32Api& out_api);

// The PE32+ layout (the public format) as the readers of mapped images use it: offsets from the
// NT headers ("PE\0\0") and from the optional header behind them.
inline constexpr std::size_t k_pe_header_page = 4096; // a mapped image's headers: its first page
inline constexpr std::size_t k_pe_section_count = 6;  // NT headers: u16 number of sections
inline constexpr std::size_t k_pe_optional_size = 20; // NT headers: u16 optional header size
inline constexpr std::size_t k_pe_optional_header = 0x18;  // NT headers: the optional header
inline constexpr std::size_t k_pe_size_of_image = 0x38;    // optional header: u32
inline constexpr std::size_t k_pe_rva_count = 0x6C;        // optional header: u32 directory count
inline constexpr std::size_t k_pe_data_directories = 0x70; // optional header: (rva, size) pairs

// Where the NT headers begin in the header page of a PE32+ image: "MZ", an NT headers offset
// (e_lfanew) that keeps their first `through` bytes inside the page, "PE\0\0" there and the PE32+
// magic of the optional header. Reads only inside `page`: safe on any bytes.
std::optional<std::uint32_t> pe_nt_headers(std::span<const std::uint8_t> page, std::size_t through);

// Base of the loaded module whose base name equals `name` (ASCII, A-Z folded; a name with any
// non-ASCII unit never matches). Walks at most 4096 entries; never loads anything.
std::optional<std::uintptr_t> find_loaded_module(std::string_view name);

// Forwarder chains deeper than this are refused, so a loop of forwarders ends.
inline constexpr std::uint32_t k_max_forwarder_depth = 5;

// Address of the export `name` (exact bytes) of the 64-bit image at `module`, following
// forwarders; none when the image or its export directory is unusable, the name is absent, or
// `depth` reached `k_max_forwarder_depth`.
std::optional<std::uintptr_t> find_export(std::uintptr_t module, std::string_view name,
                                          std::uint32_t depth = 0);

// Follows a forwarder text "module.function" (NUL-ended, at most 256 bytes, UTF-8): ".dll" is
// added to the module part unless present; only loaded modules count; by-ordinal forwarders
// ("module.#12") give none.
std::optional<std::uintptr_t> resolve_forwarder(const char* text, std::uint32_t depth);

// `find_export` in kernelbase.dll, else in kernel32.dll.
std::optional<std::uintptr_t> kernel_export(std::string_view name);
// `find_loaded_module` then `find_export`.
std::optional<std::uintptr_t> module_export(std::string_view module_name,
                                            std::string_view function_name);

// The game build whose import slots are built in.
inline constexpr std::uint32_t k_builtin_game_timestamp = 0x6AF783D4;

// Name of a game import as the tables list it.
std::string_view game_import_name(GameImport which);

// The function in the game's import slot for `name` (one of the twelve `GameImport` names):
// from the accepted `GameTable`, else, for the built-in game build only, from the built-in
// slot table. None while the link is not ready, for an unknown name, a missing slot or an
// empty slot.
std::optional<std::uintptr_t> game_import(std::string_view name);

// `game_import` through a process-wide cache cell per import: asked once, kept for the life of
// the process (0 never asked, 1 unavailable, else the address).
std::optional<std::uintptr_t> cached_game_import(GameImport which);
// Forgets the cached imports, so the next use asks again. For test programs, which change the
// host records between cases.
void forget_game_imports();

// The answer of `query_memory`.
struct MemProbe {
    std::uintptr_t base;   // the region's base address
    std::uint64_t size;    // the region's size in bytes
    std::uint32_t protect; // page-protection bits
    std::uint8_t state;    // 1 committed, 0 not committed, 2 the probe cannot run
};

inline constexpr std::uint8_t k_probe_not_committed = 0;
inline constexpr std::uint8_t k_probe_committed = 1;
inline constexpr std::uint8_t k_probe_unavailable = 2;

// What Windows says of the region holding `address`, through the game's VirtualQueryEx.
MemProbe query_memory(std::uintptr_t address);

// Whether the foreground window belongs to this process; false without the Win32 table.
bool game_in_foreground();
bool game_in_foreground(const Win32Api* api);

} // namespace quarn::rt
