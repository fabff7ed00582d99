/*
 * Joins the bus with `bus_entry` as the published entry function, then stores the attachment and
 * event cursor that the join returned in `Services`.
 */
#include "quarn/core/bus_join.hpp"

#include "quarn/core/bus_entry.hpp"
#include "quarn/core/runtime.hpp"

namespace quarn {

void join_bus_at_startup(Runtime& runtime, std::string_view version,
                         std::span<const rt::ExportEntry> exports, std::uint64_t now_ms) {
    rt::JoinRequest request;
    request.package = runtime.package_id;
    request.version = version;
    request.entry_function = reinterpret_cast<std::uint64_t>(&bus_entry);
    request.exports = exports;
    request.now_ms = now_ms;
    const rt::JoinResult joined = rt::join_bus(request);
    // Borrowed only once the join has returned, so the cell is not held during it.
    auto services = runtime.services.borrow_mut();
    services->bus = joined.attachment;
    services->event_cursor = joined.event_cursor;
}

} // namespace quarn
