/*
 * Holds the state shared by the entry points in constant-initialised statics, so it is usable
 * before any constructor has run. Single words are read and written with atomic built-ins; the
 * list of queued names is guarded by the host's lock instead. Names go from a producer through
 * `queue_pending_action` to the driver, which polls the pending byte and then takes the whole
 * list.
 */
#include "quarn-rt/engine.hpp"

#include <algorithm>
#include <utility>

namespace quarn::rt {

namespace {

constinit std::uint8_t g_busy = 0;
constinit std::uint64_t g_run_state = 0;
constinit const GameTable* g_game_table = nullptr;

struct PendingActions {
    std::uint64_t lock_word;
    // Made on the first queued name: a static with a destructor would need a global
    // constructor to register it.
    std::vector<std::string>* names;
    std::uint8_t pending;
};
constinit PendingActions g_pending = {};

// Only with both cells: a lock that could not be given back would stop every later producer.
bool have_lock_cells() {
    return cell_function<LockFn>(QUARN_LINK.lock) != nullptr &&
           cell_function<LockFn>(QUARN_LINK.unlock) != nullptr;
}

void lock_pending() {
    if (have_lock_cells()) {
        cell_function<LockFn>(QUARN_LINK.lock)(&g_pending.lock_word);
    }
}

void unlock_pending() {
    if (have_lock_cells()) {
        cell_function<LockFn>(QUARN_LINK.unlock)(&g_pending.lock_word);
    }
}

} // namespace

// The magic is compared first, and the acquire load keeps later reads of the record behind the
// read of `filled`.
bool link_ready() {
    const HostLink& link = QUARN_LINK;
    return std::equal(link.magic, link.magic + sizeof link.magic, k_link_magic) &&
           __atomic_load_n(&link.filled, __ATOMIC_ACQUIRE) != 0;
}

bool take_busy() {
    // The exchange returns the old value: 0 means this caller took the byte, 1 means it was
    // already held and storing 1 changed nothing.
    return __atomic_exchange_n(&g_busy, std::uint8_t{1}, __ATOMIC_SEQ_CST) == 0;
}

void release_busy() {
    __atomic_store_n(&g_busy, std::uint8_t{0}, __ATOMIC_RELEASE);
}

RunState run_state() {
    return static_cast<RunState>(__atomic_load_n(&g_run_state, __ATOMIC_ACQUIRE));
}

void set_run_state(RunState state) {
    __atomic_store_n(&g_run_state, static_cast<std::uint64_t>(state), __ATOMIC_RELEASE);
}

void accept_game_table() {
    const GameTable* table = QUARN_GAME_TABLE;
    if (table == nullptr) {
        return;
    }
    if (std::equal(table->magic, table->magic + sizeof table->magic, k_game_table_magic) &&
        table->version == k_game_table_version) {
        // Only the pointer is stored, so the table must outlive its use.
        __atomic_store_n(&g_game_table, table, __ATOMIC_RELEASE);
    }
}

const GameTable* accepted_game_table() {
    return __atomic_load_n(&g_game_table, __ATOMIC_ACQUIRE);
}

void queue_pending_action(std::string name) {
    lock_pending();
    if (g_pending.names == nullptr) {
        g_pending.names = new std::vector<std::string>();
    }
    g_pending.names->push_back(std::move(name));
    unlock_pending();
    // Set after the append, so a driver that sees 1 finds the name. If the driver took the list
    // just before this store, its next take returns an empty list, which callers must accept.
    __atomic_store_n(&g_pending.pending, std::uint8_t{1}, __ATOMIC_RELEASE);
}

bool pending_actions_waiting() {
    return __atomic_load_n(&g_pending.pending, __ATOMIC_ACQUIRE) != 0;
}

std::vector<std::string> take_pending_actions() {
    __atomic_store_n(&g_pending.pending, std::uint8_t{0}, __ATOMIC_SEQ_CST);
    std::vector<std::string> names;
    lock_pending();
    if (g_pending.names != nullptr) {
        // The swap keeps the time under the lock short and leaves the vector allocated for the
        // next name.
        names.swap(*g_pending.names);
    }
    unlock_pending();
    return names;
}

// These are plain writes, so no other thread may be using the state.
void reset_entry_state_for_tests() {
    delete g_pending.names;
    g_pending = PendingActions{};
    g_busy = 0;
    g_run_state = 0;
    g_game_table = nullptr;
}

} // namespace quarn::rt
