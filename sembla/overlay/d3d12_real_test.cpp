// The overlay's hooks and draw on the platform's real Direct3D 12 (under Wine: its d3d12.dll on
// a Vulkan driver). The test stands for the game: it makes a window, a device, a direct queue and
// a flip-sequential swap chain with the platform's own headers, clears each frame and presents
// it, and reads the presented buffer back. It needs a display: without one the window cannot be
// made and the tests fail.
#include <gtest/gtest.h>

#if defined(_WIN32)

// The struct-returning methods through their hidden result pointer, as the platform calls them.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#include <windows.h>

#include <d3d12.h>
#include <dxgi1_4.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "quarn-rt/format.hpp"
#include "sembla/overlay/d3d12_hooks.hpp"
#include "sembla/overlay/d3d12_present.hpp"
#include "sembla/overlay/overlay_raster.hpp"
#include "sembla/overlay/overlay_rows.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sim/host/sim_host.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

using namespace sembla;

namespace {

constexpr UINT k_width = 320;
constexpr UINT k_height = 200;
// The game's clear colour: exact in every 8-bit channel (51, 102, 153, 255).
constexpr float k_clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
constexpr std::uint8_t k_clear_bytes[4] = {51, 102, 153, 255};
constexpr DWORD k_gpu_wait_ms = 5000;

template <class T>
void release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

void* const* table_of(void* object) {
    return *static_cast<void* const* const*>(object);
}

// The platform's functions, found as a game finds them.
struct Platform {
    PFN_D3D12_CREATE_DEVICE create_device = nullptr;
    HRESULT(WINAPI* create_factory)(REFIID, void**) = nullptr;
    ID3D12Device* device = nullptr;
    ID3D12CommandQueue* queue = nullptr;
    ID3D12Fence* fence = nullptr;
    UINT64 fence_value = 0;
    HANDLE event = nullptr;

    bool start() {
        HMODULE d3d12 = LoadLibraryW(L"d3d12.dll");
        HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
        if (d3d12 == nullptr || dxgi == nullptr) {
            return false;
        }
        create_device = reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(
            reinterpret_cast<void*>(GetProcAddress(d3d12, "D3D12CreateDevice")));
        create_factory = reinterpret_cast<HRESULT(WINAPI*)(REFIID, void**)>(
            reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory1")));
        if (create_device == nullptr || create_factory == nullptr ||
            FAILED(create_device(nullptr, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                                 reinterpret_cast<void**>(&device)))) {
            return false;
        }
        const D3D12_COMMAND_QUEUE_DESC desc{};
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        return SUCCEEDED(device->CreateCommandQueue(&desc, __uuidof(ID3D12CommandQueue),
                                                    reinterpret_cast<void**>(&queue))) &&
               SUCCEEDED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence),
                                             reinterpret_cast<void**>(&fence))) &&
               event != nullptr;
    }
    void stop() {
        release(fence);
        release(queue);
        release(device);
        if (event != nullptr) {
            CloseHandle(event);
            event = nullptr;
        }
    }
    // Everything submitted so far is done.
    bool gpu_idle() {
        ++fence_value;
        if (FAILED(queue->Signal(fence, fence_value))) {
            return false;
        }
        if (fence->GetCompletedValue() >= fence_value) {
            return true;
        }
        fence->SetEventOnCompletion(fence_value, event);
        return WaitForSingleObject(event, k_gpu_wait_ms) == WAIT_OBJECT_0;
    }
};

Platform g_platform;

// One window with a two-buffer flip-sequential swap chain (its buffers keep their contents), and
// the lists a game records each frame.
struct GameWindow {
    HWND window = nullptr;
    IDXGISwapChain3* chain = nullptr;
    ID3D12CommandAllocator* allocator = nullptr;
    ID3D12GraphicsCommandList* list = nullptr;
    ID3D12DescriptorHeap* targets = nullptr;
    ID3D12Resource* readback = nullptr;
    DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM;
    UINT pitch = 0;

    bool open(DXGI_FORMAT wanted) {
        format = wanted;
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"RealD3d12OverlayGame";
        RegisterClassExW(&window_class);
        window =
            CreateWindowExW(0, window_class.lpszClassName, L"game", WS_OVERLAPPEDWINDOW, 0, 0,
                            k_width, k_height, nullptr, nullptr, window_class.hInstance, nullptr);
        if (window == nullptr) {
            ADD_FAILURE() << "no window: the Direct3D 12 tests need a display (xvfb-run)";
            return false;
        }
        IDXGIFactory2* factory = nullptr;
        if (FAILED(g_platform.create_factory(__uuidof(IDXGIFactory2),
                                             reinterpret_cast<void**>(&factory)))) {
            return false;
        }
        DXGI_SWAP_CHAIN_DESC1 desc{};
        desc.Width = k_width;
        desc.Height = k_height;
        desc.Format = format;
        desc.SampleDesc.Count = 1;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        IDXGISwapChain1* chain1 = nullptr;
        const HRESULT made = factory->CreateSwapChainForHwnd(g_platform.queue, window, &desc,
                                                             nullptr, nullptr, &chain1);
        release(factory);
        if (FAILED(made) || FAILED(chain1->QueryInterface(__uuidof(IDXGISwapChain3),
                                                          reinterpret_cast<void**>(&chain)))) {
            release(chain1);
            return false;
        }
        release(chain1);
        const D3D12_DESCRIPTOR_HEAP_DESC heap{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1,
                                              D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        pitch = (k_width * overlay_format_bytes(format) + 255) & ~255u;
        return SUCCEEDED(g_platform.device->CreateCommandAllocator(
                   D3D12_COMMAND_LIST_TYPE_DIRECT, __uuidof(ID3D12CommandAllocator),
                   reinterpret_cast<void**>(&allocator))) &&
               SUCCEEDED(g_platform.device->CreateCommandList(
                   0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                   __uuidof(ID3D12GraphicsCommandList), reinterpret_cast<void**>(&list))) &&
               SUCCEEDED(list->Close()) &&
               SUCCEEDED(g_platform.device->CreateDescriptorHeap(
                   &heap, __uuidof(ID3D12DescriptorHeap), reinterpret_cast<void**>(&targets))) &&
               make_readback();
    }

    bool make_readback() {
        D3D12_HEAP_PROPERTIES heap{};
        heap.Type = D3D12_HEAP_TYPE_READBACK;
        D3D12_RESOURCE_DESC desc{};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        desc.Width = UINT64{pitch} * k_height;
        desc.Height = 1;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.SampleDesc.Count = 1;
        desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        return SUCCEEDED(g_platform.device->CreateCommittedResource(
            &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
            __uuidof(ID3D12Resource), reinterpret_cast<void**>(&readback)));
    }

    void close() {
        release(readback);
        release(targets);
        release(list);
        release(allocator);
        release(chain);
        if (window != nullptr) {
            DestroyWindow(window);
            window = nullptr;
        }
    }

    ID3D12Resource* buffer(UINT index) {
        ID3D12Resource* resource = nullptr;
        chain->GetBuffer(index, __uuidof(ID3D12Resource), reinterpret_cast<void**>(&resource));
        return resource;
    }

    static D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                             D3D12_RESOURCE_STATES after) {
        D3D12_RESOURCE_BARRIER barrier{};
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        barrier.Transition.pResource = resource;
        barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        barrier.Transition.StateBefore = before;
        barrier.Transition.StateAfter = after;
        return barrier;
    }

    void submit() {
        list->Close();
        ID3D12CommandList* lists[] = {list};
        g_platform.queue->ExecuteCommandLists(1, lists);
    }

    // A game's frame: the current back buffer cleared, one list submitted, Present.
    HRESULT draw_and_present() {
        EXPECT_TRUE(g_platform.gpu_idle()); // the last frame's list is done with the allocator
        allocator->Reset();
        list->Reset(allocator, nullptr);
        ID3D12Resource* back = buffer(chain->GetCurrentBackBufferIndex());
        g_platform.device->CreateRenderTargetView(back, nullptr,
                                                  targets->GetCPUDescriptorHandleForHeapStart());
        D3D12_RESOURCE_BARRIER barrier =
            transition(back, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
        list->ResourceBarrier(1, &barrier);
        list->ClearRenderTargetView(targets->GetCPUDescriptorHandleForHeapStart(), k_clear, 0,
                                    nullptr);
        barrier =
            transition(back, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
        list->ResourceBarrier(1, &barrier);
        submit();
        back->Release();
        return chain->Present(0, 0);
    }

    // The bytes of buffer `index`, row after row (k_width pixels a row).
    std::vector<std::uint8_t> read(UINT index) {
        EXPECT_TRUE(g_platform.gpu_idle());
        allocator->Reset();
        list->Reset(allocator, nullptr);
        ID3D12Resource* back = buffer(index);
        D3D12_RESOURCE_BARRIER barrier =
            transition(back, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_COPY_SOURCE);
        list->ResourceBarrier(1, &barrier);
        D3D12_TEXTURE_COPY_LOCATION to{};
        to.pResource = readback;
        to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        to.PlacedFootprint.Footprint = {format, k_width, k_height, 1, pitch};
        D3D12_TEXTURE_COPY_LOCATION from{};
        from.pResource = back;
        from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        barrier = transition(back, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT);
        list->ResourceBarrier(1, &barrier);
        submit();
        back->Release();
        EXPECT_TRUE(g_platform.gpu_idle());
        const std::size_t row = std::size_t{k_width} * overlay_format_bytes(format);
        std::vector<std::uint8_t> pixels(row * k_height);
        void* mapped = nullptr;
        const D3D12_RANGE all{0, SIZE_T{pitch} * k_height};
        if (SUCCEEDED(readback->Map(0, &all, &mapped))) {
            for (UINT y = 0; y < k_height; ++y) {
                std::memcpy(pixels.data() + y * row, static_cast<std::uint8_t*>(mapped) + y * pitch,
                            row);
            }
            const D3D12_RANGE none{0, 0};
            readback->Unmap(0, &none);
        }
        return pixels;
    }
};

// The game's clear colour in the buffer's format.
std::vector<std::uint8_t> clear_pixel(DXGI_FORMAT format) {
    const std::uint32_t canvas = k_clear_bytes[0] | (k_clear_bytes[1] << 8) |
                                 (k_clear_bytes[2] << 16) |
                                 (static_cast<std::uint32_t>(k_clear_bytes[3]) << 24);
    std::vector<std::uint8_t> out(overlay_format_bytes(format));
    convert_row(out, std::span(&canvas, 1), format);
    return out;
}

// What the buffer must hold: the box scene's covered canvas pixels converted at their place, the
// clear colour elsewhere.
std::vector<std::uint8_t> expected_frame(DXGI_FORMAT format, std::size_t& out_covered) {
    const FrameScene scene = *make_frame_scene("box");
    RasterTarget target;
    const CanvasRect rect =
        rasterize_overlay(scene.slots, scene.view, scene.instances, k_width, k_height, target);
    const std::uint32_t bytes = overlay_format_bytes(format);
    const std::vector<std::uint8_t> clear = clear_pixel(format);
    std::vector<std::uint8_t> out;
    for (UINT i = 0; i < k_width * k_height; ++i) {
        out.insert(out.end(), clear.begin(), clear.end());
    }
    out_covered = 0;
    const OverlayCanvases& c = target.canvases;
    for (std::uint32_t r = 0; rect.drawn == 1 && r < c.height; ++r) {
        for (std::uint32_t col = 0; col < c.width; ++col) {
            const std::size_t i = std::size_t{r} * c.width + col;
            if (!(c.depth[i] < std::numeric_limits<float>::infinity())) {
                continue;
            }
            ++out_covered;
            const std::size_t at = ((std::size_t{rect.y} + r) * k_width + rect.x + col) * bytes;
            convert_row(std::span(out).subspan(at, bytes), std::span(c.color).subspan(i, 1),
                        format);
        }
    }
    return out;
}

void publish_box_scene() {
    FrameScene scene = *make_frame_scene("box");
    OverlayShared& shared = overlay_shared();
    for (std::uint32_t i = 0; i < scene.slots.entries.size(); ++i) {
        if (scene.slots.entries[i]) {
            std::optional<OverlaySlot> slot = std::move(scene.slots.entries[i]);
            swap_overlay_slot(shared, i, slot);
        }
    }
    publish_overlay_scene(shared, scene.view, scene.instances);
}

QUARN_WINAPI void real_sleep(std::uint32_t ms) {
    Sleep(ms);
}

// The three slots a game's swap chain and queue call through.
struct Slots {
    void* present;
    void* present1;
    void* execute;
    friend bool operator==(const Slots&, const Slots&) = default;
};

Slots slots_of(const GameWindow& game) {
    return {table_of(game.chain)[8], table_of(game.chain)[22], table_of(g_platform.queue)[10]};
}

class RealD3d12Overlay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(g_platform.start()); }
    static void TearDownTestSuite() { g_platform.stop(); }

    RealD3d12Overlay() {
        // Real time for the removal's wait; the log lines kept.
        using quarn::rt::HostLink;
        host_.set_cell_function(&HostLink::sleep, reinterpret_cast<void*>(&real_sleep));
        host_.set_cell_function(&HostLink::query_performance_counter,
                                reinterpret_cast<void*>(&QueryPerformanceCounter));
        host_.set_cell_function(&HostLink::query_performance_frequency,
                                reinterpret_cast<void*>(&QueryPerformanceFrequency));
    }
    ~RealD3d12Overlay() override {
        remove_overlay_hooks();
        game_.close();
    }

    bool logged_starting(std::string_view text) const {
        for (const std::string& line : host_.debug_lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    quarn::sim::SimHost host_;
    GameWindow game_;
};

} // namespace

TEST_F(RealD3d12Overlay, CoveredPixelsAreTheCanvasInTheBufferFormat) {
    for (const DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM}) {
        SCOPED_TRACE(format);
        GameWindow game;
        ASSERT_TRUE(game.open(format));
        ASSERT_TRUE(game.chain != nullptr);
        const auto installed = install_overlay_hooks();
        ASSERT_TRUE(installed.has_value()) << installed.error();
        EXPECT_EQ(table_of(game.chain)[8], reinterpret_cast<void*>(&present_detour));
        EXPECT_EQ(table_of(g_platform.queue)[10],
                  reinterpret_cast<void*>(&execute_command_lists_detour));
        publish_box_scene();

        const UINT index = game.chain->GetCurrentBackBufferIndex();
        ASSERT_EQ(game.draw_and_present(), S_OK);
        EXPECT_EQ(overlay_shared().hooks.captured_queue.load(),
                  reinterpret_cast<std::uintptr_t>(g_platform.queue));
        std::size_t covered = 0;
        const std::vector<std::uint8_t> expected = expected_frame(format, covered);
        EXPECT_GT(covered, 1000u);
        const std::vector<std::uint8_t> pixels = game.read(index);
        ASSERT_EQ(pixels.size(), expected.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            wrong += pixels[i] != expected[i] ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(logged_starting("sembla[d3d12-fallback]: hooks installed (Present=0x"));
        EXPECT_TRUE(logged_starting(quarn::rt::format(
            "sembla[d3d12-fallback]: first 3D frame rendered ({}x{} fmt={} bbox=", k_width,
            k_height, static_cast<int>(format))));
        remove_overlay_hooks();
        game.close();
    }
}

TEST_F(RealD3d12Overlay, AfterTheRemovalTheSlotsAreTheGamesAndPresentLeavesTheBufferAlone) {
    ASSERT_TRUE(game_.open(DXGI_FORMAT_R8G8B8A8_UNORM));
    const Slots before = slots_of(game_);
    ASSERT_TRUE(install_overlay_hooks().has_value());
    publish_box_scene();
    EXPECT_NE(slots_of(game_), before);
    ASSERT_EQ(game_.draw_and_present(), S_OK);

    remove_overlay_hooks();
    EXPECT_EQ(slots_of(game_), before);
    EXPECT_FALSE(overlay_hooks_installed());
    publish_box_scene(); // a scene left published draws nothing without the hooks
    const UINT index = game_.chain->GetCurrentBackBufferIndex();
    ASSERT_EQ(game_.draw_and_present(), S_OK);
    const std::vector<std::uint8_t> pixels = game_.read(index);
    const std::vector<std::uint8_t> clear = clear_pixel(game_.format);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        wrong += pixels[i] != clear[i % clear.size()] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
    clear_overlay_slots(overlay_shared());
    empty_overlay_scene(overlay_shared());
}

// The hooks go in while the render thread waits between two frames: Wine 8.0's dxgi and d3d12
// deadlock when one thread makes a device or a factory while another presents. They come out
// while it presents.
TEST_F(RealD3d12Overlay, ARenderThreadPresentingWhileTheHooksGoInAndOut) {
    std::atomic<int> opened{0}; // 1 ready, -1 failed
    std::atomic<bool> stop{false};
    std::atomic<bool> pause{false};
    std::atomic<bool> paused{false};
    std::atomic<int> presents{0};
    std::atomic<int> failed{0};
    Slots before{};
    // The render thread owns its window, so that its Present never waits for this thread's
    // messages.
    std::thread render([&] {
        GameWindow game;
        if (!game.open(DXGI_FORMAT_R8G8B8A8_UNORM)) {
            game.close();
            opened.store(-1);
            return;
        }
        before = slots_of(game);
        opened.store(1);
        while (!stop.load()) {
            paused.store(pause.load());
            if (paused.load()) {
                Sleep(1);
                continue;
            }
            failed.fetch_add(game.draw_and_present() != S_OK ? 1 : 0);
            presents.fetch_add(1);
        }
        EXPECT_EQ(slots_of(game), before);
        game.close();
    });
    while (opened.load() == 0) {
        Sleep(1);
    }
    const auto wait_for_presents = [&](int n) {
        const int target = presents.load() + n;
        while (presents.load() < target) {
            Sleep(1);
        }
    };
    for (int round = 0; opened.load() == 1 && round < 4; ++round) {
        pause.store(true);
        while (!paused.load()) {
            Sleep(1);
        }
        ASSERT_TRUE(install_overlay_hooks().has_value());
        publish_box_scene();
        pause.store(false);
        wait_for_presents(3);
        remove_overlay_hooks();
        wait_for_presents(2);
    }
    stop.store(true);
    render.join();
    ASSERT_EQ(opened.load(), 1);
    EXPECT_EQ(failed.load(), 0);
    for (const std::string& line : host_.debug_lines()) {
        EXPECT_EQ(line.find("still inside"), std::string::npos) << line;
    }
    EXPECT_TRUE(logged_starting("sembla[d3d12-fallback]: first 3D frame rendered"));
    EXPECT_TRUE(g_platform.gpu_idle());
}

#endif
