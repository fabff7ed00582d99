// The simulated mod host: fills a `HostLink` with cells of the Windows x64 convention and keeps
// what the library did through them.
//
//   SimHost host;                       // fills QUARN_LINK, restores it at the end of scope
//   host.folder().write("quarn.toml", "[quarn]\nenabled = true\n");
//   host.advance_ms(16);
//
// Cells:
// - alloc / realloc / free: a counting allocator. Blocks are 16-aligned, filled with 0xCD when
//   handed out and 0xDD when freed; freed blocks stay unreleased in a quarantine of
//   k_quarantine_bytes so that a second free of one is caught. Leaks, double frees and frees of
//   unknown blocks fail the running test when the host ends (or come out of take_problems
//   earlier). No over-alignment: the library does its own on top.
// - abort: counts the call, then terminates the process (gtest death tests see it) or, with
//   AbortMode::Return, returns to the caller.
// - lock / unlock: real 64-bit lock words (0 free, 1 taken) that exclude across threads; an
//   unlock of a free word, and a word still taken at the end, are reported.
// - QueryPerformanceCounter / Frequency: a clock the test sets and advances (10 MHz by default).
// - thread id: the id the test set (per thread, when set on that thread).
// - sleep: advances the clock by the milliseconds asked and yields.
// - OutputDebugStringA: captured, each call as a record and the whole as lines.
// - CreateFileW, ReadFile, WriteFile, FlushFileBuffers, CloseHandle, GetModuleFileNameW: over a
//   `GameFolder` (C:\game\ onto a temporary folder); GetModuleFileNameW answers
//   C:\game\game.exe. Handles still open at the end are reported.
// The allocator and the file cells can be made to fail through `inject` (see HostFault).
//
// One SimHost is active at a time per process (the cells find it through a process-wide
// pointer); a nested one takes over and gives the outer one back at its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn-rt/host_link.hpp"
#include "sim/host/game_folder.hpp"
#include "sim/host/sim_faults.hpp"

namespace quarn::sim {

// Freed blocks kept back to catch double frees; older ones are released past this.
inline constexpr std::size_t k_quarantine_bytes = 64u << 20;
// Alignment of every block the host hands out.
inline constexpr std::size_t k_block_alignment = 16;
inline constexpr std::int64_t k_default_frequency = 10'000'000;
inline constexpr std::uint32_t k_default_thread_id = 0x1000;

enum class HostFault {
    AllocFails,          // alloc and realloc answer null
    CreateFileFails,     // CreateFileW answers INVALID_HANDLE_VALUE
    ReadFails,           // ReadFile answers FALSE with nothing read
    ReadFailsMidway,     // ReadFile delivers Fault::bytes of what it would have, then FALSE
    WriteFails,          // WriteFile answers FALSE with nothing written
    ShortWrite,          // WriteFile writes Fault::bytes and answers TRUE
    DiskFull,            // WriteFile writes what fits in Fault::bytes and answers FALSE
                         // (book it k_always for a disk that stays full)
    FlushFails,          // FlushFileBuffers answers FALSE
    CloseFails,          // CloseHandle answers FALSE (the handle is closed all the same)
    ModuleFileNameFails, // GetModuleFileNameW answers 0
};

enum class AbortMode {
    Terminate, // write a line to stderr and end the process abnormally
    Return,    // count the call and return to the caller
};

// One CreateFileW call as the host saw it.
struct FileOpen {
    std::string path; // below C:\game\ when inside it, else the whole path
    std::uint32_t access;
    std::uint32_t share;
    std::uint32_t disposition;
    std::uint32_t attributes;
    bool with_security_or_template; // either pointer was not null
    bool opened;
};

struct SimHostOptions {
    // The folder behind C:\game\; empty: a fresh temporary folder removed at the end.
    std::filesystem::path game_dir;
    std::uint32_t game_timestamp = 0;
    AbortMode abort_mode = AbortMode::Terminate;
};

class SimHost {
public:
    // Fills `link` (its previous contents come back at destruction) and makes this the active
    // host.
    explicit SimHost(quarn::rt::HostLink* link, SimHostOptions options = {});
    // The library's own record.
    SimHost() : SimHost(&QUARN_LINK) {}
    explicit SimHost(SimHostOptions options) : SimHost(&QUARN_LINK, std::move(options)) {}
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    quarn::rt::HostLink& link() { return *link_; }
    GameFolder& folder() { return *folder_; }
    // Writes the configuration text into the record (NUL-ended when it fits).
    void set_config_text(std::string_view text);
    // Puts another function behind a cell (the cell keeps pointing at the host's location).
    void set_cell_function(quarn::rt::Cell quarn::rt::HostLink::*cell, void* function);

    // Faults.
    void inject(HostFault fault, Fault plan = {});
    int faults_fired(HostFault fault) const;

    // Heap.
    std::size_t live_blocks() const;
    std::size_t live_bytes() const;
    std::uint64_t allocation_count() const;
    // Every problem found so far (leaks and held locks included), and forgets them, the leaked
    // blocks and the held lock words, so that the end of the test reports nothing further.
    std::vector<std::string> take_problems();
    // Blocks still live at the end are neither reported nor released: they stay valid for the
    // rest of the process (code under test that keeps process-wide state, as the runtime does).
    void allow_leaks() { leaks_allowed_ = true; }

    // Abort.
    void set_abort_mode(AbortMode mode) { abort_mode_ = mode; }
    int abort_count() const { return aborts_.load(); }

    // Clock, thread id and sleep.
    void set_counter(std::int64_t ticks) { counter_.store(ticks); }
    std::int64_t counter() const { return counter_.load(); }
    void set_frequency(std::int64_t ticks_per_second) { frequency_.store(ticks_per_second); }
    void advance_ms(std::int64_t milliseconds);
    void advance_us(std::int64_t microseconds);
    // The id every thread reports, unless a thread set its own with set_this_thread_id (the
    // constructing thread's own id is cleared when a host begins and ends).
    void set_thread_id(std::uint32_t id) { thread_id_.store(id); }
    static void set_this_thread_id(std::uint32_t id);
    static void clear_this_thread_id();
    std::uint64_t sleep_count() const { return sleeps_.load(); }
    std::uint64_t slept_ms() const { return slept_ms_.load(); }

    // Locks.
    std::uint64_t lock_count() const { return locks_.load(); }

    // Debugger output.
    std::vector<std::string> debug_calls() const;
    // All output joined and split at LF, a CR before it dropped; a last unended line included.
    std::vector<std::string> debug_lines() const;

    // Every CreateFileW call so far.
    std::vector<FileOpen> file_opens() const;

    // GetModuleFileNameW's answer (default C:\game\game.exe).
    void set_module_path(std::u16string path) { module_path_ = std::move(path); }

    // Adds a problem reported at the end of the test (the other fakes use it too).
    void report(std::string problem);
    // The id the thread-id cell answers on this thread.
    std::uint32_t current_thread_id() const;

    // The entry points of the cells; public for the cell functions only.
    struct Cells;

private:
    friend struct Cells;
    void* allocate(std::size_t size);
    void release(void* block);
    void* reallocate(void* block, std::size_t size);

    quarn::rt::HostLink* link_;
    quarn::rt::HostLink saved_;
    SimHost* outer_;
    std::unique_ptr<GameFolder> folder_;
    FaultBook faults_;
    std::uint64_t locations_[32] = {};

    mutable std::mutex heap_mutex_;
    std::unordered_map<void*, std::size_t> live_;
    std::unordered_map<void*, std::size_t> quarantine_;
    std::deque<void*> quarantine_order_;
    std::size_t quarantine_bytes_ = 0;
    std::uint64_t allocations_ = 0;
    bool leaks_allowed_ = false;

    mutable std::mutex problem_mutex_;
    std::vector<std::string> problems_;

    std::atomic<int> aborts_{0};
    AbortMode abort_mode_;
    std::atomic<std::int64_t> counter_{0};
    std::atomic<std::int64_t> frequency_{k_default_frequency};
    std::atomic<std::uint32_t> thread_id_{k_default_thread_id};
    std::atomic<std::uint64_t> sleeps_{0};
    std::atomic<std::uint64_t> slept_ms_{0};
    std::atomic<std::uint64_t> locks_{0};
    mutable std::mutex lock_mutex_;
    std::set<std::uint64_t*> held_;

    mutable std::mutex debug_mutex_;
    std::vector<std::string> debug_calls_;
    std::vector<FileOpen> file_opens_;
    std::u16string module_path_ = k_game_exe_path;
};

// Hands a failure text to the running test (a failed check) or, outside one, to stderr.
void report_failure(std::string_view text);

} // namespace quarn::sim
