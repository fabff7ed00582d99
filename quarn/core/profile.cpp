/*
 * Sums timing samples into named scopes and turns them into log lines. Samples gather in `scopes`
 * until `report` finds that a full period has passed, moves them out and logs what `report_lines`
 * makes of them. Each report therefore covers just the samples since the one before, while
 * `sample_count` runs on across reports.
 */
#include "quarn/core/profile.hpp"

#include <algorithm>
#include <utility>

#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"

namespace quarn {

void Profile::add_sample(std::string_view name, std::uint64_t duration_us) {
    ProfileScope* scope = nullptr;
    for (ProfileScope& s : scopes) {
        if (s.name == name) {
            scope = &s;
            break;
        }
    }
    if (scope == nullptr) {
        scope = &scopes.emplace_back();
        scope->name = std::string(name);
    }
    ++scope->count;
    scope->total_us += duration_us;
    // A new scope starts with the largest possible minimum, so its first sample replaces it.
    scope->min_us = std::min(scope->min_us, duration_us);
    scope->max_us = std::max(scope->max_us, duration_us);
    ++sample_count;
}

void Profile::report(std::uint64_t now_ms) {
    if (profile_ms == 0 || scopes.empty()) {
        return;
    }
    // 0 doubles as "no period started yet".
    if (last_report_ms == 0) {
        last_report_ms = now_ms; // the first period starts
        return;
    }
    // A clock that went back counts as no time passed; a plain subtraction would wrap to a huge
    // value and report at once.
    const std::uint64_t since = now_ms > last_report_ms ? now_ms - last_report_ms : 0;
    if (since < profile_ms) {
        return;
    }
    last_report_ms = now_ms;
    for (const std::string& line : report_lines(std::exchange(scopes, {}))) {
        rt::write_log_line(line);
    }
}

std::string ms_text(std::uint64_t us) {
    return rt::format("{}.{:03}", us / 1000, us % 1000);
}

std::vector<std::string> report_lines(std::vector<ProfileScope> scopes) {
    std::sort(scopes.begin(), scopes.end(), [](const ProfileScope& a, const ProfileScope& b) {
        if (a.total_us != b.total_us) {
            return a.total_us > b.total_us;
        }
        return a.name < b.name; // byte-wise: std::string compares as unsigned char
    });
    std::vector<std::string> lines;
    lines.reserve(scopes.size() + 1);
    lines.push_back(
        rt::format("profile: {} scope(s) (count, total, mean, min, max; ms)", scopes.size()));
    for (const ProfileScope& s : scopes) {
        // A scope without samples would divide by zero here, and its untouched minimum would print
        // as a 20-digit number.
        const std::uint64_t mean = s.count == 0 ? 0 : s.total_us / s.count;
        const std::uint64_t min = s.count == 0 ? 0 : s.min_us;
        lines.push_back(rt::format("profile: {:<28} {:>6} {:>10} {:>9} {:>9} {:>9}", s.name,
                                   s.count, ms_text(s.total_us), ms_text(mean), ms_text(min),
                                   ms_text(s.max_us)));
    }
    return lines;
}

} // namespace quarn
