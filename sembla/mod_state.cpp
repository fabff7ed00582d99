/*
 * Each handle points at one heap block with a holder count, a borrow count and the state. Copying
 * raises the holder count, and the handle that brings it to zero deletes the block. A borrow
 * touches the borrow count and leaves the holder count alone, so some handle has to outlive it.
 */
#include "sembla/mod_state.hpp"

namespace sembla {

struct ModStateHandle::Block {
    // Starts at 1 for the handle that `make` returns, because the private constructor does not
    // count itself.
    std::uint32_t holders = 1;
    quarn::rt::BorrowCount count;
    ModState state;
};

ModStateHandle ModStateHandle::make() {
    return ModStateHandle(new Block);
}

ModStateHandle::ModStateHandle(const ModStateHandle& other) noexcept : block_(other.block_) {
    ++block_->holders;
}

ModStateHandle& ModStateHandle::operator=(const ModStateHandle& other) noexcept {
    ++other.block_->holders; // first, so that assigning a copy to itself keeps the state
    if (--block_->holders == 0) {
        delete block_;
    }
    block_ = other.block_;
    return *this;
}

ModStateHandle::~ModStateHandle() {
    if (--block_->holders == 0) {
        delete block_;
    }
}

quarn::rt::SharedBorrow<ModState> ModStateHandle::borrow(std::source_location where) const {
    return quarn::rt::BorrowRef<ModState>(block_->count, block_->state).borrow(where);
}

quarn::rt::ExclusiveBorrow<ModState> ModStateHandle::borrow_mut(std::source_location where) const {
    return quarn::rt::BorrowRef<ModState>(block_->count, block_->state).borrow_mut(where);
}

std::uint32_t ModStateHandle::holders() const {
    return block_->holders;
}

std::int64_t ModStateHandle::borrow_count() const {
    return block_->count.value();
}

} // namespace sembla
