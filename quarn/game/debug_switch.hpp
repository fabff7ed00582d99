// The process-wide debug switch: the mod's settings file turns it on (its `debug` key), and the
// mod's tick, its mesh installs, restores, dumps and the overlay code write their verbose log
// lines only while it is on. Off until the settings first set it.
//
// One byte read and written with relaxed atomics: the render thread may read it while the home
// thread sets it, and a line written one frame late does no harm.
#pragma once

namespace quarn {

bool debug_enabled();
void set_debug_enabled(bool on);

} // namespace quarn
