/*
 * Keeps one device's copy objects alive between frames and replaces them when the device changes.
 * A draw first calls ensure_copy_objects for its device and then ensure_upload_buffer for its
 * bytes, since the second call needs the device stored by the first. The fence and fence_value
 * tell whether the GPU is done, and the release path waits on them before it drops anything. New
 * objects are built in local references and moved into the struct once their steps have succeeded.
 */
#include "sembla/overlay/d3d12_copy.hpp"

#include "sembla/overlay/d3d12_api.hpp"
#include "sembla/overlay/kernel_apis.hpp"

namespace sembla {

namespace {

constinit OverlayCopyObjects g_copy_objects{};

std::uint64_t round_up_to_step(std::uint64_t size) {
    // The mask works because the step is a power of two: 100000 + 65535 = 165535, cut down to
    // 131072. An exact multiple stays as it is. The caller's size limit keeps the sum from
    // overflowing.
    return (size + (k_upload_step - 1)) & ~(k_upload_step - 1);
}

// Does not wait for the GPU, so the last copy must be over, or waited for, before this runs. The
// CPU address dies with the buffer, so both are cleared together.
void release_upload_buffer(OverlayCopyObjects& objects) {
    if (objects.upload_buffer == nullptr) {
        return;
    }
    if (objects.mapped != nullptr) {
        d3d12::resource_unmap(objects.upload_buffer, 0, nullptr);
    }
    d3d12::release(objects.upload_buffer);
    objects.upload_buffer = nullptr;
    objects.mapped = nullptr;
    objects.upload_size = 0;
}

void wait_for_last_copy(const OverlayCopyObjects& objects) {
    if (!copy_objects_busy(objects) || objects.event == nullptr) {
        return;
    }
    const auto apis = resolve_kernel_apis();
    if (!apis) {
        return;
    }
    // The event is armed for the last signalled value, then waited on with a bound, so a GPU that
    // never gets there delays the release but cannot hang it.
    if (!d3d12::failed(d3d12::fence_set_event_on_completion(objects.fence, objects.fence_value,
                                                            objects.event))) {
        apis->WaitForSingleObject(objects.event, k_release_wait_ms);
    }
}

} // namespace

OverlayCopyObjects& overlay_copy_objects() {
    return g_copy_objects;
}

bool copy_objects_busy(const OverlayCopyObjects& objects) {
    // With fence_value 7, a completed value of 6 is busy and 7 is not. New objects compare 0 with
    // 0 and are idle.
    return objects.fence != nullptr &&
           d3d12::fence_completed_value(objects.fence) < objects.fence_value;
}

void release_copy_objects(OverlayCopyObjects& objects) {
    // Must come first: the GPU may still read the allocator's memory and the upload buffer.
    wait_for_last_copy(objects);
    release_upload_buffer(objects);
    for (void** object : {&objects.list, &objects.allocator, &objects.fence}) {
        if (*object != nullptr) {
            d3d12::release(*object);
            *object = nullptr;
        }
    }
    if (objects.event != nullptr) {
        if (const auto apis = resolve_kernel_apis()) {
            apis->CloseHandle(objects.event);
        }
        objects.event = nullptr;
    }
    if (objects.device != nullptr) {
        d3d12::release(objects.device);
        objects.device = nullptr;
    }
    objects.fence_value = 0;
}

void release_copy_objects() {
    release_copy_objects(g_copy_objects);
}

bool ensure_copy_objects(OverlayCopyObjects& objects, void* device) {
    // List and fence are stored together with the allocator and event, after the last step that
    // can fail, so these two stand for the full set.
    if (objects.device == device && objects.list != nullptr && objects.fence != nullptr) {
        return true;
    }
    release_copy_objects(objects);
    const auto apis = resolve_kernel_apis();
    if (!apis) {
        return false;
    }
    d3d12::ComRef allocator;
    if (d3d12::failed(d3d12::create_command_allocator(device, d3d12::k_command_list_direct,
                                                      allocator.out())) ||
        !allocator) {
        return false;
    }
    d3d12::ComRef list;
    if (d3d12::failed(d3d12::create_command_list(device, 0, d3d12::k_command_list_direct,
                                                 allocator.get(), nullptr, list.out())) ||
        !list) {
        return false;
    }
    d3d12::list_close(list.get()); // lists are made open; ours stays closed while idle
    d3d12::ComRef fence;
    if (d3d12::failed(d3d12::create_fence(device, 0, 0, fence.out())) || !fence) {
        return false;
    }
    // Auto-reset and unsignalled at first. It is made last because it is a bare handle with no
    // ComRef to close it, and nothing after it can fail.
    void* event = apis->CreateEventW(nullptr, 0, 0, nullptr);
    if (event == nullptr) {
        return false;
    }
    // The held reference keeps the device's address from being reused, which the pointer
    // comparison above depends on.
    d3d12::add_ref(device);
    objects.device = device;
    objects.allocator = allocator.take();
    objects.list = list.take();
    objects.fence = fence.take();
    objects.event = event;
    objects.fence_value = 0;
    return true;
}

bool ensure_upload_buffer(OverlayCopyObjects& objects, std::uint64_t size) {
    if (size == 0 || size > k_max_upload_bytes || objects.device == nullptr) {
        return false;
    }
    if (objects.mapped != nullptr && objects.upload_size >= size) {
        return true;
    }
    release_upload_buffer(objects);
    // The limit is 1280 whole steps, so rounding cannot push an accepted size past it.
    const std::uint64_t buffer_size = round_up_to_step(size);
    const d3d12::HeapProperties heap{.type = d3d12::k_heap_upload,
                                     .cpu_page_property = 0,
                                     .memory_pool_preference = 0,
                                     .creation_node_mask = 1,
                                     .visible_node_mask = 1};
    const d3d12::ResourceDesc desc{.dimension = d3d12::k_dimension_buffer,
                                   .alignment = 0,
                                   .width = buffer_size,
                                   .height = 1,
                                   .depth_or_array_size = 1,
                                   .mip_levels = 1,
                                   .format = 0,
                                   .sample_count = 1,
                                   .sample_quality = 0,
                                   .layout = d3d12::k_layout_row_major,
                                   .flags = 0};
    d3d12::ComRef buffer;
    if (d3d12::failed(d3d12::create_committed_resource(
            objects.device, heap, 0, desc, d3d12::k_state_generic_read, buffer.out())) ||
        !buffer) {
        return false;
    }
    // An empty range tells Direct3D that the CPU will not read the buffer, only write it.
    const d3d12::Range nothing_read{0, 0};
    void* address = nullptr;
    if (d3d12::failed(d3d12::resource_map(buffer.get(), 0, &nothing_read, &address)) ||
        address == nullptr) {
        return false;
    }
    objects.upload_buffer = buffer.take();
    objects.mapped = static_cast<std::uint8_t*>(address);
    objects.upload_size = buffer_size;
    return true;
}

} // namespace sembla
