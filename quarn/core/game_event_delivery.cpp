/*
 * Polls the player and scans the entity pools when their periods have passed, then reports the
 * differences to the registered handlers. deliver_game_events drives both parts and keeps the last
 * snapshot and the two timestamps in runtime.game_events, so each part runs on its own clock. A
 * handler's error is logged and the delivery goes on.
 */
#include "quarn/core/game_event_delivery.hpp"

#include <algorithm>
#include <vector>

#include "quarn-rt/log.hpp"
#include "quarn/core/runtime.hpp"

namespace quarn {

namespace {

// Poll periods.
constexpr std::uint64_t k_player_poll_ms = 100;
// Compared with <=, so 249 ms elapsed returns early and 250 ms scans.
constexpr std::uint64_t k_entity_scan_after_ms = 249;

// A time earlier than the stored one gives 0; a plain unsigned subtraction would wrap to a huge
// value and trigger a poll at once.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

std::vector<EntityKind> scanned_kinds(const Runtime& runtime) {
    std::vector<EntityKind> kinds;
    for (const EntityCreatedBinding& b : runtime.entity_created_handlers) {
        kinds.push_back(b.kind);
    }
    for (const EntityRemovedBinding& b : runtime.entity_removed_handlers) {
        kinds.push_back(b.kind);
    }
    // Only the four entity pools can be scanned; another kind byte matches no entity.
    std::erase_if(kinds, [](EntityKind kind) { return kind > EntityKind::Building; });
    // unique removes only adjacent duplicates, so the sort must come first. A kind with both a
    // created and a removed handler is then listed once.
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    return kinds;
}

// Each event goes to all handlers, in registration order, before the next event starts.
void deliver_player_events(Runtime& runtime, const Ctx& ctx, std::vector<GameEvent>& events) {
    for (const GameEvent& event : events) {
        for (const auto& handler : runtime.game_event_handlers) {
            if (handler == nullptr) {
                continue;
            }
            const Result<> result = handler->on_event(ctx, event);
            if (!result) {
                rt::log("game event `{}` handler failed: {}",
                        game_event_name(static_cast<std::size_t>(event.kind)),
                        error_display(result.error()));
            }
        }
    }
}

// Created entities are reported before removed ones, each only to bindings of its own kind.
void deliver_entity_events(Runtime& runtime, const Ctx& ctx, const EntityChanges& changes) {
    for (const EntityRef& entity : changes.created) {
        for (EntityCreatedBinding& b : runtime.entity_created_handlers) {
            if (b.handler == nullptr || b.kind != entity.kind) {
                continue;
            }
            const Result<> result = b.handler->on_created(ctx, entity);
            if (!result) {
                rt::log("entity created handler failed: {}", error_display(result.error()));
            }
        }
    }
    for (const RemovedEntity& entity : changes.removed) {
        for (EntityRemovedBinding& b : runtime.entity_removed_handlers) {
            if (b.handler == nullptr || b.kind != entity.kind) {
                continue;
            }
            const Result<> result = b.handler->on_removed(ctx, entity);
            if (!result) {
                rt::log("entity removed handler failed: {}", error_display(result.error()));
            }
        }
    }
}

} // namespace

void deliver_game_events(Runtime& runtime, std::uint64_t now_ms) {
    GameEventState& state = runtime.game_events;
    const Ctx ctx = runtime.ctx(now_ms);
    if (!runtime.game_event_handlers.empty() &&
        elapsed(now_ms, state.last_poll_ms) >= k_player_poll_ms) {
        state.last_poll_ms = now_ms;
        const PlayerSnapshot next = take_player_snapshot();
        // Copied before the stored snapshot is replaced. The replacement happens even when no
        // events are delivered, so the next poll compares against this one.
        const PlayerSnapshot previous = state.previous;
        state.previous = next;
        if (previous.valid != 2) {
            std::vector<Zone> zones;
            {
                // The zones are copied out so that the borrow ends before handlers run.
                auto held = runtime.services.borrow();
                zones = held->zones;
            }
            std::vector<GameEvent> events = player_events(state, previous, next, zones);
            deliver_player_events(runtime, ctx, events);
        }
    }
    // Rebuilt on each call, so a change in the registered handlers takes effect at the next scan.
    const std::vector<EntityKind> kinds = scanned_kinds(runtime);
    if (kinds.empty() || elapsed(now_ms, state.last_scan_ms) <= k_entity_scan_after_ms) {
        return;
    }
    state.last_scan_ms = now_ms;
    deliver_entity_events(runtime, ctx, scan_entities(state, kinds));
}

} // namespace quarn
