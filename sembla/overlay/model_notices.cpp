/*
 * Makes the process's one notice cell on first use, through a pointer that starts out null, and
 * lends it to one borrower at a time.
 */
#include "sembla/overlay/model_notices.hpp"

#include "quarn-rt/sys.hpp"

namespace sembla {
namespace {

constinit ModelNoticeCell* g_cell = nullptr;

} // namespace

ModelNoticeCell::Held::Held(ModelNoticeCell& cell) : cell_(cell) {
    if (cell.held_) {
        quarn::rt::fatal_error("already borrowed");
    }
    cell.held_ = true;
}

ModelNoticeCell& model_notice_cell() {
    if (g_cell == nullptr) {
        g_cell = new ModelNoticeCell();
    }
    return *g_cell;
}

std::vector<std::string> take_model_notices() {
    auto held = model_notice_cell().borrow_mut();
    std::vector<std::string> taken;
    // Leaves reported_paths alone, so a notice once taken does not free its path to be announced
    // again.
    taken.swap(held->pending);
    return taken;
}

void reset_model_notices_for_tests() {
    auto held = model_notice_cell().borrow_mut();
    *held = ModelNotices();
}

} // namespace sembla
