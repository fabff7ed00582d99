// The profile: named timers (`ProfileScope`) of actions, commands and two driver phases, summed
// between reports, and the report the driver writes every `profile_ms` (quarn/core/driver.cpp).
//
// Scope names carry their kind: "action:<name>", "command:<name>", "timers", "speech", so that an
// action and a command of the same name never share a scope.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct ProfileScope {
    std::string name;
    std::uint64_t count = 0;
    std::uint64_t total_us = 0;
    std::uint64_t min_us = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_us = 0;
};

// The profile group of the `Services`.
struct Profile {
    std::vector<ProfileScope> scopes; // in order of first use; emptied by each report
    std::uint64_t sample_count = 0;
    std::uint64_t profile_ms = 0; // report interval; 0 is off
    std::uint64_t last_report_ms = 0;
    std::uint8_t profile_actions = 0; // time every action and command

    // Adds one sample to the scope named exactly `name`, made on first use.
    void add_sample(std::string_view name, std::uint64_t duration_us);

    // The report of the driver's last phase at `now`: nothing while off or without scopes; the
    // first call with scopes only starts the period; then, once `profile_ms` have passed, the
    // lines of `report_lines` are logged and the scopes are emptied.
    void report(std::uint64_t now_ms);
};

// The header line and one line per scope, sorted by total descending, then name ascending
// (byte-wise). Takes the scopes as they are; the caller empties them.
std::vector<std::string> report_lines(std::vector<ProfileScope> scopes);

// Microseconds as milliseconds with three decimals: 1234567 gives "1234.567".
std::string ms_text(std::uint64_t us);

// Elapsed microseconds between two readings of `now_us`; 0 when the clock went back.
constexpr std::uint64_t elapsed_us(std::uint64_t start, std::uint64_t end) {
    return end > start ? end - start : 0;
}

} // namespace quarn
