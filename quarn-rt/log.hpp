// The process-wide log: one file (when open) and a copy of every line on the debugger output.
//
// File lines: "[" + whole seconds since `open_log`, right-aligned in 6 places + "." + milliseconds
// in 3 digits + "] " + text + CR LF. Debugger copy: "quarn: " + the whole file line, NUL bytes
// removed. Safe from any thread: one host lock word serialises the clock read and the file write,
// so file lines are in time order and never interleave.
//
// A fatal error writes "quarn: FATAL: " + its text + CR LF (no timestamp, at most 511 bytes) and
// ends in the host's abort cell. It must get there whatever state the log is in, so nothing on
// the fatal path allocates, and a line's text is built before the lock is taken: the only code
// under the lock is the clock, a fixed-size prefix and the host's file cells. Should a fatal error
// still arise on the thread that holds the lock, the fatal line skips the file instead of waiting
// for a lock its own thread holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quarn-rt/format.hpp"

namespace quarn::rt {

// A text writer over a caller's buffer. One byte always stays free for a terminating NUL; what
// does not fit is dropped silently, so a cut may fall inside a character.
class FixedBuf {
public:
    FixedBuf(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

    void write(std::string_view text);
    // Encodes `c` as UTF-8 (1 to 4 bytes), then writes it like a text.
    void write_char(char32_t c);
    void write_u64(std::uint64_t value);
    // Writes the NUL after the last byte written.
    void terminate();

    std::string_view view() const { return {data_, length_}; }
    std::size_t length() const { return length_; }

private:
    char* data_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

// Opens (or, with a null `path`, does not open) the log file: under the lock, the start time
// becomes now; a NUL-terminated UTF-16 `path` is created afresh (CREATE_ALWAYS, share read, write
// and delete); then the previous handle, if any, is closed. A failed open is silent: lines go on
// to the debugger only.
void open_log(const char16_t* path);

// True while a file takes the lines (read under the lock). Start-up uses it to try its fallback
// name.
bool log_file_open();

// Writes one line. A failed or short write closes the file for good (until `open_log` again);
// the debugger copy is sent in any case, after the lock is released.
void write_log_line(std::string_view text);

// Formats the template with `args` (quarn-rt/format.hpp) and writes it as one line; a template
// without values is written as it stands. Never fails towards the caller.
template <class... Args>
void log(std::string_view tmpl, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        write_log_line(tmpl);
    } else {
        write_log_line(format(tmpl, args...));
    }
}

// Writes the fatal line: to the debugger first, then, unless the calling thread holds the log
// lock, to the open file with a flush whatever the write answered. Allocates nothing.
void log_fatal(std::string_view what);

// `log_fatal`, then the host's abort cell; if that returns (or is missing), the thread waits
// forever on processor pause hints. Allocates nothing.
[[noreturn]] void fatal_abort(std::string_view what);

// Capacity of the fatal line with its NUL.
inline constexpr std::size_t k_fatal_line_capacity = 512;

// The text of a fatal error the program raises: "panicked at " + file + ":" + line + ":" +
// column + ":" + LF + message.
void panic_text(FixedBuf& out, std::string_view file, std::uint32_t line, std::uint32_t column,
                std::string_view message);

// Closes the file through the current host's cell and forgets the start time, so that a test
// starts with a log that never opened; call it while the host that opened the file is alive.
// Not exported by the DLL.
void reset_log_for_tests();

} // namespace quarn::rt
