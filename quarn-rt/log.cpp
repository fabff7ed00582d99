#include "quarn-rt/log.hpp"

#include <algorithm>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/host_link.hpp"

namespace quarn::rt {

namespace {

// CreateFileW arguments of the log file.
constexpr std::uint32_t k_generic_write = 0x40000000;
constexpr std::uint32_t k_share_read_write_delete = 7;
constexpr std::uint32_t k_create_always = 2;
constexpr std::uint32_t k_normal_attributes = 0x80;
const auto k_invalid_handle = reinterpret_cast<void*>(~std::uintptr_t{0});

constexpr std::string_view k_debug_prefix = "quarn: ";
constexpr std::string_view k_fatal_prefix = "quarn: FATAL: ";
constexpr std::string_view k_line_end = "\r\n";
// "[" + up to 17 digits of seconds (a 64-bit millisecond count) + "." + 3 digits + "] ".
constexpr std::size_t k_time_prefix_max = 24;
constexpr std::size_t k_seconds_width = 6;

struct LogState {
    std::uint64_t lock_word;
    std::uint64_t file_open; // 1 while `handle` is ours
    void* handle;
    std::uint64_t start_ms;
    // Thread id of the lock holder while it holds the lock, else 0; read without the lock by
    // the fatal path, which only compares it with its own id.
    std::uint32_t holder;
};
constinit LogState g_log = {};

// Without both lock cells (a host that has not filled its record) there is no file either, and
// the lines go to the debugger unguarded.
void lock_log() {
    const auto lock = cell_function<LockFn>(QUARN_LINK.lock);
    const auto unlock = cell_function<LockFn>(QUARN_LINK.unlock);
    if (lock != nullptr && unlock != nullptr) {
        lock(&g_log.lock_word);
    }
    __atomic_store_n(&g_log.holder, current_thread_id(), __ATOMIC_RELAXED);
}

void unlock_log() {
    __atomic_store_n(&g_log.holder, 0, __ATOMIC_RELAXED);
    const auto lock = cell_function<LockFn>(QUARN_LINK.lock);
    const auto unlock = cell_function<LockFn>(QUARN_LINK.unlock);
    if (lock != nullptr && unlock != nullptr) {
        unlock(&g_log.lock_word);
    }
}

void debug_output(const char* text) {
    if (const auto output = cell_function<DebugStringFn>(QUARN_LINK.output_debug_string)) {
        output(text);
    }
}

void close_file_locked() {
    if (g_log.file_open != 0) {
        if (const auto close = cell_function<HandleFn>(QUARN_LINK.close_handle)) {
            close(g_log.handle);
        }
    }
    g_log.file_open = 0;
    g_log.handle = nullptr;
}

// Hands all of `bytes` to WriteFile; false on a failed or short write.
bool write_file_locked(std::string_view bytes) {
    const auto write = cell_function<WriteFileFn>(QUARN_LINK.write_file);
    // One WriteFile call takes a 32-bit count; a longer line could only be written short.
    if (write == nullptr || bytes.size() > UINT32_MAX) {
        return false;
    }
    std::uint32_t written = 0;
    const auto count = static_cast<std::uint32_t>(bytes.size());
    return write(g_log.handle, bytes.data(), count, &written, nullptr) != 0 && written == count;
}

void flush_file_locked() {
    if (const auto flush = cell_function<HandleFn>(QUARN_LINK.flush_file_buffers)) {
        flush(g_log.handle);
    }
}

void write_time_prefix(FixedBuf& out, std::uint64_t elapsed_ms) {
    char digits[24];
    FixedBuf seconds(digits, sizeof digits);
    seconds.write_u64(elapsed_ms / 1000);
    out.write("[");
    for (std::size_t i = seconds.length(); i < k_seconds_width; ++i) {
        out.write(" ");
    }
    out.write(seconds.view());
    out.write(".");
    const auto ms = static_cast<unsigned>(elapsed_ms % 1000);
    const char fraction[3] = {static_cast<char>('0' + ms / 100),
                              static_cast<char>('0' + ms / 10 % 10),
                              static_cast<char>('0' + ms % 10)};
    out.write(std::string_view(fraction, 3));
    out.write("] ");
}

} // namespace

void FixedBuf::write(std::string_view text) {
    if (capacity_ == 0) {
        return;
    }
    const std::size_t room = capacity_ - 1 - length_;
    const std::size_t count = std::min(room, text.size());
    std::copy_n(text.data(), count, data_ + length_);
    length_ += count;
}

void FixedBuf::write_char(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    char bytes[4];
    std::size_t n = 0;
    if (c < 0x80) {
        bytes[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    write(std::string_view(bytes, n));
}

void FixedBuf::write_u64(std::uint64_t value) {
    char digits[20];
    std::size_t n = 0;
    do {
        digits[sizeof digits - 1 - n] = static_cast<char>('0' + value % 10);
        value /= 10;
        ++n;
    } while (value != 0);
    write(std::string_view(digits + sizeof digits - n, n));
}

void FixedBuf::terminate() {
    if (capacity_ != 0) {
        data_[length_] = '\0';
    }
}

void open_log(const char16_t* path) {
    lock_log();
    g_log.start_ms = now_us() / 1000;
    void* handle = nullptr;
    if (path != nullptr) {
        if (const auto create = cell_function<CreateFileFn>(QUARN_LINK.create_file)) {
            handle = create(path, k_generic_write, k_share_read_write_delete, nullptr,
                            k_create_always, k_normal_attributes, nullptr);
        }
        if (handle == k_invalid_handle) {
            handle = nullptr;
        }
    }
    // The new file is created before the old handle goes, so reopening the same path works.
    close_file_locked();
    if (handle != nullptr) {
        g_log.handle = handle;
        g_log.file_open = 1;
    }
    unlock_log();
}

bool log_file_open() {
    lock_log();
    const bool open = g_log.file_open != 0;
    unlock_log();
    return open;
}

void write_log_line(std::string_view text) {
    // The whole line is allocated here, before the lock: room for the debugger prefix and the
    // longest time prefix ahead of the text, CR LF and a NUL after it.
    const std::size_t text_at = k_debug_prefix.size() + k_time_prefix_max;
    std::string buffer(text_at + text.size() + k_line_end.size() + 1, '\0');
    std::copy(text.begin(), text.end(), buffer.begin() + text_at);
    std::copy(k_line_end.begin(), k_line_end.end(), buffer.begin() + text_at + text.size());

    lock_log();
    const std::uint64_t now_ms = now_us() / 1000;
    const std::uint64_t elapsed = now_ms > g_log.start_ms ? now_ms - g_log.start_ms : 0;
    char prefix[k_time_prefix_max + 1];
    FixedBuf time(prefix, sizeof prefix);
    write_time_prefix(time, elapsed);
    const std::size_t line_at = text_at - time.length();
    std::copy_n(prefix, time.length(), buffer.data() + line_at);
    const std::string_view line(buffer.data() + line_at,
                                time.length() + text.size() + k_line_end.size());
    if (g_log.file_open != 0) {
        if (write_file_locked(line)) {
            flush_file_locked();
        } else {
            close_file_locked(); // for good: later lines reach the debugger only
        }
    }
    unlock_log();

    // Debugger copy: the debug prefix goes in front of the line, NULs are squeezed out in place.
    char* const copy = buffer.data() + line_at - k_debug_prefix.size();
    std::copy(k_debug_prefix.begin(), k_debug_prefix.end(), copy);
    char* end = std::remove(buffer.data() + line_at, buffer.data() + line_at + line.size(), '\0');
    *end = '\0';
    debug_output(copy);
}

void log_fatal(std::string_view what) {
    char line[k_fatal_line_capacity] = {};
    FixedBuf out(line, sizeof line);
    out.write(k_fatal_prefix);
    out.write(what);
    out.write(k_line_end);
    out.terminate();
    debug_output(line);

    // The holder of the log lock cannot take it again: its own line stays unfinished and the
    // fatal line reaches the debugger only.
    const std::uint32_t self = current_thread_id();
    if (self != 0 && __atomic_load_n(&g_log.holder, __ATOMIC_RELAXED) == self) {
        return;
    }
    lock_log();
    if (g_log.file_open != 0) {
        (void)write_file_locked(out.view());
        flush_file_locked(); // whatever the write answered: these may be the last bytes written
    }
    unlock_log();
}

[[noreturn]] void fatal_abort(std::string_view what) {
    log_fatal(what);
    if (const auto abort = cell_function<AbortFn>(QUARN_LINK.abort)) {
        abort();
    }
    for (;;) {
        __builtin_ia32_pause();
    }
}

void panic_text(FixedBuf& out, std::string_view file, std::uint32_t line, std::uint32_t column,
                std::string_view message) {
    out.write("panicked at ");
    out.write(file);
    out.write(":");
    out.write_u64(line);
    out.write(":");
    out.write_u64(column);
    out.write(":\n");
    out.write(message);
}

void reset_log_for_tests() {
    close_file_locked();
    g_log = LogState{};
}

} // namespace quarn::rt
