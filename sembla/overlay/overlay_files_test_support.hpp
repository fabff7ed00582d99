// Test support: a folder of files that the library reads through the framework's real file
// functions. Natively the simulated host and game serve `C:\game\` from a temporary folder;
// under Wine the host's file cells and the game's imports are the real kernel32 functions over a
// real temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/host/sim_host.hpp"
#ifdef _WIN32
#include "quarn-rt/real_windows_test_support.hpp"
#else
#include "sim/game/sim_game.hpp"
#endif

namespace sembla::test {

class FileFolder {
public:
#ifdef _WIN32
    FileFolder() : real_(host_) {}
    // The UTF-8 path the library is given for `relative` ('/' between folders).
    std::string path(std::string_view relative) const {
        return real_.root().string() + "\\" + backslashes(relative);
    }
    std::filesystem::path disk_path(std::string_view relative) const {
        return real_.root() / std::string(relative);
    }
#else
    FileFolder() {
        quarn::rt::reset_entry_state_for_tests();
        quarn::rt::accept_game_table();
        quarn::rt::forget_game_imports();
    }
    ~FileFolder() {
        quarn::rt::forget_game_imports();
        quarn::rt::reset_entry_state_for_tests();
    }
    std::string path(std::string_view relative) const {
        return "C:\\game\\" + backslashes(relative);
    }
    std::filesystem::path disk_path(std::string_view relative) const {
        return host_.folder().path_of(relative);
    }
#endif
    FileFolder(const FileFolder&) = delete;
    FileFolder& operator=(const FileFolder&) = delete;

    quarn::sim::SimHost& host() {
        return host_;
    }

    void put(std::string_view relative, std::string_view bytes) const {
        const std::filesystem::path p = disk_path(relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A file of `size` bytes that takes no room: its length is set, nothing is written.
    void put_sparse(std::string_view relative, std::uint64_t size) const {
        put(relative, "");
#ifdef _WIN32
        // Wine ends this in ftruncate, as the native build does directly.
        const HANDLE file = CreateFileW(disk_path(relative).wstring().c_str(), GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        CloseHandle(file);
#else
        std::filesystem::resize_file(disk_path(relative), size);
#endif
    }

    // The log lines so far, without their time prefix.
    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        for (const std::string& line : host_.debug_lines()) {
            const std::size_t end = line.find("] ");
            texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return texts;
    }

private:
    static std::string backslashes(std::string_view relative) {
        std::string out(relative);
        for (char& c : out) {
            if (c == '/') {
                c = '\\';
            }
        }
        return out;
    }

    mutable quarn::sim::SimHost host_;
#ifdef _WIN32
    quarn::test::RealWindowsFiles real_;
#else
    quarn::sim::SimGame game_{host_};
#endif
};

} // namespace sembla::test
