// Plugs the movies into a runtime whose UI records are made (`make_ui_state`): every menu stack
// gets its movie from the bridge (and so does every stack added later), the images state learns
// this mod's index, and the driver's images phase and unload's images step are filled.
#pragma once

namespace quarn {

struct Runtime;

void plug_movies(Runtime& runtime);

} // namespace quarn
