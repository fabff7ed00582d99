// Injectable faults for the simulated host and game functions.
//
// A test books a `Fault` for one kind of call; the fake asks `FaultBook::take` on every call and
// fails that call when a booking fires. A booking lets `skip` matching calls pass, then fires
// `times` times (k_always: on every later call) and is used up.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::sim {

inline constexpr int k_always = -1;

struct Fault {
    int times = 1;             // calls that fail; k_always for every call from then on
    int skip = 0;              // matching calls that succeed before the first failure
    std::uint64_t bytes = 0;   // short write: bytes written; read failing midway: bytes
                               // delivered; full disk: bytes that still fit
    std::string path_contains; // only calls on a path (or a handle opened on one) holding this
};

class FaultBook {
public:
    void add(int kind, Fault fault);
    // The booking that fails this call of `kind` on `path`, consumed by one firing; none when the
    // call goes through.
    std::optional<Fault> take(int kind, std::string_view path = {});
    // How often bookings of `kind` fired.
    int fired(int kind) const;
    void clear();

private:
    struct Entry {
        int kind;
        Fault fault;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::pair<int, int>> fired_;
};

} // namespace quarn::sim
