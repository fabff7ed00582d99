// The process-wide record of model-file notices: the paths already announced as too large and
// the notices waiting for the mod's tick, which takes them all each tick and shows each one.
//
// One cell, made on first use (no global constructors run) and kept until the library is
// unloaded. Game thread only: a caller borrows it exclusively for one operation, and a second
// borrow while it is held is fatal ("already borrowed"), as two never nest.
#pragma once

#include <string>
#include <vector>

namespace sembla {

struct ModelNotices {
    std::vector<std::string> reported_paths; // only grows: each path is announced once
    std::vector<std::string> pending;        // notices for the next tick, oldest first
};

class ModelNoticeCell {
public:
    class Held {
    public:
        explicit Held(ModelNoticeCell& cell);
        ~Held() { cell_.held_ = false; }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ModelNotices* operator->() const { return &cell_.notices_; }
        ModelNotices& operator*() const { return cell_.notices_; }

    private:
        ModelNoticeCell& cell_;
    };

    Held borrow_mut() { return Held(*this); }

private:
    bool held_ = false;
    ModelNotices notices_;
};

// The process's one cell.
ModelNoticeCell& model_notice_cell();

// Every pending notice, oldest first, leaving none (the tick's take).
std::vector<std::string> take_model_notices();

// Forgets the reported paths and the pending notices. Tests only.
void reset_model_notices_for_tests();

} // namespace sembla
