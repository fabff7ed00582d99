// Direct3D 12 and DXGI of the simulated process: d3d12.dll (D3D12CreateDevice) and dxgi.dll
// (CreateDXGIFactory1) as synthetic images in the loader list, or loadable through the
// SimSystem's LoadLibraryW, whose objects are fake COM objects of eight classes.
//
//   SimHost host; SimGame game(host); SimWindows windows(&game);
//   SimSystem system(game, windows);
//   SimD3d12 d3d(game, windows, system);
//   quarn::rt::set_simulated_peb(windows.peb());
//   void* device = d3d.create_device();
//   void* queue = d3d.create_queue(device);
//   void* chain = d3d.create_swap_chain(queue, 640, 360, 28);
//   d3d.present(chain);                    // through the class table, as the game calls it
//
// As in the system libraries, each class has one function table, shared by every object of it
// and kept on a read-only page (patching a slot needs VirtualProtect): patching the table of one
// swap chain diverts every swap chain's Present. The layouts and slot numbers are stated here
// again from the public documents. Objects count references (a child of a device holds one on
// it, a swap chain on its queue and its buffers); a slot the fakes do not simulate, a call on a
// released object, a resource barrier from the wrong state, a copy outside its resources and an
// allocator reset while the GPU may still read it are reported as failures of the running test.
//
// Command lists record barriers and copies; the queue carries them out on the resources' bytes
// and a Signal sets the fence, when the GPU gets to them (see GpuPace).
//
// Every call is written to the SimSystem's call trace, with the objects by name ("device#1",
// "queue#2", "swapchain#5", "resource#6" ...):
//   "queue#2.ExecuteCommandLists(list#7)"   "queue#2.Signal(fence#8, 1) = 0"
//   "list#7.ResourceBarrier(resource#6 sub 0xffffffff 0x0 -> 0x400)"
//   "list#7.CopyTextureRegion(resource#6 sub 0 at 13, 8, 0 <- resource#9 offset 0 format 28
//    40x40x1 pitch 256 box 3, 0, 0 - 10, 1, 1)"           (one line)
// `fail` makes a call of one method answer a failure (or, with 0, success without an object).
//
// One SimD3d12 is active at a time; it needs its SimGame, SimWindows and SimSystem alive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn::sim {

class SimGame;
class SimSystem;
class SimWindows;

enum class D3dClass : std::uint8_t {
    Device,
    Queue,
    Allocator,
    List,
    Fence,
    Resource,
    Factory,
    SwapChain,
};
inline constexpr std::size_t k_d3d_class_count = 8;

// HRESULTs the fakes answer.
inline constexpr std::int32_t k_e_fail = static_cast<std::int32_t>(0x80004005);
inline constexpr std::int32_t k_e_nointerface = static_cast<std::int32_t>(0x80004002);
inline constexpr std::int32_t k_e_invalidarg = static_cast<std::int32_t>(0x80070057);
inline constexpr std::int32_t k_dxgi_error_invalid_call = static_cast<std::int32_t>(0x887A0001);

// Where d3d12.dll and dxgi.dll are: in the loader list, loadable through LoadLibraryW, or absent.
enum class ModulePlace : std::uint8_t { Loaded, Loadable, Absent };

struct SimD3d12Options {
    ModulePlace d3d12 = ModulePlace::Loaded;
    ModulePlace dxgi = ModulePlace::Loaded;
    bool export_create_device = true;
    bool export_create_factory = true;
};

// How the simulated GPU keeps up with submitted work (copies and fence signals):
//   Prompt   it is done at submission;
//   Late     it waits until a thread waits on an event bound to a fence with
//            SetEventOnCompletion (the wait then sees it done), or `finish_gpu_work`;
//   Stalled  it waits for `finish_gpu_work`; waits on bound events time out.
enum class GpuPace : std::uint8_t { Prompt, Late, Stalled };

class SimD3d12 {
public:
    SimD3d12(SimGame& game, SimWindows& windows, SimSystem& system, SimD3d12Options options = {});
    ~SimD3d12();
    SimD3d12(const SimD3d12&) = delete;
    SimD3d12& operator=(const SimD3d12&) = delete;

    // What a game makes, through the entry points and the tables (and so in the trace).
    void* create_device();
    void* create_queue(void* device, std::uint32_t type = 0);
    // A flip-model swap chain of `buffers` buffers in `format` on a window of its own.
    void* create_swap_chain(void* queue, std::uint32_t width, std::uint32_t height,
                            std::uint32_t format, std::uint32_t buffers = 2);
    // Slot 8, slot 22 and slot 10 of the object's table: whatever is there now.
    std::int32_t present(void* swap_chain, std::uint32_t sync_interval = 1,
                         std::uint32_t flags = 0);
    std::int32_t present1(void* swap_chain, std::uint32_t sync_interval = 1,
                          std::uint32_t flags = 0);
    void execute(void* queue, std::span<void* const> lists = {});
    std::uint32_t release(void* object);

    // The class's table and what its slots held when it was made.
    void* const* table(D3dClass which) const;
    void* original_slot(D3dClass which, std::size_t slot) const;

    // References now (0 once released for good); objects alive, of every class or of one.
    std::uint32_t refs(const void* object) const;
    std::size_t live_objects() const;
    std::size_t live_objects(D3dClass which) const;
    std::string name_of(const void* object) const;

    // A swap chain's buffer (no reference added) and its bytes, row after row.
    void* back_buffer(void* swap_chain, std::uint32_t index) const;
    std::uint32_t current_index(void* swap_chain) const;
    std::span<std::uint8_t> bytes(void* resource);

    void set_gpu_pace(GpuPace pace);
    // Does all submitted work now.
    void finish_gpu_work();

    // The (skip + 1)-th call of `method` from now answers `result` and does nothing else;
    // `result` 0 makes a creating call succeed without an object. Methods are named
    // "Class.Method" ("Device.CreateCommandQueue", "SwapChain.GetBuffer", "List.Close" ...) or
    // by the entry point ("D3D12CreateDevice", "CreateDXGIFactory1").
    void fail(std::string method, std::int32_t result, int skip = 0);

    struct Object;
    struct Methods;
    struct Work;

private:
    friend struct Methods;
    Object* make(D3dClass which, Object* device);
    Object* object_of(const void* pointer) const;
    void record(std::string call);
    bool take_failure(const std::string& method, std::int32_t& out_result);
    void submit(Work work);
    void run(Work& work);

    SimGame& game_;
    SimSystem& system_;
    SimD3d12* outer_;
    mutable std::recursive_mutex mutex_;
    void** tables_[k_d3d_class_count] = {};
    std::vector<void*> originals_[k_d3d_class_count];
    std::vector<std::unique_ptr<Object>> objects_;
    std::map<std::string, std::vector<std::pair<int, std::int32_t>>> failures_;
    GpuPace pace_ = GpuPace::Prompt;
    std::vector<Work> pending_;
    // Events bound with SetEventOnCompletion: the fence and the value they wait for.
    std::map<std::uint64_t, std::pair<Object*, std::uint64_t>> bound_events_;
    std::optional<std::uint32_t> wait(std::uint64_t event);
    std::uint32_t next_id_ = 1;
};

} // namespace quarn::sim
