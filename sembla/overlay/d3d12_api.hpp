// Our own declarations of the few Direct3D 12 and DXGI interfaces the overlay's hooks and draw
// use, taken from their public documentation: interface identifiers, the records passed, and the
// methods as (function table slot, signature) pairs.
//
// A COM object begins with the address of its class's function table; the system libraries keep
// one table per class, shared by every object of it. Every method takes the object as its first
// argument and has the Windows x64 convention, in both builds. A method that returns a record
// (the GetDesc methods of resources and queues) takes a hidden pointer to the result as its
// second argument and returns that pointer: that is how the platform passes it, so it is
// declared so here. Results are HRESULTs: negative on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn-rt/abi.hpp"

namespace sembla::d3d12 {

using HResult = std::int32_t;

inline bool failed(HResult result) {
    return result < 0;
}

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

inline constexpr Guid k_iid_device = {
    0x189819F1, 0x1DB6, 0x4B57, {0xBE, 0x54, 0x18, 0x21, 0x33, 0x9B, 0x85, 0xF7}};
inline constexpr Guid k_iid_command_queue = {
    0x0EC870A6, 0x5D7E, 0x4C22, {0x8C, 0xFC, 0x5B, 0xAA, 0xE0, 0x76, 0x16, 0xED}};
inline constexpr Guid k_iid_command_allocator = {
    0x6102DEE4, 0xAF59, 0x4B09, {0xB9, 0x99, 0xB4, 0x4D, 0x73, 0xF0, 0x9B, 0x24}};
inline constexpr Guid k_iid_graphics_command_list = {
    0x5B160D0F, 0xAC1B, 0x4185, {0x8B, 0xA8, 0xB3, 0xAE, 0x42, 0xA5, 0xA4, 0x55}};
inline constexpr Guid k_iid_fence = {
    0x0A753DCF, 0xC4D8, 0x4B91, {0xAD, 0xF6, 0xBE, 0x5A, 0x60, 0xD9, 0x5A, 0x76}};
inline constexpr Guid k_iid_resource = {
    0x696442BE, 0xA72E, 0x4059, {0xBC, 0x79, 0x5B, 0x5C, 0x98, 0x04, 0x0F, 0xAD}};
// The second-generation factory, which makes swap chains for a window.
inline constexpr Guid k_iid_dxgi_factory2 = {
    0x50C83A1C, 0xE072, 0x4C48, {0x87, 0xB0, 0x36, 0x30, 0xFA, 0x36, 0xA6, 0xD0}};
// The swap chain interface that tells the current back buffer's index.
inline constexpr Guid k_iid_swap_chain3 = {
    0x94D99BDB, 0xF1F8, 0x4AB0, {0xB2, 0x36, 0x7D, 0xA0, 0x17, 0x0E, 0xDA, 0xB1}};

// --- records -------------------------------------------------------------------------------

inline constexpr std::uint32_t k_command_list_direct = 0;
inline constexpr std::uint32_t k_feature_level_11_0 = 0xB000;

struct CommandQueueDesc {
    std::uint32_t type;      // 0x00 0 direct
    std::int32_t priority;   // 0x04
    std::uint32_t flags;     // 0x08
    std::uint32_t node_mask; // 0x0C
};
static_assert(sizeof(CommandQueueDesc) == 16);

inline constexpr std::uint32_t k_dimension_buffer = 1;
inline constexpr std::uint32_t k_layout_row_major = 1;

struct ResourceDesc {
    std::uint32_t dimension;           // 0x00
    std::uint64_t alignment;           // 0x08
    std::uint64_t width;               // 0x10
    std::uint32_t height;              // 0x18
    std::uint16_t depth_or_array_size; // 0x1C
    std::uint16_t mip_levels;          // 0x1E
    std::uint32_t format;              // 0x20 DXGI format number
    std::uint32_t sample_count;        // 0x24
    std::uint32_t sample_quality;      // 0x28
    std::uint32_t layout;              // 0x2C
    std::uint32_t flags;               // 0x30
};
static_assert(sizeof(ResourceDesc) == 56);
static_assert(offsetof(ResourceDesc, width) == 0x10);
static_assert(offsetof(ResourceDesc, format) == 0x20);
static_assert(offsetof(ResourceDesc, flags) == 0x30);

inline constexpr std::uint32_t k_heap_upload = 2;

struct HeapProperties {
    std::uint32_t type;                   // 0x00
    std::uint32_t cpu_page_property;      // 0x04
    std::uint32_t memory_pool_preference; // 0x08
    std::uint32_t creation_node_mask;     // 0x0C
    std::uint32_t visible_node_mask;      // 0x10
};
static_assert(sizeof(HeapProperties) == 20);

inline constexpr std::uint32_t k_state_present = 0;
inline constexpr std::uint32_t k_state_copy_dest = 0x400;
inline constexpr std::uint32_t k_state_generic_read = 0xAC3;
inline constexpr std::uint32_t k_barrier_transition = 0;
inline constexpr std::uint32_t k_all_subresources = 0xFFFFFFFF;

struct ResourceBarrier {
    std::uint32_t type;         // 0x00 0 transition
    std::uint32_t flags;        // 0x04
    void* resource;             // 0x08
    std::uint32_t subresource;  // 0x10
    std::uint32_t state_before; // 0x14
    std::uint32_t state_after;  // 0x18
};
static_assert(sizeof(ResourceBarrier) == 32);
static_assert(offsetof(ResourceBarrier, resource) == 0x08);
static_assert(offsetof(ResourceBarrier, state_after) == 0x18);

inline constexpr std::uint32_t k_copy_subresource_index = 0;
inline constexpr std::uint32_t k_copy_placed_footprint = 1;

// A copy's end: a subresource of a texture, or a buffer read through a placed footprint.
struct TextureCopyLocation {
    void* resource;          // 0x00
    std::uint32_t type;      // 0x08
    std::uint32_t unused_0c; // 0x0C
    std::uint64_t offset;    // 0x10 footprint; its low 32 bits the subresource index
    std::uint32_t format;    // 0x18 footprint only, from here on
    std::uint32_t width;     // 0x1C
    std::uint32_t height;    // 0x20
    std::uint32_t depth;     // 0x24
    std::uint32_t row_pitch; // 0x28
    std::uint32_t unused_2c; // 0x2C
};
static_assert(sizeof(TextureCopyLocation) == 48);
static_assert(offsetof(TextureCopyLocation, offset) == 0x10);
static_assert(offsetof(TextureCopyLocation, row_pitch) == 0x28);

struct Box {
    std::uint32_t left;
    std::uint32_t top;
    std::uint32_t front;
    std::uint32_t right;
    std::uint32_t bottom;
    std::uint32_t back;
};
static_assert(sizeof(Box) == 24);

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};
static_assert(sizeof(Range) == 16);

// The description of a swap chain for a window: twelve 32-bit values.
struct SwapChainDesc1 {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t format;
    std::int32_t stereo;
    std::uint32_t sample_count;
    std::uint32_t sample_quality;
    std::uint32_t buffer_usage;
    std::uint32_t buffer_count;
    std::uint32_t scaling;
    std::uint32_t swap_effect;
    std::uint32_t alpha_mode;
    std::uint32_t flags;
};
static_assert(sizeof(SwapChainDesc1) == 48);

// --- function table slots ------------------------------------------------------------------

inline constexpr std::size_t k_slot_query_interface = 0;
inline constexpr std::size_t k_slot_add_ref = 1;
inline constexpr std::size_t k_slot_release = 2;
inline constexpr std::size_t k_slot_get_device = 7; // every device child
inline constexpr std::size_t k_slot_device_create_command_queue = 8;
inline constexpr std::size_t k_slot_device_create_command_allocator = 9;
inline constexpr std::size_t k_slot_device_create_command_list = 12;
inline constexpr std::size_t k_slot_device_create_committed_resource = 27;
inline constexpr std::size_t k_slot_device_create_fence = 36;
inline constexpr std::size_t k_slot_queue_execute_command_lists = 10;
inline constexpr std::size_t k_slot_queue_signal = 14;
inline constexpr std::size_t k_slot_queue_get_desc = 18;
inline constexpr std::size_t k_slot_allocator_reset = 8;
inline constexpr std::size_t k_slot_list_close = 9;
inline constexpr std::size_t k_slot_list_reset = 10;
inline constexpr std::size_t k_slot_list_copy_texture_region = 16;
inline constexpr std::size_t k_slot_list_resource_barrier = 26;
inline constexpr std::size_t k_slot_fence_get_completed_value = 8;
inline constexpr std::size_t k_slot_fence_set_event_on_completion = 9;
inline constexpr std::size_t k_slot_resource_map = 8;
inline constexpr std::size_t k_slot_resource_unmap = 9;
inline constexpr std::size_t k_slot_resource_get_desc = 10;
inline constexpr std::size_t k_slot_swap_chain_present = 8;
inline constexpr std::size_t k_slot_swap_chain_get_buffer = 9;
inline constexpr std::size_t k_slot_swap_chain_present1 = 22;
inline constexpr std::size_t k_slot_swap_chain_current_back_buffer_index = 36;
inline constexpr std::size_t k_slot_factory_create_swap_chain_for_hwnd = 15;

// The function table of `object`.
inline void* const* table_of(const void* object) {
    return *static_cast<void* const* const*>(object);
}

// The address of slot `slot` in `table`.
inline std::uintptr_t slot_address(void* const* table, std::size_t slot) {
    return reinterpret_cast<std::uintptr_t>(table + slot);
}

template <class Fn>
Fn method(const void* object, std::size_t slot) {
    return reinterpret_cast<Fn>(table_of(object)[slot]);
}

// --- entry points and detoured methods -----------------------------------------------------

using CreateDeviceFn = HResult(QUARN_WINAPI*)(void* adapter, std::uint32_t minimum_level,
                                              const Guid* iid, void** out_device);
using CreateFactoryFn = HResult(QUARN_WINAPI*)(const Guid* iid, void** out_factory);
using PresentFn = HResult(QUARN_WINAPI*)(void* swap_chain, std::uint32_t sync_interval,
                                         std::uint32_t flags);
using Present1Fn = HResult(QUARN_WINAPI*)(void* swap_chain, std::uint32_t sync_interval,
                                          std::uint32_t flags, const void* parameters);
using ExecuteCommandListsFn = void(QUARN_WINAPI*)(void* queue, std::uint32_t count,
                                                  void* const* lists);

// --- methods -------------------------------------------------------------------------------

inline std::uint32_t add_ref(void* object) {
    using Fn = std::uint32_t(QUARN_WINAPI*)(void*);
    return method<Fn>(object, k_slot_add_ref)(object);
}

inline std::uint32_t release(void* object) {
    using Fn = std::uint32_t(QUARN_WINAPI*)(void*);
    return method<Fn>(object, k_slot_release)(object);
}

inline HResult query_interface(void* object, const Guid& iid, void** out) {
    using Fn = HResult(QUARN_WINAPI*)(void*, const Guid*, void**);
    return method<Fn>(object, k_slot_query_interface)(object, &iid, out);
}

// The device of a device child (resource, queue, list ...), with a reference for the caller.
inline HResult get_device(void* child, void** out_device) {
    using Fn = HResult(QUARN_WINAPI*)(void*, const Guid*, void**);
    return method<Fn>(child, k_slot_get_device)(child, &k_iid_device, out_device);
}

inline HResult create_command_queue(void* device, const CommandQueueDesc& desc, void** out) {
    using Fn = HResult(QUARN_WINAPI*)(void*, const CommandQueueDesc*, const Guid*, void**);
    return method<Fn>(device, k_slot_device_create_command_queue)(device, &desc,
                                                                  &k_iid_command_queue, out);
}

inline HResult create_command_allocator(void* device, std::uint32_t type, void** out) {
    using Fn = HResult(QUARN_WINAPI*)(void*, std::uint32_t, const Guid*, void**);
    return method<Fn>(device, k_slot_device_create_command_allocator)(
        device, type, &k_iid_command_allocator, out);
}

inline HResult create_command_list(void* device, std::uint32_t node_mask, std::uint32_t type,
                                   void* allocator, void* initial_state, void** out) {
    using Fn = HResult(QUARN_WINAPI*)(void*, std::uint32_t, std::uint32_t, void*, void*,
                                      const Guid*, void**);
    return method<Fn>(device, k_slot_device_create_command_list)(
        device, node_mask, type, allocator, initial_state, &k_iid_graphics_command_list, out);
}

inline HResult create_committed_resource(void* device, const HeapProperties& heap,
                                         std::uint32_t heap_flags, const ResourceDesc& desc,
                                         std::uint32_t initial_state, void** out) {
    using Fn =
        HResult(QUARN_WINAPI*)(void*, const HeapProperties*, std::uint32_t, const ResourceDesc*,
                               std::uint32_t, const void*, const Guid*, void**);
    return method<Fn>(device, k_slot_device_create_committed_resource)(
        device, &heap, heap_flags, &desc, initial_state, nullptr, &k_iid_resource, out);
}

inline HResult create_fence(void* device, std::uint64_t initial_value, std::uint32_t flags,
                            void** out) {
    using Fn = HResult(QUARN_WINAPI*)(void*, std::uint64_t, std::uint32_t, const Guid*, void**);
    return method<Fn>(device, k_slot_device_create_fence)(device, initial_value, flags,
                                                          &k_iid_fence, out);
}

inline CommandQueueDesc queue_desc(void* queue) {
    using Fn = CommandQueueDesc*(QUARN_WINAPI*)(void*, CommandQueueDesc*);
    CommandQueueDesc desc{};
    method<Fn>(queue, k_slot_queue_get_desc)(queue, &desc);
    return desc;
}

inline HResult queue_signal(void* queue, void* fence, std::uint64_t value) {
    using Fn = HResult(QUARN_WINAPI*)(void*, void*, std::uint64_t);
    return method<Fn>(queue, k_slot_queue_signal)(queue, fence, value);
}

inline HResult allocator_reset(void* allocator) {
    using Fn = HResult(QUARN_WINAPI*)(void*);
    return method<Fn>(allocator, k_slot_allocator_reset)(allocator);
}

inline HResult list_close(void* list) {
    using Fn = HResult(QUARN_WINAPI*)(void*);
    return method<Fn>(list, k_slot_list_close)(list);
}

inline HResult list_reset(void* list, void* allocator, void* initial_state) {
    using Fn = HResult(QUARN_WINAPI*)(void*, void*, void*);
    return method<Fn>(list, k_slot_list_reset)(list, allocator, initial_state);
}

inline void list_resource_barrier(void* list, std::uint32_t count,
                                  const ResourceBarrier* barriers) {
    using Fn = void(QUARN_WINAPI*)(void*, std::uint32_t, const ResourceBarrier*);
    method<Fn>(list, k_slot_list_resource_barrier)(list, count, barriers);
}

inline void list_copy_texture_region(void* list, const TextureCopyLocation& destination,
                                     std::uint32_t x, std::uint32_t y, std::uint32_t z,
                                     const TextureCopyLocation& source, const Box& box) {
    using Fn = void(QUARN_WINAPI*)(void*, const TextureCopyLocation*, std::uint32_t, std::uint32_t,
                                   std::uint32_t, const TextureCopyLocation*, const Box*);
    method<Fn>(list, k_slot_list_copy_texture_region)(list, &destination, x, y, z, &source, &box);
}

inline std::uint64_t fence_completed_value(void* fence) {
    using Fn = std::uint64_t(QUARN_WINAPI*)(void*);
    return method<Fn>(fence, k_slot_fence_get_completed_value)(fence);
}

inline HResult fence_set_event_on_completion(void* fence, std::uint64_t value, void* event) {
    using Fn = HResult(QUARN_WINAPI*)(void*, std::uint64_t, void*);
    return method<Fn>(fence, k_slot_fence_set_event_on_completion)(fence, value, event);
}

inline HResult resource_map(void* resource, std::uint32_t subresource, const Range* read_range,
                            void** out_address) {
    using Fn = HResult(QUARN_WINAPI*)(void*, std::uint32_t, const Range*, void**);
    return method<Fn>(resource, k_slot_resource_map)(resource, subresource, read_range,
                                                     out_address);
}

inline void resource_unmap(void* resource, std::uint32_t subresource, const Range* written) {
    using Fn = void(QUARN_WINAPI*)(void*, std::uint32_t, const Range*);
    method<Fn>(resource, k_slot_resource_unmap)(resource, subresource, written);
}

inline ResourceDesc resource_desc(void* resource) {
    using Fn = ResourceDesc*(QUARN_WINAPI*)(void*, ResourceDesc*);
    ResourceDesc desc{};
    method<Fn>(resource, k_slot_resource_get_desc)(resource, &desc);
    return desc;
}

inline HResult swap_chain_get_buffer(void* swap_chain, std::uint32_t index, void** out) {
    using Fn = HResult(QUARN_WINAPI*)(void*, std::uint32_t, const Guid*, void**);
    return method<Fn>(swap_chain, k_slot_swap_chain_get_buffer)(swap_chain, index, &k_iid_resource,
                                                                out);
}

// Through the IDXGISwapChain3 interface of a swap chain.
inline std::uint32_t swap_chain_current_back_buffer_index(void* swap_chain3) {
    using Fn = std::uint32_t(QUARN_WINAPI*)(void*);
    return method<Fn>(swap_chain3, k_slot_swap_chain_current_back_buffer_index)(swap_chain3);
}

inline HResult factory_create_swap_chain_for_hwnd(void* factory, void* queue, void* window,
                                                  const SwapChainDesc1& desc, void** out) {
    using Fn = HResult(QUARN_WINAPI*)(void*, void*, void*, const SwapChainDesc1*, const void*,
                                      void*, void**);
    return method<Fn>(factory, k_slot_factory_create_swap_chain_for_hwnd)(
        factory, queue, window, &desc, nullptr, nullptr, out);
}

// Holds one reference to a COM object and releases it at the end of its scope.
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(void* object) : object_(object) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    void* get() const { return object_; }
    // Where a creating call writes the new object (the one held before is released first).
    void** out() {
        reset();
        return &object_;
    }
    // Hands the reference to the caller.
    void* take() {
        void* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset() {
        if (object_ != nullptr) {
            release(take());
        }
    }
    explicit operator bool() const { return object_ != nullptr; }

private:
    void* object_ = nullptr;
};

} // namespace sembla::d3d12
