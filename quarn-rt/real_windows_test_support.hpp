// Test support under Windows (Wine): the host's file cells and the game's import slots wired to
// the real kernel32, over a fresh real folder that stands for the game folder. Test programs
// only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/host/sim_host.hpp"

namespace quarn::test {

// Keeps the import slots and the game table that the runtime's global cells point to while it
// lives, so it must outlast all file work done through them. The constructor wires everything up;
// the destructor puts the old table cell back and deletes the folder.
class RealWindowsFiles {
public:
    explicit RealWindowsFiles(quarn::sim::SimHost& host) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id separates test programs running at once, and the counter separates
        // fixtures within one program.
        root_ =
            std::filesystem::path(temp) / (L"quarn_real_" + std::to_wstring(GetCurrentProcessId()) +
                                           L"_" + std::to_wstring(next_id()));
        std::filesystem::create_directories(root_);
        const std::wstring exe = root_.wstring() + L"\\game.exe";
        // `wchar_t` is 16 bits on Windows, so copying unit by unit keeps the UTF-16 text intact.
        host.set_module_path(std::u16string(exe.begin(), exe.end()));
        const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        const auto real = [&](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(kernel32, name));
        };
        using quarn::rt::HostLink;
        host.set_cell_function(&HostLink::create_file, real("CreateFileW"));
        host.set_cell_function(&HostLink::read_file, real("ReadFile"));
        host.set_cell_function(&HostLink::write_file, real("WriteFile"));
        host.set_cell_function(&HostLink::flush_file_buffers, real("FlushFileBuffers"));
        host.set_cell_function(&HostLink::close_handle, real("CloseHandle"));
        for (std::uint32_t i = 0; i < quarn::rt::k_game_import_count; ++i) {
            const std::string name(
                quarn::rt::game_import_name(static_cast<quarn::rt::GameImport>(i)));
            slots_[i] = reinterpret_cast<std::uint64_t>(real(name.c_str()));
            // Import 0 gets offset 8 and import 1 offset 16, each relative to the image base set
            // below.
            table_.import_slots[i] = 8 * (i + 1); // an offset of 0 means no slot
        }
        std::memcpy(table_.magic, quarn::rt::k_game_table_magic, 8);
        table_.version = quarn::rt::k_game_table_version;
        // The pretended image starts 8 bytes before the array, so base + 8 * (i + 1) is exactly
        // the address of `slots_[i]`.
        QUARN_LINK.image_base = reinterpret_cast<std::uintptr_t>(slots_) - 8;
        saved_cell_ = QUARN_GAME_TABLE;
        QUARN_GAME_TABLE = &table_;
        // These calls take no arguments, so the table, its cell and the image base have to be in
        // place before them.
        quarn::rt::reset_entry_state_for_tests();
        quarn::rt::accept_game_table();
        quarn::rt::forget_game_imports();
    }
    ~RealWindowsFiles() {
        // The cell must stop pointing to `table_` before the members are destroyed.
        QUARN_GAME_TABLE = saved_cell_;
        quarn::rt::reset_entry_state_for_tests();
        quarn::rt::forget_game_imports();
        std::error_code ignored;
        // The overload with an error code does not throw on a file that cannot be deleted; an
        // exception leaving a destructor would end the program.
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy would hold its own slots and table while the global cells still pointed to the first
    // object's.
    RealWindowsFiles(const RealWindowsFiles&) = delete;
    RealWindowsFiles& operator=(const RealWindowsFiles&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The Windows path of `relative` (backslashes) inside the folder, NUL-terminated.
    std::u16string path(std::string_view relative) const {
        std::wstring text = root_.wstring() + L"\\";
        for (const char c : relative) {
            // Bytes are widened one by one, not decoded as UTF-8. The step through `unsigned char`
            // stops sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
            text += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
        }
        std::u16string out(text.begin(), text.end());
        // This terminator is part of the string's content, so `size()` counts it.
        out += u'\0';
        return out;
    }

private:
    static int next_id() {
        static int id = 0;
        return ++id;
    }
    std::filesystem::path root_;
    alignas(8) std::uint64_t slots_[quarn::rt::k_game_import_count] = {};
    quarn::rt::GameTable table_{};
    const quarn::rt::GameTable* saved_cell_ = nullptr;
};

} // namespace quarn::test

#endif
