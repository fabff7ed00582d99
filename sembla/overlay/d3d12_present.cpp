#include "sembla/overlay/d3d12_present.hpp"

#include <span>
#include <vector>

#include "quarn-rt/log.hpp"
#include "sembla/overlay/d3d12_api.hpp"
#include "sembla/overlay/d3d12_copy.hpp"
#include "sembla/overlay/kernel_apis.hpp"
#include "sembla/overlay/overlay_frame.hpp"
#include "sembla/overlay/overlay_rows.hpp"

namespace sembla {

namespace {

// How long the draw waits for its copy before it lets the game present.
constexpr std::uint32_t k_copy_wait_ms = 100;

// The render thread's storage, reused frame after frame; made by the first draw, under the
// draw guard, and freed by the removal, under it too.
struct DrawScratch {
    OverlayRenderState render;
    std::vector<RowSpan> spans;
};
constinit DrawScratch* g_scratch = nullptr;

// Counts one detour call for as long as it runs.
class InFlight {
public:
    explicit InFlight(OverlayHookState& hooks) : hooks_(hooks) {
        hooks_.calls_in_flight.fetch_add(1, std::memory_order_seq_cst);
    }
    ~InFlight() { hooks_.calls_in_flight.fetch_sub(1, std::memory_order_seq_cst); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    OverlayHookState& hooks_;
};

// The draw guard for one draw, taken with one attempt.
class DrawGuard {
public:
    explicit DrawGuard(OverlayHookState& hooks) : hooks_(hooks) {
        std::uint8_t expected = 0;
        taken_ = hooks_.draw_guard.compare_exchange_strong(expected, 1, std::memory_order_seq_cst,
                                                           std::memory_order_relaxed);
    }
    ~DrawGuard() {
        if (taken_) {
            hooks_.draw_guard.store(0, std::memory_order_release);
        }
    }
    DrawGuard(const DrawGuard&) = delete;
    DrawGuard& operator=(const DrawGuard&) = delete;
    bool taken() const { return taken_; }

private:
    OverlayHookState& hooks_;
    bool taken_ = false;
};

std::uint32_t current_back_buffer_index(void* swap_chain) {
    d3d12::ComRef chain3;
    if (d3d12::failed(d3d12::query_interface(swap_chain, d3d12::k_iid_swap_chain3, chain3.out())) ||
        !chain3) {
        return 0;
    }
    return d3d12::swap_chain_current_back_buffer_index(chain3.get());
}

// True when the back buffer and the queue belong to one device, which `out_device` then holds.
bool same_device(void* back_buffer, void* queue, d3d12::ComRef& out_device) {
    if (d3d12::failed(d3d12::get_device(back_buffer, out_device.out())) || !out_device) {
        return false;
    }
    d3d12::ComRef queue_device;
    if (d3d12::failed(d3d12::get_device(queue, queue_device.out())) || !queue_device) {
        return false;
    }
    return queue_device.get() == out_device.get();
}

// Collects the frame's spans and converts every row that has one into the upload buffer.
void fill_upload_rows(const OverlayCanvases& canvases, std::uint32_t format, std::uint32_t pitch,
                      std::uint8_t* mapped, std::vector<RowSpan>& spans) {
    spans.clear();
    const std::size_t width = canvases.width;
    for (std::uint32_t r = 0; r < canvases.height; ++r) {
        const std::span<const float> depth(canvases.depth.data() + r * width, width);
        if (collect_row_spans(depth, r, spans) == 0) {
            continue;
        }
        convert_row({mapped + static_cast<std::size_t>(r) * pitch, pitch},
                    {canvases.color.data() + r * width, width}, format);
    }
}

// Records the copy of every span into the back buffer; false when the list cannot be reset or
// closed.
bool record_copy(const OverlayCopyObjects& copy, void* back_buffer, std::uint32_t format,
                 const CanvasRect& rect, std::uint32_t pitch, std::span<const RowSpan> spans) {
    if (d3d12::failed(d3d12::allocator_reset(copy.allocator)) ||
        d3d12::failed(d3d12::list_reset(copy.list, copy.allocator, nullptr))) {
        return false;
    }
    d3d12::ResourceBarrier barrier{.type = d3d12::k_barrier_transition,
                                   .flags = 0,
                                   .resource = back_buffer,
                                   .subresource = d3d12::k_all_subresources,
                                   .state_before = d3d12::k_state_present,
                                   .state_after = d3d12::k_state_copy_dest};
    d3d12::list_resource_barrier(copy.list, 1, &barrier);
    const d3d12::TextureCopyLocation destination{.resource = back_buffer,
                                                 .type = d3d12::k_copy_subresource_index};
    const d3d12::TextureCopyLocation source{.resource = copy.upload_buffer,
                                            .type = d3d12::k_copy_placed_footprint,
                                            .offset = 0,
                                            .format = format,
                                            .width = rect.width,
                                            .height = rect.height,
                                            .depth = 1,
                                            .row_pitch = pitch};
    for (const RowSpan& span : spans) {
        const d3d12::Box box{span.first, span.row, 0, span.end, span.row + 1, 1};
        d3d12::list_copy_texture_region(copy.list, destination, rect.x + span.first,
                                        rect.y + span.row, 0, source, box);
    }
    barrier.state_before = d3d12::k_state_copy_dest;
    barrier.state_after = d3d12::k_state_present;
    d3d12::list_resource_barrier(copy.list, 1, &barrier);
    return !d3d12::failed(d3d12::list_close(copy.list));
}

// Submits the list through the saved ExecuteCommandLists, signals the fence and waits up to
// 100 ms for it. The value is kept only once signalled, so a failed Signal cannot leave a value
// the GPU never reaches (every later frame would wait for it).
void submit_and_wait(OverlayCopyObjects& copy, void* queue, std::uintptr_t saved_execute) {
    void* const lists[1] = {copy.list};
    reinterpret_cast<d3d12::ExecuteCommandListsFn>(saved_execute)(queue, 1, lists);
    const std::uint64_t value = copy.fence_value + 1;
    if (d3d12::failed(d3d12::queue_signal(queue, copy.fence, value))) {
        return;
    }
    copy.fence_value = value;
    if (d3d12::fence_completed_value(copy.fence) >= value) {
        return;
    }
    d3d12::fence_set_event_on_completion(copy.fence, value, copy.event);
    if (const auto apis = resolve_kernel_apis()) {
        apis->WaitForSingleObject(copy.event, k_copy_wait_ms);
    }
}

void capture_queue(OverlayHookState& hooks, void* queue) {
    if (hooks.overlay_active.load(std::memory_order_acquire) != 1 || queue == nullptr ||
        hooks.captured_queue.load(std::memory_order_acquire) != 0) {
        return;
    }
    if (d3d12::queue_desc(queue).type != d3d12::k_command_list_direct) {
        return;
    }
    // Our reference is taken before the queue is published, so the removal can never release
    // one we do not hold yet.
    d3d12::add_ref(queue);
    std::uintptr_t none = 0;
    if (!hooks.captured_queue.compare_exchange_strong(none, reinterpret_cast<std::uintptr_t>(queue),
                                                      std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
        d3d12::release(queue); // another thread captured one first
    }
}

} // namespace

void draw_overlay_on_present(OverlayShared& shared, void* swap_chain) {
    OverlayHookState& hooks = shared.hooks;
    const std::uintptr_t saved_execute =
        hooks.saved_execute_command_lists.load(std::memory_order_acquire);
    if (hooks.overlay_active.load(std::memory_order_acquire) != 1 ||
        shared.scene.valid.load(std::memory_order_acquire) != 1 ||
        hooks.captured_queue.load(std::memory_order_acquire) == 0 || saved_execute == 0) {
        return;
    }
    DrawGuard guard(hooks);
    if (!guard.taken()) {
        return;
    }
    // The removal may have turned the overlay off and released everything between the test
    // above and the guard: nothing may be made again then.
    if (hooks.overlay_active.load(std::memory_order_seq_cst) != 1) {
        return;
    }
    void* const queue =
        reinterpret_cast<void*>(hooks.captured_queue.load(std::memory_order_acquire));
    if (queue == nullptr) {
        return;
    }
    d3d12::ComRef back_buffer;
    if (d3d12::failed(d3d12::swap_chain_get_buffer(
            swap_chain, current_back_buffer_index(swap_chain), back_buffer.out())) ||
        !back_buffer) {
        return;
    }
    const d3d12::ResourceDesc desc = d3d12::resource_desc(back_buffer.get());
    const auto width = static_cast<std::uint32_t>(desc.width);
    const std::uint32_t bytes_per_pixel = overlay_format_bytes(desc.format);
    if (bytes_per_pixel == 0) {
        return;
    }
    d3d12::ComRef device;
    if (!same_device(back_buffer.get(), queue, device)) {
        return;
    }
    if (g_scratch == nullptr) {
        g_scratch = new DrawScratch();
    }
    DrawScratch& scratch = *g_scratch;
    const CanvasRect rect = rasterize_published_frame(shared, scratch.render, width, desc.height);
    const OverlayCanvases& canvases = scratch.render.target.canvases;
    if (rect.drawn != 1 || canvases.width != rect.width || canvases.height != rect.height) {
        return;
    }
    OverlayCopyObjects& copy = overlay_copy_objects();
    if (!ensure_copy_objects(copy, device.get())) {
        return;
    }
    device.reset();
    // The GPU may still read the list and the upload buffer of a copy whose wait ended early.
    if (copy_objects_busy(copy)) {
        return;
    }
    const std::uint32_t pitch = overlay_row_pitch(rect.width, bytes_per_pixel);
    if (!ensure_upload_buffer(copy, static_cast<std::uint64_t>(pitch) * rect.height)) {
        return;
    }
    fill_upload_rows(canvases, desc.format, pitch, copy.mapped, scratch.spans);
    if (scratch.spans.empty() ||
        !record_copy(copy, back_buffer.get(), desc.format, rect, pitch, scratch.spans)) {
        return;
    }
    submit_and_wait(copy, queue, saved_execute);
    if (hooks.first_frame_logged.exchange(1, std::memory_order_acq_rel) == 0) {
        quarn::rt::log("sembla[d3d12-fallback]: first 3D frame rendered ({}x{} fmt={} bbox={}x{} "
                       "spans={})",
                       width, desc.height, desc.format, rect.width, rect.height,
                       scratch.spans.size());
    }
}

void release_draw_resources() {
    release_copy_objects();
    delete g_scratch;
    g_scratch = nullptr;
}

QUARN_WINAPI std::int32_t present_detour(void* swap_chain, std::uint32_t sync_interval,
                                         std::uint32_t flags) {
    OverlayShared* shared = overlay_shared_if_made();
    if (shared == nullptr) {
        return 0;
    }
    InFlight in_flight(shared->hooks);
    draw_overlay_on_present(*shared, swap_chain);
    const std::uintptr_t saved = shared->hooks.saved_present.load(std::memory_order_acquire);
    if (saved == 0) {
        return 0;
    }
    return reinterpret_cast<d3d12::PresentFn>(saved)(swap_chain, sync_interval, flags);
}

QUARN_WINAPI std::int32_t present1_detour(void* swap_chain, std::uint32_t sync_interval,
                                          std::uint32_t flags, const void* parameters) {
    OverlayShared* shared = overlay_shared_if_made();
    if (shared == nullptr) {
        return 0;
    }
    InFlight in_flight(shared->hooks);
    draw_overlay_on_present(*shared, swap_chain);
    const std::uintptr_t saved = shared->hooks.saved_present1.load(std::memory_order_acquire);
    if (saved == 0) {
        return 0;
    }
    return reinterpret_cast<d3d12::Present1Fn>(saved)(swap_chain, sync_interval, flags, parameters);
}

QUARN_WINAPI void execute_command_lists_detour(void* queue, std::uint32_t count,
                                               void* const* lists) {
    OverlayShared* shared = overlay_shared_if_made();
    if (shared == nullptr) {
        return;
    }
    InFlight in_flight(shared->hooks);
    capture_queue(shared->hooks, queue);
    const std::uintptr_t saved =
        shared->hooks.saved_execute_command_lists.load(std::memory_order_acquire);
    if (saved != 0) {
        reinterpret_cast<d3d12::ExecuteCommandListsFn>(saved)(queue, count, lists);
    }
}

} // namespace sembla
