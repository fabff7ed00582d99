// For death tests of the fatal path. The child that dies is a fork, or under Windows a fresh run
// of the test program with its own temporary game folder, so what its fatal path wrote is known
// only through its stderr. `probe_fatal_output` puts two cells of the active host there: the
// debugger output, and an abort that first prints the log file as the child left it. CR and LF
// are spelled out ("\r", "\n") so that matchers see the same text on every platform.
//
//   probe_fatal_output(host);
//   EXPECT_DEATH(fatal_abort("x"), testing::HasSubstr("log file: quarn: FATAL: x\\r\\n"));
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/host/sim_host.hpp"

namespace quarn::sim {

inline std::string spell_line_ends(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

inline SimHost* g_fatal_probe_host = nullptr;
inline std::string g_fatal_probe_log;

inline QUARN_WINAPI void fatal_probe_debug(const char* text) {
    std::fputs(("debugger: " + spell_line_ends(text) + "\n").c_str(), stderr);
    std::fflush(stderr);
}

inline QUARN_WINAPI void fatal_probe_abort() {
    std::string file = "<none>";
    if (g_fatal_probe_host != nullptr) {
        file = g_fatal_probe_host->folder().read(g_fatal_probe_log).value_or("<none>");
    }
    std::fputs(("log file: " + spell_line_ends(file) + "\nabort cell called\n").c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(3);
}

// `log_file` is the log's path below the game folder.
inline void probe_fatal_output(SimHost& host, std::string log_file = "quarn.log") {
    g_fatal_probe_host = &host;
    g_fatal_probe_log = std::move(log_file);
    host.set_cell_function(&quarn::rt::HostLink::output_debug_string,
                           reinterpret_cast<void*>(&fatal_probe_debug));
    host.set_cell_function(&quarn::rt::HostLink::abort,
                           reinterpret_cast<void*>(&fatal_probe_abort));
}

} // namespace quarn::sim
