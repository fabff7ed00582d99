/*
 * Collects the geometry rollback entries of the vehicle install records, turns them into alias
 * targets and samples the bytes at the first target. The finished scan then goes into the shared
 * vehicle state.
 */
#include "sembla/vehicle_alias.hpp"

#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/memory_scan.hpp"
#include "quarn/install/vehicle_install.hpp"

namespace sembla {

void run_vehicle_alias(VehicleState& vehicles) {
    std::vector<quarn::GeometryRollbackEntry> entries;
    for (const quarn::VehicleInstallRecord& record : vehicles.vehicle_installs) {
        const std::vector<quarn::GeometryRollbackEntry> more = quarn::alias_entries(record);
        entries.insert(entries.end(), more.begin(), more.end());
    }
    if (vehicles.vehicle_installs.empty()) {
        return;
    }
    const std::vector<quarn::AliasTarget> targets = quarn::alias_scan_targets(entries);
    if (targets.empty()) {
        return;
    }
    const std::uint64_t source = targets.front().address;
    quarn::rt::debug_log("sembla: alias scan for {:#x}", source);
    quarn::BlockScan scan;
    scan.source_address = source;
    if (!quarn::read_bytes_checked(source, std::as_writable_bytes(std::span(scan.sample)))) {
        return;
    }
    // Assigned only once the sample has been read, so the early returns above leave an earlier
    // scan as it was.
    vehicles.alias_scan = std::move(scan);
}

} // namespace sembla
