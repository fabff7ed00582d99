/*
 * Handles the shared texture list, the per-vertex length check and the resizing of the slot table.
 * Copies of a SharedTextures point at one heap block and raise its count, and each object gives
 * its reference up through release, where the last one deletes the block.
 */
#include "sembla/overlay/overlay_slots.hpp"

#include <utility>

namespace sembla {

SharedTextures::SharedTextures(std::vector<DecodedTexture> textures) {
    // An empty list gets no block, so it holds null like a default-constructed object and
    // same_list finds the two equal.
    if (!textures.empty()) {
        block_ = new Block{{1}, std::move(textures)};
    }
}

SharedTextures::SharedTextures(const SharedTextures& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) {
        block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

SharedTextures::SharedTextures(SharedTextures&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)) {}

SharedTextures& SharedTextures::operator=(const SharedTextures& other) noexcept {
    if (block_ != other.block_) {
        // The old block moves into the temporary, whose destructor drops that reference.
        SharedTextures copy(other);
        std::swap(block_, copy.block_);
    }
    return *this;
}

SharedTextures& SharedTextures::operator=(SharedTextures&& other) noexcept {
    if (this != &other) {
        release();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

SharedTextures::~SharedTextures() {
    release();
}

void SharedTextures::release() noexcept {
    // The last holder frees the list; acquire-release so that it sees every other holder's use.
    if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete block_;
    }
    block_ = nullptr;
}

bool overlay_slot_consistent(const OverlaySlot& slot) {
    const std::size_t n = slot.positions.size();
    return slot.normals.size() == n && slot.uvs.size() == n && slot.colors.size() == n;
}

void grow_slot_table(OverlaySlotTable& table, const std::optional<OverlaySlot>& fill) {
    table.entries.resize(k_overlay_slot_count, fill);
}

} // namespace sembla
