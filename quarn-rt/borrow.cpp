/*
 * Decides whether a record may be borrowed; a refused take leaves the counter alone, so the
 * reading wrapper can still pick its message from it.
 */
#include "quarn-rt/borrow.hpp"

#include "quarn-rt/sys.hpp"

namespace quarn::rt {

bool BorrowCount::take_shared() {
    // One more reader at the maximum would be signed overflow.
    if (borrows_ < 0 || borrows_ == INT64_MAX) {
        return false;
    }
    ++borrows_;
    return true;
}

bool BorrowCount::take_exclusive() {
    if (borrows_ != 0) {
        return false;
    }
    borrows_ = -1;
    return true;
}

void BorrowCount::take_shared_or_fatal(std::source_location where) {
    if (!take_shared()) {
        fatal_error(borrows_ < 0 ? "already borrowed for writing" : "too many readers", where);
    }
}

void BorrowCount::take_exclusive_or_fatal(std::source_location where) {
    if (!take_exclusive()) {
        fatal_error("already borrowed", where);
    }
}

} // namespace quarn::rt
