// The test mod's menu in the core's test programs, which run without the UI: nothing calls it,
// so the box holds an object of its own, released through the box's deleter like any menu.
#include "quarn/core/test_mod_test_support.hpp"

namespace quarn::test_mod {

namespace {

struct UncalledMenu {
    int pages = 0;
};

} // namespace

MenuBox make_menu() {
    return MenuBox(reinterpret_cast<MenuHandler*>(new UncalledMenu), [](MenuHandler* menu) {
        delete reinterpret_cast<UncalledMenu*>(menu);
        ++seen().menus_released;
    });
}

} // namespace quarn::test_mod
