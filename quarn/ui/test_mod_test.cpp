// The mod of the UI test program: start-up runs it, and it registers nothing. The suites that
// need menus or actions register them themselves.
#include "quarn/core/mod_entry.hpp"
#include "quarn/core/registry.hpp"

namespace quarn {

void init_mod(Registry& registry) {
    registry.info = {"ui-test-mod", "1.0.0", "Tester", "The UI suites' mod.", ""};
}

} // namespace quarn
