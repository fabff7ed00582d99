// The game folder of the simulation: a real folder on disk that stands for `C:\game\`.
//
// Windows paths under `C:\game\` (drive letter and folder name in any case, backslashes or
// slashes) map onto the folder; anything else, and any ".." component, maps to nothing, so a
// fake can never touch a file outside it. Below the root a name that matches an existing entry
// but for ASCII case means that entry, as on Windows.
//
// It also keeps the table of open file handles behind the simulated CreateFileW, ReadFile,
// WriteFile, FlushFileBuffers and CloseHandle. Handles are multiples of 4 and never reused.
// Thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::sim {

// The game executable's path as GetModuleFileNameW answers it.
inline constexpr char16_t k_game_exe_path[] = u"C:\\game\\game.exe";

class GameFolder {
public:
    // A fresh temporary folder, removed with everything in it at destruction.
    GameFolder();
    // An existing folder (for the Wine host's --game-dir), kept afterwards.
    explicit GameFolder(std::filesystem::path existing);
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // `C:\game\` + `relative` with every slash turned into a backslash.
    static std::u16string windows_path(std::string_view relative);
    // The real path behind a Windows path under `C:\game\`; none outside it.
    std::optional<std::filesystem::path> map(std::u16string_view windows_path) const;
    // The part of a Windows path below `C:\game\`, UTF-8 with backslashes; none outside it.
    static std::optional<std::string> relative_of(std::u16string_view windows_path);

    // Test helpers on paths relative to the root ('/' or '\' between folders).
    std::filesystem::path path_of(std::string_view relative) const;
    // Writes the file, creating its folders.
    void write(std::string_view relative, std::string_view bytes) const;
    std::optional<std::string> read(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    void make_dir(std::string_view relative) const;

    // The handle table. `open` answers 0 when the file cannot be opened as asked.
    std::uint64_t open(std::u16string_view windows_path, std::uint32_t access,
                       std::uint32_t disposition);
    struct Io {
        bool ok;
        std::uint64_t count; // bytes moved
    };
    // Reads or writes at the handle's position.
    Io read(std::uint64_t handle, void* buffer, std::uint64_t count);
    Io write(std::uint64_t handle, const void* buffer, std::uint64_t count);
    bool flush(std::uint64_t handle);
    bool close(std::uint64_t handle);
    // The relative path a handle was opened on ("" for an unknown handle).
    std::string handle_path(std::uint64_t handle) const;
    // Relative paths of the handles still open.
    std::vector<std::string> open_handles() const;
    // Closes every handle (end of a test).
    void close_all();

private:
    struct OpenFile {
        std::FILE* file;
        std::string relative;
        bool readable;
        bool writable;
        std::uint64_t position;
    };
    std::filesystem::path root_;
    bool owned_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, OpenFile> handles_;
    std::uint64_t next_handle_ = 0x100;
};

} // namespace quarn::sim
