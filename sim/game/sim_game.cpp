/*
 * Lays out the simulated game on address space reserved from the platform and keeps regions_, the
 * map that queries are answered from, in step with the real pages. A lasting change of state or
 * protection on pages the simulation maps is therefore made twice, once on the memory and once in
 * the map. The constructor reserves image and heap, fills the import slots and redirects the host
 * link and table cell; the destructor undoes this. A placed function is machine code carrying the
 * address of its StubRecord, and the shared assembly entry passes that record back here to be
 * logged in calls_. mutex_ guards the logs, stubs, pools and heap counters, while
 * allocations_mutex_ guards the list that owns() searches.
 */
#include "sim/game/sim_game.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/game/sim_memory.hpp"
#include "sim/game/sim_pool.hpp"
#include "sim/sim_text.hpp"

// Written in assembly; only its address is used here, as the jump target that place_function puts
// into each stub.
extern "C" void sim_game_stub_entry();

namespace quarn::sim {

using quarn::rt::GameImport;
using quarn::rt::GameTable;

namespace {

// The most recently built game. Each game keeps the previous value in outer_ and puts it back when
// it ends, so nested games must be destroyed in reverse order of construction.
SimGame* g_active_game = nullptr;

// Clears the low bits, which works because the page size is a power of two: with pages of 0x1000,
// 0x12345 becomes 0x12000.
std::uint64_t page_down(std::uint64_t address) {
    return address & ~(k_page_size - 1);
}

// The step must be a power of two. A value already on a multiple stays as it is, and 23 with a
// step of 16 gives (23 + 15) & ~15 = 32.
std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
    return (value + step - 1) & ~(step - 1);
}

bool executable(std::uint32_t protection) {
    return (protection & (k_page_execute | k_page_execute_read | k_page_execute_readwrite |
                          k_page_execute_writecopy)) != 0;
}

// Aborts instead of returning an error, so callers can go on after a check as if the operation had
// succeeded.
[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "sim: %s\n", what);
    std::abort();
}

} // namespace

// Read by game_stub.S: keep the first two fields where they are.
struct SimGame::StubRecord {
    // Zero when no callback was given, in which case the entry answers with `result`.
    std::uint64_t callback; // 0x00
    std::uint64_t result;   // 0x08
    // Copied into each GameCall, which is how calls_to tells one function's calls from another's.
    std::uint64_t offset;
    // The game that placed the stub, so a call is logged there even while another game is the
    // active one.
    SimGame* game;
};
// The assembly reads these fields by number, so moving one has to stop the build rather than send
// the entry to a wrong address.
static_assert(offsetof(SimGame::StubRecord, callback) == 0x00);
static_assert(offsetof(SimGame::StubRecord, result) == 0x08);

namespace {

// The stub cannot know how many arguments the caller passed, so this reads past the caller's
// frame when it passed fewer: harmless on a real stack, but the sanitizer's red zones must not
// see it. entry_stack[0] is the return address, [1..4] the caller's shadow space.
__attribute__((no_sanitize_address)) void copy_stack_arguments(const std::uint64_t* entry_stack,
                                                               std::uint64_t* out) {
    // The fifth argument is at entry_stack[5], just past the return address and four shadow slots;
    // six arguments end at entry_stack[10].
    for (std::size_t i = 0; i < k_recorded_stack_args; ++i) {
        out[i] = entry_stack[5 + i];
    }
}

} // namespace

// Turns the registers saved by the stub entry into a GameCall. `saved` holds twelve words: four
// integer registers, then a low and a high half for each of four xmm registers.
void record_game_call(SimGame::StubRecord* record, const std::uint64_t* saved,
                      const std::uint64_t* entry_stack) {
    GameCall call{};
    call.offset = record->offset;
    for (int i = 0; i < 4; ++i) {
        call.args[i] = saved[i];
        // For xmm2 the halves are saved[8] and saved[9].
        call.xmm[i][0] = saved[4 + 2 * i];
        call.xmm[i][1] = saved[5 + 2 * i];
    }
    copy_stack_arguments(entry_stack, call.args + 4);
    SimGame& game = *record->game;
    // Asked before mutex_ is taken, so the host is not called with the game's lock held.
    call.thread_id = game.host_.current_thread_id();
    std::lock_guard lock(game.mutex_);
    game.calls_.push_back(call);
}

} // namespace quarn::sim

// Has an unmangled name and the Windows calling convention so that the assembly entry can call it;
// the work is in record_game_call, which as a friend may reach the private log.
extern "C" QUARN_WINAPI void sim_game_record_call(quarn::sim::SimGame::StubRecord* record,
                                                  const std::uint64_t* saved,
                                                  const std::uint64_t* entry_stack) {
    quarn::sim::record_game_call(record, saved, entry_stack);
}

namespace quarn::sim {

// outer_ is read in the initializer list, before the body makes this game the active one.
SimGame::SimGame(SimHost& host, const GameTable* volatile* table_cell, SimGameOptions options)
    : host_(host), table_cell_(table_cell), outer_(g_active_game) {
    // The later bounds checks use this rounded size, not the requested one: with a granularity of
    // 0x10000, 0xB06D000 becomes 0xB070000.
    image_size_ = round_up(options.image_size, k_allocation_granularity);
    image_base_ = reserve_pages(0, image_size_);
    heap_base_ = reserve_pages(0, k_game_heap_reserve);
    if (image_base_ == 0 || heap_base_ == 0) {
        give_up("cannot reserve the game image");
    }
    // The map must know both ranges before anything is written, because ensure_committed refuses
    // pages it reports as free. The image starts with no page committed.
    regions_.reserve(image_base_, image_size_, k_page_execute_writecopy, k_mem_image);
    regions_.reserve(heap_base_, k_game_heap_reserve, k_page_readwrite, k_mem_private);
    g_active_game = this;

    std::memcpy(table_.magic, quarn::rt::k_game_table_magic, sizeof table_.magic);
    table_.version = quarn::rt::k_game_table_version;
    for (std::size_t i = 0; i < quarn::rt::k_game_import_count; ++i) {
        table_.import_slots[i] = k_import_slot_offsets[i];
        const auto function = static_cast<GameImport>(i);
        const auto value = reinterpret_cast<std::uintptr_t>(simulated_import(function));
        // The import table is read-only in a loaded image.
        ensure_committed(address(k_import_slot_offsets[i]), 8, k_page_readonly);
        // poke lifts the read-only protection for the copy. The slots share a page, so after the
        // first one the page is already committed.
        poke(address(k_import_slot_offsets[i]), &value, sizeof value);
    }

    // The link belongs to the host and outlives this game, so its old values are kept for the
    // destructor.
    quarn::rt::HostLink& link = host_.link();
    saved_image_base_ = link.image_base;
    saved_timestamp_ = link.game_timestamp;
    link.image_base = image_base_;
    link.game_timestamp = options.game_timestamp;
    // Saved even when the table is not published, since the destructor restores the cell in either
    // case.
    saved_table_ = *table_cell_;
    if (options.publish_game_table) {
        *table_cell_ = &table_;
    }
}

SimGame::~SimGame() {
    // One report for each listing still open.
    for (std::size_t i = 0; i < listings_.size(); ++i) {
        host_.report("a FindFirstFileW handle was never closed");
    }
    *table_cell_ = saved_table_;
    // The link and table cell are put back before the memory they lead to is released.
    host_.link().image_base = saved_image_base_;
    host_.link().game_timestamp = saved_timestamp_;
    // What is left here are the allocations that virtual_free did not release.
    for (const auto& [base, size] : allocations_) {
        release_pages(base, size);
    }
    // Pools live in the game heap, so they are destroyed while it is still mapped.
    pools_.clear();
    release_pages(heap_base_, k_game_heap_reserve);
    release_pages(image_base_, image_size_);
    g_active_game = outer_;
}

SimGame* SimGame::active() {
    return g_active_game;
}

// Commits the pages of the range that are only reserved and leaves committed ones alone. Sixteen
// bytes at 0x1FF8 touch pages 0x1000 and 0x2000. On false, pages before the free one may already
// have been committed.
bool SimGame::ensure_committed(std::uint64_t address, std::size_t size, std::uint32_t protection) {
    const std::uint64_t end = address + size;
    for (std::uint64_t page = page_down(address); page < end; page += k_page_size) {
        const MemoryBasicInformation info = regions_.query(page);
        if (info.state == k_mem_free) {
            return false;
        }
        if (info.state != k_mem_commit) {
            // Memory first, map second, so a failed commit is not yet entered in the map.
            if (!commit_pages(page, k_page_size, protection)) {
                give_up("cannot commit a page of the simulated game");
            }
            regions_.commit(page, k_page_size, protection);
        }
    }
    return true;
}

// Unlike ensure_committed, this applies the protection to pages already committed too. The range
// is widened to whole pages: 0x20 bytes at offset 0x1FF0 cover 0x1000 to 0x3000.
void SimGame::commit(std::uint64_t offset, std::uint64_t size, std::uint32_t protection) {
    const std::uint64_t base = address(offset);
    if (offset + size > image_size_ ||
        !commit_pages(page_down(base), round_up(base + size, k_page_size) - page_down(base),
                      protection)) {
        give_up("commit outside the game image");
    }
    regions_.commit(base, size, protection);
}

void SimGame::write_bytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset + bytes.size() > image_size_ ||
        !ensure_committed(address(offset), bytes.size(), k_page_readwrite)) {
        give_up("write outside the game image");
    }
    poke(address(offset), bytes.data(), bytes.size());
}

// A page already committed as data keeps its protection here; place_function is the one that adds
// execute rights.
void SimGame::write_code(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset + bytes.size() > image_size_ ||
        !ensure_committed(address(offset), bytes.size(), k_page_execute_read)) {
        give_up("code outside the game image");
    }
    poke(address(offset), bytes.data(), bytes.size());
}

// The two bases are fixed after construction and need no lock. The release branch of virtual_free
// holds allocations_mutex_, which is not recursive, so it must not call this.
bool SimGame::owns(std::uint64_t allocation_base) const {
    if (allocation_base == image_base_ || allocation_base == heap_base_) {
        return true;
    }
    std::lock_guard lock(allocations_mutex_);
    for (const auto& [start, size] : allocations_) {
        if (start == allocation_base) {
            return true;
        }
    }
    return false;
}

// Copies between a buffer and the committed pages of [address, address + size), a page at a
// time: from `from` into memory when it is given, else from memory into `to`. Pages the
// simulation maps are made writable for the copy and then put back.
void SimGame::copy_committed(std::uint64_t address, std::size_t size, const std::uint8_t* from,
                             std::uint8_t* to) const {
    std::uint64_t p = address;
    const std::uint64_t end = address + size;
    while (p < end) {
        const std::uint64_t page = page_down(p);
        // Stops at the page end because state and protection can differ from page to page: 0x20
        // bytes at 0x1FF0 are copied as 16 bytes up to 0x2000 and 16 after it.
        const std::uint64_t chunk_end = std::min(end, page + k_page_size);
        const MemoryBasicInformation info = regions_.query(page);
        // Other pages are skipped without an error: a write loses those bytes, and a read leaves
        // the buffer as it was.
        if (info.state == k_mem_commit) {
            const bool owned = owns(info.allocation_base);
            if (owned) {
                // Committing again serves only to change the protection. Execute stays included so
                // that a thread running code on this page can continue during the copy.
                commit_pages(page, k_page_size, k_page_execute_readwrite);
            }
            if (from != nullptr) {
                std::memcpy(reinterpret_cast<void*>(p), from + (p - address), chunk_end - p);
            } else {
                std::memcpy(to + (p - address), reinterpret_cast<const void*>(p), chunk_end - p);
            }
            if (owned) {
                // The map was not told of the temporary change, so info.protect is still the
                // protection to return to.
                commit_pages(page, k_page_size, info.protect);
            }
        }
        p = chunk_end;
    }
}

// `bytes` must not be null for a non-empty range, since a null source selects the reading
// direction.
void SimGame::poke(std::uint64_t address, const void* bytes, std::size_t size) {
    copy_committed(address, size, static_cast<const std::uint8_t*>(bytes), nullptr);
}

void SimGame::peek(std::uint64_t address, void* out, std::size_t size) const {
    if (size == 0) {
        return; // an empty read may come with no buffer at all
    }
    // Cleared first because copy_committed skips uncommitted pages, which then read as zero.
    std::memset(out, 0, size);
    copy_committed(address, size, nullptr, static_cast<std::uint8_t*>(out));
}

// Hands out the heap from front to back by moving heap_used_ forward. With 0x15 bytes used, 0x20
// bytes aligned to 16 take 0x20 to 0x40. The alignment must be a power of two.
void* SimGame::game_alloc(std::size_t size, std::size_t alignment) {
    std::lock_guard lock(mutex_);
    const std::uint64_t start = round_up(heap_used_, alignment);
    // An empty request still takes one byte, so the next block gets a different address.
    const std::uint64_t end = start + (size == 0 ? 1 : size);
    // The second test catches a size so large that the sum wraps round.
    if (end > k_game_heap_reserve || end < start) {
        give_up("the simulated game heap is full");
    }
    if (end > heap_committed_) {
        // Grows in steps of 1 MiB, so most small blocks need no commit. The reservation is a
        // multiple of the step, so the target cannot pass its end.
        const std::uint64_t target = round_up(end, k_game_heap_commit_step);
        if (!commit_pages(heap_base_ + heap_committed_, target - heap_committed_,
                          k_page_readwrite)) {
            give_up("cannot commit the simulated game heap");
        }
        regions_.commit(heap_base_ + heap_committed_, target - heap_committed_, k_page_readwrite);
        heap_committed_ = target;
    }
    heap_used_ = end;
    void* block = reinterpret_cast<void*>(heap_base_ + start);
    std::memset(block, 0, size);
    return block;
}

// The range is not added to allocations_, so owns() denies it and its real protection is left
// alone by poke, peek and virtual_protect.
void SimGame::add_region(const void* base, std::size_t size, std::uint32_t protection,
                         std::uint32_t state) {
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    regions_.reserve(address, size, protection, k_mem_private);
    if (state == k_mem_commit) {
        regions_.commit(address, size, protection);
    }
}

// Answers the base address, or 0 on failure. There are two paths: committing pages inside an
// existing allocation, or making a new reservation that may be committed at once.
std::uint64_t SimGame::virtual_alloc(std::uint64_t address, std::uint64_t size, std::uint32_t type,
                                     std::uint32_t protection) {
    if (size == 0) {
        return 0;
    }
    // A null address counts as a reservation even without the reserve flag, as there is no
    // allocation to commit into.
    const bool reserve = (type & k_mem_reserve) != 0 || address == 0;
    const bool commit = (type & k_mem_commit) != 0;
    if (!reserve) {
        // Committing inside a reservation the simulation made.
        const auto allocation = regions_.allocation_of(address);
        if (!allocation || !commit || !owns(allocation->first)) {
            return 0;
        }
        const std::uint64_t base = page_down(address);
        const std::uint64_t length = round_up(address + size, k_page_size) - base;
        // Rounding to pages must not carry the range past the end of the reservation it started
        // in.
        if (base + length > allocation->first + allocation->second ||
            !commit_pages(base, length, protection)) {
            return 0;
        }
        regions_.commit(base, length, protection);
        return base;
    }
    const std::uint64_t base = address & ~(k_allocation_granularity - 1);
    // Measured from the lowered base so the requested end stays covered. With 0x1000 pages and
    // 0x10000 granularity, 0x1000 bytes at 0x12345 give base 0x10000 and length 0x4000, inside a
    // reservation of 0x10000.
    const std::uint64_t length = round_up(address + size, k_page_size) - base;
    const std::uint64_t mapped = reserve_pages(base, round_up(length, k_allocation_granularity));
    if (mapped == 0) {
        return 0;
    }
    const std::uint64_t reserved = round_up(length, k_allocation_granularity);
    // If the map refuses the range, the pages are given back so that memory and map still agree.
    if (!regions_.reserve(mapped, reserved, protection, k_mem_private)) {
        release_pages(mapped, reserved);
        return 0;
    }
    {
        std::lock_guard lock(allocations_mutex_);
        // From here on owns() accepts the allocation, which later commits, decommits and
        // protection changes depend on.
        allocations_.push_back({mapped, reserved});
    }
    if (commit) {
        commit_pages(mapped, length, protection);
        regions_.commit(mapped, length, protection);
    }
    return mapped;
}

bool SimGame::virtual_free(std::uint64_t address, std::uint64_t size, std::uint32_t type) {
    if (type == k_mem_release) {
        std::lock_guard lock(allocations_mutex_);
        for (auto it = allocations_.begin(); it != allocations_.end(); ++it) {
            // A release needs the exact base and a size of zero. Only virtual_alloc's allocations
            // are searched, so the image and heap cannot be released this way.
            if (it->first == address && size == 0) {
                release_pages(it->first, it->second);
                regions_.release(it->first);
                allocations_.erase(it);
                return true;
            }
        }
        return false;
    }
    if (type == k_mem_decommit) {
        const auto allocation = regions_.allocation_of(address);
        if (!allocation || !owns(allocation->first)) {
            return false;
        }
        // Zero stands for the size of the whole allocation, counted from `address`.
        const std::uint64_t length = size == 0 ? allocation->second : size;
        return decommit_pages(page_down(address),
                              round_up(address + length, k_page_size) - page_down(address)) &&
               regions_.decommit(address, length);
    }
    return false;
}

bool SimGame::virtual_protect(std::uint64_t address, std::uint64_t size, std::uint32_t protection,
                              std::uint32_t* out_old) {
    const auto allocation = regions_.allocation_of(address);
    if (!allocation || size == 0) {
        return false;
    }
    // The map decides first and supplies the old protection; if it refuses, the real pages are not
    // touched.
    const std::optional<std::uint32_t> old = regions_.protect(address, size, protection);
    if (!old) {
        return false;
    }
    // For test memory only the map's answer changes.
    if (owns(allocation->first)) {
        const std::uint64_t base = page_down(address);
        commit_pages(base, round_up(address + size, k_page_size) - base, protection);
    }
    if (out_old != nullptr) {
        *out_old = *old;
    }
    return true;
}

// Fills in the record before writing the code, so a call arriving as soon as the stub exists finds
// it complete.
void SimGame::place_function(std::uint64_t offset, void* callback, std::uint64_t result) {
    auto record = std::make_unique<StubRecord>();
    record->callback = reinterpret_cast<std::uintptr_t>(callback);
    record->result = result;
    record->offset = offset;
    record->game = this;
    // This raw address is built into the code. Moving the unique_ptr into stubs_ later does not
    // move the record itself.
    const auto record_address = reinterpret_cast<std::uintptr_t>(record.get());
    const auto entry = reinterpret_cast<std::uintptr_t>(&sim_game_stub_entry);
    // The record address fills bytes 2 to 9 and the entry address bytes 12 to 19. r10 and r11
    // carry no arguments in the Windows convention, so the caller's arguments survive.
    std::uint8_t code[k_stub_size] = {0x49, 0xBA}; // mov r10, imm64
    std::memcpy(code + 2, &record_address, 8);
    code[10] = 0x49; // mov r11, imm64
    code[11] = 0xBB;
    std::memcpy(code + 12, &entry, 8);
    code[20] = 0x41; // jmp r11
    code[21] = 0xFF;
    code[22] = 0xE3;
    if (offset + k_stub_size > image_size_) {
        give_up("function outside the game image");
    }
    ensure_committed(address(offset), k_stub_size, k_page_execute_read);
    // A stub on a page of data still has to run.
    for (std::uint64_t page = page_down(address(offset)); page < address(offset) + k_stub_size;
         page += k_page_size) {
        if (!executable(regions_.query(page).protect)) {
            // Write access is kept, as the data sharing the page may still be changed by running
            // code.
            regions_.protect(page, k_page_size, k_page_execute_readwrite);
            commit_pages(page, k_page_size, k_page_execute_readwrite);
        }
    }
    poke(address(offset), code, sizeof code);
    std::lock_guard lock(mutex_);
    auto& slot = stubs_[offset];
    if (slot) {
        replaced_stubs_.push_back(std::move(slot)); // a thread may still be on its way through it
    }
    slot = std::move(record);
}

// Edits the record in place, so the code in the image stays the same. An offset without a stub is
// ignored.
void SimGame::set_callback(std::uint64_t offset, void* callback) {
    std::lock_guard lock(mutex_);
    const auto it = stubs_.find(offset);
    if (it != stubs_.end()) {
        it->second->callback = reinterpret_cast<std::uintptr_t>(callback);
    }
}

void SimGame::set_result(std::uint64_t offset, std::uint64_t result) {
    std::lock_guard lock(mutex_);
    const auto it = stubs_.find(offset);
    if (it != stubs_.end()) {
        it->second->result = result;
    }
}

// Returns a copy, so the caller can walk it while other threads go on recording.
std::vector<GameCall> SimGame::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<GameCall> SimGame::calls_to(std::uint64_t offset) const {
    std::lock_guard lock(mutex_);
    std::vector<GameCall> matching;
    for (const GameCall& call : calls_) {
        if (call.offset == offset) {
            matching.push_back(call);
        }
    }
    return matching;
}

void SimGame::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Builds the pool and stores its header address before taking mutex_, so work done through this
// game in those steps can take the lock itself. Making a pool at an index already in use destroys
// the earlier SimPool, and references to it end there.
SimPool& SimGame::make_pool(std::uint32_t pool_index, const PoolSpec& spec) {
    if (pool_index >= k_pool_count) {
        give_up("no such pool");
    }
    auto pool = std::make_unique<SimPool>(*this, spec);
    write<std::uint64_t>(k_pool_pointer_offsets[pool_index], pool->header_address());
    SimPool& made = *pool;
    std::lock_guard lock(mutex_);
    pools_[pool_index] = std::move(pool);
    return made;
}

SimPool* SimGame::pool(std::uint32_t pool_index) {
    std::lock_guard lock(mutex_);
    const auto it = pools_.find(pool_index);
    return it == pools_.end() ? nullptr : it->second.get();
}

// Relies on the constructor having committed the slot's page, since poke skips pages that are not.
void SimGame::set_import(GameImport function, void* address_of_function) {
    const auto value = reinterpret_cast<std::uintptr_t>(address_of_function);
    poke(address(k_import_slot_offsets[static_cast<std::size_t>(function)]), &value, sizeof value);
}

bool SimGame::use_real_import(GameImport function) {
    // Indexed by the GameImport value, so the names must stay in the enum's order.
    static constexpr const char* k_names[quarn::rt::k_game_import_count] = {
        "GetFileAttributesW", "CreateDirectoryW",  "DeleteFileW",    "MoveFileExW",
        "FindFirstFileW",     "FindNextFileW",     "FindClose",      "VirtualAlloc",
        "VirtualQueryEx",     "GetCurrentProcess", "LoadLibraryExW", "LoadLibraryExA",
    };
    void* real = real_system_function(k_names[static_cast<std::size_t>(function)]);
    // Without a real function the slot keeps what it held.
    if (real == nullptr) {
        return false;
    }
    set_import(function, real);
    return true;
}

// The enum value is the key in the fault book, and faults_fired must use the same conversion to
// find the count.
void SimGame::inject(GameFault fault, Fault plan) {
    faults_.add(static_cast<int>(fault), std::move(plan));
}

int SimGame::faults_fired(GameFault fault) const {
    return faults_.fired(static_cast<int>(fault));
}

std::vector<ImportCall> SimGame::import_calls() const {
    std::lock_guard lock(mutex_);
    return import_calls_;
}

void SimGame::log_import(ImportCall call) {
    std::lock_guard lock(mutex_);
    import_calls_.push_back(std::move(call));
}

void SimGame::add_loadable_module(std::string_view name, std::uint64_t base) {
    // Stored in lower case so that a lookup without regard to case can compare against it
    // directly.
    std::string lower = lower_ascii(name);
    std::lock_guard lock(mutex_);
    loadable_.push_back({lower, base});
}

} // namespace quarn::sim
