/*
 * Drives one window's swap chain from creation to teardown: `start` fills a `Renderer` through
 * `make`, `present_frame` clears and presents a buffer, `read_presented` copies that buffer back
 * to memory, and `stop` frees everything. Both frame functions record into the same allocator and
 * command list, so each waits in `gpu_idle` before resetting them. Back buffers are in the PRESENT
 * state between calls, and each list that moves one out of it moves it back. A renderer that
 * failed halfway goes through `stop` too, which skips whatever is still null.
 */
#include "tools/host/host_d3d12.hpp"

// The struct-returning methods through their hidden result pointer, as the platform calls them.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#include <windows.h>

#include <d3d12.h>
#include <dxgi1_4.h>

#include <cstring>

namespace host_d3d12 {

namespace {

// The float form of `k_clear_rgba` in the header (0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 =
// 153); change the two together.
constexpr float k_clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
constexpr DWORD k_gpu_wait_ms = 5000;

// Nulls the caller's pointer after the release, so a repeated call does nothing, and accepts null
// for objects that were never made.
template <class T>
void release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// 0 means the format is refused: `start` checks for it before `make`, so the pitch and row sizes
// are never computed from 0.
unsigned bytes_per_pixel(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        return 8;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        return 4;
    default:
        return 0;
    }
}

// `before` must be the state the resource is really in when the list runs, since the barrier does
// not look it up.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

template <class Fn>
Fn function_of(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

struct Renderer {
    unsigned width = 0;
    unsigned height = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    // Bytes from one row to the next in `readback`, padding included.
    UINT pitch = 0;
    HWND window = nullptr;
    ID3D12Device* device = nullptr;
    ID3D12CommandQueue* queue = nullptr;
    ID3D12Fence* fence = nullptr;
    // The last value signalled on `fence`; it only grows, one step per `gpu_idle`.
    UINT64 fence_value = 0;
    HANDLE event = nullptr;
    IDXGISwapChain3* chain = nullptr;
    ID3D12CommandAllocator* allocator = nullptr;
    ID3D12GraphicsCommandList* list = nullptr;
    // Holds a single render target view, rewritten for each frame's back buffer.
    ID3D12DescriptorHeap* targets = nullptr;
    ID3D12Resource* readback = nullptr;
    UINT presented = 0; // the buffer the last frame presented

    // Null on success, otherwise the text of the step that failed; what was made by then stays in
    // the fields for `stop` to free.
    const char* make(HMODULE d3d12, HMODULE dxgi);
    bool make_readback();
    // The caller gets a reference of its own and must release it.
    ID3D12Resource* buffer(UINT index);
    void submit();
};

namespace {

const wchar_t k_window_class[] = L"QuarnHostGame";

// The window is never shown, as its style lacks WS_VISIBLE. Its size includes the frame, so the
// client area is smaller than the swap chain, which takes its size from its own description.
HWND make_window(unsigned width, unsigned height) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = k_window_class;
    RegisterClassExW(&window_class); // a second renderer finds it registered
    return CreateWindowExW(0, k_window_class, L"game", WS_OVERLAPPEDWINDOW, 0, 0,
                           static_cast<int>(width), static_cast<int>(height), nullptr, nullptr,
                           window_class.hInstance, nullptr);
}

} // namespace

const char* Renderer::make(HMODULE d3d12, HMODULE dxgi) {
    window = make_window(width, height);
    if (window == nullptr) {
        return "no window (is there a display?)";
    }
    const auto create_device = function_of<PFN_D3D12_CREATE_DEVICE>(d3d12, "D3D12CreateDevice");
    const auto create_factory =
        function_of<HRESULT(WINAPI*)(REFIID, void**)>(dxgi, "CreateDXGIFactory1");
    if (create_device == nullptr || create_factory == nullptr) {
        return "no D3D12CreateDevice or CreateDXGIFactory1";
    }
    if (FAILED(create_device(nullptr, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                             reinterpret_cast<void**>(&device)))) {
        return "no device (is there a Vulkan driver?)";
    }
    // All zero means a direct queue of normal priority, which can run the direct command list made
    // below.
    const D3D12_COMMAND_QUEUE_DESC queue_desc{};
    // Auto-reset: a wait that succeeds clears the event, so `gpu_idle` can use it again without a
    // reset.
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (FAILED(device->CreateCommandQueue(&queue_desc, __uuidof(ID3D12CommandQueue),
                                          reinterpret_cast<void**>(&queue))) ||
        FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence),
                                   reinterpret_cast<void**>(&fence))) ||
        event == nullptr) {
        return "no queue or fence";
    }
    IDXGIFactory2* factory = nullptr;
    if (FAILED(create_factory(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory)))) {
        return "no factory";
    }
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    IDXGISwapChain1* chain1 = nullptr;
    // Direct3D 12 swap chains are created on the queue, not the device, so the queue has to exist
    // by now.
    const HRESULT made =
        factory->CreateSwapChainForHwnd(queue, window, &desc, nullptr, nullptr, &chain1);
    // Released before the result is looked at, so the failing path needs no release of its own.
    release(factory);
    if (FAILED(made) || FAILED(chain1->QueryInterface(__uuidof(IDXGISwapChain3),
                                                      reinterpret_cast<void**>(&chain)))) {
        release(chain1);
        return "no swap chain";
    }
    release(chain1);
    const D3D12_DESCRIPTOR_HEAP_DESC heap{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    // Each step uses what an earlier one made, so the order counts. A new command list is already
    // recording; it is closed at once because the first frame starts with Reset, which needs a
    // closed list.
    if (FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                              __uuidof(ID3D12CommandAllocator),
                                              reinterpret_cast<void**>(&allocator))) ||
        FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                         __uuidof(ID3D12GraphicsCommandList),
                                         reinterpret_cast<void**>(&list))) ||
        FAILED(list->Close()) ||
        FAILED(device->CreateDescriptorHeap(&heap, __uuidof(ID3D12DescriptorHeap),
                                            reinterpret_cast<void**>(&targets))) ||
        !make_readback()) {
        return "no command list, descriptor heap or readback buffer";
    }
    return nullptr;
}

bool Renderer::make_readback() {
    // A texture copy into a buffer needs rows that start at multiples of 256 bytes. At 4 bytes per
    // pixel, 100 pixels take 400 bytes and round up to 512, while 640 pixels take 2560 and stay as
    // they are.
    pitch = (width * bytes_per_pixel(format) + 255) & ~255u;
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_READBACK;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = UINT64{pitch} * height;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // A buffer in a readback heap must start as a copy destination and remain one, so no barrier
    // is recorded for it.
    return SUCCEEDED(device->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
        __uuidof(ID3D12Resource), reinterpret_cast<void**>(&readback)));
}

ID3D12Resource* Renderer::buffer(UINT index) {
    ID3D12Resource* resource = nullptr;
    chain->GetBuffer(index, __uuidof(ID3D12Resource), reinterpret_cast<void**>(&resource));
    return resource;
}

void Renderer::submit() {
    list->Close();
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
}

Renderer* start(unsigned width, unsigned height, unsigned format, std::string& out_error) {
    auto* renderer = new Renderer();
    renderer->width = width;
    renderer->height = height;
    renderer->format = static_cast<DXGI_FORMAT>(format);
    HMODULE d3d12 = LoadLibraryW(L"d3d12.dll");
    HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
    // Picks the first failure in order; `make` runs only when both modules are loaded and the
    // format has a known pixel size.
    const char* failed = d3d12 == nullptr || dxgi == nullptr ? "no d3d12.dll or dxgi.dll"
                         : bytes_per_pixel(renderer->format) == 0
                             ? "not a format the renderer reads back"
                             : renderer->make(d3d12, dxgi);
    if (failed != nullptr) {
        out_error = failed;
        stop(renderer);
        return nullptr;
    }
    return renderer;
}

void stop(Renderer* renderer) {
    if (renderer == nullptr) {
        return;
    }
    // The GPU may still be using the objects, so the queue is drained before any is released.
    // Without a queue and a fence nothing was submitted.
    if (renderer->queue != nullptr && renderer->fence != nullptr) {
        gpu_idle(*renderer);
    }
    release(renderer->readback);
    release(renderer->targets);
    release(renderer->list);
    release(renderer->allocator);
    release(renderer->chain);
    release(renderer->fence);
    release(renderer->queue);
    release(renderer->device);
    if (renderer->event != nullptr) {
        CloseHandle(renderer->event);
    }
    if (renderer->window != nullptr) {
        // Windows destroys a window only on the thread that created it, so `stop` belongs on the
        // thread that called `start`.
        DestroyWindow(renderer->window);
    }
    delete renderer;
}

// Signals a new value behind all work submitted so far; once the fence reaches it, that work is
// done. The first call signals 1 on a fence that starts at 0.
bool gpu_idle(Renderer& r) {
    ++r.fence_value;
    if (FAILED(r.queue->Signal(r.fence, r.fence_value))) {
        return false;
    }
    if (r.fence->GetCompletedValue() >= r.fence_value) {
        return true;
    }
    r.fence->SetEventOnCompletion(r.fence_value, r.event);
    return WaitForSingleObject(r.event, k_gpu_wait_ms) == WAIT_OBJECT_0;
}

long present_frame(Renderer& r) {
    gpu_idle(r); // the last frame's list is done with the allocator
    r.allocator->Reset();
    r.list->Reset(r.allocator, nullptr);
    // Kept before Present, which moves the current index on; `read_presented` needs the buffer
    // that was shown.
    r.presented = r.chain->GetCurrentBackBufferIndex();
    ID3D12Resource* back = r.buffer(r.presented);
    const D3D12_CPU_DESCRIPTOR_HANDLE target = r.targets->GetCPUDescriptorHandleForHeapStart();
    // The one descriptor can be overwritten each frame because the clear reads it while being
    // recorded, not when the GPU runs it.
    r.device->CreateRenderTargetView(back, nullptr, target);
    D3D12_RESOURCE_BARRIER barrier =
        transition(back, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
    r.list->ResourceBarrier(1, &barrier);
    r.list->ClearRenderTargetView(target, k_clear, 0, nullptr);
    barrier = transition(back, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
    r.list->ResourceBarrier(1, &barrier);
    r.submit();
    // Drops only the reference from `buffer`; the swap chain keeps its buffers alive while the GPU
    // works.
    back->Release();
    return r.chain->Present(0, 0);
}

// Any failed wait or mapping gives an empty vector, which `write_png` turns down because its size
// does not match.
std::vector<std::uint8_t> read_presented(Renderer& r) {
    const std::size_t row = std::size_t{r.width} * bytes_per_pixel(r.format);
    std::vector<std::uint8_t> pixels;
    if (!gpu_idle(r)) {
        return pixels;
    }
    r.allocator->Reset();
    r.list->Reset(r.allocator, nullptr);
    ID3D12Resource* back = r.buffer(r.presented);
    D3D12_RESOURCE_BARRIER barrier =
        transition(back, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_COPY_SOURCE);
    r.list->ResourceBarrier(1, &barrier);
    D3D12_TEXTURE_COPY_LOCATION to{};
    to.pResource = r.readback;
    to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    to.PlacedFootprint.Footprint = {r.format, r.width, r.height, 1, r.pitch};
    D3D12_TEXTURE_COPY_LOCATION from{};
    from.pResource = back;
    from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    r.list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    barrier = transition(back, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT);
    r.list->ResourceBarrier(1, &barrier);
    r.submit();
    back->Release();
    void* mapped = nullptr;
    const D3D12_RANGE all{0, SIZE_T{r.pitch} * r.height};
    // The copy has only been submitted, so a second wait must succeed before the memory holds the
    // pixels.
    if (!gpu_idle(r) || FAILED(r.readback->Map(0, &all, &mapped))) {
        return pixels;
    }
    pixels.resize(row * r.height);
    for (unsigned y = 0; y < r.height; ++y) {
        // Drops the padding: with 100 pixels of 4 bytes, row 1 is read at byte 512 and stored at
        // byte 400.
        std::memcpy(pixels.data() + y * row, static_cast<std::uint8_t*>(mapped) + y * r.pitch, row);
    }
    // An empty range tells the driver that the CPU wrote nothing.
    const D3D12_RANGE none{0, 0};
    r.readback->Unmap(0, &none);
    return pixels;
}

// Borrowed, like the queue below: no reference is added, so the pointer is good only until `stop`.
void* swap_chain(const Renderer& renderer) {
    return renderer.chain;
}

void* queue(const Renderer& renderer) {
    return renderer.queue;
}

} // namespace host_d3d12
