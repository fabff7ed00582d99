// The delivery of game and entity events: the handlers a mod registers for them, and the step of
// `Runtime::dispatch_events` that runs the pollers (quarn/game/game_events.hpp) and calls them.
//
// While a `GameEventHandler` is registered, the player is polled every 100 ms and the
// differences from the previous poll are delivered; while an entity handler is registered, the
// pools of the handlers' kinds are scanned every 250 ms and the entities that appeared and
// disappeared are delivered. With no handler registered nothing here reads game memory.
//
// Home thread only, inside the driver, with the `Services` cell free.
#pragma once

#include <cstdint>
#include <memory>

#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_events.hpp"

namespace quarn {

struct Ctx;
struct Runtime;

class GameEventHandler {
public:
    virtual ~GameEventHandler() = default;
    virtual Result<> on_event(const Ctx& ctx, const GameEvent& event) = 0;
};

class EntityCreatedHandler {
public:
    virtual ~EntityCreatedHandler() = default;
    virtual Result<> on_created(const Ctx& ctx, const EntityRef& entity) = 0;
};

class EntityRemovedHandler {
public:
    virtual ~EntityRemovedHandler() = default;
    virtual Result<> on_removed(const Ctx& ctx, const RemovedEntity& entity) = 0;
};

// An entity handler and the kind of entity it takes.
struct EntityCreatedBinding {
    EntityKind kind = EntityKind::None;
    std::unique_ptr<EntityCreatedHandler> handler;
};
struct EntityRemovedBinding {
    EntityKind kind = EntityKind::None;
    std::unique_ptr<EntityRemovedHandler> handler;
};

// The polled events and entity events due at `now_ms`, delivered to the runtime's handlers
// (the step `Runtime::dispatch_events` runs after the bus events).
void deliver_game_events(Runtime& runtime, std::uint64_t now_ms);

} // namespace quarn
