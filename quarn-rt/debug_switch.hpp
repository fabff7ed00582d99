// The process-wide debug switch: one byte, off until the mod's settings turn it on. While it is
// on, the installers, restores, dumps and per-draw detours write their verbose log lines.
//
// Read and written with relaxed atomics: a line more or less around the moment it flips does not
// matter. Any thread.
#pragma once

#include <string_view>

#include "quarn-rt/log.hpp"

namespace quarn::rt {

bool debug_enabled();
void set_debug_enabled(bool on);

// `log` while the switch is on.
template <class... Args>
void debug_log(std::string_view tmpl, const Args&... args) {
    if (debug_enabled()) {
        log(tmpl, args...);
    }
}

} // namespace quarn::rt
