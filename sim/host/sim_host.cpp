/*
 * Plays the host for the runtime: the constructor fills a HostLink record with cells that lead to
 * the static functions in Cells, and the destructor puts the saved record back. The cells that
 * need state find the current SimHost through g_active and work on its heap books, clock, lock
 * set, logs and game folder. Misuse of blocks, locks and handles is collected as problem texts, to
 * which take_problems adds whatever is still live, taken or open. Hosts can nest, so they must be
 * destroyed in the reverse order of their creation.
 */
#include "sim/host/sim_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sim/host/hook_probe.hpp"
#include "sim/sim_text.hpp"
#include "sim/win_constants.hpp"

namespace quarn::sim {

using quarn::rt::Cell;
using quarn::rt::HostLink;

namespace {

// The host that the cells answer for. It is a plain pointer, so a host must not be created or
// destroyed while another thread is calling cells.
SimHost* g_active = nullptr;
// A thread's own id, which takes precedence over the host's common one. The separate flag lets
// every value, 0 included, be set as an id.
thread_local bool t_has_thread_id = false;
thread_local std::uint32_t t_thread_id = 0;

// Fresh and released blocks get different non-zero patterns, so that reading a block before it is
// set, or after its release, does not yield plausible zeros or the old content.
constexpr unsigned char k_fresh_fill = 0xCD;
constexpr unsigned char k_freed_fill = 0xDD;
constexpr std::int32_t k_exception_continue_search = 1;

std::string describe_size(std::size_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

// The functions are static so that their plain addresses fit into the link record, and nested in
// SimHost so that they can reach its private members.
struct SimHost::Cells {
    static SimHost& host() {
        // Problems are kept inside a SimHost, so without one there is nowhere to report to and the
        // process ends.
        if (g_active == nullptr) {
            std::fputs("sim: a host cell was called with no SimHost alive\n", stderr);
            std::abort();
        }
        return *g_active;
    }

    static QUARN_WINAPI void* alloc(std::size_t size) { return host().allocate(size); }
    static QUARN_WINAPI void free(void* block) { host().release(block); }
    static QUARN_WINAPI void* realloc(void* block, std::size_t size) {
        return host().reallocate(block, size);
    }

    static QUARN_WINAPI void abort() {
        SimHost& h = host();
        // Counted before the mode is looked at. In any mode but Terminate the cell returns to its
        // caller, which then runs on.
        h.aborts_.fetch_add(1);
        if (h.abort_mode_ == AbortMode::Terminate) {
            // A death test matches the words "abort cell" in this text.
            std::fputs("sim: the host's abort cell was called\n", stderr);
            std::fflush(stderr);
            std::abort();
        }
    }

    static QUARN_WINAPI void* memcpy(void* dst, const void* src, std::size_t count) {
        return std::memcpy(dst, src, count);
    }
    static QUARN_WINAPI void* memmove(void* dst, const void* src, std::size_t count) {
        return std::memmove(dst, src, count);
    }
    static QUARN_WINAPI void* memset(void* dst, int byte, std::size_t count) {
        return std::memset(dst, byte, count);
    }
    static QUARN_WINAPI int memcmp(const void* a, const void* b, std::size_t count) {
        return std::memcmp(a, b, count);
    }
    // Nothing of ours unwinds through C++ frames (no exceptions), so every frame passes.
    static QUARN_WINAPI std::int32_t frame_handler(void*, void*, void*, void*) {
        return k_exception_continue_search;
    }

    static QUARN_WINAPI std::uint32_t thread_id() { return host().current_thread_id(); }

    static QUARN_WINAPI void sleep(std::uint32_t milliseconds) {
        SimHost& h = host();
        // Nothing really waits: the simulated clock jumps ahead and the thread only yields. At
        // 1,000,000 ticks a second, a sleep of 20 ms adds 20,000 ticks at once.
        h.sleeps_.fetch_add(1);
        h.slept_ms_.fetch_add(milliseconds);
        h.advance_ms(milliseconds);
        std::this_thread::yield();
    }

    // The word is 0 when free and 1 when taken. It does not know its owner, so a thread that locks
    // a word it already holds spins without end.
    static QUARN_WINAPI void lock(std::uint64_t* word) {
        SimHost& h = host();
        std::uint64_t expected = 0;
        while (!__atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED)) {
            // A failed exchange stores the value it found, 1, in expected. Without this reset the
            // next try would compare 1 with 1 and "win" a lock that another thread holds.
            expected = 0;
            std::this_thread::yield();
        }
        h.locks_.fetch_add(1);
        std::lock_guard guard(h.lock_mutex_);
        h.held_.insert(word);
    }

    static QUARN_WINAPI void unlock(std::uint64_t* word) {
        SimHost& h = host();
        {
            // The entry must leave held_ before the word is set to 0. The other way round, a
            // second thread could take the word and enter it in between, and this erase would then
            // remove that thread's entry. An unlock of a word that is not in the set leaves the
            // word as it is.
            std::lock_guard guard(h.lock_mutex_);
            if (h.held_.erase(word) == 0) {
                h.report("unlock of a lock word that is not taken");
                return;
            }
        }
        __atomic_store_n(word, 0, __ATOMIC_RELEASE);
    }

    // Reading the counter does not move it: two reads with no sleep or advance between them give
    // the same value.
    static QUARN_WINAPI std::int32_t query_performance_counter(std::int64_t* out_value) {
        if (out_value == nullptr) {
            return k_false;
        }
        *out_value = host().counter_.load();
        return k_true;
    }
    static QUARN_WINAPI std::int32_t query_performance_frequency(std::int64_t* out_value) {
        if (out_value == nullptr) {
            return k_false;
        }
        *out_value = host().frequency_.load();
        return k_true;
    }

    static QUARN_WINAPI void output_debug_string(const char* text) {
        if (text == nullptr) {
            return;
        }
        SimHost& h = host();
        std::lock_guard guard(h.debug_mutex_);
        // The text is copied, since the caller may reuse its buffer. Each call stays a separate
        // entry, and debug_lines joins them later.
        h.debug_calls_.emplace_back(text);
    }

    static QUARN_WINAPI void* create_file(const char16_t* path, std::uint32_t access,
                                          std::uint32_t share, void* security,
                                          std::uint32_t disposition, std::uint32_t attributes,
                                          void* template_file) {
        SimHost& h = host();
        void* const invalid = reinterpret_cast<void*>(k_invalid_handle_value);
        const std::u16string_view wide = wide_text(path);
        // Faults and the log know a file by this name: C:\game\save\a.bin becomes save\a.bin,
        // while a path outside the game folder keeps its full text.
        const std::string name = GameFolder::relative_of(wide).value_or(utf8_of(wide));
        std::uint64_t handle = 0;
        // A null path ends the condition early, so it uses up no booking. A fired fault leaves the
        // handle at 0, just like an open the folder refuses.
        if (path != nullptr &&
            !h.faults_.take(static_cast<int>(HostFault::CreateFileFails), name)) {
            handle = h.folder_->open(wide, access, disposition);
        }
        {
            // Failed opens are logged too. Share mode and attributes are only recorded here; the
            // folder gets the path, access and disposition.
            std::lock_guard guard(h.debug_mutex_);
            h.file_opens_.push_back({name, access, share, disposition, attributes,
                                     security != nullptr || template_file != nullptr, handle != 0});
        }
        return handle == 0 ? invalid : reinterpret_cast<void*>(handle);
    }

    static QUARN_WINAPI std::int32_t read_file(void* handle, void* buffer, std::uint32_t count,
                                               std::uint32_t* out_read, void* overlapped) {
        SimHost& h = host();
        // Such a call is refused before the fault book is asked, so it uses up no booking.
        if (out_read == nullptr || overlapped != nullptr) {
            h.report("ReadFile without a count cell, or with overlapped I/O");
            return k_false;
        }
        *out_read = 0;
        const auto id = reinterpret_cast<std::uint64_t>(handle);
        const std::string name = h.folder_->handle_path(id);
        // This kind is asked first, so a call that fails here does not count towards the skip of a
        // ReadFailsMidway booking.
        if (h.faults_.take(static_cast<int>(HostFault::ReadFails), name)) {
            return k_false;
        }
        // The call fails after moving some bytes. With bytes 3 and a count of 8, 3 bytes land in
        // the buffer, the count cell says 3 and the answer is still k_false; with bytes 10 it
        // would be all 8.
        if (auto midway = h.faults_.take(static_cast<int>(HostFault::ReadFailsMidway), name)) {
            const std::uint64_t part = midway->bytes < count ? midway->bytes : count;
            *out_read = static_cast<std::uint32_t>(h.folder_->read(id, buffer, part).count);
            return k_false;
        }
        const GameFolder::Io io = h.folder_->read(id, buffer, count);
        *out_read = static_cast<std::uint32_t>(io.count);
        return io.ok ? k_true : k_false;
    }

    static QUARN_WINAPI std::int32_t write_file(void* handle, const void* buffer,
                                                std::uint32_t count, std::uint32_t* out_written,
                                                void* overlapped) {
        SimHost& h = host();
        if (out_written == nullptr || overlapped != nullptr) {
            h.report("WriteFile without a count cell, or with overlapped I/O");
            return k_false;
        }
        *out_written = 0;
        const auto id = reinterpret_cast<std::uint64_t>(handle);
        const std::string name = h.folder_->handle_path(id);
        if (h.faults_.take(static_cast<int>(HostFault::WriteFails), name)) {
            return k_false;
        }
        // Both kinds write only the first part and tell its length; they differ in the answer.
        // With bytes 3 and a count of 8, ShortWrite stores 3 bytes and answers k_true, so only the
        // count gives it away, while DiskFull stores the same 3 and answers k_false. A ShortWrite
        // that fires keeps DiskFull from being asked.
        for (HostFault kind : {HostFault::ShortWrite, HostFault::DiskFull}) {
            if (auto fault = h.faults_.take(static_cast<int>(kind), name)) {
                const std::uint64_t part = fault->bytes < count ? fault->bytes : count;
                const GameFolder::Io io = h.folder_->write(id, buffer, part);
                *out_written = static_cast<std::uint32_t>(io.count);
                return kind == HostFault::ShortWrite && io.ok ? k_true : k_false;
            }
        }
        const GameFolder::Io io = h.folder_->write(id, buffer, count);
        *out_written = static_cast<std::uint32_t>(io.count);
        return io.ok ? k_true : k_false;
    }

    static QUARN_WINAPI std::int32_t flush_file_buffers(void* handle) {
        SimHost& h = host();
        const auto id = reinterpret_cast<std::uint64_t>(handle);
        // A booked failure skips the real flush altogether.
        if (h.faults_.take(static_cast<int>(HostFault::FlushFails), h.folder_->handle_path(id))) {
            return k_false;
        }
        return h.folder_->flush(id) ? k_true : k_false;
    }

    static QUARN_WINAPI std::int32_t close_handle(void* handle) {
        SimHost& h = host();
        const auto id = reinterpret_cast<std::uint64_t>(handle);
        // The name must be fetched before the close, as the folder answers "" for a handle it no
        // longer knows.
        const std::string name = h.folder_->handle_path(id);
        const bool fails =
            h.faults_.take(static_cast<int>(HostFault::CloseFails), name).has_value();
        // The handle is closed even when a failure is booked: the fault changes only the answer,
        // so the caller must not close again and the handle does not turn up later as still open.
        if (!h.folder_->close(id)) {
            h.report("CloseHandle of a handle that is not open");
            return k_false;
        }
        return fails ? k_false : k_true;
    }

    static QUARN_WINAPI std::uint32_t get_module_file_name(void* module, char16_t* buffer,
                                                           std::uint32_t capacity) {
        SimHost& h = host();
        // Only the main executable, asked for with a null module, has a path here.
        if (module != nullptr || buffer == nullptr || capacity == 0) {
            return 0;
        }
        if (h.faults_.take(static_cast<int>(HostFault::ModuleFileNameFails))) {
            return 0;
        }
        // As Windows does: a path that does not fit is cut, NUL-ended, and the answer is the
        // capacity.
        const std::u16string& path = h.module_path_;
        // The comparison is strict to leave room for the NUL. A path of 16 characters needs a
        // capacity of 17; with 16, the buffer gets 15 characters and a NUL, and the answer is 16.
        if (path.size() < capacity) {
            std::copy(path.begin(), path.end(), buffer);
            buffer[path.size()] = 0;
            return static_cast<std::uint32_t>(path.size());
        }
        std::copy(path.begin(), path.begin() + (capacity - 1), buffer);
        buffer[capacity - 1] = 0;
        return capacity;
    }
};

// The old record and the outer host are saved before the body overwrites both, so that the
// destructor can restore them.
SimHost::SimHost(HostLink* link, SimHostOptions options)
    : link_(link), saved_(*link), outer_(g_active), abort_mode_(options.abort_mode) {
    folder_ = options.game_dir.empty() ? std::make_unique<GameFolder>()
                                       : std::make_unique<GameFolder>(options.game_dir);
    // Pairs a cell of the record with its function, so that one loop can fill them all. A new cell
    // needs an entry here and a slot in locations_.
    struct Entry {
        Cell HostLink::*cell;
        void* function;
    };
    const Entry entries[] = {
        {&HostLink::alloc, reinterpret_cast<void*>(&Cells::alloc)},
        {&HostLink::free, reinterpret_cast<void*>(&Cells::free)},
        {&HostLink::realloc, reinterpret_cast<void*>(&Cells::realloc)},
        {&HostLink::abort, reinterpret_cast<void*>(&Cells::abort)},
        {&HostLink::memcpy, reinterpret_cast<void*>(&Cells::memcpy)},
        {&HostLink::memmove, reinterpret_cast<void*>(&Cells::memmove)},
        {&HostLink::memset, reinterpret_cast<void*>(&Cells::memset)},
        {&HostLink::memcmp, reinterpret_cast<void*>(&Cells::memcmp)},
        {&HostLink::frame_handler, reinterpret_cast<void*>(&Cells::frame_handler)},
        {&HostLink::thread_id, reinterpret_cast<void*>(&Cells::thread_id)},
        {&HostLink::sleep, reinterpret_cast<void*>(&Cells::sleep)},
        {&HostLink::lock, reinterpret_cast<void*>(&Cells::lock)},
        {&HostLink::unlock, reinterpret_cast<void*>(&Cells::unlock)},
        {&HostLink::query_performance_counter,
         reinterpret_cast<void*>(&Cells::query_performance_counter)},
        {&HostLink::query_performance_frequency,
         reinterpret_cast<void*>(&Cells::query_performance_frequency)},
        {&HostLink::output_debug_string, reinterpret_cast<void*>(&Cells::output_debug_string)},
        {&HostLink::create_file, reinterpret_cast<void*>(&Cells::create_file)},
        {&HostLink::read_file, reinterpret_cast<void*>(&Cells::read_file)},
        {&HostLink::write_file, reinterpret_cast<void*>(&Cells::write_file)},
        {&HostLink::flush_file_buffers, reinterpret_cast<void*>(&Cells::flush_file_buffers)},
        {&HostLink::close_handle, reinterpret_cast<void*>(&Cells::close_handle)},
        {&HostLink::get_module_file_name, reinterpret_cast<void*>(&Cells::get_module_file_name)},
    };
    static_assert(std::size(entries) <= std::size(decltype(locations_){}));

    HostLink& record = *link_;
    // Cells without an entry stay 0, which set_cell_function takes as "not there".
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.magic, quarn::rt::k_link_magic, sizeof record.magic);
    record.version = quarn::rt::k_link_version;
    record.game_timestamp = options.game_timestamp;
    record.continuation = reinterpret_cast<std::uintptr_t>(&sim_hook_continuation);
    // There are two steps from a cell to its function: the cell holds the address of a slot in
    // locations_, and the slot holds the function's address. The record therefore points into this
    // object, which must stay in place while the link is in use.
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        locations_[i] = reinterpret_cast<std::uintptr_t>(entries[i].function);
        record.*entries[i].cell = reinterpret_cast<Cell>(&locations_[i]);
    }
    record.filled = 1;
    // Until this line a call through a cell would still reach the outer host, or abort if there is
    // none.
    g_active = this;
    clear_this_thread_id(); // an id a former test left on this thread
}

SimHost::~SimHost() {
    // Comes first, while the heap books and the folder still stand. It also moves leaked blocks
    // into the quarantine, so that the loop below frees them.
    for (const std::string& problem : take_problems()) {
        report_failure(problem);
    }
    {
        std::lock_guard lock(heap_mutex_);
        for (void* block : quarantine_order_) {
            std::free(block);
        }
    }
    *link_ = saved_;
    g_active = outer_;
    clear_this_thread_id();
}

// Clears the whole field first, so nothing of a longer earlier text remains. Text beyond the
// field's size is cut, and a text that fills the field leaves no zero byte after it.
void SimHost::set_config_text(std::string_view text) {
    std::memset(link_->config_text, 0, sizeof link_->config_text);
    const std::size_t count =
        text.size() < sizeof link_->config_text ? text.size() : sizeof link_->config_text;
    std::memcpy(link_->config_text, text.data(), count);
}

// Changes the slot behind the cell, not the cell itself, so code that kept the slot's address sees
// the new function as well. The slots belong to this host, so the change ends with it.
void SimHost::set_cell_function(Cell HostLink::*cell, void* function) {
    const Cell location = link_->*cell;
    if (location != 0) {
        *reinterpret_cast<std::uint64_t*>(location) = reinterpret_cast<std::uintptr_t>(function);
    }
}

void SimHost::inject(HostFault fault, Fault plan) {
    faults_.add(static_cast<int>(fault), std::move(plan));
}

int SimHost::faults_fired(HostFault fault) const {
    return faults_.fired(static_cast<int>(fault));
}

// Called with lock_mutex_ held in some places, so it must not take that mutex, directly or through
// another method.
void SimHost::report(std::string problem) {
    std::lock_guard lock(problem_mutex_);
    problems_.push_back(std::move(problem));
}

void* SimHost::allocate(std::size_t size) {
    // Reallocation passes through here too, so an AllocFails booking can also fail a realloc.
    if (faults_.take(static_cast<int>(HostFault::AllocFails))) {
        return nullptr;
    }
    const std::size_t real = size == 0 ? 1 : size; // every block a distinct address
    void* block = std::malloc(real);
    if (block == nullptr) {
        return nullptr;
    }
    if (reinterpret_cast<std::uintptr_t>(block) % k_block_alignment != 0) {
        report("the C library gave a block below the host's alignment");
    }
    std::memset(block, k_fresh_fill, real);
    std::lock_guard lock(heap_mutex_);
    // The size asked for is booked, not the real one: a block of size 0 takes one byte but adds
    // nothing to live_bytes.
    live_[block] = size;
    quarantine_.erase(block); // an old, released address handed out again
    ++allocations_;
    return block;
}

void SimHost::release(void* block) {
    if (block == nullptr) {
        return;
    }
    std::unique_lock lock(heap_mutex_);
    const auto it = live_.find(block);
    // A double free is recognised only while the block is in quarantine. Once it has left, the
    // same mistake reads as a block the host never gave. Either way the memory is not touched.
    if (it == live_.end()) {
        const auto freed = quarantine_.find(block);
        std::string problem = freed != quarantine_.end()
                                  ? "double free of a block of " + describe_size(freed->second)
                                  : std::string("free of a block the host never gave");
        lock.unlock();
        report(std::move(problem));
        return;
    }
    const std::size_t size = it->second;
    live_.erase(it);
    std::memset(block, k_freed_fill, size == 0 ? 1 : size);
    // The block is held back from the C library, so its address is not handed out again while it
    // waits and a late second free can still be named.
    quarantine_[block] = size;
    quarantine_order_.push_back(block);
    quarantine_bytes_ += size;
    // The oldest blocks go first until the total is within the limit. If the limit were 1000,
    // releasing 600 and then 500 bytes would make 1100, so the 600 go and the 500 stay. A block
    // bigger than the limit pushes out everything, itself included.
    while (quarantine_bytes_ > k_quarantine_bytes && !quarantine_order_.empty()) {
        void* old = quarantine_order_.front();
        quarantine_order_.pop_front();
        const auto entry = quarantine_.find(old);
        if (entry != quarantine_.end()) {
            quarantine_bytes_ -= entry->second;
            quarantine_.erase(entry);
            std::free(old);
        }
    }
}

// Built from allocate and release, so fault booking, fill patterns and quarantine apply here as
// well. Size 0 gives a new block of size 0 and releases the old one.
void* SimHost::reallocate(void* block, std::size_t size) {
    if (block == nullptr) {
        return allocate(size);
    }
    std::size_t old_size = 0;
    bool known = false;
    bool freed = false;
    {
        // The lookup has its own scope because allocate and release lock heap_mutex_ themselves.
        std::lock_guard lock(heap_mutex_);
        const auto it = live_.find(block);
        known = it != live_.end();
        freed = !known && quarantine_.contains(block);
        old_size = known ? it->second : 0;
    }
    if (!known) {
        report(freed ? "realloc of a freed block" : "realloc of a block the host never gave");
        return nullptr;
    }
    // Always moves, so that a caller keeping the old address shows up.
    void* moved = allocate(size);
    if (moved == nullptr) {
        return nullptr; // the old block stays valid, as with the C library's realloc
    }
    // Going from 100 to 40 bytes copies 40. Going from 40 to 100 also copies 40, and the other 60
    // keep the fresh fill.
    std::memcpy(moved, block, old_size < size ? old_size : size);
    release(block);
    return moved;
}

std::size_t SimHost::live_blocks() const {
    std::lock_guard lock(heap_mutex_);
    return live_.size();
}

std::size_t SimHost::live_bytes() const {
    std::lock_guard lock(heap_mutex_);
    std::size_t total = 0;
    for (const auto& [block, size] : live_) {
        total += size;
    }
    return total;
}

std::uint64_t SimHost::allocation_count() const {
    std::lock_guard lock(heap_mutex_);
    return allocations_;
}

// Collects the leftovers, clears them and hands out all problems so far, so that a second call
// tells only what has happened since. It therefore ends the life of blocks and handles still in
// use.
std::vector<std::string> SimHost::take_problems() {
    std::vector<void*> leaked;
    std::size_t leaked_bytes = 0;
    {
        std::lock_guard lock(heap_mutex_);
        // The addresses are gathered first, since release locks the same mutex and erases from
        // live_, which would upset this loop.
        for (const auto& [block, size] : live_) {
            leaked.push_back(block);
            leaked_bytes += size;
        }
    }
    if (!leaked.empty() && !leaks_allowed_) {
        report("leak: " + std::to_string(leaked.size()) + " blocks still live (" +
               describe_size(leaked_bytes) + ")");
    }
    if (leaks_allowed_) {
        // Kept for good: code with process-wide state may still use them after this host.
        std::lock_guard lock(heap_mutex_);
        // The blocks are forgotten, not freed. A later free of one of them is reported as a block
        // the host never gave.
        live_.clear();
    } else {
        for (void* block : leaked) {
            release(block);
        }
    }
    {
        std::lock_guard lock(lock_mutex_);
        for (std::size_t i = 0; i < held_.size(); ++i) {
            report("a lock word is still taken");
        }
        held_.clear();
    }
    // The paths must be read before close_all empties the table.
    for (const std::string& path : folder_->open_handles()) {
        report("a file handle is still open: " + path);
    }
    folder_->close_all();
    // Locked only now, because report takes the same mutex for each of the problems above.
    std::lock_guard lock(problem_mutex_);
    std::vector<std::string> problems = std::move(problems_);
    problems_.clear();
    return problems;
}

void SimHost::advance_ms(std::int64_t milliseconds) {
    // Multiplies before dividing to keep the fraction: 5 ms at 300 ticks a second is 1500 / 1000,
    // so 1 tick, whereas 300 / 1000 first would give 0. The part below one tick is dropped at each
    // call.
    counter_.fetch_add(milliseconds * frequency_.load() / 1000);
}

void SimHost::advance_us(std::int64_t microseconds) {
    counter_.fetch_add(microseconds * frequency_.load() / 1'000'000);
}

std::uint32_t SimHost::current_thread_id() const {
    return t_has_thread_id ? t_thread_id : thread_id_.load();
}

// Affects the calling thread only; other threads keep their own id or the host's common one.
void SimHost::set_this_thread_id(std::uint32_t id) {
    t_has_thread_id = true;
    t_thread_id = id;
}

void SimHost::clear_this_thread_id() {
    t_has_thread_id = false;
}

std::vector<std::string> SimHost::debug_calls() const {
    std::lock_guard lock(debug_mutex_);
    return debug_calls_;
}

std::vector<FileOpen> SimHost::file_opens() const {
    std::lock_guard lock(debug_mutex_);
    return file_opens_;
}

// Calls and lines need not match: the calls "ab" and "c\r\nd" give the lines "abc" and "d". All
// texts are joined before the split, so a line may be spread over several calls.
std::vector<std::string> SimHost::debug_lines() const {
    std::string all;
    {
        std::lock_guard lock(debug_mutex_);
        for (const std::string& call : debug_calls_) {
            all += call;
        }
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) {
            end = all.size();
        }
        std::string line = all.substr(start, end - start);
        // A carriage return goes only when a newline followed it; at the end of an unfinished line
        // it is kept.
        if (ended && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        // Steps over the newline. For an unfinished last line this lands past the end and stops
        // the loop, and a closing newline adds no empty line.
        start = end + 1;
    }
    return lines;
}

} // namespace quarn::sim
