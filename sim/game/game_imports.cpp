// The Win32 functions behind the simulated game's import slots, over the host's game folder and
// the game's memory map. Each records its call (but the memory query and GetCurrentProcess,
// which guarded reads call all the time) and asks the fault book first.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "sim/game/sim_game.hpp"
#include "sim/host/game_folder.hpp"
#include "sim/sim_text.hpp"

namespace quarn::sim {

namespace fs = std::filesystem;
using quarn::rt::GameImport;

namespace {

// WIN32_FIND_DATAW.
constexpr std::size_t k_find_data_size = 592;
// Byte offsets within the record. The name takes 260 UTF-16 units from 44 to 564; the last 28
// bytes are the short 8.3 name, which stays zero here.
constexpr std::size_t k_find_attributes = 0;
constexpr std::size_t k_find_last_write_time = 20;
constexpr std::size_t k_find_size_high = 28;
constexpr std::size_t k_find_size_low = 32;
constexpr std::size_t k_find_name = 44;
constexpr std::size_t k_find_name_units = 260;
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t k_filetime_unix_epoch = 116444736000000000ull;

// The imports are plain functions with no context argument, so they reach the simulation through
// the active instance. Without one there is no state to answer from, and the process ends.
SimGame& game() {
    SimGame* active = SimGame::active();
    if (active == nullptr) {
        std::fputs("sim: a game import was called with no SimGame alive\n", stderr);
        std::abort();
    }
    return *active;
}

// Falls back to the whole path in UTF-8 when relative_of gives nothing, so the log and the fault
// book have a name for such a path too.
std::string name_of(std::u16string_view path) {
    return GameFolder::relative_of(path).value_or(utf8_of(path));
}

// Uses the error_code overload, so a missing path or a failed query gives the invalid value
// instead of an exception. Whatever exists and is not a folder counts as a normal file.
std::uint32_t attributes_of(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
        return k_invalid_file_attributes;
    }
    return fs::is_directory(status) ? k_file_attribute_directory : k_file_attribute_normal;
}

// '*' and '?' as FindFirstFileW takes them, ASCII letters without case.
bool wildcard_match(std::u16string_view pattern, std::u16string_view name) {
    // The pattern may end only where the name ends, so the whole name has to match: "*.dat" takes
    // "A.DAT" but not "a.data".
    if (pattern.empty()) {
        return name.empty();
    }
    if (pattern[0] == u'*') {
        // Tries each length for the star, from nothing up to the whole rest. skip may equal
        // name.size(), which lets a trailing star match an empty rest.
        for (std::size_t skip = 0; skip <= name.size(); ++skip) {
            if (wildcard_match(pattern.substr(1), name.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    // Has to come after the star, which can match an empty name, and before name[0] is read below.
    if (name.empty()) {
        return false;
    }
    if (pattern[0] != u'?' && fold_ascii(pattern[0]) != fold_ascii(name[0])) {
        return false;
    }
    return wildcard_match(pattern.substr(1), name.substr(1));
}

std::vector<std::uint8_t> find_record(std::u16string_view name, std::uint32_t attributes,
                                      std::uint64_t size, std::uint64_t write_time) {
    std::vector<std::uint8_t> record(k_find_data_size, 0);
    // The record holds the size as two 32-bit halves: 0x140000000 bytes become high 1 and low
    // 0x40000000.
    const auto high = static_cast<std::uint32_t>(size >> 32);
    const auto low = static_cast<std::uint32_t>(size);
    std::memcpy(&record[k_find_attributes], &attributes, 4);
    std::memcpy(&record[k_find_last_write_time], &write_time, 8);
    std::memcpy(&record[k_find_size_high], &high, 4);
    std::memcpy(&record[k_find_size_low], &low, 4);
    // At most 259 units are copied, so the zero-filled record keeps a terminating null even behind
    // an overlong name.
    const std::size_t units = std::min(name.size(), k_find_name_units - 1);
    std::memcpy(&record[k_find_name], name.data(), units * 2);
    return record;
}

// Gives the time in FILETIME units, or 0 when the file system cannot tell it.
std::uint64_t write_time_of(const fs::path& path) {
    std::error_code error;
    const auto stamp = fs::last_write_time(path, error);
    if (error) {
        return 0;
    }
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(stamp).time_since_epoch());
    // One second after the start of 1970 is 10,000,000 intervals on top of the epoch offset. For
    // an earlier stamp the count is negative, and the unsigned addition wraps to the right value
    // below the offset.
    return k_filetime_unix_epoch + static_cast<std::uint64_t>(since_unix.count() / 100);
}

} // namespace

// Being nested gives these functions access to SimGame's private members, and being static gives
// them plain addresses that fit an import slot.
struct SimGame::Imports {
    static QUARN_WINAPI std::uint32_t get_file_attributes(const char16_t* path) {
        SimGame& g = game();
        const std::u16string_view wide = wide_text(path);
        // Logged before the fault is asked for, here and in the functions below, so a call that is
        // made to fail still shows in the log.
        g.log_import({GameImport::GetFileAttributesW, name_of(wide), {}, 0});
        if (g.faults_.take(static_cast<int>(GameFault::GetFileAttributesFails), name_of(wide))) {
            return k_invalid_file_attributes;
        }
        const auto mapped = g.host_.folder().map(wide);
        // A path the game folder cannot map is answered like a missing file.
        return mapped ? attributes_of(*mapped) : k_invalid_file_attributes;
    }

    static QUARN_WINAPI std::int32_t create_directory(const char16_t* path, void*) {
        SimGame& g = game();
        const std::u16string_view wide = wide_text(path);
        g.log_import({GameImport::CreateDirectoryW, name_of(wide), {}, 0});
        if (g.faults_.take(static_cast<int>(GameFault::CreateDirectoryFails), name_of(wide))) {
            return k_false;
        }
        const auto mapped = g.host_.folder().map(wide);
        std::error_code error;
        // Only the last folder is made; an existing one is a failure, as in Windows.
        if (!mapped || !fs::is_directory(mapped->parent_path(), error)) {
            return k_false;
        }
        // For a folder that exists already, create_directory returns false without setting an
        // error, so the result has to be tested and not just the error.
        return fs::create_directory(*mapped, error) && !error ? k_true : k_false;
    }

    static QUARN_WINAPI std::int32_t delete_file(const char16_t* path) {
        SimGame& g = game();
        const std::u16string_view wide = wide_text(path);
        g.log_import({GameImport::DeleteFileW, name_of(wide), {}, 0});
        if (g.faults_.take(static_cast<int>(GameFault::DeleteFileFails), name_of(wide))) {
            return k_false;
        }
        const auto mapped = g.host_.folder().map(wide);
        std::error_code error;
        // fs::remove would also delete an empty folder, which DeleteFileW refuses, so only a
        // regular file gets past this test.
        if (!mapped || !fs::is_regular_file(*mapped, error)) {
            return k_false;
        }
        return fs::remove(*mapped, error) ? k_true : k_false;
    }

    static QUARN_WINAPI std::int32_t move_file_ex(const char16_t* from, const char16_t* to,
                                                  std::uint32_t flags) {
        SimGame& g = game();
        const std::u16string_view source = wide_text(from);
        const std::u16string_view target = wide_text(to);
        g.log_import({GameImport::MoveFileExW, name_of(source), name_of(target), flags});
        // The fault is chosen by the source name; the target's name goes only into the log.
        if (g.faults_.take(static_cast<int>(GameFault::MoveFileFails), name_of(source))) {
            return k_false;
        }
        const auto mapped_from = g.host_.folder().map(source);
        const auto mapped_to = g.host_.folder().map(target);
        std::error_code error;
        // Only regular files are moved. A folder at the target fails the call even with the
        // replace flag.
        if (!mapped_from || !mapped_to || !fs::is_regular_file(*mapped_from, error) ||
            fs::is_directory(*mapped_to, error)) {
            return k_false;
        }
        // fs::rename replaces an existing file without asking, so the flag has to be checked
        // before it runs.
        if (fs::exists(*mapped_to, error) && (flags & k_movefile_replace_existing) == 0) {
            return k_false;
        }
        fs::rename(*mapped_from, *mapped_to, error);
        return error ? k_false : k_true;
    }

    static QUARN_WINAPI void* find_first_file(const char16_t* pattern, std::uint8_t* out_data) {
        SimGame& g = game();
        const std::u16string_view wide = wide_text(pattern);
        void* const invalid = reinterpret_cast<void*>(k_invalid_handle_value);
        g.log_import({GameImport::FindFirstFileW, name_of(wide), {}, 0});
        // The null test stands first, so a call without a buffer does not ask for a fault and
        // cannot use one up.
        if (out_data == nullptr ||
            g.faults_.take(static_cast<int>(GameFault::FindFirstFileFails), name_of(wide))) {
            return invalid;
        }
        // Splits at the last separator of either kind: "data\cars\c*.bin" gives the folder
        // "data\cars" and the name pattern "c*.bin". A pattern without a separator fails, as it
        // names no folder to map.
        const std::size_t cut = wide.find_last_of(u"\\/");
        if (cut == std::u16string_view::npos) {
            return invalid;
        }
        const auto folder = g.host_.folder().map(wide.substr(0, cut));
        const std::u16string_view name_pattern = wide.substr(cut + 1);
        std::error_code error;
        if (!folder || name_pattern.empty() || !fs::is_directory(*folder, error)) {
            return invalid;
        }
        // The whole result is gathered before a handle exists, so later find_next_file calls read
        // a snapshot and do not see changes made to the folder in between.
        Listing listing;
        // NTFS lists "." and ".." first in every folder but a drive's root.
        for (std::u16string_view dot : {std::u16string_view(u"."), std::u16string_view(u"..")}) {
            if (wildcard_match(name_pattern, dot)) {
                listing.entries.push_back(
                    find_record(dot, k_file_attribute_directory, 0, write_time_of(*folder)));
            }
        }
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(*folder, error)) {
            found.push_back(entry.path());
        }
        // directory_iterator promises no order; sorting makes the same folder list the same way on
        // each run.
        std::sort(found.begin(), found.end());
        for (const fs::path& path : found) {
            const std::u16string name = path.filename().u16string();
            if (!wildcard_match(name_pattern, name)) {
                continue;
            }
            const std::uint32_t attributes = attributes_of(path);
            // A size is asked for normal files only; a folder reports 0.
            const std::uint64_t size = attributes == k_file_attribute_normal
                                           ? static_cast<std::uint64_t>(fs::file_size(path, error))
                                           : 0;
            listing.entries.push_back(find_record(name, attributes, size, write_time_of(path)));
        }
        // A search without a match fails here, before a handle is taken or the caller's buffer is
        // written.
        if (listing.entries.empty()) {
            return invalid;
        }
        std::memcpy(out_data, listing.entries[0].data(), k_find_data_size);
        // Entry 0 has just gone to the caller, so find_next_file continues with the second.
        listing.next = 1;
        // The folder walk above runs without this lock; from here on the handle counter and the
        // table of open listings are touched, which other threads may use too.
        std::lock_guard lock(g.mutex_);
        const std::uint64_t handle = g.next_find_handle_;
        // The counter only moves forward here, so a later search does not reuse the handle of a
        // closed one.
        g.next_find_handle_ += 4;
        g.listings_[handle] = std::move(listing);
        return reinterpret_cast<void*>(handle);
    }

    static QUARN_WINAPI std::int32_t find_next_file(void* handle, std::uint8_t* out_data) {
        SimGame& g = game();
        g.log_import({GameImport::FindNextFileW, {}, {}, reinterpret_cast<std::uintptr_t>(handle)});
        // Only a handle is known here, so the fault is asked for without a name.
        if (g.faults_.take(static_cast<int>(GameFault::FindNextFileFails))) {
            return k_false;
        }
        std::lock_guard lock(g.mutex_);
        const auto it = g.listings_.find(reinterpret_cast<std::uintptr_t>(handle));
        // An unknown or closed handle, a null buffer and a used-up listing all fail alike. The
        // position moves only on success, so a call with a null buffer skips no entry.
        if (it == g.listings_.end() || out_data == nullptr ||
            it->second.next >= it->second.entries.size()) {
            return k_false;
        }
        std::memcpy(out_data, it->second.entries[it->second.next++].data(), k_find_data_size);
        return k_true;
    }

    static QUARN_WINAPI std::int32_t find_close(void* handle) {
        SimGame& g = game();
        g.log_import({GameImport::FindClose, {}, {}, reinterpret_cast<std::uintptr_t>(handle)});
        // A unique_lock, because the failure path has to let go of the mutex before it calls
        // report.
        std::unique_lock lock(g.mutex_);
        // Erasing drops the whole snapshot, so a second close of the same handle finds nothing and
        // is reported.
        if (g.listings_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
            lock.unlock();
            g.host_.report("FindClose of a handle that is not open");
            return k_false;
        }
        return k_true;
    }

    static QUARN_WINAPI void* virtual_alloc(void* address, std::size_t size, std::uint32_t type,
                                            std::uint32_t protection) {
        SimGame& g = game();
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        g.log_import({GameImport::VirtualAlloc, {}, {}, at});
        if (g.faults_.take(static_cast<int>(GameFault::VirtualAllocFails))) {
            return nullptr;
        }
        // The type and protection flags are passed on as they came; SimGame::virtual_alloc decides
        // on them, and a result of 0 becomes the null pointer.
        return reinterpret_cast<void*>(g.virtual_alloc(at, size, type, protection));
    }

    static QUARN_WINAPI std::size_t virtual_query_ex(void* process, const void* address,
                                                     void* out_info, std::size_t length) {
        SimGame& g = game();
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        // These rejections come before the fault book, so a malformed query uses up no fault and
        // is not counted. Only the pseudo handle from get_current_process is accepted as the
        // process.
        if (reinterpret_cast<std::uintptr_t>(process) != k_current_process || out_info == nullptr ||
            length < sizeof(MemoryBasicInformation) || at >= k_user_space_end) {
            return 0;
        }
        if (g.faults_.take(static_cast<int>(GameFault::VirtualQueryFails))) {
            return 0;
        }
        // Stands in for a log entry. Queries ended by a fault are not counted.
        g.memory_queries_.fetch_add(1);
        const MemoryBasicInformation info = g.regions_.query(at);
        std::memcpy(out_info, &info, sizeof info);
        // The return value is the number of bytes written, so callers can tell success from the 0
        // of a failure.
        return sizeof info;
    }

    static QUARN_WINAPI void* get_current_process() {
        return reinterpret_cast<void*>(k_current_process);
    }

    // Loads nothing: it looks the name up in loadable_ and gives the base listed there, or 0. Only
    // the wanted name is lower-cased, so the names in loadable_ have to be lower case to be found.
    static std::uint64_t loaded(SimGame& g, std::string_view wanted) {
        const std::string name = lower_ascii(wanted);
        std::lock_guard lock(g.mutex_);
        for (const auto& [known, base] : g.loadable_) {
            if (known == name) {
                return base;
            }
        }
        return 0;
    }

    // The result depends on loadable_ alone, and an unknown name gives null. The flags are logged
    // and have no other effect.
    static QUARN_WINAPI void* load_library_ex_w(const char16_t* name, void*, std::uint32_t flags) {
        SimGame& g = game();
        const std::string text = utf8_of(wide_text(name));
        g.log_import({GameImport::LoadLibraryExW, text, {}, flags});
        return reinterpret_cast<void*>(loaded(g, text));
    }

    static QUARN_WINAPI void* load_library_ex_a(const char* name, void*, std::uint32_t flags) {
        SimGame& g = game();
        // Building a std::string from a null pointer is undefined, so null is looked up as an
        // empty name.
        const std::string text = name == nullptr ? std::string() : std::string(name);
        g.log_import({GameImport::LoadLibraryExA, text, {}, flags});
        return reinterpret_cast<void*>(loaded(g, text));
    }
};

// The pointer comes back untyped, so the caller has to call it with the signature of the matching
// function above. The switch has no default, which lets compilers warn about an enumerator without
// a case; a value outside the enum gives null.
void* SimGame::simulated_import(GameImport function) {
    switch (function) {
    case GameImport::GetFileAttributesW:
        return reinterpret_cast<void*>(&Imports::get_file_attributes);
    case GameImport::CreateDirectoryW:
        return reinterpret_cast<void*>(&Imports::create_directory);
    case GameImport::DeleteFileW:
        return reinterpret_cast<void*>(&Imports::delete_file);
    case GameImport::MoveFileExW:
        return reinterpret_cast<void*>(&Imports::move_file_ex);
    case GameImport::FindFirstFileW:
        return reinterpret_cast<void*>(&Imports::find_first_file);
    case GameImport::FindNextFileW:
        return reinterpret_cast<void*>(&Imports::find_next_file);
    case GameImport::FindClose:
        return reinterpret_cast<void*>(&Imports::find_close);
    case GameImport::VirtualAlloc:
        return reinterpret_cast<void*>(&Imports::virtual_alloc);
    case GameImport::VirtualQueryEx:
        return reinterpret_cast<void*>(&Imports::virtual_query_ex);
    case GameImport::GetCurrentProcess:
        return reinterpret_cast<void*>(&Imports::get_current_process);
    case GameImport::LoadLibraryExW:
        return reinterpret_cast<void*>(&Imports::load_library_ex_w);
    case GameImport::LoadLibraryExA:
        return reinterpret_cast<void*>(&Imports::load_library_ex_a);
    }
    return nullptr;
}

} // namespace quarn::sim
