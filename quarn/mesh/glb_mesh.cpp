/*
 * Manages the lifetime of a reference-counted byte block and turns reader errors into fixed text.
 * Copying adds a reference, moving hands it over and leaves the source null, and assignment and
 * destruction drop the old one through release(). An empty buffer has no block, so each step must
 * accept null.
 */
#include "quarn/mesh/glb_mesh.hpp"

#include <cstring>
#include <new>

namespace quarn {

SharedBytes::SharedBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    // Header and bytes share one allocation: 5 bytes take sizeof(Block) + 5, with the data right
    // after the header.
    void* raw = ::operator new(sizeof(Block) + bytes.size());
    block_ = new (raw) Block{{1}, bytes.size()};
    std::memcpy(block_->bytes(), bytes.data(), bytes.size());
}

SharedBytes::SharedBytes(const SharedBytes& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) {
        // Relaxed order suffices because `other` already holds a reference that keeps the block
        // alive.
        block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

SharedBytes::SharedBytes(SharedBytes&& other) noexcept : block_(other.block_) {
    other.block_ = nullptr;
}

SharedBytes& SharedBytes::operator=(const SharedBytes& other) noexcept {
    if (this != &other) {
        SharedBytes copy(other);
        release();
        block_ = copy.block_;
        // Hands the new reference to this object; otherwise the destructor of `copy` would drop
        // it.
        copy.block_ = nullptr;
    }
    return *this;
}

SharedBytes& SharedBytes::operator=(SharedBytes&& other) noexcept {
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

SharedBytes::~SharedBytes() {
    release();
}

void SharedBytes::release() noexcept {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(static_cast<void*>(block_));
    }
    block_ = nullptr;
}

bool operator==(const SharedBytes& a, const SharedBytes& b) {
    // Equal sizes keep memcmp within both buffers.
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string_view glb_error_text(GlbError error) {
    switch (error) {
    case GlbError::Truncated:
        return "GLB data is truncated";
    case GlbError::BadMagic:
        return "invalid GLB magic (expected 'glTF')";
    case GlbError::BadVersion:
        return "unsupported GLB version (expected 2)";
    case GlbError::NoJsonChunk:
        return "GLB is missing the JSON chunk";
    case GlbError::BadJson:
        return "GLB JSON chunk is invalid";
    case GlbError::NoBinChunk:
        return "GLB is missing the BIN chunk";
    case GlbError::BadAccessor:
        return "invalid glTF accessor or bufferView";
    case GlbError::NoTriangles:
        return "GLB contains no triangle geometry";
    }
    return "unknown GLB error";
}

} // namespace quarn
