// The body of `quarn_unload` once it holds the busy byte and moved a running runtime to its
// final state (quarn/core/entry.cpp does that part, the retries and the first and last log lines).
#pragma once

#include <cstdint>

namespace quarn {

struct Runtime;

// In order: the closing flag; the unload hooks (taken out of the runtime, each run once with a
// `Ctx` at `now_ms`, a failure logged as "unload hook failed: {}"); a store with unsaved
// changes written; menus; the images movie; speech and the speech movie; button prompts; the
// help line; the bytes the game language switch wrote into game data put back; the bus (exports
// and key claims withdrawn, the slot's entry function and last-seen time cleared). Fatal when the
// `Services` are borrowed (an unload from inside a handler).
void unload_runtime(Runtime& runtime, std::uint64_t now_ms);

} // namespace quarn
