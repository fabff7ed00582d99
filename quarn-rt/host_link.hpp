// The two records the mod host shares with the library: `HostLink` (exported as `QUARN_LINK`)
// and the optional `GameTable` (its address stored by the host in `QUARN_GAME_TABLE`).
//
// Both are a byte format fixed by the host. Nothing here may hold a library type; every field the
// host or the library reads has its offset asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn-rt/abi.hpp"

namespace quarn::rt {

// A cell holds the address of an 8-byte location of the host's, and that location holds the
// function. Calls read both every time: the host may swap the function behind a cell.
using Cell = std::uint64_t;

inline constexpr char k_link_magic[8] = {'Q', 'U', 'A', 'R', 'L', 'N', 'K', '1'};
inline constexpr std::uint32_t k_link_version = 2;
inline constexpr std::size_t k_config_text_size = 4096;

struct HostLink {
    char magic[8];                    // 0x000 "QUARLNK1"
    std::uint32_t version;            // 0x008 2, shipped; never read
    std::uint32_t filled;             // 0x00C non-zero once the host filled the record
    std::uint64_t image_base;         // 0x010 base of the game's executable image
    std::uint64_t continuation;       // 0x018 where the game's cheat-input code goes on (no cell)
    std::uint64_t reserved_20;        // 0x020
    std::uint32_t game_timestamp;     // 0x028 PE time stamp of the game build
    std::uint32_t mod_slot;           // 0x02C low 16: mod index; high 16: mod count (0 = 1)
    Cell alloc;                       // 0x030 void* (size)
    Cell free;                        // 0x038 void (block)
    Cell realloc;                     // 0x040 void* (block, size)
    Cell abort;                       // 0x048 void ()
    Cell memcpy;                      // 0x050
    Cell memmove;                     // 0x058
    Cell memset;                      // 0x060
    Cell memcmp;                      // 0x068
    Cell frame_handler;               // 0x070 __CxxFrameHandler3
    std::uint64_t reserved_78;        // 0x078
    Cell thread_id;                   // 0x080 uint32 ()
    Cell sleep;                       // 0x088 void (milliseconds)
    Cell lock;                        // 0x090 void (uint64* lock word)
    Cell unlock;                      // 0x098 void (uint64* lock word)
    Cell query_performance_counter;   // 0x0A0 BOOL (int64*)
    Cell query_performance_frequency; // 0x0A8 BOOL (int64*)
    Cell output_debug_string;         // 0x0B0 void (const char*)
    Cell create_file;                 // 0x0B8 CreateFileW
    Cell read_file;                   // 0x0C0 ReadFile
    Cell write_file;                  // 0x0C8 WriteFile
    Cell flush_file_buffers;          // 0x0D0 FlushFileBuffers
    Cell close_handle;                // 0x0D8 CloseHandle
    Cell get_module_file_name;        // 0x0E0 GetModuleFileNameW
    char config_text[k_config_text_size]; // 0x0E8 UTF-8, ends at the first NUL or after 4096
};

static_assert(sizeof(HostLink) == 0x10E8);
static_assert(offsetof(HostLink, version) == 0x008);
static_assert(offsetof(HostLink, filled) == 0x00C);
static_assert(offsetof(HostLink, image_base) == 0x010);
static_assert(offsetof(HostLink, continuation) == 0x018);
static_assert(offsetof(HostLink, game_timestamp) == 0x028);
static_assert(offsetof(HostLink, mod_slot) == 0x02C);
static_assert(offsetof(HostLink, alloc) == 0x030);
static_assert(offsetof(HostLink, free) == 0x038);
static_assert(offsetof(HostLink, realloc) == 0x040);
static_assert(offsetof(HostLink, abort) == 0x048);
static_assert(offsetof(HostLink, memcpy) == 0x050);
static_assert(offsetof(HostLink, memmove) == 0x058);
static_assert(offsetof(HostLink, memset) == 0x060);
static_assert(offsetof(HostLink, memcmp) == 0x068);
static_assert(offsetof(HostLink, frame_handler) == 0x070);
static_assert(offsetof(HostLink, thread_id) == 0x080);
static_assert(offsetof(HostLink, sleep) == 0x088);
static_assert(offsetof(HostLink, lock) == 0x090);
static_assert(offsetof(HostLink, unlock) == 0x098);
static_assert(offsetof(HostLink, query_performance_counter) == 0x0A0);
static_assert(offsetof(HostLink, query_performance_frequency) == 0x0A8);
static_assert(offsetof(HostLink, output_debug_string) == 0x0B0);
static_assert(offsetof(HostLink, create_file) == 0x0B8);
static_assert(offsetof(HostLink, read_file) == 0x0C0);
static_assert(offsetof(HostLink, write_file) == 0x0C8);
static_assert(offsetof(HostLink, flush_file_buffers) == 0x0D0);
static_assert(offsetof(HostLink, close_handle) == 0x0D8);
static_assert(offsetof(HostLink, get_module_file_name) == 0x0E0);
static_assert(offsetof(HostLink, config_text) == 0x0E8);

// The functions behind the cells, in the Windows x64 convention.
using AllocFn = void*(QUARN_WINAPI*)(std::size_t size);
using FreeFn = void(QUARN_WINAPI*)(void* block);
using ReallocFn = void*(QUARN_WINAPI*)(void* block, std::size_t size);
using AbortFn = void(QUARN_WINAPI*)();
using MemcpyFn = void*(QUARN_WINAPI*)(void* dst, const void* src, std::size_t count);
using MemsetFn = void*(QUARN_WINAPI*)(void* dst, int byte, std::size_t count);
using MemcmpFn = int(QUARN_WINAPI*)(const void* a, const void* b, std::size_t count);
using ThreadIdFn = std::uint32_t(QUARN_WINAPI*)();
using SleepFn = void(QUARN_WINAPI*)(std::uint32_t milliseconds);
using LockFn = void(QUARN_WINAPI*)(std::uint64_t* lock_word);
using CounterFn = std::int32_t(QUARN_WINAPI*)(std::int64_t* out_value);
using DebugStringFn = void(QUARN_WINAPI*)(const char* text);
using CreateFileFn = void*(QUARN_WINAPI*)(const char16_t* path, std::uint32_t access,
                                          std::uint32_t share, void* security,
                                          std::uint32_t disposition, std::uint32_t attributes,
                                          void* template_file);
using ReadFileFn = std::int32_t(QUARN_WINAPI*)(void* handle, void* buffer, std::uint32_t count,
                                               std::uint32_t* out_read, void* overlapped);
using WriteFileFn = std::int32_t(QUARN_WINAPI*)(void* handle, const void* buffer,
                                                std::uint32_t count, std::uint32_t* out_written,
                                                void* overlapped);
using HandleFn = std::int32_t(QUARN_WINAPI*)(void* handle);
using ModuleFileNameFn = std::uint32_t(QUARN_WINAPI*)(void* module, char16_t* buffer,
                                                      std::uint32_t capacity);

// Reads a cell and the location it points to; null when either is unset.
template <class Fn>
inline Fn cell_function(Cell cell) {
    if (cell == 0) {
        return nullptr;
    }
    return *reinterpret_cast<Fn const volatile*>(cell);
}

// The calling thread's id through the host's cell; 0 while the host gives none.
std::uint32_t current_thread_id();

inline constexpr char k_game_table_magic[8] = {'Q', 'U', 'A', 'R', 'G', 'T', 'B', '1'};
inline constexpr std::uint32_t k_game_table_version = 1;

// Order of the game's import slots in `GameTable::import_slots`.
enum class GameImport : std::uint32_t {
    GetFileAttributesW,
    CreateDirectoryW,
    DeleteFileW,
    MoveFileExW,
    FindFirstFileW,
    FindNextFileW,
    FindClose,
    VirtualAlloc,
    VirtualQueryEx,
    GetCurrentProcess,
    LoadLibraryExW,
    LoadLibraryExA,
};
inline constexpr std::size_t k_game_import_count = 12;

struct GameTable {
    char magic[8];                // 0x00 "QUARGTB1"
    std::uint32_t version;        // 0x08 must be 1
    std::uint8_t unread_0c[0x0C]; // 0x0C
    std::uint32_t code_start;     // 0x18 RVA of the code region's start
    std::uint32_t code_end;       // 0x1C RVA of its end; usable only when start < end
    std::uint32_t function_table; // 0x20 RVA of the runtime function table (12-byte entries)
    std::uint32_t function_count; // 0x24 usable only when table and count are non-zero
    std::uint8_t unread_28[0xBC]; // 0x28
    std::uint32_t import_slots[k_game_import_count]; // 0xE4 RVAs of import slots; 0 = none
};

static_assert(sizeof(GameTable) == 0x114);
static_assert(offsetof(GameTable, version) == 0x08);
static_assert(offsetof(GameTable, code_start) == 0x18);
static_assert(offsetof(GameTable, code_end) == 0x1C);
static_assert(offsetof(GameTable, function_table) == 0x20);
static_assert(offsetof(GameTable, function_count) == 0x24);
static_assert(offsetof(GameTable, import_slots) == 0xE4);

} // namespace quarn::rt

// The exported records. `QUARN_LINK` ships with the magic and version set and every other byte
// zero; `QUARN_GAME_TABLE` ships null.
extern "C" quarn::rt::HostLink QUARN_LINK;
extern "C" const quarn::rt::GameTable* volatile QUARN_GAME_TABLE;
