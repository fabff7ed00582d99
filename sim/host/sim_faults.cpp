/*
 * Keeps the booked faults in a list and decides for each call whether one of them fires. The
 * bookings are tried in the order they were added, and the first that matches both kind and path
 * settles the call. One mutex guards the bookings and the counts of fired faults.
 */
#include "sim/host/sim_faults.hpp"

namespace quarn::sim {

void FaultBook::add(int kind, Fault fault) {
    std::lock_guard lock(mutex_);
    entries_.push_back({kind, std::move(fault)});
}

std::optional<Fault> FaultBook::take(int kind, std::string_view path) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->kind != kind) {
            continue;
        }
        const std::string& want = it->fault.path_contains;
        if (!want.empty() && path.find(want) == std::string_view::npos) {
            continue;
        }
        // With skip 2 and times 1, two matching calls pass, the third fails and the booking goes.
        // Bookings further down are not looked at for a call that passes here.
        if (it->fault.skip > 0) {
            --it->fault.skip;
            return std::nullopt; // this call passes; the booking waits for a later one
        }
        Fault fired = it->fault;
        if (it->fault.times != k_always && --it->fault.times <= 0) {
            entries_.erase(it);
        }
        bool counted = false;
        for (auto& [k, count] : fired_) {
            if (k == kind) {
                ++count;
                counted = true;
            }
        }
        if (!counted) {
            fired_.push_back({kind, 1});
        }
        return fired;
    }
    return std::nullopt;
}

int FaultBook::fired(int kind) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, count] : fired_) {
        if (k == kind) {
            return count;
        }
    }
    return 0;
}

void FaultBook::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace quarn::sim
