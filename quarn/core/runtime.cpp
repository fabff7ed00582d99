/*
 * Looks up an action by walking the registered actions in order and returning the first index
 * whose name has the same bytes, or nullopt.
 */
#include "quarn/core/runtime.hpp"

#include "quarn-rt/host_link.hpp"

namespace quarn {

namespace {

bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Settled before the memcmp call because an empty view may hold a null data pointer.
    if (a.empty()) {
        return true;
    }
    if (const auto memcmp = rt::cell_function<rt::MemcmpFn>(QUARN_LINK.memcmp)) {
        return memcmp(a.data(), b.data(), a.size()) == 0;
    }
    return a == b;
}

} // namespace

std::optional<std::size_t> Runtime::find_action(std::string_view name) const {
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (same_bytes(actions[i].name, name)) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace quarn
