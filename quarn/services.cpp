/*
 * Grants or refuses borrows of the `Services` cell through one signed counter. The fatal forms
 * call the try forms, so each conflict rule is tested in one place.
 */
#include "quarn/services.hpp"

#include <cstdint>
#include <utility>

#include "quarn-rt/sys.hpp"

namespace quarn {

ServicesCell::Shared ServicesCell::borrow(std::source_location where) {
    std::optional<Shared> shared = try_borrow();
    if (!shared) {
        rt::fatal_error(borrows_ < 0 ? "already borrowed for writing" : "too many readers", where);
    }
    // The move nulls the holder left in the optional, so only the returned one gives the count
    // back.
    return std::move(*shared);
}

ServicesCell::Exclusive ServicesCell::borrow_mut(std::source_location where) {
    std::optional<Exclusive> exclusive = try_borrow_mut();
    if (!exclusive) {
        rt::fatal_error("already borrowed", where);
    }
    return std::move(*exclusive);
}

std::optional<ServicesCell::Shared> ServicesCell::try_borrow() {
    if (borrows_ < 0 || borrows_ == INT64_MAX) {
        return std::nullopt;
    }
    ++borrows_;
    return Shared(this);
}

std::optional<ServicesCell::Exclusive> ServicesCell::try_borrow_mut() {
    if (borrows_ != 0) {
        return std::nullopt;
    }
    borrows_ = -1;
    return Exclusive(this);
}

} // namespace quarn
