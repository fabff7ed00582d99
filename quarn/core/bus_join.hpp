// Start-up's bus steps in one call: join (or make) the region, claim this mod's slot with
// `bus_entry` as its entry function, publish the exports, and keep the attachment and the event
// cursor in the runtime's `Services`.
#pragma once

#include <cstdint>
#include <span>

#include "quarn-rt/bus.hpp"

namespace quarn {

struct Runtime;

void join_bus_at_startup(Runtime& runtime, std::string_view version,
                         std::span<const rt::ExportEntry> exports, std::uint64_t now_ms);

} // namespace quarn
