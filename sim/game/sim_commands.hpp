// Simulated script commands that only record what they are asked: a recorder placed at a
// command's image offset keeps the argument slots of every call, in call order, so that a test
// sees which control actions a feature switched off and with which arguments.
//
//   SimCommandRecorder disable(game, 0x4BC94F0);
//   ... library code ...
//   EXPECT_EQ(disable.calls()[0], (std::vector<std::uint64_t>{0, 0x4CF871D0, 1}));
//
// At most eight recorders live at once (fatal beyond); each needs its SimGame alive.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace quarn::sim {

class SimGame;

class SimCommandRecorder {
public:
    SimCommandRecorder(SimGame& game, std::uint64_t offset);
    ~SimCommandRecorder();
    SimCommandRecorder(const SimCommandRecorder&) = delete;
    SimCommandRecorder& operator=(const SimCommandRecorder&) = delete;

    // The argument slots of each call (as many as the call's count said).
    std::vector<std::vector<std::uint64_t>> calls() const;
    std::size_t count() const;
    void clear();

    void record(const std::uint64_t* args, std::uint32_t count);

private:
    int index_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint64_t>> calls_;
};

} // namespace quarn::sim
