// The vehicle fragment draw hook: a detour at the start of the game's fragment draw function
// through which a replaced vehicle body is drawn at its high detail.
//
// Not built yet: until it is, the hook is never put in, so its removal writes nothing.
#pragma once

namespace sembla {

// The unload hook's first step: writes the game's own prologue back (only while the hook's jump
// is still there) and marks the hook removed. Not built yet: nothing to remove.
void remove_fragment_draw_hook();

} // namespace sembla
