/*
 * Builds Windows paths and reads, writes and lists files through function pointers looked up at
 * each call, from the host's cells or the game's imports. A missing function becomes an ordinary
 * failure or a documented fallback. Paths start from `exe_dir` and pass through `wide_path`, which
 * adds the terminator the system calls need. Reads meet in `read_file_limited` and whole-file
 * replacement in `write_file_atomic`; both open through `create_file` and must give the handle
 * back with `close_file` on each way out.
 */
#include "quarn-rt/files.hpp"

#include <cstring>

#include "quarn-rt/format.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn-rt/win32.hpp"

namespace quarn::rt {
namespace {

constexpr std::uint64_t k_mib = 1024 * 1024;
constexpr std::uint32_t k_share_all = 7; // read, write and delete
constexpr std::uint32_t k_file_attribute_normal = 0x80;
// The sum of MOVEFILE_REPLACE_EXISTING (1) and MOVEFILE_WRITE_THROUGH (8). Without the first, a
// move onto an existing file would fail.
constexpr std::uint32_t k_movefile_replace_write_through = 9;
// Largest single ReadFile or WriteFile request.
constexpr std::uint64_t k_read_chunk = k_mib;
// 1 GiB, which fits the 32-bit count WriteFile takes; a larger span is split by `write_all`.
constexpr std::uint32_t k_write_chunk = 0x40000000;
constexpr std::size_t k_max_find_name = 260;

// WIN32_FIND_DATAW.
constexpr std::size_t k_find_data_size = 592;
// Byte offsets into the structure: the attributes take 4 bytes, three 8-byte times follow at 4, 12
// and 20, then the size words. The name starts at 44 with 260 units (520 bytes), and a 14-unit
// short name ends the structure at 44 + 520 + 28 = 592.
constexpr std::size_t k_find_attributes = 0;
constexpr std::size_t k_find_write_time = 20;
constexpr std::size_t k_find_size_high = 28;
constexpr std::size_t k_find_size_low = 32;
constexpr std::size_t k_find_name = 44;

using GetFileAttributesFn = std::uint32_t(QUARN_WINAPI*)(const char16_t* path);
using CreateDirectoryFn = std::int32_t(QUARN_WINAPI*)(const char16_t* path, void* security);
using DeleteFileFn = std::int32_t(QUARN_WINAPI*)(const char16_t* path);
using MoveFileExFn = std::int32_t(QUARN_WINAPI*)(const char16_t* from, const char16_t* to,
                                                 std::uint32_t flags);
using FindFirstFileFn = void*(QUARN_WINAPI*)(const char16_t* pattern, void* out_data);
using FindNextFileFn = std::int32_t(QUARN_WINAPI*)(void* find, void* out_data);
using FindCloseFn = std::int32_t(QUARN_WINAPI*)(void* find);

// Null when the import has no known address, so callers test the result before calling it. `Fn`
// must match the signature of the import named by `which`, since the cast checks nothing.
template <class Fn>
Fn import_function(GameImport which) {
    const std::optional<std::uintptr_t> address = cached_game_import(which);
    return address ? reinterpret_cast<Fn>(*address) : nullptr;
}

// CreateFileW and FindFirstFileW report failure as INVALID_HANDLE_VALUE, which is all bits set;
// null is refused as well.
bool invalid_handle(void* handle) {
    return handle == nullptr || handle == reinterpret_cast<void*>(~std::uintptr_t{0});
}

// Copied with memcpy because a field need not be aligned for its type: the 8-byte write time sits
// at offset 20. `T` must be trivially copyable.
template <class T>
T find_field(const std::uint8_t* data, std::size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

// The size FindFirstFileW reports for `path`, when it can be asked.
std::optional<std::uint64_t> find_size(const char16_t* path) {
    const auto find_first = import_function<FindFirstFileFn>(GameImport::FindFirstFileW);
    const auto find_close = import_function<FindCloseFn>(GameImport::FindClose);
    if (find_first == nullptr) {
        return std::nullopt;
    }
    alignas(8) std::uint8_t data[k_find_data_size] = {};
    void* find = find_first(path, data);
    if (invalid_handle(find)) {
        return std::nullopt;
    }
    if (find_close != nullptr) {
        find_close(find);
    }
    // Windows splits the size into two 32-bit words. The high word is widened before the shift:
    // high 1 and low 5 give 4294967301.
    return (std::uint64_t{find_field<std::uint32_t>(data, k_find_size_high)} << 32) |
           find_field<std::uint32_t>(data, k_find_size_low);
}

// Writes every byte through the host, in chunks WriteFile can take; false on a failed or short
// write.
bool write_all(void* handle, std::span<const std::uint8_t> bytes) {
    const auto write = cell_function<WriteFileFn>(QUARN_LINK.write_file);
    if (write == nullptr) {
        return false;
    }
    std::size_t done = 0;
    // The body runs once even for an empty span, so an empty file still goes through one WriteFile
    // of 0 bytes and its result counts. A span of 0x50000000 bytes goes out as 0x40000000 and then
    // 0x10000000.
    do {
        const std::size_t left = bytes.size() - done;
        const auto count = static_cast<std::uint32_t>(left < k_write_chunk ? left : k_write_chunk);
        std::uint32_t written = 0;
        // A short write is not continued: `done` grows by the full `count`, which is right only
        // when all of it was written.
        if (write(handle, bytes.data() + done, count, &written, nullptr) == 0 || written != count) {
            return false;
        }
        done += count;
    } while (done < bytes.size());
    return true;
}

void flush_file(void* handle) {
    if (const auto flush = cell_function<HandleFn>(QUARN_LINK.flush_file_buffers)) {
        flush(handle);
    }
}

// Creates `path` afresh with `bytes`; true when every byte was written.
bool write_new_file(const char16_t* path, std::span<const std::uint8_t> bytes) {
    // CREATE_ALWAYS empties an existing file as soon as it is opened, so its old contents are gone
    // even if the write then fails. That is why `write_file_atomic` aims this at the temporary
    // file whenever it can move.
    const std::optional<void*> handle = create_file(path, k_generic_write, k_create_always);
    if (!handle) {
        return false;
    }
    const bool written = write_all(*handle, bytes);
    flush_file(*handle);
    // Closed on success and failure alike, and before the caller moves or deletes the file.
    close_file(*handle);
    return written;
}

bool is_separator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

// Working byte by byte cannot damage UTF-8 text, because the byte of '/' does not occur inside a
// multi-byte character.
std::string with_backslashes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    return out;
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string file_read_error_text(const FileReadError& error) {
    if (error.kind == FileReadError::Kind::NotFound) {
        return "not found";
    }
    if (error.limit < k_mib) {
        return format("is {} bytes; the limit is {} bytes", error.size, error.limit);
    }
    // Rounding up keeps the message sensible just past the limit: 256 MiB plus one byte reads as
    // 257 MB against 256 MB, not 256 against 256. Testing the remainder avoids adding to `size`,
    // which could overflow near its maximum.
    const std::uint64_t size_mib = error.size / k_mib + (error.size % k_mib != 0 ? 1 : 0);
    return format("is {} MB; the limit is {} MB", size_mib, error.limit / k_mib);
}

std::u16string exe_dir() {
    const auto module_file_name = cell_function<ModuleFileNameFn>(QUARN_LINK.get_module_file_name);
    if (module_file_name == nullptr) {
        return {};
    }
    char16_t buffer[k_module_path_capacity] = {};
    // A null module asks for the executable itself. The returned length leaves out the terminator;
    // a result equal to the capacity means the path was cut off, and its folder could then be
    // wrong.
    const std::uint32_t length = module_file_name(nullptr, buffer, k_module_path_capacity);
    if (length == 0 || length >= k_module_path_capacity) {
        return {};
    }
    std::size_t end = length;
    // Walks back to just after the last separator: "C:\g\a.exe" leaves "C:\g\". With no separator
    // the result is empty.
    while (end > 0 && !is_separator(buffer[end - 1])) {
        --end;
    }
    return std::u16string(buffer, end);
}

std::string exe_dir_text() {
    return utf16_to_utf8(exe_dir(), "?");
}

WidePath wide_path(std::u16string_view folder, std::string_view name) {
    WidePath path(folder);
    append_utf16(path, name);
    // The terminator is part of the string and counts in `size()`, so text appended to a finished
    // path would sit behind the NUL and be ignored by Windows.
    path += u'\0';
    return path;
}

WidePath wide_path(std::string_view name) {
    return wide_path(std::u16string_view(), name);
}

WidePath mod_file_path(std::string_view package, std::string_view file) {
    std::string relative = "mods\\";
    relative.append(package);
    relative += '\\';
    relative.append(file);
    return wide_path(exe_dir(), relative);
}

std::optional<std::vector<std::uint8_t>> read_mod_file(std::string_view package,
                                                       std::string_view file) {
    const WidePath path = mod_file_path(package, file);
    auto bytes = read_file_limited(path.c_str(), k_mod_file_limit);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::string resolve_model_path(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    // The length test comes first because the indexing after it needs three characters.
    const bool drive_rooted = trimmed.size() >= 3 && is_ascii_letter(trimmed[0]) &&
                              trimmed[1] == ':' && (trimmed[2] == '\\' || trimmed[2] == '/');
    if (drive_rooted || trimmed.starts_with("\\\\") || trimmed.starts_with("/")) {
        return std::string(trimmed);
    }
    std::string_view rest = trimmed;
    // A single leading backslash is not taken as rooted and gets stripped here, so "\a.glb" ends
    // up as "mods\models\a.glb" under the game folder.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
        rest.remove_prefix(1);
    }
    std::string out = exe_dir_text();
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) {
        out += '\\';
    }
    // Both spellings are tested because the slashes are converted only afterwards: "mods/x/a.glb"
    // becomes "mods\x\a.glb" under the game folder, while "x/a.glb" becomes "mods\models\x\a.glb".
    if (!rest.starts_with("mods/") && !rest.starts_with("mods\\")) {
        out += "mods\\models\\";
    }
    out += with_backslashes(rest);
    return out;
}

std::expected<std::vector<std::uint8_t>, FileReadError> read_whole_file(std::string_view path) {
    const WidePath wide = wide_path(path);
    return read_file_limited(wide.c_str(), k_mesh_file_limit);
}

std::expected<std::vector<std::uint8_t>, FileReadError> read_file_limited(const char16_t* path,
                                                                          std::uint64_t limit) {
    const std::optional<void*> handle = create_file(path, k_generic_read, k_open_existing);
    if (!handle) {
        return std::unexpected(FileReadError::not_found());
    }
    // An unknown size is no error; the check only saves reading a file already known to be too
    // big.
    const std::optional<std::uint64_t> size = find_size(path);
    if (size && *size > limit) {
        close_file(*handle);
        return std::unexpected(FileReadError::too_big(*size, limit));
    }
    const auto read = cell_function<ReadFileFn>(QUARN_LINK.read_file);
    if (read == nullptr) {
        close_file(*handle);
        return std::unexpected(FileReadError::not_found());
    }
    // One byte past the limit is read, so a file that grew past it is still caught.
    const std::uint64_t wanted = limit == ~std::uint64_t{0} ? limit : limit + 1;
    std::vector<std::uint8_t> bytes;
    if (size) {
        // The size is a claim; the reads below decide. Reserving is capped for that reason.
        const std::uint64_t room = *size < k_mesh_file_limit ? *size + 1 : k_mesh_file_limit + 1;
        bytes.reserve(static_cast<std::size_t>(room));
    }
    // `wanted` is at least 1 even for a limit of 0, so the chunk is not empty and no request asks
    // for 0 bytes, which would look like the end of the file.
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(wanted < k_read_chunk ? wanted : k_read_chunk));
    // Stops at the end of the file or at `wanted` bytes. With a limit of all ones, `wanted` stays
    // equal to the limit, because adding one would wrap to 0 and nothing would be read.
    while (bytes.size() < wanted) {
        const std::uint64_t left = wanted - bytes.size();
        const auto ask = static_cast<std::uint32_t>(left < chunk.size() ? left : chunk.size());
        std::uint32_t got = 0;
        if (read(*handle, chunk.data(), ask, &got, nullptr) == 0) {
            // Part of a file is not the file: a caller would take it whole and might write it
            // back shortened.
            close_file(*handle);
            return std::unexpected(FileReadError::not_found());
        }
        // A successful read of 0 bytes is how ReadFile reports the end of the file.
        if (got == 0) {
            break;
        }
        // Without this clamp the insert below would copy from beyond the end of `chunk`.
        if (got > ask) { // a host that claims more than it was asked for
            got = ask;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    close_file(*handle);
    if (bytes.size() > limit) {
        const std::uint64_t found = size && *size > bytes.size() ? *size : bytes.size();
        return std::unexpected(FileReadError::too_big(found, limit));
    }
    return bytes;
}

bool write_file_atomic(const char16_t* path, std::span<const std::uint8_t> bytes) {
    const auto move = import_function<MoveFileExFn>(GameImport::MoveFileExW);
    if (move == nullptr) {
        // No way to replace a file whole: write it in place, from bytes already complete.
        return write_new_file(path, bytes);
    }
    // The temporary file lies in the target's own folder, so the move stays on one volume and can
    // be a rename instead of a copy.
    std::u16string temporary(path);
    temporary += u".tmp";
    // The order matters: the move runs only after the temporary was written in full and closed, so
    // `path` does not receive partial contents by this route.
    if (write_new_file(temporary.c_str(), bytes) &&
        move(temporary.c_str(), path, k_movefile_replace_write_through) != 0) {
        return true;
    }
    // The old file stays as it was; only the half-made temporary goes.
    if (const auto remove = import_function<DeleteFileFn>(GameImport::DeleteFileW)) {
        remove(temporary.c_str());
    }
    return false;
}

bool ensure_dir(const char16_t* path) {
    const auto is_dir = [](const FileExists& found) {
        return found.exists && (found.attributes & k_file_attribute_directory) != 0;
    };
    if (is_dir(file_exists(path))) {
        return true;
    }
    const auto create_directory = import_function<CreateDirectoryFn>(GameImport::CreateDirectoryW);
    if (create_directory == nullptr) {
        return false;
    }
    // The result is ignored because the check below decides. It also accepts a folder that someone
    // else made in the meantime, and rejects a plain file of the same name, which lacks the
    // directory bit.
    create_directory(path, nullptr);
    return is_dir(file_exists(path));
}

FileExists file_exists(const char16_t* path) {
    const auto attributes = import_function<GetFileAttributesFn>(GameImport::GetFileAttributesW);
    if (attributes == nullptr) {
        return {false, k_invalid_file_attributes};
    }
    const std::uint32_t bits = attributes(path);
    return {bits != k_invalid_file_attributes, bits};
}

std::optional<std::vector<DirEntry>> list_dir(const char16_t* folder) {
    const auto find_first = import_function<FindFirstFileFn>(GameImport::FindFirstFileW);
    const auto find_next = import_function<FindNextFileFn>(GameImport::FindNextFileW);
    const auto find_close = import_function<FindCloseFn>(GameImport::FindClose);
    // All three are required before the search starts, so an opened search can be continued and
    // closed.
    if (find_first == nullptr || find_next == nullptr || find_close == nullptr) {
        return std::nullopt;
    }
    std::u16string pattern(folder);
    // Adds a separator only where one is missing: "C:\mods" and "C:\mods\" both give "C:\mods\*".
    if (pattern.empty() || !is_separator(pattern.back())) {
        pattern += u'\\';
    }
    pattern += u'*';
    alignas(8) std::uint8_t data[k_find_data_size] = {};
    void* find = find_first(pattern.c_str(), data);
    if (invalid_handle(find)) {
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    // FindFirstFileW has already filled `data` with the first entry, so the body runs before the
    // first `find_next`. A `continue` jumps to the loop condition, so skipping "." still moves on
    // to the next entry.
    do {
        char16_t name_units[k_max_find_name];
        std::memcpy(name_units, data + k_find_name, sizeof(name_units));
        std::size_t length = 0;
        // Bounded by the array as well as the NUL, so a name that fills all 260 units is not read
        // past its end.
        while (length < k_max_find_name && name_units[length] != 0) {
            ++length;
        }
        std::string name = utf16_to_utf8(std::u16string_view(name_units, length), "\xEF\xBF\xBD");
        if (name == "." || name == "..") {
            continue;
        }
        const std::uint32_t attributes = find_field<std::uint32_t>(data, k_find_attributes);
        entries.push_back(DirEntry{
            std::move(name),
            (std::uint64_t{find_field<std::uint32_t>(data, k_find_size_high)} << 32) |
                find_field<std::uint32_t>(data, k_find_size_low),
            find_field<std::uint64_t>(data, k_find_write_time),
            (attributes & k_file_attribute_directory) != 0,
        });
    } while (entries.size() < k_max_dir_entries && find_next(find, data) != 0);
    find_close(find);
    return entries;
}

std::optional<void*> create_file(const char16_t* path, std::uint32_t access,
                                 std::uint32_t disposition) {
    const auto create = cell_function<CreateFileFn>(QUARN_LINK.create_file);
    if (create == nullptr) {
        return std::nullopt;
    }
    void* handle =
        create(path, access, k_share_all, nullptr, disposition, k_file_attribute_normal, nullptr);
    if (invalid_handle(handle)) {
        return std::nullopt;
    }
    return handle;
}

void close_file(void* handle) {
    if (const auto close = cell_function<HandleFn>(QUARN_LINK.close_handle)) {
        close(handle);
    }
}

} // namespace quarn::rt
