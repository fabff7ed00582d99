// quarn-host.exe: a stand-in for the mod host, for running the real DLL under Wine.
//
//   quarn-host [--dll PATH] [--game-dir DIR] [--config FILE] [--frames N] [--early-init]
//              [--queue NAME@FRAME]... [--unload-at FRAME] [--busy-at FRAME]
//
// It loads the DLL, fills QUARN_LINK the way the host does (every cell backed by the real Windows
// function or the C library), then calls the exports and prints one line per call. Each hook call
// goes through a probe that sets every argument register; the continuation checks that the
// game's code received them. With --busy-at, that frame's hook call is made while another
// thread is held inside the library (its clock read blocks): the call must only run the game's
// code, without reading the clock. Exit status: 0 fine, 1 usage, 2 the DLL could not be loaded or
// lacks an export, 3 the library disturbed an argument or a result, 4 the process crashed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarn-rt/host_link.hpp"
#include "sim/hook_probe.hpp"

using quarn::rt::Cell;
using quarn::rt::HostLink;

namespace {

constexpr std::uint32_t k_game_timestamp = 0x6AF783D4;
// The simulated game image: reserved, with only its first pages committed. Big enough for the
// game offsets the library uses.
constexpr std::size_t k_game_image_size = 0x6000000;
constexpr std::size_t k_game_image_committed = 0x10000;

struct Options {
    std::string dll = "quarn_sembla.dll";
    std::wstring game_dir = L"C:\\game";
    std::string config_file;
    int frames = 0;
    bool early_init = false;
    struct Queued {
        std::string name;
        int frame;
    };
    std::vector<Queued> queue;
    int unload_at = -1;
    int busy_at = -1;
};

std::wstring g_game_exe;

std::wstring to_windows_path(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p[0] == '/') {
        p = "Z:" + p; // Wine's drive for the Unix root
    }
    for (char& c : p) {
        if (c == '/') {
            c = '\\';
        }
    }
    while (p.size() > 3 && p.back() == '\\') {
        p.pop_back();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) {
        MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, wide.data(), n);
    }
    return wide;
}

// --- the host's services, one function per cell -------------------------------------------

void* host_alloc(std::size_t size) {
    return std::malloc(size);
}
void host_free(void* block) {
    std::free(block);
}
void* host_realloc(void* block, std::size_t size) {
    return std::realloc(block, size);
}
void host_abort() {
    std::printf("abort requested by the library\n");
    std::fflush(stdout);
    std::_Exit(4);
}
void* host_memcpy(void* d, const void* s, std::size_t n) {
    return std::memcpy(d, s, n);
}
void* host_memmove(void* d, const void* s, std::size_t n) {
    return std::memmove(d, s, n);
}
void* host_memset(void* d, int c, std::size_t n) {
    return std::memset(d, c, n);
}
int host_memcmp(const void* a, const void* b, std::size_t n) {
    return std::memcmp(a, b, n);
}
std::uint32_t host_thread_id() {
    return GetCurrentThreadId();
}
void host_sleep(std::uint32_t ms) {
    Sleep(ms);
}
void host_lock(std::uint64_t* word) {
    auto* w = reinterpret_cast<volatile LONG64*>(word);
    while (InterlockedCompareExchange64(w, 1, 0) != 0) {
        Sleep(0);
    }
}
void host_unlock(std::uint64_t* word) {
    InterlockedExchange64(reinterpret_cast<volatile LONG64*>(word), 0);
}
// --busy-at: the thread named here blocks in its clock read until released, holding whatever
// the library holds at that moment (the busy byte of its hook call).
DWORD g_block_thread = 0;
HANDLE g_blocked = nullptr;
HANDLE g_release = nullptr;
volatile LONG g_clock_reads_elsewhere = 0;

std::int32_t host_qpc(std::int64_t* out) {
    if (g_block_thread != 0) {
        if (GetCurrentThreadId() == g_block_thread) {
            g_block_thread = 0;
            SetEvent(g_blocked);
            WaitForSingleObject(g_release, INFINITE);
        } else {
            InterlockedIncrement(&g_clock_reads_elsewhere);
        }
    }
    return QueryPerformanceCounter(reinterpret_cast<LARGE_INTEGER*>(out));
}
std::int32_t host_qpf(std::int64_t* out) {
    return QueryPerformanceFrequency(reinterpret_cast<LARGE_INTEGER*>(out));
}
void host_debug_string(const char* text) {
    std::printf("debug: %s", text);
    const std::size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') {
        std::printf("\n");
    }
}
std::uint32_t host_module_file_name(void*, char16_t* buffer, std::uint32_t capacity) {
    // The game executable's path, as GetModuleFileNameW gives it: truncated to the buffer.
    const std::size_t n = g_game_exe.size();
    if (capacity == 0) {
        return 0;
    }
    const std::size_t copied = n < capacity ? n : capacity - 1;
    std::memcpy(buffer, g_game_exe.data(), copied * sizeof(char16_t));
    buffer[copied] = 0;
    if (n >= capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return capacity;
    }
    return static_cast<std::uint32_t>(copied);
}

// Each cell holds the address of one of these locations; each location holds a function.
struct CellLocations {
    void* alloc = reinterpret_cast<void*>(&host_alloc);
    void* free = reinterpret_cast<void*>(&host_free);
    void* realloc = reinterpret_cast<void*>(&host_realloc);
    void* abort = reinterpret_cast<void*>(&host_abort);
    void* memcpy = reinterpret_cast<void*>(&host_memcpy);
    void* memmove = reinterpret_cast<void*>(&host_memmove);
    void* memset = reinterpret_cast<void*>(&host_memset);
    void* memcmp = reinterpret_cast<void*>(&host_memcmp);
    void* frame_handler = nullptr;
    void* thread_id = reinterpret_cast<void*>(&host_thread_id);
    void* sleep = reinterpret_cast<void*>(&host_sleep);
    void* lock = reinterpret_cast<void*>(&host_lock);
    void* unlock = reinterpret_cast<void*>(&host_unlock);
    void* qpc = reinterpret_cast<void*>(&host_qpc);
    void* qpf = reinterpret_cast<void*>(&host_qpf);
    void* debug_string = reinterpret_cast<void*>(&host_debug_string);
    void* create_file = reinterpret_cast<void*>(&CreateFileW);
    void* read_file = reinterpret_cast<void*>(&ReadFile);
    void* write_file = reinterpret_cast<void*>(&WriteFile);
    void* flush = reinterpret_cast<void*>(&FlushFileBuffers);
    void* close = reinterpret_cast<void*>(&CloseHandle);
    void* module_file_name = reinterpret_cast<void*>(&host_module_file_name);
};
CellLocations g_cells;

Cell cell(void*& location) {
    return reinterpret_cast<Cell>(&location);
}

bool read_config(const std::string& path, char (&text)[quarn::rt::k_config_text_size]) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    // Up to the record's size; a longer file fills it with no NUL, as a host would.
    const std::size_t n = std::fread(text, 1, sizeof text, f);
    if (n < sizeof text) {
        text[n] = '\0';
    }
    std::fclose(f);
    return true;
}

void fill_link(HostLink& link, const Options& options, std::uintptr_t image_base) {
    link.image_base = image_base;
    link.continuation = reinterpret_cast<std::uintptr_t>(&sim_hook_continuation);
    link.game_timestamp = k_game_timestamp;
    link.mod_slot = 0; // mod 0 of 1
    g_cells.frame_handler = reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"),
                       "__C_specific_handler")); // any handler will do: never thrown
    link.alloc = cell(g_cells.alloc);
    link.free = cell(g_cells.free);
    link.realloc = cell(g_cells.realloc);
    link.abort = cell(g_cells.abort);
    link.memcpy = cell(g_cells.memcpy);
    link.memmove = cell(g_cells.memmove);
    link.memset = cell(g_cells.memset);
    link.memcmp = cell(g_cells.memcmp);
    link.frame_handler = cell(g_cells.frame_handler);
    link.thread_id = cell(g_cells.thread_id);
    link.sleep = cell(g_cells.sleep);
    link.lock = cell(g_cells.lock);
    link.unlock = cell(g_cells.unlock);
    link.query_performance_counter = cell(g_cells.qpc);
    link.query_performance_frequency = cell(g_cells.qpf);
    link.output_debug_string = cell(g_cells.debug_string);
    link.create_file = cell(g_cells.create_file);
    link.read_file = cell(g_cells.read_file);
    link.write_file = cell(g_cells.write_file);
    link.flush_file_buffers = cell(g_cells.flush);
    link.close_handle = cell(g_cells.close);
    link.get_module_file_name = cell(g_cells.module_file_name);
    (void)options;
    link.filled = 1;
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* info) {
    std::printf("crash: exception 0x%08lx at %p\n", info->ExceptionRecord->ExceptionCode,
                info->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    std::_Exit(4);
}

bool parse_options(int argc, char** argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--early-init") {
            out.early_init = true;
        } else if (arg == "--dll" && has_value) {
            out.dll = argv[++i];
        } else if (arg == "--game-dir" && has_value) {
            out.game_dir = to_windows_path(argv[++i]);
        } else if (arg == "--config" && has_value) {
            out.config_file = argv[++i];
        } else if (arg == "--frames" && has_value) {
            out.frames = std::atoi(argv[++i]);
        } else if (arg == "--busy-at" && has_value) {
            out.busy_at = std::atoi(argv[++i]);
        } else if (arg == "--unload-at" && has_value) {
            out.unload_at = std::atoi(argv[++i]);
        } else if (arg == "--queue" && has_value) {
            const std::string spec = argv[++i];
            const std::size_t at = spec.rfind('@');
            if (at == std::string::npos) {
                return false;
            }
            out.queue.push_back({spec.substr(0, at), std::atoi(spec.c_str() + at + 1)});
        } else {
            return false;
        }
    }
    return out.frames >= 0;
}

using VoidExport = void (*)();
using QueueExport = std::int32_t (*)(const std::uint8_t*, std::size_t);
using UnloadExport = std::int32_t (*)();

struct Exports {
    HostLink* link;
    VoidExport early_init;
    void* input_hook;
    QueueExport queue_action;
    UnloadExport unload;
};

template <class Fn>
Fn export_of(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

bool find_exports(HMODULE dll, Exports& out) {
    out.link = export_of<HostLink*>(dll, "QUARN_LINK");
    out.early_init = export_of<VoidExport>(dll, "quarn_early_init");
    out.input_hook = export_of<void*>(dll, "quarn_input_hook");
    out.queue_action = export_of<QueueExport>(dll, "quarn_queue_action");
    out.unload = export_of<UnloadExport>(dll, "quarn_unload");
    return out.link != nullptr && out.early_init != nullptr && out.input_hook != nullptr &&
           out.queue_action != nullptr && out.unload != nullptr;
}

// One frame's hook call; false when the game's code did not get its arguments or its result
// did not come back.
bool call_hook(const Exports& exports, int frame) {
    using namespace quarn::sim;
    const HookArgs args = sample_hook_args(static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15u);
    sim_hook_seen = HookArgs{};
    const std::uint64_t result = sim_call_hook(&args, exports.input_hook);
    const bool ok = same_hook_args(args, sim_hook_seen) &&
                    static_cast<std::uint32_t>(result) == k_sim_hook_result;
    std::printf("quarn_input_hook frame %d: %s\n", frame,
                ok ? "game code ran with its arguments" : "ARGUMENTS DISTURBED");
    return ok;
}

struct Holder {
    const Exports* exports;
    bool ok;
};

DWORD WINAPI hold_inside(void* context) {
    auto* holder = static_cast<Holder*>(context);
    using namespace quarn::sim;
    const HookArgs args = sample_hook_args(0xB005B005B005B005u);
    g_block_thread = GetCurrentThreadId();
    const std::uint64_t result = sim_call_hook(&args, holder->exports->input_hook);
    holder->ok = static_cast<std::uint32_t>(result) == k_sim_hook_result;
    return 0;
}

// A hook call while another thread is inside the library; false when it disturbed the game's
// arguments or did more than continue into the game's code.
bool call_hook_while_busy(const Exports& exports, int frame) {
    g_blocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Holder holder{&exports, false};
    HANDLE thread = CreateThread(nullptr, 0, &hold_inside, &holder, 0, nullptr);
    if (WaitForSingleObject(g_blocked, 5000) != WAIT_OBJECT_0) {
        std::printf("quarn_input_hook frame %d: the other thread NEVER read the clock\n", frame);
        return false;
    }
    g_clock_reads_elsewhere = 0;
    using namespace quarn::sim;
    const HookArgs args = sample_hook_args(static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15u);
    sim_hook_seen = HookArgs{};
    const std::uint64_t result = sim_call_hook(&args, exports.input_hook);
    const bool args_ok = same_hook_args(args, sim_hook_seen) &&
                         static_cast<std::uint32_t>(result) == k_sim_hook_result;
    const bool idle = g_clock_reads_elsewhere == 0;
    SetEvent(g_release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(g_blocked);
    CloseHandle(g_release);
    std::printf("quarn_input_hook frame %d while another thread holds the busy byte: %s, %s\n",
                frame, args_ok ? "game code ran with its arguments" : "ARGUMENTS DISTURBED",
                idle ? "nothing ticked" : "it TICKED");
    return args_ok && idle && holder.ok;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: quarn-host [--dll PATH] [--game-dir DIR] [--config FILE] "
                     "[--frames N] [--early-init] [--queue NAME@FRAME]... [--unload-at FRAME] "
                     "[--busy-at FRAME]\n");
        return 1;
    }
    SetUnhandledExceptionFilter(&on_crash);
    g_game_exe = options.game_dir + L"\\game.exe";

    HMODULE dll = LoadLibraryW(to_windows_path(options.dll).c_str());
    Exports exports{};
    if (dll == nullptr || !find_exports(dll, exports)) {
        std::printf("cannot load %s or it lacks an export (error %lu)\n", options.dll.c_str(),
                    GetLastError());
        return 2;
    }
    if (std::memcmp(exports.link->magic, quarn::rt::k_link_magic, 8) != 0) {
        std::printf("QUARN_LINK has no magic\n");
        return 2;
    }
    void* image = VirtualAlloc(nullptr, k_game_image_size, MEM_RESERVE, PAGE_NOACCESS);
    if (image == nullptr ||
        VirtualAlloc(image, k_game_image_committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        std::printf("cannot reserve the game image\n");
        return 2;
    }
    if (!options.config_file.empty() &&
        !read_config(options.config_file, exports.link->config_text)) {
        std::printf("cannot read %s\n", options.config_file.c_str());
        return 1;
    }
    fill_link(*exports.link, options, reinterpret_cast<std::uintptr_t>(image));

    if (options.early_init) {
        exports.early_init();
        std::printf("quarn_early_init() returned\n");
    }
    bool ok = true;
    for (int frame = 1; frame <= options.frames; ++frame) {
        for (const Options::Queued& q : options.queue) {
            if (q.frame == frame) {
                const std::int32_t code = exports.queue_action(
                    reinterpret_cast<const std::uint8_t*>(q.name.data()), q.name.size());
                std::printf("quarn_queue_action(\"%s\") = %d\n", q.name.c_str(), code);
            }
        }
        if (frame == options.unload_at) {
            std::printf("quarn_unload() = %d\n", exports.unload());
        }
        if (frame == options.busy_at) {
            ok = call_hook_while_busy(exports, frame) && ok;
        } else {
            ok = call_hook(exports, frame) && ok;
        }
    }
    if (options.unload_at > options.frames) {
        std::printf("quarn_unload() = %d\n", exports.unload());
    }
    std::fflush(stdout);
    return ok ? 0 : 3;
}
