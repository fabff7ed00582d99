// The one way the framework's core reaches its in-game UI: `init_ui`, called once by
// `start_runtime` as soon as the runtime holds the mod's registrations. The core declares it here
// and the UI defines it (quarn/ui/ui_entry.cpp), so that the dependencies still point one way,
// from the UI to the core; the core's own test programs link a stand-in that plugs nothing in
// (quarn/core/no_ui_test.cpp), so their runtimes have no menus behind the driver's seams.
//
// A program that starts a runtime links the UI after the core, as it links the mod.
#pragma once

namespace quarn {

struct Runtime;

// Makes the UI's records from the runtime's menu registrations and fills the driver's and
// unload's seams that the UI owns.
void init_ui(Runtime& runtime);

} // namespace quarn
