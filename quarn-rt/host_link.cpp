#include "quarn-rt/host_link.hpp"

// Shipped with the magic and version and nothing else; the host writes the rest.
constinit quarn::rt::HostLink QUARN_LINK = {
    .magic = {'Q', 'U', 'A', 'R', 'L', 'N', 'K', '1'},
    .version = quarn::rt::k_link_version,
};

constinit const quarn::rt::GameTable* volatile QUARN_GAME_TABLE = nullptr;
