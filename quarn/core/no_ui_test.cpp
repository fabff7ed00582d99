// The core's test programs run without the in-game UI: start-up plugs nothing in, so the driver's
// menu seams stay null unless a test fills them.
#include "quarn/core/ui_entry.hpp"

namespace quarn {

void init_ui(Runtime&) {}

} // namespace quarn
