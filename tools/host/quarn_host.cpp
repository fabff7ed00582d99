// quarn-host.exe: a stand-in for the mod host, for running the real DLL under Wine.
//
//   quarn-host [--dll PATH] [--game-dir DIR] [--config FILE] [--frames N] [--early-init]
//              [--queue NAME@FRAME]... [--unload-at FRAME] [--busy-at FRAME]
//              [--mods N] [--unload-copy K] [--bus-report] [--key NAME@FRAME[:FRAMES]]...
//              [--thread N] [--frame-ms N] [--emulator] [--watch PATH] [--player-drawable]
//              [--npc-drawable] [--npc-mid-drawables] [--face-bones] [--vehicle-drawable]
//              [--no-movie-store] [--movie-report] [--d3d12] [--frame-png N:FILE]
//              [--world [--world-report]] [--pad BUTTONS@FRAME[:FRAMES]]... [--say TEXT@FRAME]...
//              [--park-vehicle]
//
// It loads the DLL and fills QUARN_LINK through the simulation kit: a `SimHost` (its heap, locks
// and file cells over --game-dir, which stands behind C:\game\; GetModuleFileNameW answers
// C:\game\game.exe) and a `SimGame` image with its cameras, clock, shape tests and cutscene
// records (`SimCameras`, idle until the library asks). The clock, sleep, thread id, debugger output
// and abort cells get the real Windows functions (the library runs on real threads and real time
// here). It then calls the exports and prints one line per call. Each hook call goes through a
// probe that sets every argument register; the continuation checks that the game's code received
// them. With --busy-at, that frame's hook call is made while another thread is held inside the
// library (its clock read blocks): the call must only run the game's code, without reading the
// clock. Exit status: 0 fine, 1 usage, 2 the DLL could not be loaded or lacks an export, 3 the
// library disturbed an argument or a result, 4 the process crashed.
//
// With --mods 2 a second copy of the DLL (copied beside it under another file name, so Windows
// loads it apart) is loaded as mod 2 of 2; every export call goes to each copy in turn, except
// that --unload-copy K makes --unload-at unload only copy K, which is then freed as the host
// drops it. The game table is the SimGame's: its file imports work over the game folder, while
// VirtualAlloc, VirtualQueryEx, GetCurrentProcess and LoadLibraryExW/A are the real kernel32
// functions (the bus region lives at fixed addresses shared by both copies). --bus-report prints,
// after every frame, each claimed slot of the inter-mod bus and, for a slot that holds an entry
// function and beats, the answer of a call into it (queue the action "menu"); a slot without one is
// not called.
//
// --key holds a key (a letter, a digit, F1 to F12, or one of the few names in `k_key_names`) from
// frame FRAME for FRAMES frames (1 unless given), in the game's own key buffer: the library reads
// that buffer whenever the game's window is not the foreground window, as it never is for this
// console program. --thread N makes N more threads call the hook once per frame, after the main
// thread, one at a time, each printing its own line; the main thread stays the home thread.
//
// --pad holds controller buttons (a chord text such as View+DPadDown: button names joined by "+",
// ASCII case ignored) from frame FRAME for FRAMES frames (1 unless given), in the game's own
// controller slot, which the library reads as it reads the game's pad; without --pad the slot
// stays as the image leaves it. At exit it prints how often the library called the game's
// control-disable command ("game controls: N control action(s) held back"). That command is a
// recording stub of the simulated game in every run.
//
// --frame-ms N starts each frame at least N ms after the one before (by the real clock), so that
// the library's timings (key repeats, timers, autosave delays) show in real time.
//
// --watch PATH (below the game folder) prints, after the first frame at whose end the file
// exists, "frame N: PATH written M ms after the last queued action: " and the file's text in
// quotes (backslash, quote, LF, CR and TAB escaped); M is taken by the same clock as the library's
// from just before the last --queue call. So a test sees when the library wrote a file.

// The game holds the simulated UI movie store (sim/game/sim_movie_store.hpp) unless
// --no-movie-store leaves it out; its movies load over two frames. --movie-report prints every
// load, movie call and release the store saw, after the frame it happened in ("movie frame N:"),
// with each mistake in what the library handed it ("movie frame N: ERROR: "), and after the last
// frame, for every movie file the store still holds, whether its bytes can still be read.

// --world lays out the simulated world in the game (`SimWorld`: the story characters' and a few
// other models loaded, a Jason player with two Mandy peds and a Lucia ped near it, the game
// functions the library reaches placed, notifications recorded) and moves its streaming and
// outfits on after every frame; its game camera looks at the player from behind at noon.
// --world-report then prints, after the last frame, "world: player
// 0x<the player's model hash> jason=I lucia=I mandy=I vickie=I" (I: the model table's index for
// that hash), one "notify: <text>" line per notification and one "ped 0x<model> at (x, y, z)
// heading h opacity o items [...]" line per live ped, and after an unload that comes after the
// last frame the first two as "world after unload: ...". The world's game also holds the
// per-draw ped textures' game functions and the game's calls to them at their seven call sites;
// whenever the number of sites holding something else changes, "ped draw sites frame N: K of 7
// redirected" is printed ("ped draw sites after unload: ..." after an unload).
//
// The game also holds the simulated subtitle manager (sim/game/sim_subtitles.hpp): every line
// shown on the game's subtitles and taken off is printed after its frame ("subtitles frame N:").
//
// --say TEXT@FRAME writes, before that frame's hook calls, one `quarn.speech` say event into the
// bus ring as a peer mod would (a slot of its own, named "quarn-host", and the tagged values):
// TEXT said by the simulated world's Lucia ped (--say implies --world), with the game's camera
// placed 6 m behind her looking her way, in automatic mode and time.
//
// --emulator loads the stand-in of the host's emulator module (standin\default_ostrel.dll beside
// this program, from sim/) before the DLL, as the mod host loads its own, and prints every call
// the library made of its renderer exports at exit, one "emulator: " line each.
//
// --vehicle-drawable puts the simulated vehicle (its entity, fragment records, body drawable with
// three LOD 0 geometries, the model-info table row and the name-hash function) into the game and
// prints "vehicle drawable: entity 0x<E> drawable 0x<D> digest <H>" before the first frame and
// "vehicle drawable: digest <H> (N byte(s) changed)" at exit, H being the FNV-1a digest of the
// fixture's bytes; the mod's vehicle tick will act on it. The game's fragment draw function is
// placed too (a real function with the build's prologue), and the exit line "fragment draw:
// prologue in place" or "fragment draw: prologue changed" says whether its first 19 bytes are
// the game's own again.
// --park-vehicle (which implies --world and --vehicle-drawable) makes that vehicle one of the
// world's: its model joins the catalogue as a loaded vehicle model labelled "Lazer", and a
// vehicle of the world's vehicle pool wearing the simulated vehicle's records stands 10 m from
// the player: "vehicle drawable: parked vehicle 0x<V> of model 0x<M> 'Lazer' at (x, y, z)".
// After each frame's hook calls the game then draws it: the fragment draw function is called with
// the vehicle's fragment type ("fragment draw frame N: answered 0x<A> for (...)" when its answer
// or the arguments it saw are not the function's own), and whenever its first 19 bytes change
// from the game's own or back, "fragment draw frame N: prologue changed" (or "in place") is
// printed; at exit "fragment draw: N call(s)".
//
// --player-drawable (which implies --world) dresses the world's player in the simulated drawables
// (a draw object with its render data, drawables, shaders, geometries and skeleton at their fixed
// addresses), with the four game functions that read them and the texture store an in-game mesh
// install registers its textures with in place, and prints at exit how many
// bytes of the fixture differ from before the first frame ("player drawable: N byte(s)
// changed"). "player drawable: digest <H>" (the FNV-1a digest of the fixture's bytes) is printed
// before the first frame and again at exit, so that a run can show the drawables unchanged.
// --npc-drawable (which implies --player-drawable) dresses the world's first Mandy ped in a
// second set of the fixture's drawables, on pages of their own (within the digest), and puts
// her and the player at the upkeep's base point, where every ped near the player is dressed:
// "npc drawable: ped 0x<P> wears draw object 0x<D> at the base". Just before the unload and at
// exit it prints how many bytes of her own pages differ from before the first frame ("npc
// drawable before unload: N byte(s) changed", "npc drawable: N byte(s) changed").
// --npc-mid-drawables (which implies --npc-drawable) gives her part entries her drawables and
// shader groups at the middle and lowest detail levels only, the high level's words 0, as for a
// ped whose high-detail assets the game has not streamed in, and her parts a shader group of
// their own without a diffuse texture; her and the player's first render data get per-part slot
// tables (within the fixture's digest, past her own pages). The upkeep then dresses her at the
// middle level, and with `npc_borrow_mid` borrows a group of the player's for her.
// --face-bones (which implies --player-drawable) gives the player a skeleton of the fixture's
// bones and a third part of face bones (the jaw, both upper lids, both inner brows), so that the
// facial poses have bones to turn: "face bones: player skeleton 0x<S> with 5 face bone(s)".

// --d3d12 renders as a game's render thread does, after each frame's hook call: a window, a
// device, a direct queue and a 640 x 360 flip-sequential swap chain (host_d3d12.hpp); each frame
// one command list clears the back buffer and the frame is presented ("d3d12 frame N:
// presented"). --frame-png N:FILE reads frame N's presented buffer back and writes it as a PNG.
// Both need a display (under Wine: Xvfb and a Vulkan driver).
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn-rt/bus_layout.hpp"
#include "quarn-rt/host_link.hpp"
#include "sim/game/sim_cameras.hpp"
#include "sim/game/sim_commands.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_fragment_draw.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_movie_store.hpp"
#include "sim/game/sim_ped_draw.hpp"
#include "sim/game/sim_ped_parts.hpp"
#include "sim/game/sim_subtitles.hpp"
#include "sim/game/sim_textures.hpp"
#include "sim/game/sim_vehicle.hpp"
#include "sim/game/sim_world.hpp"
#include "sim/host/hook_probe.hpp"
#include "sim/host/sim_host.hpp"
#include "tools/host/host_d3d12.hpp"
#include "tools/host/host_png.hpp"

using quarn::rt::HostLink;

namespace {

constexpr std::uint32_t k_game_timestamp = 0x6AF783D4;
// The game's key buffer (two 256-byte halves, then the 32-bit index of the current half).
constexpr std::size_t k_key_buffer_offset = 0x9ab17e8;
constexpr std::size_t k_key_index_offset = 0x9ab1ae8;

struct KeyName {
    const char* name;
    std::uint8_t vk;
};
constexpr KeyName k_key_names[] = {
    {"Backspace", 0x08}, {"Tab", 0x09},    {"Enter", 0x0D},  {"Shift", 0x10},  {"Ctrl", 0x11},
    {"Alt", 0x12},       {"Escape", 0x1B}, {"Space", 0x20},  {"PageUp", 0x21}, {"PageDown", 0x22},
    {"End", 0x23},       {"Home", 0x24},   {"Left", 0x25},   {"Up", 0x26},     {"Right", 0x27},
    {"Down", 0x28},      {"Insert", 0x2D}, {"Delete", 0x2E},
};

// The game's controller slot 0 (its class, live byte and button set) and the game's bit number of
// each button name, as the game build lays them out.
constexpr std::size_t k_pad_slot_offset = 0x9ab1ce0;
constexpr std::size_t k_pad_class_offset = 0x65f1cc0;
constexpr std::size_t k_pad_live_field = 0x28;
constexpr std::size_t k_pad_buttons_field = 0x4a8;
// The game's command that switches one control action off for a frame.
constexpr std::size_t k_disable_control_offset = 0x4BC94F0;

struct PadName {
    const char* name;
    int game_bit;
};
constexpr PadName k_pad_names[] = {
    {"View", 8},       {"Menu", 11}, {"DPadUp", 12}, {"DPadDown", 14}, {"DPadLeft", 15},
    {"DPadRight", 13}, {"LB", 2},    {"RB", 3},      {"L3", 9},        {"R3", 10},
    {"A", 6},          {"B", 5},     {"X", 7},       {"Y", 4},
};

// The game's button set of a chord text such as "View+DPadDown", or 0 when a name is unknown.
std::uint32_t pad_bits(const std::string& text) {
    std::uint32_t bits = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t plus = std::min(text.find('+', from), text.size());
        std::string name = text.substr(from, plus - from);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        bool known = false;
        for (const PadName& button : k_pad_names) {
            if (_stricmp(button.name, name.c_str()) == 0) {
                bits |= 1u << button.game_bit;
                known = true;
            }
        }
        if (!known) {
            return 0;
        }
        from = plus + 1;
    }
    return bits;
}

// The virtual-key code of a key name (ASCII case ignored), or 0.
std::uint8_t key_code(const std::string& name) {
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        return static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        const int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 12 && name.find_first_not_of("0123456789", 1) == std::string::npos) {
            return static_cast<std::uint8_t>(0x70 + n - 1);
        }
    }
    for (const KeyName& key : k_key_names) {
        if (_stricmp(key.name, name.c_str()) == 0) {
            return key.vk;
        }
    }
    return 0;
}

struct Options {
    std::string dll = "quarn_sembla.dll";
    std::wstring game_dir; // empty: a fresh temporary folder
    std::string config_file;
    int frames = 0;
    bool early_init = false;
    struct Queued {
        std::string name;
        int frame;
    };
    std::vector<Queued> queue;
    struct HeldKey {
        std::uint8_t vk;
        int frame;
        int frames;
    };
    std::vector<HeldKey> keys;
    struct HeldPad {
        std::uint32_t game_bits;
        int frame;
        int frames;
    };
    std::vector<HeldPad> pads;
    int threads = 0;
    int unload_at = -1;
    int busy_at = -1;
    int mods = 1;
    int unload_copy = 0; // 0: every copy
    bool bus_report = false;
    bool emulator = false;
    int frame_ms = 0;
    std::string watch; // empty: none
    bool player_drawable = false;
    bool npc_drawable = false;
    bool npc_mid_drawables = false;
    bool face_bones = false;
    bool vehicle_drawable = false;
    bool park_vehicle = false;
    bool movie_store = true;
    bool movie_report = false;
    std::vector<Queued> say; // text and frame
    bool d3d12 = false;
    int png_frame = 0; // 0: none
    std::string png_path;
    bool world = false;
    bool world_report = false;
};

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

void host_abort() {
    std::printf("abort requested by the library\n");
    std::fflush(stdout);
    std::_Exit(4);
}
std::uint32_t host_thread_id() {
    return GetCurrentThreadId();
}
void host_sleep(std::uint32_t ms) {
    Sleep(ms);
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
// Reads up to the record's size; a longer file fills it with no NUL, as a host would.
bool read_config(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    text.resize(quarn::rt::k_config_text_size);
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return true;
}

// The library's own clock (QueryPerformanceCounter), in ms.
std::uint64_t clock_ms() {
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(count.QuadPart / (frequency.QuadPart / 1000));
}

// The text with backslash, quote, LF, CR and TAB written as escapes.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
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
        } else if (arg == "--mods" && has_value) {
            out.mods = std::atoi(argv[++i]);
        } else if (arg == "--unload-copy" && has_value) {
            out.unload_copy = std::atoi(argv[++i]);
        } else if (arg == "--frame-ms" && has_value) {
            out.frame_ms = std::atoi(argv[++i]);
        } else if (arg == "--watch" && has_value) {
            out.watch = argv[++i];
        } else if (arg == "--emulator") {
            out.emulator = true;
        } else if (arg == "--player-drawable") {
            out.player_drawable = true;
            out.world = true; // the world's player wears it
        } else if (arg == "--npc-drawable" || arg == "--npc-mid-drawables") {
            out.npc_drawable = true;
            out.npc_mid_drawables = out.npc_mid_drawables || arg == "--npc-mid-drawables";
            out.player_drawable = true;
            out.world = true;
        } else if (arg == "--face-bones") {
            out.face_bones = true;
            out.player_drawable = true;
            out.world = true;
        } else if (arg == "--vehicle-drawable") {
            out.vehicle_drawable = true;
        } else if (arg == "--park-vehicle") {
            out.park_vehicle = true;
            out.vehicle_drawable = true;
            out.world = true; // the vehicle stands beside the world's player
        } else if (arg == "--no-movie-store") {
            out.movie_store = false;
        } else if (arg == "--movie-report") {
            out.movie_report = true;
        } else if (arg == "--say" && has_value) {
            const std::string spec = argv[++i];
            const std::size_t at = spec.rfind('@');
            if (at == std::string::npos || at == 0) {
                return false;
            }
            out.say.push_back({spec.substr(0, at), std::atoi(spec.c_str() + at + 1)});
            out.world = true; // the world's Lucia speaks
        } else if (arg == "--d3d12") {
            out.d3d12 = true;
        } else if (arg == "--frame-png" && has_value) {
            const std::string spec = argv[++i];
            const std::size_t colon = spec.find(':');
            out.png_frame = std::atoi(spec.c_str());
            out.png_path = colon == std::string::npos ? "" : spec.substr(colon + 1);
            if (out.png_frame < 1 || out.png_path.empty()) {
                return false;
            }
        } else if (arg == "--world") {
            out.world = true;
        } else if (arg == "--world-report") {
            out.world_report = true;
        } else if (arg == "--bus-report") {
            out.bus_report = true;
        } else if (arg == "--key" && has_value) {
            const std::string spec = argv[++i];
            const std::size_t at = spec.rfind('@');
            if (at == std::string::npos) {
                return false;
            }
            const std::uint8_t vk = key_code(spec.substr(0, at));
            const int frame = std::atoi(spec.c_str() + at + 1);
            const std::size_t colon = spec.find(':', at);
            const int frames = colon == std::string::npos ? 1 : std::atoi(spec.c_str() + colon + 1);
            if (vk == 0 || frame < 1 || frames < 1) {
                return false;
            }
            out.keys.push_back({vk, frame, frames});
        } else if (arg == "--pad" && has_value) {
            const std::string spec = argv[++i];
            const std::size_t at = spec.rfind('@');
            if (at == std::string::npos) {
                return false;
            }
            const std::uint32_t bits = pad_bits(spec.substr(0, at));
            const int frame = std::atoi(spec.c_str() + at + 1);
            const std::size_t colon = spec.find(':', at);
            const int frames = colon == std::string::npos ? 1 : std::atoi(spec.c_str() + colon + 1);
            if (bits == 0 || frame < 1 || frames < 1) {
                return false;
            }
            out.pads.push_back({bits, frame, frames});
        } else if (arg == "--thread" && has_value) {
            out.threads = std::atoi(argv[++i]);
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
    return out.frames >= 0 && out.frame_ms >= 0 && out.frame_ms <= 60000 && out.mods >= 1 &&
           out.mods <= 2 && out.threads >= 0 && out.threads <= 64 &&
           (out.png_frame == 0 || out.d3d12) && (out.world || !out.world_report);
}

using VoidExport = void (*)();
using QueueExport = std::int32_t (*)(const std::uint8_t*, std::size_t);
using UnloadExport = std::int32_t (*)();

struct Exports {
    HostLink* link;
    const quarn::rt::GameTable** game_table;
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
    out.game_table = export_of<const quarn::rt::GameTable**>(dll, "QUARN_GAME_TABLE");
    out.early_init = export_of<VoidExport>(dll, "quarn_early_init");
    out.input_hook = export_of<void*>(dll, "quarn_input_hook");
    out.queue_action = export_of<QueueExport>(dll, "quarn_queue_action");
    out.unload = export_of<UnloadExport>(dll, "quarn_unload");
    return out.link != nullptr && out.game_table != nullptr && out.early_init != nullptr &&
           out.input_hook != nullptr && out.queue_action != nullptr && out.unload != nullptr;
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

// The game's key buffer for this frame: the held keys down in half 0, which the index selects.
void write_key_buffer(quarn::sim::SimGame& game, const Options& options, int frame) {
    std::uint8_t halves[512] = {};
    for (const Options::HeldKey& key : options.keys) {
        if (frame >= key.frame && frame < key.frame + key.frames) {
            halves[key.vk] = 0x80;
        }
    }
    game.write_bytes(k_key_buffer_offset, halves);
    game.write<std::uint32_t>(k_key_index_offset, 0);
}

// --pad: the game's controller slot 0 for this frame, live, with the buttons held now.
void write_pad_slot(quarn::sim::SimGame& game, const Options& options, int frame) {
    if (options.pads.empty()) {
        return;
    }
    std::uint32_t bits = 0;
    for (const Options::HeldPad& pad : options.pads) {
        if (frame >= pad.frame && frame < pad.frame + pad.frames) {
            bits |= pad.game_bits;
        }
    }
    game.write<std::uint64_t>(k_pad_slot_offset, game.address(k_pad_class_offset));
    game.write<std::uint8_t>(k_pad_slot_offset + k_pad_live_field, 1);
    game.write<std::uint32_t>(k_pad_slot_offset + k_pad_buttons_field, bits);
}

// A game thread besides the main one: it calls the hook once each time it is told to.
struct SideThread {
    const std::vector<Exports>* all = nullptr;
    const std::vector<bool>* loaded = nullptr;
    int number = 0;
    int frame = 0;
    bool ok = true;
    bool stop = false;
    HANDLE go = nullptr;
    HANDLE done = nullptr;
    HANDLE thread = nullptr;
};

DWORD WINAPI side_thread_main(void* context) {
    auto* side = static_cast<SideThread*>(context);
    for (;;) {
        WaitForSingleObject(side->go, INFINITE);
        if (side->stop) {
            SetEvent(side->done);
            return 0;
        }
        for (std::size_t c = 0; c < side->all->size(); ++c) {
            if (!(*side->loaded)[c]) {
                continue;
            }
            using namespace quarn::sim;
            const HookArgs args = sample_hook_args(
                static_cast<std::uint64_t>(side->frame * 64 + side->number) * 0x9E3779B97F4A7C15u);
            sim_hook_seen = HookArgs{};
            const std::uint64_t result = sim_call_hook(&args, (*side->all)[c].input_hook);
            const bool ok = same_hook_args(args, sim_hook_seen) &&
                            static_cast<std::uint32_t>(result) == k_sim_hook_result;
            std::printf("quarn_input_hook frame %d thread %d (id %lu): %s\n", side->frame,
                        side->number, GetCurrentThreadId(),
                        ok ? "game code ran with its arguments" : "ARGUMENTS DISTURBED");
            side->ok = side->ok && ok;
        }
        SetEvent(side->done);
    }
}

// Starts the side threads (each waits for its first frame).
void start_side_threads(std::vector<SideThread>& sides, const std::vector<Exports>& all,
                        const std::vector<bool>& loaded) {
    for (std::size_t t = 0; t < sides.size(); ++t) {
        SideThread& side = sides[t];
        side.all = &all;
        side.loaded = &loaded;
        side.number = static_cast<int>(t) + 1;
        side.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        side.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        side.thread = CreateThread(nullptr, 0, &side_thread_main, &side, 0, nullptr);
    }
}

// One hook call on each side thread, in turn; false when one disturbed the game's arguments.
bool run_side_threads(std::vector<SideThread>& sides, int frame) {
    bool ok = true;
    for (SideThread& side : sides) {
        side.frame = frame;
        SetEvent(side.go);
        WaitForSingleObject(side.done, INFINITE);
        ok = ok && side.ok;
    }
    return ok;
}

void stop_side_threads(std::vector<SideThread>& sides) {
    for (SideThread& side : sides) {
        side.stop = true;
        SetEvent(side.go);
        WaitForSingleObject(side.thread, INFINITE);
        CloseHandle(side.thread);
        CloseHandle(side.go);
        CloseHandle(side.done);
    }
}

std::uint64_t now_ms() {
    LARGE_INTEGER counter{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(counter.QuadPart) * 1000000 /
                                      frequency.QuadPart / 1000);
}

// The bus region at the first fixed address that holds one, or null.
const quarn::rt::BusRegion* find_region() {
    for (std::size_t k = 0; k < quarn::rt::k_bus_address_count; ++k) {
        const std::uint64_t at = quarn::rt::k_bus_first_address + k * quarn::rt::k_bus_address_step;
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0 ||
            info.State != MEM_COMMIT) {
            continue;
        }
        const auto* region = reinterpret_cast<const quarn::rt::BusRegion*>(at);
        if (std::memcmp(region->magic, quarn::rt::k_bus_magic, 8) == 0 && region->ready == 1) {
            return region;
        }
    }
    return nullptr;
}

// One line per frame: every claimed slot, which copy its entry function lies in, and, for a
// slot that is alive with an entry function, the answer of queueing "menu" through it.
void report_bus(int frame, const std::vector<HMODULE>& copies) {
    const quarn::rt::BusRegion* region = find_region();
    if (region == nullptr) {
        std::printf("bus frame %d: no region\n", frame);
        return;
    }
    std::string line = "bus frame " + std::to_string(frame) + ":";
    const std::uint64_t now = now_ms();
    for (std::size_t i = 0; i < quarn::rt::k_bus_slot_count; ++i) {
        const quarn::rt::BusSlot& slot = region->slots[i];
        if (slot.generation == 0) {
            continue;
        }
        int exports = 0;
        for (const quarn::rt::ExportRecord& record : region->exports) {
            exports += record.owner == i + 1 ? 1 : 0;
        }
        const std::uint64_t seen = slot.last_seen_ms;
        const bool alive = seen != 0 && (now > seen ? now - seen : 0) < quarn::rt::k_bus_alive_ms;
        line += " slot " + std::to_string(i) + " " +
                std::string(slot.name, strnlen(slot.name, sizeof slot.name)) + " gen " +
                std::to_string(slot.generation) + " exports " + std::to_string(exports);
        if (!alive || slot.entry_function == 0) {
            line += " gone, not called;";
            continue;
        }
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(reinterpret_cast<void*>(slot.entry_function), &info, sizeof info);
        int copy = 0;
        for (std::size_t c = 0; c < copies.size(); ++c) {
            copy = info.AllocationBase == copies[c] ? static_cast<int>(c) + 1 : copy;
        }
        using Entry =
            std::int32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t, const std::uint8_t*,
                             std::size_t, std::uint8_t*, std::size_t, std::uint64_t*);
        std::uint64_t length = 0;
        const std::int32_t code = reinterpret_cast<Entry>(slot.entry_function)(
            3, reinterpret_cast<const std::uint8_t*>("menu"), 4, nullptr, 0, nullptr, 0, &length);
        line += " alive in copy " + std::to_string(copy) + ", call = " + std::to_string(code) + ";";
    }
    std::printf("%s\n", line.c_str());
}

// --d3d12: the frame the game's render thread presents; with --frame-png, frame N read back.
constexpr unsigned k_render_width = 640;
constexpr unsigned k_render_height = 360;
constexpr unsigned k_render_format = 28; // R8G8B8A8_UNORM

bool render_frame(host_d3d12::Renderer& renderer, const Options& options, int frame) {
    const long presented = host_d3d12::present_frame(renderer);
    std::printf("d3d12 frame %d: %s (0x%08lx)\n", frame,
                presented == 0 ? "presented" : "Present FAILED",
                static_cast<unsigned long>(presented));
    if (frame != options.png_frame) {
        return presented == 0;
    }
    const std::vector<std::uint8_t> pixels = host_d3d12::read_presented(renderer);
    const bool written =
        write_png(to_windows_path(options.png_path), pixels, k_render_width, k_render_height);
    const std::size_t centre =
        (std::size_t{k_render_height / 2} * k_render_width + k_render_width / 2) * 4;
    if (!written) {
        std::printf("d3d12 frame %d: writing %s FAILED\n", frame, options.png_path.c_str());
        return false;
    }
    std::printf("d3d12 frame %d: wrote %s, centre pixel %u %u %u %u\n", frame,
                options.png_path.c_str(), pixels[centre], pixels[centre + 1], pixels[centre + 2],
                pixels[centre + 3]);
    return presented == 0;
}

// --emulator: the stand-in of the host renderer's module, loaded from beside this program.
HMODULE load_emulator() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    path.resize(path.find_last_of(L"\\/") + 1);
    path += L"standin\\default_ostrel.dll";
    return LoadLibraryW(path.c_str());
}

void report_emulator_calls(HMODULE emulator) {
    using CountFn = std::uint32_t(WINAPI*)();
    using TextFn = std::uint32_t(WINAPI*)(std::uint32_t, char*, std::uint32_t);
    const auto count = reinterpret_cast<CountFn>(
        reinterpret_cast<void*>(GetProcAddress(emulator, "standin_scene3d_call_count")));
    const auto text = reinterpret_cast<TextFn>(
        reinterpret_cast<void*>(GetProcAddress(emulator, "standin_scene3d_call_text")));
    if (count == nullptr || text == nullptr) {
        std::printf("emulator: the stand-in has no call record\n");
        return;
    }
    const std::uint32_t n = count();
    std::printf("emulator: %u call(s)\n", n);
    for (std::uint32_t i = 0; i < n; ++i) {
        char line[160] = {};
        if (text(i, line, sizeof line) != 0) {
            std::printf("emulator: %s\n", line);
        }
    }
}

// The FNV-1a digest of a fixture's bytes.
std::uint64_t digest_of(const quarn::sim::SimDrawables::Snapshot& snapshot) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const std::uint8_t b : snapshot.bytes) {
        h = (h ^ b) * 0x100000001B3ull;
    }
    return h;
}

// --player-drawable: the player wears the simulated drawables.
struct PlayerDrawable {
    quarn::sim::SimEntities* world = nullptr;
    quarn::sim::SimDrawables* drawables = nullptr;
    // The texture store an install registers its textures with.
    quarn::sim::SimTextureStore* textures = nullptr;
    quarn::sim::SimDrawables::Snapshot before;
    // --npc-drawable: her pages, as byte offsets into a snapshot (an empty range without her).
    std::size_t npc_begin = 0;
    std::size_t npc_end = 0;
};

// Makes `player` the game's player and dresses it in the fixture. A world that builds its own
// pools and player hands them here.
void dress_player(PlayerDrawable& fixture, quarn::sim::SimEntities& world,
                  const quarn::sim::SimEntity& player) {
    fixture.world = &world;
    world.set_player(player);
    fixture.drawables->wear(player.address);
    std::printf("player drawable: ped %#llx wears draw object %#llx, skeleton %#llx\n",
                static_cast<unsigned long long>(player.address),
                static_cast<unsigned long long>(fixture.drawables->records().draw_object),
                static_cast<unsigned long long>(fixture.drawables->records().skeleton));
}

// What the exit compares with: the fixture's bytes now, taken again whenever pages are added.
void take_start(PlayerDrawable& fixture) {
    fixture.before = fixture.drawables->snapshot();
    std::printf("player drawable: digest %016llx\n",
                static_cast<unsigned long long>(digest_of(fixture.before)));
}

// The fixture on the world's player.
PlayerDrawable make_player_drawable(quarn::sim::SimGame& game, quarn::sim::SimWorld& world) {
    PlayerDrawable fixture;
    fixture.drawables = new quarn::sim::SimDrawables(game);
    fixture.textures = new quarn::sim::SimTextureStore(game);
    dress_player(fixture, world.entities(), world.player());
    take_start(fixture);
    return fixture;
}

// The upkeep's base point, as the game's documents give it: peds near a player there are
// dressed whatever their model.
constexpr quarn::sim::SimPosition k_upkeep_base = {-6956.0f, -6403.0f, 24.0f};

// --npc-drawable: the world's first Mandy wears the fixture too, beside the player at the base.
void dress_npc(PlayerDrawable& fixture, quarn::sim::SimWorld& world, bool middle_only) {
    const quarn::sim::SimEntity& npc = world.peds().front();
    fixture.npc_begin = fixture.drawables->snapshot().bytes.size();
    const quarn::sim::SimDrawableRecords records = fixture.drawables->add_wearer(
        npc.address, {.high_level = !middle_only, .plain_group = middle_only});
    fixture.npc_end = fixture.drawables->snapshot().bytes.size();
    if (middle_only) {
        // Per-part slot tables in her and the player's first render data, whose words the
        // upkeep's borrowing copies from the player's lender part into hers. Never destroyed:
        // the game keeps them.
        auto* parts = new quarn::sim::SimPedParts(*fixture.drawables);
        const std::uint64_t player_slots[3] = {0x51A0, 0x51A8, 0x51B0};
        const std::uint64_t npc_slots[3] = {0x7700, 0x7708, 0x7710};
        parts->add_slot_table(fixture.drawables->records().render_data[0], player_slots);
        parts->add_slot_table(records.render_data[0], npc_slots);
    }
    fixture.drawables->wear_skeleton(npc.address, fixture.drawables->records().skeleton);
    world.entities().place(world.player().address, k_upkeep_base, 0.0f);
    world.entities().place(npc.address, {k_upkeep_base.x, k_upkeep_base.y + 3.0f, k_upkeep_base.z},
                           3.14159265f);
    std::printf("npc drawable: ped %#llx wears draw object %#llx at the base\n",
                static_cast<unsigned long long>(npc.address),
                static_cast<unsigned long long>(records.draw_object));
}

// The bytes of her own pages that differ from before the first frame.
void report_npc_drawable(const PlayerDrawable& fixture, const char* when) {
    if (fixture.npc_end == fixture.npc_begin) {
        return;
    }
    const std::uint64_t begin = fixture.before.base + fixture.npc_begin;
    const std::uint64_t end = fixture.before.base + fixture.npc_end;
    std::size_t changed = 0;
    for (const auto& run :
         quarn::sim::SimDrawables::diff(fixture.before, fixture.drawables->snapshot())) {
        for (std::size_t i = 0; i < run.before.size(); ++i) {
            changed += run.address + i >= begin && run.address + i < end ? 1 : 0;
        }
    }
    std::printf("npc drawable%s: %zu byte(s) changed\n", when, changed);
}

// --face-bones: the fixture's skeleton with face bones of the game's tags in a part of their own,
// placed about the fixture's head.
void give_face_bones(PlayerDrawable& fixture, const quarn::sim::SimEntity& player) {
    std::vector<quarn::sim::SimBone> bones = quarn::sim::SimDrawables::fixture_bones();
    std::vector<std::uint32_t> parts = quarn::sim::SimDrawables::fixture_part_sizes();
    const std::vector<quarn::sim::SimBone> face = {
        {0x067C5ECA, 0.02f, 0.1f, 1.57f, -1, 0, 0},   // jaw
        {0x728028E9, 0.05f, 0.13f, 1.67f, -1, 2, 0},  // left upper lid
        {0xD80162FE, -0.01f, 0.13f, 1.67f, -1, 2, 0}, // right upper lid
        {0xC69BF6FF, 0.05f, 0.14f, 1.7f, -1, 2, 0},   // left inner brow
        {0x2259CA4C, -0.01f, 0.14f, 1.7f, -1, 2, 0},  // right inner brow
    };
    bones.insert(bones.end(), face.begin(), face.end());
    parts.push_back(static_cast<std::uint32_t>(face.size()));
    const quarn::sim::SimSkeleton& skeleton = fixture.drawables->add_skeleton(bones, parts);
    fixture.drawables->wear_skeleton(player.address, skeleton.skeleton);
    std::printf("face bones: player skeleton %#llx with %zu face bone(s)\n",
                static_cast<unsigned long long>(skeleton.skeleton), face.size());
}

void report_player_drawable(const PlayerDrawable& fixture) {
    std::printf("player drawable: digest %016llx\n",
                static_cast<unsigned long long>(digest_of(fixture.drawables->snapshot())));
    std::size_t changed = 0;
    for (const auto& run :
         quarn::sim::SimDrawables::diff(fixture.before, fixture.drawables->snapshot())) {
        changed += run.before.size();
    }
    std::printf("player drawable: %zu byte(s) changed\n", changed);
}

// --say: the ped that speaks, in front of the game's camera, and the peer mod's bus slot.
struct Speaker {
    quarn::sim::SimEntity ped;
    std::uint32_t slot = 0; // index + 1 of the peer's bus slot; 0 until claimed
};

// The camera stands this far behind the speaker, at eye height, looking along +y at her.
constexpr float k_speaker_distance = 6.0f;
constexpr float k_eye_height = 1.7f;
// The game's skeleton lookup: without drawables it finds none, so the library takes the head
// 0.7 m over the ped's position.
constexpr std::uint64_t k_skeleton_of_offset = 0x4E258A0;
constexpr char k_peer_name[] = "quarn-host";

Speaker make_speaker(quarn::sim::SimGame& game, quarn::sim::SimWorld& world, bool player_drawable) {
    if (!player_drawable) {
        game.place_function(k_skeleton_of_offset, nullptr, 0);
    }
    Speaker speaker;
    speaker.ped = world.peds().back();
    const quarn::sim::SimPosition at = world.entities().position(speaker.ped.address);
    world.cameras().set_game_camera({at.x, at.y - k_speaker_distance, at.z + k_eye_height},
                                    {0.0f, 0.0f, 0.0f}, 60.0f);
    std::printf("say: ped %#llx (generation %u) speaks\n",
                static_cast<unsigned long long>(speaker.ped.address), speaker.ped.generation);
    return speaker;
}

// The tagged values of the bus (an Int, a Float or a Str), written as a peer mod writes them.
void put_int(std::vector<std::uint8_t>& out, std::int64_t value) {
    out.push_back(1);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
}
void put_float(std::vector<std::uint8_t>& out, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out.push_back(2);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}
void put_str(std::vector<std::uint8_t>& out, const std::string& text) {
    out.push_back(4);
    out.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.insert(out.end(), text.begin(), text.end());
}

// One say event at the ring's head, under the region's lock, from the peer's slot (claimed on
// the first say).
void write_say(const HostLink& link, Speaker& speaker, const std::string& text) {
    auto* region = const_cast<quarn::rt::BusRegion*>(find_region());
    if (region == nullptr || text.size() > 400) {
        std::printf("say: no bus region, or a text too long for one event\n");
        return;
    }
    std::vector<std::uint8_t> payload;
    put_int(payload, 1);
    put_str(payload, "say");
    put_int(payload, static_cast<std::int64_t>(speaker.ped.address));
    put_int(payload, speaker.ped.generation);
    put_str(payload, text);
    put_float(payload, 0.0);
    put_str(payload, "Lucia");
    put_int(payload, 0xFFCC00);
    put_int(payload, 0); // automatic
    put_int(payload, 1);
    put_float(payload, 1.0);
    using LockFn = void (*)(std::uint64_t*);
    const auto lock = *reinterpret_cast<const LockFn*>(link.lock);
    const auto unlock = *reinterpret_cast<const LockFn*>(link.unlock);
    lock(&region->lock);
    for (std::uint32_t i = 0; speaker.slot == 0 && i < quarn::rt::k_bus_slot_count; ++i) {
        quarn::rt::BusSlot& slot = region->slots[i];
        if (slot.generation == 0) {
            std::memset(slot.name, 0, sizeof slot.name);
            std::memcpy(slot.name, k_peer_name, sizeof k_peer_name - 1);
            slot.generation = 1;
            speaker.slot = i + 1;
        }
    }
    if (speaker.slot != 0) {
        region->slots[speaker.slot - 1].last_seen_ms = now_ms();
    }
    const std::uint64_t sequence = region->event_head;
    quarn::rt::BusEvent& record = region->events[sequence % quarn::rt::k_bus_event_count];
    std::memset(&record, 0, sizeof record);
    record.sequence = sequence;
    record.sender = static_cast<std::uint16_t>(speaker.slot);
    record.payload_length = static_cast<std::uint16_t>(payload.size());
    std::memcpy(record.name, "quarn.speech", 12);
    std::memcpy(record.payload, payload.data(), payload.size());
    region->event_head = sequence + 1;
    unlock(&region->lock);
    std::printf("say: \"%s\" in the bus ring as event %llu\n", text.c_str(),
                static_cast<unsigned long long>(sequence));
}

// --vehicle-drawable: the simulated vehicle, in the arena of the drawables fixture.
struct VehicleDrawable {
    quarn::sim::SimDrawables* drawables = nullptr;
    quarn::sim::SimVehicle* vehicle = nullptr;
    quarn::sim::SimFragmentDraw* fragment_draw = nullptr;
    quarn::sim::SimDrawables::Snapshot before;
    bool parked = false;           // --park-vehicle: drawn every frame
    bool prologue_changed = false; // as last printed
    std::size_t draws = 0;
};

bool fragment_prologue_in_place(const VehicleDrawable& fixture) {
    const std::span<const std::uint8_t> prologue = quarn::sim::sim_fragment_prologue();
    return std::memcmp(reinterpret_cast<const void*>(fixture.fragment_draw->address()),
                       prologue.data(), prologue.size()) == 0;
}

// One frame of the game drawing the parked vehicle through its fragment draw function.
void draw_vehicle(VehicleDrawable& fixture, int frame) {
    if (fixture.vehicle == nullptr || !fixture.parked) {
        return;
    }
    const bool changed = !fragment_prologue_in_place(fixture);
    if (changed != fixture.prologue_changed) {
        fixture.prologue_changed = changed;
        std::printf("fragment draw frame %d: prologue %s\n", frame,
                    changed ? "changed" : "in place");
    }
    const auto draw =
        reinterpret_cast<quarn::sim::SimFragmentDrawFn>(fixture.fragment_draw->address());
    const quarn::sim::SimFragmentDrawCall want = {static_cast<std::uint64_t>(frame), 2,
                                                  fixture.vehicle->records().fragment_type, 0.5f};
    const std::uint64_t answer = draw(want.a, want.b, want.c, want.d);
    ++fixture.draws;
    const std::vector<quarn::sim::SimFragmentDrawCall> calls = fixture.fragment_draw->calls();
    const bool seen = !calls.empty() && calls.back().a == want.a && calls.back().b == want.b &&
                      calls.back().c == want.c && calls.back().d == want.d;
    if (answer != quarn::sim::k_sim_fragment_draw_answer || !seen) {
        std::printf("fragment draw frame %d: answered %#llx for (%s)\n", frame,
                    static_cast<unsigned long long>(answer),
                    seen ? "its arguments" : "other arguments");
    }
}

VehicleDrawable make_vehicle_drawable(quarn::sim::SimGame& game,
                                      quarn::sim::SimDrawables* drawables) {
    VehicleDrawable fixture;
    fixture.drawables = drawables != nullptr ? drawables : new quarn::sim::SimDrawables(game);
    fixture.vehicle = new quarn::sim::SimVehicle(*fixture.drawables);
    fixture.fragment_draw = new quarn::sim::SimFragmentDraw(game);
    fixture.before = fixture.drawables->snapshot();
    std::printf("vehicle drawable: entity %#llx drawable %#llx digest %016llx\n",
                static_cast<unsigned long long>(fixture.vehicle->records().entity),
                static_cast<unsigned long long>(fixture.vehicle->records().drawable),
                static_cast<unsigned long long>(digest_of(fixture.before)));
    return fixture;
}

// --park-vehicle: the simulated vehicle in the world's catalogue and vehicle pool, beside the
// player.
void park_vehicle(const VehicleDrawable& fixture, quarn::sim::SimWorld& world) {
    const quarn::sim::SimPosition player = world.entities().position(world.player().address);
    const quarn::sim::SimPosition at = {player.x + 6.0f, player.y + 8.0f, player.z};
    fixture.vehicle->list_model(world.models());
    const quarn::sim::SimEntity parked = fixture.vehicle->park(world.entities(), at);
    std::printf(
        "vehicle drawable: parked vehicle %#llx of model %#llx '%s' at (%.1f, %.1f, %.1f)\n",
        static_cast<unsigned long long>(parked.address),
        static_cast<unsigned long long>(quarn::sim::k_sim_vehicle_model_hash),
        quarn::sim::k_sim_vehicle_label_text, at.x, at.y, at.z);
}

void report_vehicle_drawable(const VehicleDrawable& fixture) {
    const quarn::sim::SimDrawables::Snapshot now = fixture.drawables->snapshot();
    std::size_t changed = 0;
    for (const auto& run : quarn::sim::SimDrawables::diff(fixture.before, now)) {
        changed += run.before.size();
    }
    std::printf("vehicle drawable: digest %016llx (%zu byte(s) changed)\n",
                static_cast<unsigned long long>(digest_of(now)), changed);
    if (fixture.parked) {
        std::printf("fragment draw: %zu call(s)\n", fixture.draws);
    }
    std::printf("fragment draw: prologue %s\n",
                fragment_prologue_in_place(fixture) ? "in place" : "changed");
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: quarn-host [--dll PATH] [--game-dir DIR] [--config FILE] "
                     "[--frames N] [--early-init] [--queue NAME@FRAME]... [--unload-at FRAME] "
                     "[--busy-at FRAME] [--mods N] [--unload-copy K] [--bus-report] "
                     "[--key NAME@FRAME[:FRAMES]]... [--thread N] [--frame-ms N] [--emulator] "
                     "[--watch PATH] [--player-drawable] [--npc-drawable] [--npc-mid-drawables] "
                     "[--face-bones] [--vehicle-drawable] [--no-movie-store] "
                     "[--movie-report] [--d3d12] [--frame-png N:FILE] [--world [--world-report]] "
                     "[--pad BUTTONS@FRAME[:FRAMES]]... [--say TEXT@FRAME]... "
                     "[--park-vehicle]\n");
        return 1;
    }
    SetUnhandledExceptionFilter(&on_crash);

    HMODULE emulator = nullptr;
    if (options.emulator) {
        emulator = load_emulator();
        if (emulator == nullptr) {
            std::printf("cannot load standin\\default_ostrel.dll (error %lu)\n", GetLastError());
            return 2;
        }
        std::printf("emulator: default_ostrel.dll loaded\n");
    }

    std::vector<std::string> paths = {options.dll};
    if (options.mods == 2) {
        const std::size_t dot = options.dll.rfind('.');
        std::string second = options.dll.substr(0, dot) + "-2" +
                             (dot == std::string::npos ? "" : options.dll.substr(dot));
        if (!CopyFileW(to_windows_path(options.dll).c_str(), to_windows_path(second).c_str(),
                       FALSE)) {
            std::printf("cannot copy %s to %s\n", options.dll.c_str(), second.c_str());
            return 2;
        }
        paths.push_back(second);
    }
    std::vector<HMODULE> copies;
    std::vector<Exports> all(paths.size());
    for (std::size_t c = 0; c < paths.size(); ++c) {
        HMODULE dll = LoadLibraryW(to_windows_path(paths[c]).c_str());
        if (dll == nullptr || !find_exports(dll, all[c])) {
            std::printf("cannot load %s or it lacks an export (error %lu)\n", paths[c].c_str(),
                        GetLastError());
            return 2;
        }
        if (std::memcmp(all[c].link->magic, quarn::rt::k_link_magic, 8) != 0) {
            std::printf("QUARN_LINK has no magic\n");
            return 2;
        }
        copies.push_back(dll);
    }
    std::string config_text;
    if (!options.config_file.empty() && !read_config(options.config_file, config_text)) {
        std::printf("cannot read %s\n", options.config_file.c_str());
        return 1;
    }
    // Never destroyed: the runtime lives for the whole process, and a copy the host frees takes
    // its link record with it, which a host's end would write back into.
    using namespace quarn::sim;
    auto* host = new SimHost(all[0].link, {.game_dir = std::filesystem::path(options.game_dir),
                                           .game_timestamp = k_game_timestamp});
    host->set_config_text(config_text);
    host->allow_leaks();
    host->set_cell_function(&HostLink::query_performance_counter,
                            reinterpret_cast<void*>(&host_qpc));
    host->set_cell_function(&HostLink::query_performance_frequency,
                            reinterpret_cast<void*>(&host_qpf));
    host->set_cell_function(&HostLink::thread_id, reinterpret_cast<void*>(&host_thread_id));
    host->set_cell_function(&HostLink::sleep, reinterpret_cast<void*>(&host_sleep));
    host->set_cell_function(&HostLink::output_debug_string,
                            reinterpret_cast<void*>(&host_debug_string));
    host->set_cell_function(&HostLink::abort, reinterpret_cast<void*>(&host_abort));
    auto* game = new SimGame(*host, all[0].game_table, {.game_timestamp = k_game_timestamp});
    // The cameras, clock, shape tests and cutscene records, for callers; the world has its own.
    SimWorld* world = options.world ? new SimWorld(*game) : nullptr;
    if (world == nullptr) {
        new SimCameras(*game);
    } else {
        // The game camera stands 14 m behind the world's player (at 100, 200, 30), at the height
        // of the peds' centres, looking along +Y at noon, so the peds around it are in view.
        world->cameras().set_game_camera({100.0f, 186.0f, 30.0f}, {0.0f, 0.0f, 0.0f}, 50.0f);
        world->cameras().set_clock(12, 30);
    }
    // The per-draw ped textures' game functions, and the game's calls to them at the seven
    // sites the NPC mesh list redirects.
    SimPedDraw* ped_draw = world != nullptr ? new SimPedDraw(*game) : nullptr;
    std::size_t sites_changed = 0;
    if (ped_draw != nullptr) {
        ped_draw->write_call_sites();
    }
    const auto report_sites = [&](const char* when) {
        const std::size_t now = ped_draw == nullptr ? 0 : ped_draw->call_sites_changed();
        if (now != sites_changed) {
            sites_changed = now;
            std::printf("ped draw sites %s: %zu of 7 redirected\n", when, now);
        }
    };
    auto* disable_control = new SimCommandRecorder(*game, k_disable_control_offset);
    // The subtitle manager, for the speech lines' fall-back.
    auto* subtitles = new SimSubtitles(*game);
    for (const quarn::rt::GameImport function :
         {quarn::rt::GameImport::VirtualAlloc, quarn::rt::GameImport::VirtualQueryEx,
          quarn::rt::GameImport::GetCurrentProcess, quarn::rt::GameImport::LoadLibraryExW,
          quarn::rt::GameImport::LoadLibraryExA}) {
        if (!game->use_real_import(function)) {
            std::printf("cannot find a kernel32 import for the game table\n");
            return 2;
        }
    }
    // Never destroyed either: the game keeps its entities for the whole process. The world's
    // player wears the fixture.
    PlayerDrawable player_drawable;
    if (options.player_drawable) {
        player_drawable = make_player_drawable(*game, *world);
    }
    if (options.face_bones) {
        give_face_bones(player_drawable, world->player());
        take_start(player_drawable); // its pages are new
    }
    if (options.npc_drawable) {
        dress_npc(player_drawable, *world, options.npc_mid_drawables);
        take_start(player_drawable); // her pages are new
    }
    Speaker speaker;
    if (!options.say.empty()) {
        speaker = make_speaker(*game, *world, options.player_drawable);
    }
    VehicleDrawable vehicle_drawable;
    if (options.vehicle_drawable) {
        vehicle_drawable = make_vehicle_drawable(*game, player_drawable.drawables);
        if (player_drawable.drawables != nullptr) {
            player_drawable.before = vehicle_drawable.before; // the vehicle's pages are new
        }
        if (options.park_vehicle) {
            park_vehicle(vehicle_drawable, *world);
            vehicle_drawable.parked = true;
        }
    }

    // The UI's movie store, never destroyed either: the game keeps what the copies loaded.
    SimMovieStore* movies = options.movie_store ? new SimMovieStore(*game) : nullptr;
    std::size_t movie_errors_shown = 0;
    const auto report_movies = [&](int frame) {
        if (movies == nullptr || !options.movie_report) {
            return;
        }
        for (const std::string& line : movies->take_report()) {
            std::printf("movie frame %d: %s\n", frame, line.c_str());
        }
        const std::vector<std::string> errors = movies->errors();
        for (; movie_errors_shown < errors.size(); ++movie_errors_shown) {
            std::printf("movie frame %d: ERROR: %s\n", frame, errors[movie_errors_shown].c_str());
        }
    };
    // One SimHost is active at a time, so a second copy gets the first one's filled record
    // (the same cells, image and game table); only its mod slot differs.
    for (std::size_t c = 0; c < all.size(); ++c) {
        if (c != 0) {
            *all[c].link = *all[0].link;
            *all[c].game_table = &game->game_table();
        }
        all[c].link->mod_slot =
            static_cast<std::uint32_t>(c) | (static_cast<std::uint32_t>(all.size()) << 16);
    }

    const std::size_t one = all.size() == 1 ? 0 : 1; // names copies in the output
    const auto copy_name = [&](std::size_t c) {
        return one == 0 ? std::string() : " copy " + std::to_string(c + 1);
    };
    std::vector<bool> loaded(all.size(), true);
    // The unload, between the reports of what it must put back.
    const auto unload = [&]() {
        report_npc_drawable(player_drawable, " before unload");
        for (std::size_t c = 0; c < all.size(); ++c) {
            if (!loaded[c] ||
                (options.unload_copy != 0 && options.unload_copy != static_cast<int>(c) + 1)) {
                continue;
            }
            std::printf("quarn_unload()%s = %d\n", copy_name(c).c_str(), all[c].unload());
            if (options.unload_copy != 0) {
                FreeLibrary(copies[c]); // the host drops the copy it unloaded
                loaded[c] = false;
            }
        }
        report_sites("after unload");
    };
    if (options.early_init) {
        for (std::size_t c = 0; c < all.size(); ++c) {
            all[c].early_init();
            std::printf("quarn_early_init()%s returned\n", copy_name(c).c_str());
        }
    }
    host_d3d12::Renderer* renderer = nullptr;
    if (options.d3d12) {
        std::string error;
        renderer = host_d3d12::start(k_render_width, k_render_height, k_render_format, error);
        if (renderer == nullptr) {
            std::printf("d3d12: cannot render: %s\n", error.c_str());
            return 2;
        }
        std::printf("d3d12: %ux%u flip-sequential swap chain on its window, device and queue\n",
                    k_render_width, k_render_height);
    }
    bool ok = true;
    std::vector<SideThread> sides(static_cast<std::size_t>(options.threads));
    start_side_threads(sides, all, loaded);
    std::uint64_t queued_ms = clock_ms();
    bool watched = options.watch.empty();
    ULONGLONG frame_start = GetTickCount64();
    for (int frame = 1; frame <= options.frames; ++frame) {
        if (frame > 1 && options.frame_ms > 0) {
            const ULONGLONG due = frame_start + static_cast<ULONGLONG>(options.frame_ms);
            for (ULONGLONG now = GetTickCount64(); now < due; now = GetTickCount64()) {
                Sleep(static_cast<DWORD>(due - now));
            }
        }
        frame_start = GetTickCount64();
        write_key_buffer(*game, options, frame);
        write_pad_slot(*game, options, frame);
        for (const Options::Queued& q : options.queue) {
            if (q.frame == frame) {
                queued_ms = clock_ms();
                for (std::size_t c = 0; c < all.size(); ++c) {
                    if (!loaded[c]) {
                        continue;
                    }
                    const std::int32_t code = all[c].queue_action(
                        reinterpret_cast<const std::uint8_t*>(q.name.data()), q.name.size());
                    std::printf("quarn_queue_action(\"%s\")%s = %d\n", q.name.c_str(),
                                copy_name(c).c_str(), code);
                }
            }
        }
        for (const Options::Queued& said : options.say) {
            if (said.frame == frame) {
                write_say(*all[0].link, speaker, said.name);
            }
        }
        if (frame == options.unload_at) {
            unload();
        }
        for (std::size_t c = 0; c < all.size(); ++c) {
            if (!loaded[c]) {
                continue;
            }
            if (frame == options.busy_at) {
                ok = call_hook_while_busy(all[c], frame) && ok;
            } else {
                ok = call_hook(all[c], frame) && ok;
            }
        }
        ok = run_side_threads(sides, frame) && ok;
        report_sites(("frame " + std::to_string(frame)).c_str());
        draw_vehicle(vehicle_drawable, frame);
        if (!watched) {
            if (const std::optional<std::string> text = host->folder().read(options.watch)) {
                watched = true;
                std::printf("frame %d: %s written %llu ms after the last queued action: \"%s\"\n",
                            frame, options.watch.c_str(),
                            static_cast<unsigned long long>(clock_ms() - queued_ms),
                            escaped(*text).c_str());
            }
        }
        if (options.bus_report) {
            report_bus(frame, copies);
        }
        if (movies != nullptr) {
            movies->advance(); // the game's frame: movies load
        }
        if (world != nullptr) {
            world->advance();
        }
        report_movies(frame);
        if (renderer != nullptr) {
            ok = render_frame(*renderer, options, frame) && ok;
        }
        for (const std::string& line : subtitles->take_report()) {
            std::printf("subtitles frame %d: %s\n", frame, line.c_str());
        }
    }
    stop_side_threads(sides);
    if (!watched) {
        std::printf("%s never written\n", options.watch.c_str());
    }
    if (options.world_report) {
        std::printf("%s", world->report("world").c_str());
        std::printf("%s", world->ped_report().c_str());
    }
    if (options.unload_at > options.frames) {
        unload();
        report_movies(options.frames + 1);
        for (const std::string& line : subtitles->take_report()) {
            std::printf("subtitles frame %d: %s\n", options.frames + 1, line.c_str());
        }
        if (options.world_report) {
            std::printf("%s", world->report("world after unload").c_str());
        }
    }
    if (movies != nullptr && options.movie_report) {
        const std::vector<std::string> files = movies->file_report();
        std::printf("movie: the store holds %zu file(s)\n", files.size());
        for (const std::string& line : files) {
            std::printf("movie: %s\n", line.c_str());
        }
    }
    if (!options.pads.empty()) {
        std::printf("game controls: %zu control action(s) held back\n", disable_control->count());
    }
    if (emulator != nullptr) {
        report_emulator_calls(emulator);
    }
    if (player_drawable.drawables != nullptr) {
        report_npc_drawable(player_drawable, "");
        report_player_drawable(player_drawable);
    }
    if (vehicle_drawable.vehicle != nullptr) {
        report_vehicle_drawable(vehicle_drawable);
    }
    host_d3d12::stop(renderer);
    std::fflush(stdout);
    return ok ? 0 : 3;
}
