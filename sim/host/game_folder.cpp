/*
 * Gives simulated Windows file calls a real folder that stands for C:\game. A Windows path is
 * first reduced to a relative one by relative_of, which refuses anything outside the folder, and
 * path_of then matches each part to the names on disk without regard to case. Opened files live in
 * a handle table guarded by a mutex, each with its own position and access rights. The calls that
 * take a relative path work on the disk directly and bypass that table.
 */
#include "sim/host/game_folder.hpp"

#include <random>

#include "sim/sim_text.hpp"
#include "sim/win_constants.hpp"

namespace quarn::sim {

namespace fs = std::filesystem;

namespace {

// Must stay in lower case with backslashes, because relative_of folds only the incoming path
// before comparing.
constexpr std::u16string_view k_drive_root = u"c:\\game";

// ASCII case and both slash kinds folded, as Windows compares paths.
char16_t fold(char16_t c) {
    return c == u'/' ? u'\\' : fold_ascii(c);
}

fs::path fresh_temporary_folder() {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
        const fs::path candidate =
            base / ("quarn-sim-" + std::to_string(random()) + "-" + std::to_string(attempt));
        std::error_code error;
        // True only if this call made the folder. A name that is already taken is passed over, and
        // the next round draws a new random number.
        if (fs::create_directory(candidate, error)) {
            return candidate;
        }
    }
}

std::FILE* open_stream(const fs::path& path, const char* mode) {
#if defined(_WIN32)
    const std::u16string wide_mode = utf16_of(mode);
    // The cast works because wchar_t is 16 bits wide under Windows, the same as char16_t.
    return _wfopen(path.c_str(), reinterpret_cast<const wchar_t*>(wide_mode.c_str()));
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// 64-bit positions on both builds (long is 32 bits under Windows).
void seek(std::FILE* file, std::uint64_t position) {
#if defined(_WIN32)
    _fseeki64(file, static_cast<long long>(position), SEEK_SET);
#else
    fseeko(file, static_cast<off_t>(position), SEEK_SET);
#endif
}

// Windows compares names without case: an entry that differs only in ASCII case is the one meant.
fs::path existing_name(const fs::path& folder, const std::u16string& name) {
    std::error_code error;
    // An exact match wins first, which matters on disks where "Log.txt" and "log.txt" can both
    // exist.
    if (fs::exists(folder / fs::path(name), error)) {
        return fs::path(name);
    }
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::u16string found = entry.path().filename().u16string();
        if (found.size() != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < found.size() && same; ++i) {
            same = fold(found[i]) == fold(name[i]);
        }
        if (same) {
            return entry.path().filename();
        }
    }
    // Nothing matched, so the name is returned as asked for; this is how a new file gets its
    // spelling. A folder that cannot be listed ends here too, since the error code form gives an
    // empty listing.
    return fs::path(name);
}

} // namespace

GameFolder::GameFolder() : root_(fresh_temporary_folder()), owned_(true) {}

GameFolder::GameFolder(fs::path existing) : root_(std::move(existing)), owned_(false) {}

GameFolder::~GameFolder() {
    // Files are closed before the folder is removed, because Windows does not delete files that
    // are still open this way. The error code form of remove_all then reports a failure without
    // throwing from the destructor.
    close_all();
    if (owned_) {
        std::error_code error;
        fs::remove_all(root_, error);
    }
}

std::u16string GameFolder::windows_path(std::string_view relative) {
    std::u16string path = u"C:\\game\\";
    for (char16_t c : utf16_of(relative)) {
        path.push_back(c == u'/' ? u'\\' : c);
    }
    return path;
}

// Turns "c:/GAME/Mods//.\x.ini" into "Mods\x.ini": the root is compared folded, empty and "."
// parts are dropped, and the remaining parts keep their case. The root itself gives an empty
// string, which differs from nullopt for a path outside it.
std::optional<std::string> GameFolder::relative_of(std::u16string_view windows_path) {
    if (windows_path.size() < k_drive_root.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < k_drive_root.size(); ++i) {
        if (fold(windows_path[i]) != k_drive_root[i]) {
            return std::nullopt;
        }
    }
    std::u16string_view rest = windows_path.substr(k_drive_root.size());
    if (!rest.empty() && fold(rest[0]) != u'\\') {
        return std::nullopt; // "C:\gamex\..." is another folder
    }
    std::string relative;
    std::size_t start = 0;
    // The bound includes rest.size() so that an empty rest or a trailing slash yields one last
    // empty part; start then moves past the size and the loop ends.
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && fold(rest[end]) != u'\\') {
            ++end;
        }
        const std::u16string_view part = rest.substr(start, end - start);
        // Any ".." is refused, even one that would stay inside the folder, because path_of joins
        // parts just as it gets them.
        if (part == u"..") {
            return std::nullopt;
        }
        if (!part.empty() && part != u".") {
            if (!relative.empty()) {
                relative.push_back('\\');
            }
            relative += utf8_of(part);
        }
        start = end + 1;
    }
    return relative;
}

// The result need not exist on disk; nullopt only means that the path lies outside the game
// folder.
std::optional<fs::path> GameFolder::map(std::u16string_view windows_path) const {
    const std::optional<std::string> relative = relative_of(windows_path);
    if (!relative) {
        return std::nullopt;
    }
    return path_of(*relative);
}

fs::path GameFolder::path_of(std::string_view relative) const {
    fs::path path = root_;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        const std::string_view part = relative.substr(start, end - start);
        if (!part.empty()) {
            // Each part is looked up in the folder resolved so far, so case is settled level by
            // level: "MODS/a.txt" finds "mods/A.txt".
            path /= existing_name(path, utf16_of(part));
        }
        start = end + 1;
    }
    return path;
}

// Replaces the whole file and makes missing parent folders first. A file that cannot be opened is
// skipped silently, so a caller that must know has to read it back.
void GameFolder::write(std::string_view relative, std::string_view bytes) const {
    const fs::path path = path_of(relative);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::FILE* file = open_stream(path, "wb");
    if (file == nullptr) {
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// An empty file gives an empty string, while a missing file or a directory gives nullopt.
std::optional<std::string> GameFolder::read(std::string_view relative) const {
    const fs::path path = path_of(relative);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::FILE* file = open_stream(path, "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    std::fclose(file);
    return bytes;
}

bool GameFolder::exists(std::string_view relative) const {
    std::error_code error;
    return fs::exists(path_of(relative), error);
}

void GameFolder::make_dir(std::string_view relative) const {
    std::error_code error;
    fs::create_directories(path_of(relative), error);
}

// Returns 0 for every failure, so 0 is not a usable handle. Parent folders are not created:
// opening a new file in a missing folder fails.
std::uint64_t GameFolder::open(std::u16string_view windows_path, std::uint32_t access,
                               std::uint32_t disposition) {
    const std::optional<std::string> relative = relative_of(windows_path);
    if (!relative) {
        return 0;
    }
    const fs::path path = path_of(*relative);
    std::error_code error;
    // Refused up front because some C libraries can open a directory for reading as if it were a
    // file.
    if (fs::is_directory(path, error)) {
        return 0;
    }
    const bool exists = fs::exists(path, error);
    const bool writable = (access & k_generic_write) != 0;
    const char* mode = nullptr;
    // The C modes carry the Windows meaning: "w+b" creates or empties, while "r+b" and "rb" need
    // the file and keep its bytes. For an existing file, create-new gives no mode and so fails,
    // create-always empties it and open-always keeps it.
    switch (disposition) {
    case k_create_new:
        mode = exists ? nullptr : "w+b";
        break;
    case k_create_always:
        mode = "w+b";
        break;
    case k_open_existing:
        mode = !exists ? nullptr : (writable ? "r+b" : "rb");
        break;
    case k_open_always:
        mode = exists ? "r+b" : "w+b";
        break;
    case k_truncate_existing:
        mode = exists ? "w+b" : nullptr;
        break;
    default:
        break;
    }
    if (mode == nullptr) {
        return 0;
    }
    std::FILE* file = open_stream(path, mode);
    if (file == nullptr) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_handle_;
    // Steps by four, as Windows handle values do. The counter is not set back on close, so a stale
    // handle does not come to mean a newer file.
    next_handle_ += 4;
    // The rights are stored because the stream may allow more than was asked for: a write-only
    // create opens as "w+b", which could also read.
    handles_[handle] = {file, *relative, (access & k_generic_read) != 0, writable, 0};
    return handle;
}

GameFolder::Io GameFolder::read(std::uint64_t handle, void* buffer, std::uint64_t count) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.readable) {
        return {false, 0};
    }
    OpenFile& open = it->second;
    // Seeks before each transfer because C requires a reposition when a stream switches between
    // writing and reading. Both directions share one position: after reading 6 bytes, a write
    // starts at offset 6.
    seek(open.file, open.position);
    const std::size_t got = std::fread(buffer, 1, count, open.file);
    open.position += got;
    // Reaching the end is a success with a short count, as with ReadFile: asking for 10 bytes of a
    // 6-byte file gives 6, and the next read gives 0.
    return {true, got};
}

GameFolder::Io GameFolder::write(std::uint64_t handle, const void* buffer, std::uint64_t count) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.writable) {
        return {false, 0};
    }
    OpenFile& open = it->second;
    seek(open.file, open.position);
    const std::size_t put = std::fwrite(buffer, 1, count, open.file);
    open.position += put;
    // A partial write reports failure, yet the position has moved by the bytes that went out.
    return {put == count, put};
}

bool GameFolder::flush(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    // Windows refuses to flush a handle without write access.
    if (it == handles_.end() || !it->second.writable) {
        return false;
    }
    // Hands the stream's buffered bytes to the system. Until then, or until a close or seek, a
    // read by relative path may miss them.
    return std::fflush(it->second.file) == 0;
}

bool GameFolder::close(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
        return false;
    }
    std::fclose(it->second.file);
    handles_.erase(it);
    return true;
}

std::string GameFolder::handle_path(std::uint64_t handle) const {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    // Returns a copy, since another thread may close the handle once the lock is released. An
    // unknown handle gives an empty string.
    return it == handles_.end() ? std::string() : it->second.relative;
}

std::vector<std::string> GameFolder::open_handles() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    // Lists one path per handle, so a file opened twice appears twice.
    for (const auto& [handle, open] : handles_) {
        paths.push_back(open.relative);
    }
    return paths;
}

void GameFolder::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& [handle, open] : handles_) {
        std::fclose(open.file);
    }
    // The streams are closed already, so the entries must go too; a later call with an old handle
    // then fails instead of using a closed stream.
    handles_.clear();
}

} // namespace quarn::sim
