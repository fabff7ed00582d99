/*
 * Finds Windows functions by reading the process's loader list and the export directories of
 * modules already in memory, and takes others from the game's own import slots. A name lookup runs
 * from find_loaded_module to find_export, which hands forwarded entries to resolve_forwarder, and
 * that goes back to both with a depth count. Two process-wide caches sit on top: the function
 * table guarded by g_api_state, and the import cells, which can be cleared. The foreground test
 * uses the function table, while query_memory goes through the import cells.
 */
#include "quarn-rt/win32.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/sys.hpp"
#include "quarn-rt/utf8.hpp"

namespace quarn::rt {
namespace {

// Layouts of the Windows structures read here (x64).
constexpr std::size_t k_peb_ldr = 0x18;               // PEB -> PEB_LDR_DATA*
constexpr std::size_t k_ldr_memory_order_list = 0x20; // PEB_LDR_DATA.InMemoryOrderModuleList
// Offsets from an entry's InMemoryOrderLinks (LDR_DATA_TABLE_ENTRY + 0x10).
constexpr std::size_t k_link_dll_base = 0x20;         // DllBase
// BaseDllName sits at entry offset 0x58, so its Length is 0x58 - 0x10 = 0x48 from the link; the
// pointer follows 8 bytes later because x64 aligns it.
constexpr std::size_t k_link_base_name_length = 0x48; // BaseDllName.Length (bytes)
constexpr std::size_t k_link_base_name_buffer = 0x50; // BaseDllName.Buffer
constexpr std::size_t k_max_loader_entries = 4096;    // a list longer than this is damaged

constexpr std::size_t k_dos_lfanew = 0x3C;
constexpr std::uint16_t k_dos_magic = 0x5A4D;        // "MZ"
constexpr std::uint32_t k_nt_signature = 0x00004550; // "PE\0\0"
constexpr std::uint16_t k_pe64_magic = 0x20B;
constexpr std::size_t k_export_function_count = 0x14;
constexpr std::size_t k_export_name_count = 0x18;
constexpr std::size_t k_export_functions = 0x1C;
constexpr std::size_t k_export_names = 0x20;
constexpr std::size_t k_export_ordinals = 0x24;
constexpr std::size_t k_export_directory_size = 0x28;

// Limits the search for the closing NUL in resolve_forwarder and also sizes the stack buffer
// there.
constexpr std::size_t k_max_forwarder_text = 256;
// The header page of a loaded module is always mapped; NT headers outside it are not trusted.
constexpr std::size_t k_headers_through_export_entry =
    k_pe_optional_header + k_pe_data_directories + 8;

constexpr std::uint32_t k_mem_commit = 0x1000;
constexpr std::size_t k_memory_info_size = 48;       // MEMORY_BASIC_INFORMATION on x64
// Protect starts at 0x24 and is four bytes wide, so 0x28 = 40 bytes must have been filled before
// the four fields read here are valid.
constexpr std::size_t k_memory_info_min_answer = 40; // through Protect
constexpr std::size_t k_memory_info_base = 0x00;
constexpr std::size_t k_memory_info_region_size = 0x18;
constexpr std::size_t k_memory_info_state = 0x20;
constexpr std::size_t k_memory_info_protect = 0x24;

// Slot offsets of the built-in game build, in `GameImport` order.
struct BuiltinImport {
    std::string_view name;
    std::string_view module; // where the game imports it from; for reference only
    // Offset from the game's image base to the pointer-sized slot that holds the function's
    // address; game_import treats 0 as no slot.
    std::uint32_t slot;
};
// The position in this array is also the index into GameTable::import_slots and g_import_cells, so
// moving a row without moving the GameImport value would pair a name with another function's slot.
constexpr std::array<BuiltinImport, k_game_import_count> k_builtin_imports = {{
    {"GetFileAttributesW", "api-ms-win-core-file-l1-1-0.dll", 0x6793950},
    {"CreateDirectoryW", "api-ms-win-core-file-l1-1-0.dll", 0x67938f8},
    {"DeleteFileW", "api-ms-win-core-file-l1-1-0.dll", 0x6793908},
    {"MoveFileExW", "api-ms-win-core-file-l2-1-0.dll", 0x6793d88},
    {"FindFirstFileW", "api-ms-win-core-file-l1-1-0.dll", 0x6793920},
    {"FindNextFileW", "api-ms-win-core-file-l1-1-0.dll", 0x6793928},
    {"FindClose", "api-ms-win-core-file-l1-1-0.dll", 0x6793918},
    {"VirtualAlloc", "api-ms-win-core-memory-l1-1-0.dll", 0x6793a68},
    {"VirtualQueryEx", "api-ms-win-core-memory-l1-1-0.dll", 0x6793a78},
    {"GetCurrentProcess", "api-ms-win-core-processthreads-l1-1-0.dll", 0x67934a8},
    {"LoadLibraryExW", "api-ms-win-core-libraryloader-l1-2-0.dll", 0x6793540},
    {"LoadLibraryExA", "api-ms-win-core-libraryloader-l1-2-0.dll", 0x6793538},
}};

// Copies with memcpy, so the address need not be aligned for T. Nothing is checked here: the
// caller must know that sizeof(T) bytes are readable.
template <class T>
T read_at(std::uintptr_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

bool base_name_matches(std::uintptr_t buffer, std::size_t units, std::string_view name) {
    // Comparing lengths first makes this a whole-name match and keeps name[i] in range below.
    if (units != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t unit = read_at<std::uint16_t>(buffer + 2 * i);
        // Must come before the narrowing cast: U+0161 cut down to a char would be 0x61 and would
        // pass for 'a'.
        if (unit >= 0x80) {
            return false;
        }
        if (ascii_lower_char(static_cast<char>(unit)) != ascii_lower_char(name[i])) {
            return false;
        }
    }
    return true;
}

// The export directory of a 64-bit image, its RVAs checked against the image size.
struct ExportView {
    std::uintptr_t module;
    std::uint32_t image_size;
    std::uint32_t directory_rva;
    std::uint32_t directory_size;
    std::uint32_t function_count;
    std::uint32_t name_count;
    std::uint32_t functions;
    std::uint32_t names;
    std::uint32_t ordinals;
};

// Whether [rva, rva + size) lies inside the image.
bool in_image(const ExportView& view, std::uint64_t rva, std::uint64_t size) {
    // The first test keeps the subtraction from wrapping. With an image of 0x5000 bytes, rva
    // 0x4FF0 leaves 0x10 bytes, so a 0x28-byte range there is refused.
    return rva <= view.image_size && size <= view.image_size - rva;
}

std::optional<ExportView> export_view(std::uintptr_t module) {
    if (module == 0) {
        return std::nullopt;
    }
    // The length asked for is 0x18 + 0x70 + 8 = 0x90 bytes, so an accepted offset is at most
    // 0x1000 - 0x90 = 0xF70 and the optional header fields read below stay within the header page.
    const std::optional<std::uint32_t> nt =
        pe_nt_headers({reinterpret_cast<const std::uint8_t*>(module), k_pe_header_page},
                      k_headers_through_export_entry);
    if (!nt) {
        return std::nullopt;
    }
    const std::uintptr_t opt = module + *nt + k_pe_optional_header;
    // The export entry is the first data directory; with a count of zero the bytes at its place
    // are not a directory entry.
    if (read_at<std::uint32_t>(opt + k_pe_rva_count) == 0) {
        return std::nullopt;
    }
    ExportView view{};
    view.module = module;
    view.image_size = read_at<std::uint32_t>(opt + k_pe_size_of_image);
    view.directory_rva = read_at<std::uint32_t>(opt + k_pe_data_directories);
    view.directory_size = read_at<std::uint32_t>(opt + k_pe_data_directories + 4);
    // The fixed 0x28-byte part must lie in the image before its fields are read. The three tables
    // it points to may lie elsewhere and are checked on their own further down.
    if (view.directory_rva == 0 || view.directory_size == 0 ||
        !in_image(view, view.directory_rva, k_export_directory_size)) {
        return std::nullopt;
    }
    const std::uintptr_t dir = module + view.directory_rva;
    view.function_count = read_at<std::uint32_t>(dir + k_export_function_count);
    view.name_count = read_at<std::uint32_t>(dir + k_export_name_count);
    view.functions = read_at<std::uint32_t>(dir + k_export_functions);
    view.names = read_at<std::uint32_t>(dir + k_export_names);
    view.ordinals = read_at<std::uint32_t>(dir + k_export_ordinals);
    if (view.function_count == 0 || view.name_count == 0 || view.functions == 0 ||
        view.names == 0 || view.ordinals == 0) {
        return std::nullopt;
    }
    // The counts are widened before multiplying: 0x40000000 names times 4 is 2^32, which would
    // wrap to 0 in 32 bits and pass the check.
    if (!in_image(view, view.functions, std::uint64_t{view.function_count} * 4) ||
        !in_image(view, view.names, std::uint64_t{view.name_count} * 4) ||
        !in_image(view, view.ordinals, std::uint64_t{view.name_count} * 2)) {
        return std::nullopt;
    }
    return view;
}

// Whether the NUL-ended name at `rva` is exactly `name`.
bool export_name_equals(const ExportView& view, std::uint32_t rva, std::string_view name) {
    // The range includes the closing NUL, so both the memcmp and the read of text[name.size()]
    // stay inside the image.
    if (!in_image(view, rva, std::uint64_t{name.size()} + 1)) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(view.module + rva);
    // The NUL test rejects longer names: when "GetCurrentProcess" is wanted, "GetCurrentProcessId"
    // agrees in its first 17 bytes but has 'I' where the NUL must be.
    return std::memcmp(text, name.data(), name.size()) == 0 && text[name.size()] == '\0';
}

// 0 never asked, 1 unavailable, else the address; plain stores, so two threads may both ask.
constinit std::array<std::atomic<std::uintptr_t>, k_game_import_count> g_import_cells{};
constexpr std::uintptr_t k_import_unavailable = 1;

// Moves from 0 to 1, then to 2 or 3, and never back. The thread that made the step to 1 is the one
// that writes g_api; the others may read it once they have seen 2.
constinit std::atomic<std::uint8_t> g_api_state{0};
constinit Win32Api g_api{};
constexpr std::uint8_t k_api_unresolved = 0;
constexpr std::uint8_t k_api_resolving = 1;
constexpr std::uint8_t k_api_ready = 2;
constexpr std::uint8_t k_api_failed = 3;

// Leaves `out` alone when there is no address, and returns false so that a chain of calls joined
// by && stops at the first missing function.
template <class Fn>
bool take_export(Fn& out, std::optional<std::uintptr_t> address) {
    if (!address) {
        return false;
    }
    out = reinterpret_cast<Fn>(*address);
    return true;
}

} // namespace

std::optional<std::uint32_t> pe_nt_headers(std::span<const std::uint8_t> page,
                                           std::size_t through) {
    // The type of the second argument sets how many bytes are read. There is no bounds check
    // inside, so each use has to follow a size test that covers it.
    const auto field = [&](std::size_t at, auto value) {
        std::memcpy(&value, page.data() + at, sizeof value);
        return value;
    };
    if (page.size() < k_dos_lfanew + 4 || field(0, std::uint16_t{}) != k_dos_magic) {
        return std::nullopt;
    }
    const std::uint32_t lfanew = field(k_dos_lfanew, std::uint32_t{});
    // Raised to at least 0x1A bytes, since the optional header magic is read below even when the
    // caller asks for less.
    const std::size_t through_magic = std::max(through, k_pe_optional_header + 2);
    // The order matters: a page shorter than through_magic is refused first, or the subtraction
    // would wrap and let any offset through.
    if (through_magic > page.size() || lfanew > page.size() - through_magic) {
        return std::nullopt;
    }
    if (field(lfanew, std::uint32_t{}) != k_nt_signature ||
        field(lfanew + k_pe_optional_header, std::uint16_t{}) != k_pe64_magic) {
        return std::nullopt;
    }
    return lfanew;
}

bool resolve_win32_api(Win32Api& out_api) {
    const std::optional<std::uintptr_t> user32 = find_loaded_module("user32.dll");
    if (!user32) {
        return false;
    }
    const auto user = [&](std::string_view name) { return find_export(*user32, name); };
    // Filled as a local and copied out at the end, so a failed attempt leaves the caller's table
    // as it was.
    Win32Api api{};
    const bool all =
        take_export(api.VirtualAlloc, kernel_export("VirtualAlloc")) &&
        take_export(api.VirtualFree, kernel_export("VirtualFree")) &&
        take_export(api.VirtualProtect, kernel_export("VirtualProtect")) &&
        take_export(api.FlushInstructionCache, kernel_export("FlushInstructionCache")) &&
        take_export(api.GetCurrentProcess, kernel_export("GetCurrentProcess")) &&
        take_export(api.GetCurrentProcessId, kernel_export("GetCurrentProcessId")) &&
        take_export(api.GetEnvironmentVariableW, kernel_export("GetEnvironmentVariableW")) &&
        take_export(api.GetAsyncKeyState, user("GetAsyncKeyState")) &&
        take_export(api.GetForegroundWindow, user("GetForegroundWindow")) &&
        take_export(api.GetWindowThreadProcessId, user("GetWindowThreadProcessId")) &&
        take_export(api.GetWindowLongPtrW, user("GetWindowLongPtrW")) &&
        take_export(api.SetWindowLongPtrW, user("SetWindowLongPtrW")) &&
        take_export(api.CallWindowProcW, user("CallWindowProcW"));
    if (!all) {
        return false;
    }
    out_api = api;
    return true;
}

// Because failure is final, the first call should come after user32.dll has been loaded; an
// earlier one settles on null for the rest of the process.
const Win32Api* win32_api() {
    for (;;) {
        std::uint8_t state = g_api_state.load(std::memory_order_acquire);
        if (state == k_api_ready) {
            return &g_api;
        }
        if (state == k_api_failed) {
            return nullptr;
        }
        // Another thread is filling the table. Nothing reached from resolve_win32_api may call
        // win32_api, since the resolving thread would then wait here for itself.
        if (state == k_api_resolving) {
            __builtin_ia32_pause();
            continue;
        }
        // One thread wins the step from 0 to 1. A loser loops and reads the state afresh, then
        // waits or takes the finished result.
        if (!g_api_state.compare_exchange_strong(state, k_api_resolving,
                                                 std::memory_order_acquire)) {
            continue;
        }
        const bool ok = resolve_win32_api(g_api);
        // The release store pairs with the acquire load above, so a thread that sees the ready
        // state also sees every pointer written to g_api.
        g_api_state.store(ok ? k_api_ready : k_api_failed, std::memory_order_release);
        return ok ? &g_api : nullptr;
    }
}

std::optional<std::uintptr_t> find_loaded_module(std::string_view name) {
    const auto peb = reinterpret_cast<std::uintptr_t>(process_environment_block());
    if (peb == 0) {
        return std::nullopt;
    }
    const std::uintptr_t ldr = read_at<std::uintptr_t>(peb + k_peb_ldr);
    if (ldr == 0) {
        return std::nullopt;
    }
    // The list is circular and its head lies inside the loader data, not in a module entry, so the
    // walk has to stop there before reading module fields from it.
    const std::uintptr_t head = ldr + k_ldr_memory_order_list;
    std::uintptr_t link = read_at<std::uintptr_t>(head);
    for (std::size_t walked = 0; walked < k_max_loader_entries; ++walked) {
        if (link == 0 || link == head) {
            break;
        }
        const std::uintptr_t base = read_at<std::uintptr_t>(link + k_link_dll_base);
        const std::uint16_t name_bytes = read_at<std::uint16_t>(link + k_link_base_name_length);
        const std::uintptr_t buffer = read_at<std::uintptr_t>(link + k_link_base_name_buffer);
        // Requiring two bytes means at least one UTF-16 unit, so an empty search name matches no
        // entry. The length is in bytes: "kernel32.dll" has 24, giving 12 units.
        if (base != 0 && name_bytes >= 2 && buffer != 0 &&
            base_name_matches(buffer, name_bytes / 2, name)) {
            return base;
        }
        // The forward pointer is the first field of a link, so reading at the link itself gives
        // the next one.
        link = read_at<std::uintptr_t>(link);
    }
    return std::nullopt;
}

std::optional<std::uintptr_t> find_export(std::uintptr_t module, std::string_view name,
                                          std::uint32_t depth) {
    if (depth >= k_max_forwarder_depth) {
        return std::nullopt;
    }
    const std::optional<ExportView> view = export_view(module);
    if (!view) {
        return std::nullopt;
    }
    // Searches from the start and does not rely on the name table being sorted.
    for (std::uint32_t i = 0; i < view->name_count; ++i) {
        const auto name_rva = read_at<std::uint32_t>(module + view->names + 4 * std::size_t{i});
        if (!export_name_equals(*view, name_rva, name)) {
            continue;
        }
        // The value is a direct index into the function table; the directory's ordinal base plays
        // no part in it.
        const auto ordinal = read_at<std::uint16_t>(module + view->ordinals + 2 * std::size_t{i});
        if (ordinal >= view->function_count) {
            return std::nullopt;
        }
        const auto rva =
            read_at<std::uint32_t>(module + view->functions + 4 * std::size_t{ordinal});
        if (rva == 0) {
            return std::nullopt;
        }
        // An RVA inside the export directory points to forwarder text, not code. With a directory
        // at 0x2000 of size 0x100, 0x2080 is text and 0x2100 is not.
        if (rva >= view->directory_rva && rva - view->directory_rva < view->directory_size) {
            // Each hop adds one here and resolve_forwarder passes the value on unchanged, so a
            // lookup begun at 0 follows four forwarders and is refused at the fifth.
            return resolve_forwarder(reinterpret_cast<const char*>(module + rva), depth + 1);
        }
        if (!in_image(*view, rva, 1)) {
            return std::nullopt;
        }
        return module + rva;
    }
    return std::nullopt;
}

std::optional<std::uintptr_t> resolve_forwarder(const char* text, std::uint32_t depth) {
    if (text == nullptr) {
        return std::nullopt;
    }
    std::size_t length = 0;
    while (length < k_max_forwarder_text && text[length] != '\0') {
        ++length;
    }
    const std::string_view forwarder(text, length);
    if (!is_valid_utf8(forwarder)) {
        return std::nullopt;
    }
    // Splits at the last point because the module part may contain points itself:
    // "kernelbase.dll.VirtualAlloc" gives "kernelbase.dll" and "VirtualAlloc".
    const std::size_t point = forwarder.rfind('.');
    if (point == std::string_view::npos || point == 0 || point + 1 == forwarder.size() ||
        forwarder[point + 1] == '#') {
        return std::nullopt;
    }
    const std::string_view module_part = forwarder.substr(0, point);
    const std::string_view function_part = forwarder.substr(point + 1);
    // The forwarder is at most 256 bytes, so the name with ".dll" fits on the stack.
    char module_name[k_max_forwarder_text + 4];
    std::memcpy(module_name, module_part.data(), module_part.size());
    std::size_t module_length = module_part.size();
    if (!module_part.ends_with(".dll") && !module_part.ends_with(".DLL")) {
        // No NUL is added, since the name is passed on as a string_view with its length.
        std::memcpy(module_name + module_length, ".dll", 4);
        module_length += 4;
    }
    const std::optional<std::uintptr_t> module =
        find_loaded_module(std::string_view(module_name, module_length));
    if (!module) {
        return std::nullopt;
    }
    return find_export(*module, function_part, depth);
}

std::optional<std::uintptr_t> kernel_export(std::string_view name) {
    // Falls through to kernel32.dll both when kernelbase.dll is not loaded and when it lacks the
    // name.
    if (const auto base = find_loaded_module("kernelbase.dll")) {
        if (const auto address = find_export(*base, name)) {
            return address;
        }
    }
    if (const auto base = find_loaded_module("kernel32.dll")) {
        return find_export(*base, name);
    }
    return std::nullopt;
}

std::optional<std::uintptr_t> module_export(std::string_view module_name,
                                            std::string_view function_name) {
    const std::optional<std::uintptr_t> base = find_loaded_module(module_name);
    if (!base) {
        return std::nullopt;
    }
    return find_export(*base, function_name, 0);
}

std::string_view game_import_name(GameImport which) {
    const auto index = static_cast<std::size_t>(which);
    // An out-of-range value gives an empty name, which matches no row in game_import and so ends
    // as none.
    return index < k_builtin_imports.size() ? k_builtin_imports[index].name : std::string_view();
}

std::optional<std::uintptr_t> game_import(std::string_view name) {
    if (!link_ready()) {
        return std::nullopt;
    }
    std::size_t index = k_builtin_imports.size();
    for (std::size_t i = 0; i < k_builtin_imports.size(); ++i) {
        if (k_builtin_imports[i].name == name) {
            index = i;
            break;
        }
    }
    if (index == k_builtin_imports.size()) {
        return std::nullopt;
    }
    const HostLink* link = &QUARN_LINK;
    std::uint32_t slot = 0;
    // An accepted table has the last word: a 0 in it means none, and the built-in offset is not
    // tried even for the built-in build.
    if (const GameTable* table = accepted_game_table()) {
        slot = table->import_slots[index];
    } else if (link->game_timestamp == k_builtin_game_timestamp) {
        slot = k_builtin_imports[index].slot;
    }
    if (slot == 0 || link->image_base == 0) {
        return std::nullopt;
    }
    // The slot holds the absolute address of the function, so this is one read at image base plus
    // offset, not a name lookup.
    const auto function = read_at<std::uintptr_t>(link->image_base + slot);
    if (function == 0) {
        return std::nullopt;
    }
    return function;
}

std::optional<std::uintptr_t> cached_game_import(GameImport which) {
    const auto index = static_cast<std::size_t>(which);
    if (index >= g_import_cells.size()) {
        return std::nullopt;
    }
    // Relaxed order is enough because the cell's value is the whole result and no other data is
    // published with it.
    std::uintptr_t cell = g_import_cells[index].load(std::memory_order_relaxed);
    if (cell == 0) {
        const std::optional<std::uintptr_t> found = game_import(game_import_name(which));
        // Failures are stored too. A call made before link_ready() holds leaves 1 in the cell, and
        // later calls return none until forget_game_imports runs.
        cell = found.value_or(k_import_unavailable);
        g_import_cells[index].store(cell, std::memory_order_relaxed);
    }
    if (cell == k_import_unavailable) {
        return std::nullopt;
    }
    return cell;
}

void forget_game_imports() {
    for (auto& cell : g_import_cells) {
        cell.store(0, std::memory_order_relaxed);
    }
}

MemProbe query_memory(std::uintptr_t address) {
    using VirtualQueryExFn = std::size_t(QUARN_WINAPI*)(void* process, const void* address,
                                                        void* buffer, std::size_t length);
    using GetCurrentProcessFn = void*(QUARN_WINAPI*)();
    // Starts out as unavailable, so each early return below reports that the probe could not run
    // rather than that the memory is not committed.
    MemProbe probe{0, 0, 0, k_probe_unavailable};
    const auto query = cached_game_import(GameImport::VirtualQueryEx);
    const auto process = cached_game_import(GameImport::GetCurrentProcess);
    if (!query || !process) {
        return probe;
    }
    alignas(8) std::uint8_t info[k_memory_info_size] = {};
    const std::size_t answer = reinterpret_cast<VirtualQueryExFn>(*query)(
        reinterpret_cast<GetCurrentProcessFn>(*process)(), reinterpret_cast<const void*>(address),
        info, sizeof(info));
    if (answer < k_memory_info_min_answer) {
        return probe;
    }
    const auto field = [&](std::size_t offset, auto out) {
        std::memcpy(&out, info + offset, sizeof(out));
        return out;
    };
    probe.base = field(k_memory_info_base, std::uintptr_t{});
    probe.size = field(k_memory_info_region_size, std::uint64_t{});
    probe.protect = field(k_memory_info_protect, std::uint32_t{});
    // Reserved and free regions both count as not committed; base, size and protect are filled in
    // for them as well.
    probe.state = field(k_memory_info_state, std::uint32_t{}) == k_mem_commit
                      ? k_probe_committed
                      : k_probe_not_committed;
    return probe;
}

bool game_in_foreground() {
    return game_in_foreground(win32_api());
}

bool game_in_foreground(const Win32Api* api) {
    if (api == nullptr) {
        return false;
    }
    void* window = api->GetForegroundWindow();
    if (window == nullptr) {
        return false;
    }
    // Starts at 0 so that a window destroyed since the previous call, which leaves the variable
    // unwritten, does not compare equal to this process's id.
    std::uint32_t owner = 0;
    api->GetWindowThreadProcessId(window, &owner);
    return owner == api->GetCurrentProcessId();
}

} // namespace quarn::rt
