// The stand-in of the mod host's emulator module, default_ostrel.dll, that the Windows tests and
// quarn-host.exe --emulator load before the library looks. It exports the host renderer's three
// functions and records every call; it draws nothing. The documents leave open what the host
// answers a register call, so the stand-in answers the verdict a test set (0, accepted, unless
// set otherwise) and checks nothing itself.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quarn-rt/abi.hpp"

namespace {

struct Call {
    enum Kind : std::uint8_t { Register, Submit, Clear } kind;
    std::uint32_t slot;
    std::uint64_t length; // register: bytes; submit: instances
    bool magic;           // register: the bytes start with "glTF"
    bool view_zero;       // submit: the view is 64 zero bytes
    std::int32_t verdict; // register: the answer given
};

// Enough for any test run; later calls are counted, not kept.
constexpr std::uint32_t k_max_calls = 4096;
constexpr std::size_t k_view_bytes = 64;

Call g_calls[k_max_calls];
std::uint32_t g_call_count = 0;
std::int32_t g_verdict = 0;

void record(const Call& call) {
    if (g_call_count < k_max_calls) {
        g_calls[g_call_count] = call;
    }
    ++g_call_count;
}

} // namespace

extern "C" {

__declspec(dllexport) std::int32_t QUARN_WINAPI
    quarn_scene3d_register_glb(std::uint32_t slot, const std::uint8_t* bytes,
                               std::uint64_t length) {
    const bool magic = bytes != nullptr && length >= 4 && std::memcmp(bytes, "glTF", 4) == 0;
    record({Call::Register, slot, length, magic, false, g_verdict});
    return g_verdict;
}

__declspec(dllexport) void QUARN_WINAPI
    quarn_scene3d_submit(const std::uint8_t* view, const void* instances, std::uint64_t count) {
    (void)instances;
    bool zero = view != nullptr;
    for (std::size_t i = 0; zero && i < k_view_bytes; ++i) {
        zero = view[i] == 0;
    }
    record({Call::Submit, 0, count, false, zero, 0});
}

__declspec(dllexport) void QUARN_WINAPI quarn_scene3d_clear() {
    record({Call::Clear, 0, 0, false, false, 0});
}

// The answer of the following register calls.
__declspec(dllexport) void QUARN_WINAPI standin_scene3d_set_verdict(std::int32_t verdict) {
    g_verdict = verdict;
}

__declspec(dllexport) std::uint32_t QUARN_WINAPI standin_scene3d_call_count() {
    return g_call_count;
}

// One kept call as a line of text ("register_glb(slot 32, 1092 bytes, glTF) = 0"), NUL-ended in
// `out`; the text's length, 0 for a call not kept.
__declspec(dllexport) std::uint32_t QUARN_WINAPI
    standin_scene3d_call_text(std::uint32_t index, char* out, std::uint32_t capacity) {
    if (index >= g_call_count || index >= k_max_calls || out == nullptr || capacity == 0) {
        return 0;
    }
    const Call& c = g_calls[index];
    int n = 0;
    switch (c.kind) {
    case Call::Register:
        n = std::snprintf(out, capacity, "register_glb(slot %u, %llu bytes, %s) = %d", c.slot,
                          static_cast<unsigned long long>(c.length), c.magic ? "glTF" : "no magic",
                          c.verdict);
        break;
    case Call::Submit:
        n = std::snprintf(out, capacity, "submit(%s view, %llu instances)",
                          c.view_zero ? "zero" : "camera",
                          static_cast<unsigned long long>(c.length));
        break;
    case Call::Clear:
        n = std::snprintf(out, capacity, "clear()");
        break;
    }
    return n < 0 ? 0 : static_cast<std::uint32_t>(n);
}

} // extern "C"
