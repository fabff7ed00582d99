// The one way the framework reaches the mod it carries: the mod's own initialisation, called once
// by `start_runtime` with the `Registry`. The framework declares it here and the mod defines it
// (sembla/lib.cpp in the library; each test program of the framework links its own test mod), so
// that the dependencies still point one way, from the mod to the framework.
#pragma once

namespace quarn {

class Registry;

// Names the mod, reads its `[mod]` settings, and registers its hooks, menus and actions. Nothing
// it does fails: refusals become start-up warnings in the `Registry`.
void init_mod(Registry& registry);

} // namespace quarn
