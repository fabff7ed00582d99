// The kit's own tests run without the library, so they bring the two exported records the kit
// fills, shaped as the library ships them.
#include "quarn-rt/host_link.hpp"

constinit quarn::rt::HostLink QUARN_LINK = {
    .magic = {'Q', 'U', 'A', 'R', 'L', 'N', 'K', '1'},
    .version = quarn::rt::k_link_version,
};

constinit const quarn::rt::GameTable* volatile QUARN_GAME_TABLE = nullptr;
