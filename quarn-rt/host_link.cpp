#include "quarn-rt/host_link.hpp"

#include <atomic>

// Shipped with the magic and version and nothing else; the host writes the rest.
constinit quarn::rt::HostLink QUARN_LINK = {
    .magic = {'Q', 'U', 'A', 'R', 'L', 'N', 'K', '1'},
    .version = quarn::rt::k_link_version,
};

constinit const quarn::rt::GameTable* volatile QUARN_GAME_TABLE = nullptr;

namespace quarn::rt {
namespace {

// Written by the holder of the busy byte, read from any thread.
constinit std::atomic<HostLink*> g_link_pointer{nullptr};
constinit std::atomic<const GameTable*> g_game_table{nullptr};

bool same_magic(const char* a, const char* b) {
    for (int i = 0; i < 8; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

HostLink* link_pointer() {
    return g_link_pointer.load(std::memory_order_acquire);
}

void set_link_pointer(HostLink* link) {
    g_link_pointer.store(link, std::memory_order_release);
}

bool link_ready() {
    const HostLink* link = link_pointer();
    if (link == nullptr) {
        return false;
    }
    return same_magic(link->magic, k_link_magic) &&
           reinterpret_cast<const volatile std::uint32_t&>(link->filled) != 0;
}

void accept_game_table() {
    const GameTable* table = QUARN_GAME_TABLE;
    if (table == nullptr || !same_magic(table->magic, k_game_table_magic) ||
        table->version != k_game_table_version) {
        return;
    }
    g_game_table.store(table, std::memory_order_release);
}

const GameTable* accepted_game_table() {
    return g_game_table.load(std::memory_order_acquire);
}

void forget_game_table() {
    g_game_table.store(nullptr, std::memory_order_release);
}

} // namespace quarn::rt
