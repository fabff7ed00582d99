// The geometry experiments of the mod's settings file on the player's own ped (`native_vb_test`):
// a developer's probes of how the game draws a component whose vertex bytes or visibility were
// changed. Each application first undoes the previous test; what a test changed is kept in a
// process-wide slot taken by atomic exchange, so a later application finds and undoes it.
//
// Stages: 0 only undoes; 7 logs the chosen component's vertex and meshlet regions; 8 hides every
// component but the chosen one; 1, 2, 4 and 9 rebuild the chosen component's first geometry's
// vertex bytes in place from its own decoded positions (the one rebuild path: the other
// attributes take the encoder's defaults) after saving the bytes they replace. Any other stage
// only undoes. The chosen component is the one of the player's first render data whose drawable
// has the most vertices (the first when none has any). An undo writes the saved bytes back only
// while the rebuilt bytes are still in place. Home thread, inside the settings application.
#pragma once

#include <cstdint>

namespace sembla {

// `native_vb_test` with its stage number. Debug lines "native_mesh: vb test restored",
// "native_mesh: hide test restored", "native_mesh: hide test keeps comp[<i>] ...",
// "native_mesh: region probe comp[<i>] ..." and "native_mesh: vb test stage=<s> ...".
void run_native_vb_test(std::uint32_t stage);

// Whether a test's changes are held (for tests).
bool vb_test_held();
bool hide_test_held();

} // namespace sembla
