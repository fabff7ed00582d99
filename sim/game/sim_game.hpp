// The simulated game: its image laid out at the game's own offsets, game functions as stubs that
// record every call, a memory map answering the game's VirtualQueryEx, a small game heap, entity
// pools, and the host's `GameTable` whose import slots lead to simulated Win32 functions.
//
//   SimHost host;
//   SimGame game(host);                 // image_base in QUARN_LINK, QUARN_GAME_TABLE published
//   game.place_function(0x2A6520, reinterpret_cast<void*>(&my_ms_abi_callback));
//   game.write<std::uint64_t>(0xAB56E38, ped_address);
//   ... library code ...
//   EXPECT_EQ(game.calls_to(0x2A6520).size(), 1u);
//
// Image: `image_size` bytes of address space reserved, pages committed only where a helper
// writes (data read-write, code execute-read), so offsets hundreds of MiB in cost nothing.
// Untouched pages stay reserved and untouchable, as a stray read of the real game's unmapped
// memory would fault.
//
// Stubs: a function placed at an offset is 23 bytes of code there (mov r10, record; mov r11,
// entry; jmp r11). The shared entry records rcx, rdx, r8, r9, xmm0..xmm3 and six stack
// arguments, then jumps to the callback (Windows x64 convention, it sees the game caller's
// arguments and stack unchanged and returns straight to it) or, without one, answers the
// stub's result in rax and xmm0.
//
// Memory map: every page the simulation knows (image, game heap, pages the fake VirtualAlloc
// gave, regions a test adds) with its state and protection; everything else answers MEM_FREE.
//
// Import slots: the 8-byte slots sit at the game build's own import-table offsets, so the
// library finds them through the GameTable and through its built-in offsets alike. The
// functions behind them (GetFileAttributesW ... LoadLibraryExA) work over the host's game folder
// and this memory map; see `GameFault` for what can be made to fail.
//
// One SimGame is active at a time; it needs its SimHost alive for its whole life.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/host_link.hpp"
#include "sim/game/region_registry.hpp"
#include "sim/host/sim_faults.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/win_constants.hpp"

namespace quarn::sim {

// The span the game image is taken to cover (its last offsets lie below it).
inline constexpr std::uint64_t k_image_span = 0xB06D000;
// Address space of the game heap that pools and game records come from.
inline constexpr std::uint64_t k_game_heap_reserve = 512ull << 20;
inline constexpr std::uint64_t k_game_heap_commit_step = 1ull << 20;

// Image offsets of the game's import-address slots, in GameImport order.
inline constexpr std::uint32_t k_import_slot_offsets[quarn::rt::k_game_import_count] = {
    0x6793950, 0x67938f8, 0x6793908, 0x6793d88, 0x6793920, 0x6793928,
    0x6793918, 0x6793a68, 0x6793a78, 0x67934a8, 0x6793540, 0x6793538,
};

// Stack arguments recorded past the four register ones.
inline constexpr std::size_t k_recorded_stack_args = 6;
inline constexpr std::size_t k_stub_size = 23;

struct GameCall {
    std::uint64_t offset;                          // image offset of the function called
    std::uint64_t args[4 + k_recorded_stack_args]; // rcx, rdx, r8, r9, then the stack arguments
    std::uint64_t xmm[4][2];                       // xmm0..xmm3, low then high half
    std::uint32_t thread_id;                       // the host's thread id at the call

    float float_arg(int index) const {
        float value;
        std::memcpy(&value, &xmm[index][0], sizeof value);
        return value;
    }
    double double_arg(int index) const {
        double value;
        std::memcpy(&value, &xmm[index][0], sizeof value);
        return value;
    }
};

enum class GameFault {
    GetFileAttributesFails, // answers INVALID_FILE_ATTRIBUTES
    CreateDirectoryFails,   // answers FALSE, creates nothing
    DeleteFileFails,        // answers FALSE, deletes nothing
    MoveFileFails,          // MoveFileExW answers FALSE, moves nothing
    FindFirstFileFails,     // answers INVALID_HANDLE_VALUE: the size of a file cannot be asked
    FindNextFileFails,      // answers FALSE early, as at the end of the listing
    VirtualAllocFails,      // answers null
    VirtualQueryFails,      // answers 0 bytes
};

// One call of a simulated import, as the fakes saw it.
struct ImportCall {
    quarn::rt::GameImport function;
    std::string path;    // first path argument (relative to the game folder when inside it)
    std::string path2;   // MoveFileExW's target
    std::uint64_t value; // MoveFileExW's flags, VirtualAlloc's address, VirtualQueryEx's address
};

// A section of the game image's headers.
struct GameSection {
    std::string name; // at most 8 bytes
    std::uint32_t rva;
    std::uint32_t virtual_size;
    std::uint32_t raw_size;
    std::uint32_t characteristics;
};
inline constexpr std::uint32_t k_section_execute = 0x20000000;
inline constexpr std::uint32_t k_section_code = 0x60000020; // code, execute, read

// An entry of the runtime function table (the exception directory).
struct RuntimeFunction {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t unwind;
};
static_assert(sizeof(RuntimeFunction) == 12);

struct SimGameOptions {
    std::uint64_t image_size = k_image_span;
    std::uint32_t game_timestamp = k_game_build_timestamp;
    bool publish_game_table = true; // store the table's address in the table cell
};

class SimPool;
struct PoolSpec;

class SimGame {
public:
    SimGame(SimHost& host, const quarn::rt::GameTable* volatile* table_cell,
            SimGameOptions options = {});
    explicit SimGame(SimHost& host, SimGameOptions options = {})
        : SimGame(host, &QUARN_GAME_TABLE, options) {}
    ~SimGame();
    SimGame(const SimGame&) = delete;
    SimGame& operator=(const SimGame&) = delete;

    static SimGame* active();
    SimHost& host() { return host_; }

    std::uint64_t image_base() const { return image_base_; }
    std::uint64_t image_size() const { return image_size_; }
    std::uint64_t address(std::uint64_t offset) const { return image_base_ + offset; }

    // --- Memory ---
    // Commits (or re-protects) image pages.
    void commit(std::uint64_t offset, std::uint64_t size,
                std::uint32_t protection = k_page_readwrite);
    // Writes data into the image, committing untouched pages read-write; pages already
    // committed keep their protection (a read-only page is written all the same).
    void write_bytes(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Writes code, committing untouched pages execute-read.
    void write_code(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    template <class T>
    void write(std::uint64_t offset, const T& value) {
        write_bytes(offset, {reinterpret_cast<const std::uint8_t*>(&value), sizeof value});
    }
    // Reads image bytes (committed pages only; others read as zero).
    template <class T>
    T read(std::uint64_t offset) const {
        T value{};
        peek(image_base_ + offset, &value, sizeof value);
        return value;
    }
    // Writes anywhere the memory map knows, whatever its protection (0 pages stay untouched).
    void poke(std::uint64_t address, const void* bytes, std::size_t size);
    void peek(std::uint64_t address, void* out, std::size_t size) const;

    // A zeroed block of the game heap: committed read-write memory the map knows. Never freed
    // before the SimGame ends.
    void* game_alloc(std::size_t size, std::size_t alignment = 16);
    RegionRegistry& regions() { return regions_; }
    // Makes test memory (a buffer standing in for game data) known to the map; the protection
    // is only what queries answer, the memory itself stays as it is.
    void add_region(const void* base, std::size_t size, std::uint32_t protection,
                    std::uint32_t state = k_mem_commit);

    // The memory functions behind the fakes (also used by SimWindows).
    std::uint64_t virtual_alloc(std::uint64_t address, std::uint64_t size, std::uint32_t type,
                                std::uint32_t protection);
    bool virtual_free(std::uint64_t address, std::uint64_t size, std::uint32_t type);
    bool virtual_protect(std::uint64_t address, std::uint64_t size, std::uint32_t protection,
                         std::uint32_t* out_old);

    // Writes the image's own headers at offset 0 (read-only, as in a loaded image): DOS and NT
    // headers with the link's timestamp, 16 data directories of which only the exception
    // directory is set, and these sections.
    void write_pe_headers(std::span<const GameSection> sections, std::uint32_t exception_rva,
                          std::uint32_t exception_size);
    // Writes a runtime function table at `rva` (read-only data).
    void write_function_table(std::uint32_t rva, std::span<const RuntimeFunction> entries);

    // --- Functions ---
    // A stub at `offset` that records each call and goes on to `callback` (a function of the
    // Windows x64 convention) or, without one, answers `result`.
    void place_function(std::uint64_t offset, void* callback = nullptr, std::uint64_t result = 0);
    void set_callback(std::uint64_t offset, void* callback);
    void set_result(std::uint64_t offset, std::uint64_t result);
    std::vector<GameCall> calls() const;
    std::vector<GameCall> calls_to(std::uint64_t offset) const;
    void clear_calls();

    // --- Pools ---
    // Builds pool `pool_index` (0 peds .. 4 model infos) in the game heap and stores its header
    // address at the pool's image offset.
    SimPool& make_pool(std::uint32_t pool_index, const PoolSpec& spec);
    SimPool* pool(std::uint32_t pool_index);

    // --- Game table and imports ---
    quarn::rt::GameTable& game_table() { return table_; }
    // Puts another function into an import slot (null: the slot holds 0, a missing function).
    void set_import(quarn::rt::GameImport function, void* address);
    // The function the simulation put there.
    static void* simulated_import(quarn::rt::GameImport function);
    // Under Windows (Wine), puts the real kernel32 function into the slot and answers true; the
    // native build has none and answers false. A real file function sees real paths, not the
    // C:\game\ mapping.
    bool use_real_import(quarn::rt::GameImport function);
    void inject(GameFault fault, Fault plan = {});
    int faults_fired(GameFault fault) const;
    std::vector<ImportCall> import_calls() const;
    // VirtualQueryEx calls answered so far (they are not in import_calls).
    std::uint64_t memory_query_count() const { return memory_queries_.load(); }
    // Modules LoadLibraryExW/A answer (ASCII names compared without case); nothing is loaded.
    void add_loadable_module(std::string_view name, std::uint64_t base);

    struct Imports;
    struct StubRecord;

private:
    friend struct Imports;
    friend void record_game_call(StubRecord*, const std::uint64_t*, const std::uint64_t*);
    bool ensure_committed(std::uint64_t address, std::size_t size, std::uint32_t protection);
    // Whether the simulation maps this allocation's pages itself (else they are test memory the
    // map only describes).
    bool owns(std::uint64_t allocation_base) const;
    void copy_committed(std::uint64_t address, std::size_t size, const std::uint8_t* from,
                        std::uint8_t* to) const;
    void log_import(ImportCall call);

    SimHost& host_;
    const quarn::rt::GameTable* volatile* table_cell_;
    const quarn::rt::GameTable* saved_table_ = nullptr;
    std::uint64_t saved_image_base_ = 0;
    std::uint32_t saved_timestamp_ = 0;
    SimGame* outer_ = nullptr;
    std::uint64_t image_base_ = 0;
    std::uint64_t image_size_ = 0;
    RegionRegistry regions_;
    quarn::rt::GameTable table_{};

    std::uint64_t heap_base_ = 0;
    std::uint64_t heap_used_ = 0;
    std::uint64_t heap_committed_ = 0;
    mutable std::mutex allocations_mutex_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> allocations_; // from virtual_alloc
    std::atomic<std::uint64_t> memory_queries_{0};

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<StubRecord>> stubs_;
    std::vector<std::unique_ptr<StubRecord>> replaced_stubs_;
    std::vector<GameCall> calls_;
    std::vector<ImportCall> import_calls_;
    std::map<std::uint32_t, std::unique_ptr<SimPool>> pools_;
    std::vector<std::pair<std::string, std::uint64_t>> loadable_;
    FaultBook faults_;

    // FindFirstFileW handles.
    struct Listing {
        std::vector<std::vector<std::uint8_t>> entries; // WIN32_FIND_DATAW records
        std::size_t next = 0;
    };
    std::map<std::uint64_t, Listing> listings_;
    std::uint64_t next_find_handle_ = 0x4000;
};

} // namespace quarn::sim
