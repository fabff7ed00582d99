#include "quarn-rt/host_link.hpp"

// Shipped with the magic and version and nothing else; the host writes the rest.
constinit quarn::rt::HostLink QUARN_LINK = {
    .magic = {'Q', 'U', 'A', 'R', 'L', 'N', 'K', '1'},
    .version = quarn::rt::k_link_version,
};

constinit const quarn::rt::GameTable* volatile QUARN_GAME_TABLE = nullptr;

namespace quarn::rt {

std::uint32_t current_thread_id() {
    const auto thread_id = cell_function<ThreadIdFn>(QUARN_LINK.thread_id);
    return thread_id == nullptr ? 0 : thread_id();
}

} // namespace quarn::rt
