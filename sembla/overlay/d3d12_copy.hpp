// The Direct3D 12 objects the present-side draw records its copy with: a command allocator and
// list, a fence with its event, and a mapped upload buffer, all of one device.
//
// Touched only by the draw (one at a time, under the draw guard) and by the hook removal while it
// holds the draw guard. Created at the first drawn frame, made anew whole when the back buffer's
// device changes, the upload buffer grown in 64 KiB steps and never shrunk.
//
// The GPU may still be reading the allocator's commands and the upload buffer when the draw's
// 100 ms wait ends early: `copy_objects_busy` tells the draw to skip that frame, and
// `release_copy_objects` waits (bounded) for the last copy before it lets go of them.
#pragma once

#include <cstdint>

namespace sembla {

struct OverlayCopyObjects {
    void* device = nullptr;         // one reference held
    void* allocator = nullptr;      // direct command allocator
    void* list = nullptr;           // direct graphics command list, closed while idle
    void* fence = nullptr;          // created at 0
    void* event = nullptr;          // auto-reset, waited on for the fence
    std::uint64_t fence_value = 0;  // the last value signalled; 0 for new objects
    void* upload_buffer = nullptr;  // committed buffer on the upload heap
    std::uint8_t* mapped = nullptr; // its CPU address, mapped for its whole life
    std::uint64_t upload_size = 0;  // its size in bytes
};

// Upload requests above this fail (a 3840 x 2160 canvas of 8-byte pixels needs 66 MB).
inline constexpr std::uint64_t k_max_upload_bytes = 0x5000000;
// The upload buffer grows in steps of this.
inline constexpr std::uint64_t k_upload_step = 65536;
// How long the release waits for the GPU to finish the last copy.
inline constexpr std::uint32_t k_release_wait_ms = 1000;

// The process-wide objects of the draw. Plain pointers and numbers: no construction needed.
OverlayCopyObjects& overlay_copy_objects();

// True when `objects` hold an allocator, a list, a fence and an event for `device`; otherwise
// everything is released and made afresh for it (with KernelApis for the event). Each failing
// step releases what this call made and answers false.
bool ensure_copy_objects(OverlayCopyObjects& objects, void* device);

// True when a mapped upload buffer of at least `size` bytes exists; a larger request replaces the
// buffer by one of `size` raised to the next 64 KiB. False (nothing changed beyond the old
// buffer's release) for 0 bytes, above k_max_upload_bytes, or when creation or mapping fails.
bool ensure_upload_buffer(OverlayCopyObjects& objects, std::uint64_t size);

// True while the GPU has not reached the last signalled fence value.
bool copy_objects_busy(const OverlayCopyObjects& objects);

// Waits up to k_release_wait_ms for the last copy, then releases everything (the buffer unmapped
// first, the event closed through KernelApis, forgotten even when they cannot be resolved) and
// clears every field.
void release_copy_objects(OverlayCopyObjects& objects);
// The same for the process-wide objects.
void release_copy_objects();

} // namespace sembla
