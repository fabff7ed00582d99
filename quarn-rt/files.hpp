// Files of the game folder and the mods' folders: paths (UTF-16 for Windows, UTF-8 inside the
// program), the capped reader, the atomic writer, folder creation, listing and the file
// primitives.
//
// File handles come from the host's cells (CreateFileW, ReadFile, WriteFile, FlushFileBuffers,
// CloseHandle, GetModuleFileNameW); attributes, folders, listing, moving and deleting from the
// game's own import slots. Nothing here logs; every failure is a return value.
//
// The reader is safe on files of any size and content: reads are capped at the caller's limit,
// whatever size the file claims.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::rt {

using WidePath = std::u16string; // NUL-terminated: the last unit is 0

inline constexpr std::uint32_t k_generic_read = 0x80000000;
inline constexpr std::uint32_t k_generic_write = 0x40000000;
inline constexpr std::uint32_t k_create_always = 2;
inline constexpr std::uint32_t k_open_existing = 3;
inline constexpr std::uint32_t k_file_attribute_directory = 0x10;
inline constexpr std::uint32_t k_invalid_file_attributes = 0xFFFFFFFF;

// The limits callers read with.
inline constexpr std::uint64_t k_mod_file_limit = 16 * 1024 * 1024;   // files in a mod's folder
inline constexpr std::uint64_t k_mesh_file_limit = 256 * 1024 * 1024; // mesh files
// GetModuleFileNameW's buffer; a path that fills it is taken as cut off.
inline constexpr std::uint32_t k_module_path_capacity = 520;
// A listing stops here, so a huge folder cannot grow the list without end.
inline constexpr std::size_t k_max_dir_entries = 4096;

// Why a read gave no bytes.
struct FileReadError {
    enum class Kind : std::uint8_t { NotFound, TooBig };
    Kind kind;
    std::uint64_t size;  // TooBig: the size found
    std::uint64_t limit; // TooBig: the limit

    static FileReadError not_found() { return {Kind::NotFound, 0, 0}; }
    static FileReadError too_big(std::uint64_t size, std::uint64_t limit) {
        return {Kind::TooBig, size, limit};
    }
    bool operator==(const FileReadError&) const = default;
};

// "not found"; "is {} bytes; the limit is {} bytes" below a 1 MiB limit; else "is {} MB; the
// limit is {} MB" (size rounded up to whole MiB, limit cut down). Callers put the name first.
std::string file_read_error_text(const FileReadError& error);

// The game executable's folder with its final separator; empty when the path is unknown or
// filled the 520-unit buffer.
std::u16string exe_dir();
// `exe_dir` as UTF-8, unpaired surrogates as "?".
std::string exe_dir_text();

// `folder` (no NUL), then `name` as UTF-16, then a NUL; no separator is added.
WidePath wide_path(std::u16string_view folder, std::string_view name);
// `name` alone as a NUL-terminated UTF-16 path.
WidePath wide_path(std::string_view name);

// exe_dir + "mods\" + package + "\" + file.
WidePath mod_file_path(std::string_view package, std::string_view file);
// The file of a mod's folder, read whole with the 16 MiB limit; none on any failure.
std::optional<std::vector<std::uint8_t>> read_mod_file(std::string_view package,
                                                       std::string_view file);

// The full path of a mesh file the player named: drive-rooted, "\\"-rooted and "/"-rooted
// texts as written; "mods/..." or "mods\..." under the game folder; anything else under
// "mods\models\" of the game folder; slashes become backslashes. No ".." check: the player
// chose the file.
std::string resolve_model_path(std::string_view text);

// A UTF-8 path read whole with the 256 MiB limit.
std::expected<std::vector<std::uint8_t>, FileReadError> read_whole_file(std::string_view path);
// A NUL-terminated UTF-16 path read whole; more than `limit` bytes gives TooBig, a file that
// cannot be opened or whose read fails part way NotFound.
std::expected<std::vector<std::uint8_t>, FileReadError> read_file_limited(const char16_t* path,
                                                                          std::uint64_t limit);

// Replaces the file at `path` with `bytes` through "<path>.tmp" and the game's MoveFileExW.
// When the temporary file cannot be written or moved, the old file is kept and the answer is
// false. Only when MoveFileExW is unavailable is the file written in place.
bool write_file_atomic(const char16_t* path, std::span<const std::uint8_t> bytes);

// Whether the folder exists afterwards; creates only the last folder of the path.
bool ensure_dir(const char16_t* path);

// What GetFileAttributesW says. Converts to bool (exists), for callers that ask only that.
struct FileExists {
    bool exists;
    std::uint32_t attributes; // INVALID_FILE_ATTRIBUTES when it does not exist
    operator bool() const { return exists; }
};
// False (and all attribute bits set) when the file is missing or GetFileAttributesW is
// unavailable.
FileExists file_exists(const char16_t* path);

struct DirEntry {
    std::string name;         // UTF-8, unpaired surrogates as U+FFFD
    std::uint64_t size;       // bytes
    std::uint64_t write_time; // FILETIME
    bool is_directory;
};
// The entries of a folder in the order Windows gives them, without "." and "..", at most
// 4096; none when the listing functions are unavailable or the folder cannot be opened.
std::optional<std::vector<DirEntry>> list_dir(const char16_t* folder);

// The host's CreateFileW with share mode read, write and delete and normal attributes; none
// for a null or invalid handle.
std::optional<void*> create_file(const char16_t* path, std::uint32_t access,
                                 std::uint32_t disposition);
// Closes a handle of `create_file` through the host.
void close_file(void* handle);

} // namespace quarn::rt
