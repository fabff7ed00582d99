// Plugs the speech lines into a runtime whose UI records are made (`make_ui_state`): the event
// delivery's speech requests, the driver's speech phase and unload's speech steps.
#pragma once

namespace quarn {

struct Runtime;

void plug_speech(Runtime& runtime);

} // namespace quarn
