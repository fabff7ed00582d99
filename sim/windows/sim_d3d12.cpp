/*
 * Plays the part of Direct3D 12 and DXGI: objects with COM-style method tables that write down
 * each simulated call, check how they are used and carry out copies on plain byte vectors. Calls
 * enter through the two exported creators or a table slot, land in Methods and take the
 * simulation's lock. Lists only collect commands; ExecuteCommandLists and Signal turn them into
 * Work, which submit runs at once or holds back according to the GPU pace. Resource states, fence
 * values and texture bytes change when run gets to the work, so barrier and copy mistakes are
 * reported then and not while recording.
 */
#include "sim/windows/sim_d3d12.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/win_constants.hpp"
#include "sim/windows/pe_image.hpp"
#include "sim/windows/sim_system.hpp"
#include "sim/windows/sim_windows.hpp"

namespace quarn::sim {

namespace {

// --- the platform's records and numbers, from the public documents ---------------------------

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// Guid has no padding (4 + 2 + 2 + 8 = 16 bytes), so comparing raw bytes compares every field. A
// null pointer matches nothing, which lets callers pass an iid on unchecked.
bool same_guid(const void* a, const Guid& b) {
    return a != nullptr && std::memcmp(a, &b, sizeof b) == 0;
}

// Accepted by QueryInterface on an object of any class. The ids below belong to one class each.
constexpr Guid k_iid_unknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr Guid k_iid_device = {
    0x189819F1, 0x1DB6, 0x4B57, {0xBE, 0x54, 0x18, 0x21, 0x33, 0x9B, 0x85, 0xF7}};
constexpr Guid k_iid_queue = {
    0x0EC870A6, 0x5D7E, 0x4C22, {0x8C, 0xFC, 0x5B, 0xAA, 0xE0, 0x76, 0x16, 0xED}};
constexpr Guid k_iid_allocator = {
    0x6102DEE4, 0xAF59, 0x4B09, {0xB9, 0x99, 0xB4, 0x4D, 0x73, 0xF0, 0x9B, 0x24}};
constexpr Guid k_iid_graphics_list = {
    0x5B160D0F, 0xAC1B, 0x4185, {0x8B, 0xA8, 0xB3, 0xAE, 0x42, 0xA5, 0xA4, 0x55}};
constexpr Guid k_iid_fence = {
    0x0A753DCF, 0xC4D8, 0x4B91, {0xAD, 0xF6, 0xBE, 0x5A, 0x60, 0xD9, 0x5A, 0x76}};
constexpr Guid k_iid_resource = {
    0x696442BE, 0xA72E, 0x4059, {0xBC, 0x79, 0x5B, 0x5C, 0x98, 0x04, 0x0F, 0xAD}};
constexpr Guid k_iid_factory2 = {
    0x50C83A1C, 0xE072, 0x4C48, {0x87, 0xB0, 0x36, 0x30, 0xFA, 0x36, 0xA6, 0xD0}};
constexpr Guid k_iid_swap_chain3 = {
    0x94D99BDB, 0xF1F8, 0x4AB0, {0xB2, 0x36, 0x7D, 0xA0, 0x17, 0x0E, 0xDA, 0xB1}};

struct QueueDesc {
    std::uint32_t type;
    std::int32_t priority;
    std::uint32_t flags;
    std::uint32_t node_mask;
};
// Callers hand these records over in the platform's own layout, so a field that moved would be
// read from the wrong place. The size assertions here and below catch that at compile time.
static_assert(sizeof(QueueDesc) == 16);

struct ResourceDesc {
    std::uint32_t dimension;           // 0x00 1 buffer, 3 two-dimensional texture
    std::uint64_t alignment;           // 0x08
    std::uint64_t width;               // 0x10
    std::uint32_t height;              // 0x18
    std::uint16_t depth_or_array_size; // 0x1C
    std::uint16_t mip_levels;          // 0x1E
    std::uint32_t format;              // 0x20
    std::uint32_t sample_count;        // 0x24
    std::uint32_t sample_quality;      // 0x28
    std::uint32_t layout;              // 0x2C
    std::uint32_t flags;               // 0x30
};
// Four bytes of padding follow dimension to bring alignment to 0x08, and the fields end at 0x34 =
// 52, which rounds up to 56 for the 8-byte members.
static_assert(sizeof(ResourceDesc) == 56);

struct HeapProperties {
    std::uint32_t type;
    std::uint32_t cpu_page_property;
    std::uint32_t memory_pool_preference;
    std::uint32_t creation_node_mask;
    std::uint32_t visible_node_mask;
};
static_assert(sizeof(HeapProperties) == 20);

// Holds the transition form of the platform's union. The fields end at byte 28, and the pointer's
// alignment rounds the size up to 32.
struct Barrier {
    std::uint32_t type; // 0 transition
    std::uint32_t flags;
    void* resource;
    std::uint32_t subresource;
    std::uint32_t before;
    std::uint32_t after;
};
static_assert(sizeof(Barrier) == 32);

struct CopyLocation {
    void* resource;       // 0x00
    std::uint32_t type;   // 0x08 0 subresource index, 1 placed footprint
    std::uint32_t pad;    // 0x0C
    std::uint64_t offset; // 0x10 (the subresource index in its low half)
    std::uint32_t format; // 0x18
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    std::uint32_t row_pitch; // 0x28
    std::uint32_t pad2;
};
static_assert(sizeof(CopyLocation) == 48);

// Each axis is half open: right, bottom and back lie one past the last texel. {0, 0, 0, 4, 2, 1}
// covers 4 x 2 texels of one slice.
struct Box {
    std::uint32_t left, top, front, right, bottom, back;
};

// The range a caller of Map says it will read. It goes into the call record and does not limit
// what can be read.
struct Range {
    std::uint64_t begin, end;
};

struct SwapChainDesc1 {
    std::uint32_t width, height, format;
    std::int32_t stereo;
    std::uint32_t sample_count, sample_quality, buffer_usage, buffer_count, scaling, swap_effect,
        alpha_mode, flags;
};
static_assert(sizeof(SwapChainDesc1) == 48);

constexpr std::uint32_t k_dimension_buffer = 1;
constexpr std::uint32_t k_dimension_texture2d = 3;
constexpr std::uint32_t k_state_present = 0;
constexpr std::uint32_t k_state_copy_dest = 0x400;
// The fakes' resources have a single subresource, so a barrier may give either this or 0, and both
// mean the same.
constexpr std::uint32_t k_all_subresources = 0xFFFFFFFF;
constexpr std::uint32_t k_copy_placed_footprint = 1;
// A buffer's contents live in a vector of the same length, so this bounds what one call can
// allocate: 268,435,456 bytes.
constexpr std::uint64_t k_largest_buffer = 256ull << 20;
constexpr std::uint32_t k_largest_texture_side = 16384;
constexpr std::int32_t k_e_notimpl = static_cast<std::int32_t>(0x80004001);
constexpr std::int32_t k_e_outofmemory = static_cast<std::int32_t>(0x8007000E);

// Slots of the tables, each from the interface's documented method order.
constexpr std::size_t k_table_slots = 64;
constexpr std::size_t k_table_bytes = 4096; // a page of its own, made read-only
namespace slot {
// GetDevice follows the three IUnknown methods and the four of ID3D12Object. Device, factory and
// swap chain tables keep the reporting stub in slot 7, since the constructor puts get_device only
// into the other five.
constexpr std::size_t query_interface = 0, add_ref = 1, release = 2, get_device = 7;
constexpr std::size_t device_create_queue = 8, device_create_allocator = 9, device_create_list = 12,
                      device_create_committed_resource = 27, device_create_fence = 36;
constexpr std::size_t queue_execute = 10, queue_signal = 14, queue_get_desc = 18;
constexpr std::size_t allocator_reset = 8;
constexpr std::size_t list_get_type = 8, list_close = 9, list_reset = 10,
                      list_copy_texture_region = 16, list_resource_barrier = 26;
constexpr std::size_t fence_completed = 8, fence_set_event = 9, fence_signal = 10;
constexpr std::size_t resource_map = 8, resource_unmap = 9, resource_get_desc = 10;
constexpr std::size_t factory_create_swap_chain_for_hwnd = 15;
constexpr std::size_t swap_chain_present = 8, swap_chain_get_buffer = 9, swap_chain_present1 = 22,
                      swap_chain_current_index = 36;
} // namespace slot

// Indexed by the value of D3dClass, like the titles below, the ids in query_interface and the
// method lists in the constructor. A new class needs its entry at the same position in all of
// them.
constexpr const char* k_class_names[k_d3d_class_count] = {
    "device", "queue", "allocator", "list", "fence", "resource", "factory", "swapchain"};
constexpr const char* k_class_titles[k_d3d_class_count] = {
    "Device", "Queue", "Allocator", "List", "Fence", "Resource", "Factory", "SwapChain"};

// Bytes per texel, or 0 for a format the fakes do not handle. Swap chain creation and copies both
// treat 0 as a refusal, so a format added here becomes usable in both.
std::uint32_t format_bytes(std::uint32_t format) {
    switch (format) {
    case 24: // R10G10B10A2_UNORM
    case 28: // R8G8B8A8_UNORM
    case 29: // R8G8B8A8_UNORM_SRGB
    case 87: // B8G8R8A8_UNORM
    case 91: // B8G8R8A8_UNORM_SRGB
        return 4;
    case 10: // R16G16B16A16_FLOAT
        return 8;
    case 85: // B5G6R5_UNORM
        return 2;
    default:
        return 0;
    }
}

// The longest text is "0x", 16 digits and the terminator, 19 characters, so 24 are enough.
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The cast to unsigned comes first because a failing result is negative: 0x80004001 would
// otherwise be sign-extended and print as 0xffffffff80004001.
std::string result_text(std::int32_t result) {
    return result == 0 ? "0" : hex(static_cast<std::uint32_t>(result));
}

// The simulation that D3D12CreateDevice and CreateDXGIFactory1 work on. Those two get no object to
// find their owner through, while methods use the owner stored in the object.
SimD3d12* g_active = nullptr;

SimD3d12& active() {
    if (g_active == nullptr) {
        std::fputs("sim: a Direct3D 12 function was called with no SimD3d12 alive\n", stderr);
        std::abort();
    }
    return *g_active;
}

// Fills the slots that have no fake. Each number gets its own function, so the report can say
// which slot was called, though not on which class. Ignoring the other arguments is harmless, as
// the caller cleans up the stack in the x64 convention.
template <std::size_t N>
QUARN_WINAPI std::int64_t unsimulated(void*) {
    report_failure("sim d3d12: slot " + std::to_string(N) + " is not simulated");
    return k_e_notimpl;
}

// Expands 0 to 63 into one stub each, so the array index and the number in the report agree.
template <std::size_t... N>
std::array<void*, sizeof...(N)> unsimulated_slots(std::index_sequence<N...>) {
    return {reinterpret_cast<void*>(&unsimulated<N>)...};
}

} // namespace

// One recorded command of a list.
struct Command {
    // Set for a transition, which uses resource, subresource, before and after. When clear, the
    // command is a copy, which uses the destination offsets and the source fields instead of
    // before and after.
    bool barrier = false;
    SimD3d12::Object* resource = nullptr; // the barrier's, or the copy's destination
    std::uint32_t subresource = 0;
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    std::uint32_t x = 0, y = 0, z = 0;
    SimD3d12::Object* source = nullptr;
    CopyLocation source_location{};
    Box box{};
};

// One record serves all eight classes, and kind tells which of the fields count. The table pointer
// has to stay first, because callers find the methods through the first 8 bytes. The record
// outlives its last reference: it stays in objects_ with refs at 0, so that a late call can still
// be recognised and named.
struct SimD3d12::Object {
    void* const* table; // 0x00, as in every COM object
    SimD3d12* owner = nullptr;
    D3dClass kind = D3dClass::Device;
    std::uint32_t id = 0;
    // The first reference belongs to whoever asked for the object, or to the swap chain in the
    // case of its buffers.
    std::uint32_t refs = 1;
    Object* device = nullptr; // a device child holds one reference on it
    std::uint32_t type = 0;   // queue, allocator, list
    // Resource.
    ResourceDesc desc{};
    std::uint32_t heap = 0;
    // The state after the work that has run so far, not after the barriers recorded so far.
    std::uint32_t state = 0;
    std::vector<std::uint8_t> bytes;
    // Map calls that no Unmap has answered yet.
    int mapped = 0;
    int pending = 0; // resource, allocator: uses by submitted work the GPU has not done yet
    // Swap chain.
    std::vector<Object*> buffers;
    // The buffer the next Present shows, as an index into buffers.
    std::uint32_t current = 0;
    // The chain holds a reference on its queue until it is destroyed.
    Object* queue = nullptr;
    // List.
    bool open = false;
    // The list holds one reference on it, moved to another allocator by Reset and given back when
    // the list is destroyed.
    Object* allocator = nullptr;
    // Kept after Close and after execution, until Reset, so one recording can be submitted several
    // times.
    std::vector<Command> commands;
    // Fence.
    std::uint64_t completed = 0;

    std::string name() const {
        return std::string(k_class_names[static_cast<int>(kind)]) + "#" + std::to_string(id);
    }
};

// One step for the GPU: either a fence signal or the commands of one ExecuteCommandLists call.
// Both kinds share one line of waiting work, so a signal takes effect after what was submitted
// before it.
struct SimD3d12::Work {
    bool signal = false;
    Object* fence = nullptr;
    std::uint64_t value = 0;
    std::vector<Command> commands;
    std::vector<Object*> allocators;
};

namespace {

// Lets the call record and reports name an argument that may be null.
std::string name_or_null(const SimD3d12::Object* object) {
    return object == nullptr ? std::string("null") : object->name();
}

} // namespace

// The fakes' methods; each takes the object first, with the Windows x64 convention.
struct SimD3d12::Methods {
    using Object = SimD3d12::Object;

    // The object a method was called on; a call on a released one is reported.
    static Object& self(void* pointer, const char* method) {
        auto* object = static_cast<Object*>(pointer);
        // Held only for this check and released on return; the method then takes the lock again
        // for its own work. A call on a dead object is reported but still goes on, since its
        // memory remains valid.
        std::lock_guard lock(object->owner->mutex_);
        if (object->refs == 0) {
            report_failure("sim d3d12: " + object->name() + "." + method +
                           " called after its last release");
        }
        return *object;
    }

    static std::string method_name(const Object& o, const char* method) {
        // Builds the key under which fail books a failure. A queue's Signal is "Queue.Signal" and
        // a fence method is "Fence.SetEventOnCompletion", while the call record uses the numbered
        // lower-case name.
        return std::string(k_class_titles[static_cast<int>(o.kind)]) + "." + method;
    }

    // A booked failure of this call: true, with the result in `out_result`.
    static bool failing(Object& o, const char* method, std::int32_t& out_result) {
        return o.owner->take_failure(method_name(o, method), out_result);
    }

    // Hands `object` out through `out` (null and the result when creation failed).
    static std::int32_t hand_out(void** out, Object* object) {
        if (out != nullptr) {
            *out = object;
        }
        return 0;
    }

    static QUARN_WINAPI std::int32_t query_interface(void* p, const Guid* iid, void** out) {
        Object& o = self(p, "QueryInterface");
        SimD3d12& sim = *o.owner;
        std::lock_guard lock(sim.mutex_);
        const Guid* own[] = {&k_iid_device, &k_iid_queue,    &k_iid_allocator, &k_iid_graphics_list,
                             &k_iid_fence,  &k_iid_resource, &k_iid_factory2,  &k_iid_swap_chain3};
        // Starts as a refusal, so an unknown id needs no branch of its own. A booked failure
        // replaces it with its own result and skips the id check.
        std::int32_t result = k_e_nointerface;
        if (!failing(o, "QueryInterface", result) &&
            (same_guid(iid, k_iid_unknown) || same_guid(iid, *own[static_cast<int>(o.kind)]))) {
            ++o.refs;
            result = 0;
        }
        if (out != nullptr) {
            *out = result == 0 ? p : nullptr;
        }
        sim.record(o.name() +
                   ".QueryInterface() = " + (result == 0 ? o.name() : result_text(result)));
        return result;
    }

    static QUARN_WINAPI std::uint32_t add_ref(void* p) {
        Object& o = self(p, "AddRef");
        std::lock_guard lock(o.owner->mutex_);
        ++o.refs;
        o.owner->record(o.name() + ".AddRef() = " + std::to_string(o.refs));
        return o.refs;
    }

    static QUARN_WINAPI std::uint32_t release(void* p) {
        Object& o = self(p, "Release");
        SimD3d12& sim = *o.owner;
        std::lock_guard lock(sim.mutex_);
        // self has already reported this case. Returning here keeps the count from wrapping from 0
        // to 0xFFFFFFFF, which would bring the object back to life.
        if (o.refs == 0) {
            return 0;
        }
        const std::uint32_t left = --o.refs;
        sim.record(o.name() + ".Release() = " + std::to_string(left));
        // The last reference only lets go of what the object holds. Nothing is freed here, so o is
        // still valid for the rest of the method.
        if (left == 0) {
            destroyed(o);
        }
        return left;
    }

    // What an object holds goes with its last reference.
    static void destroyed(Object& o) {
        if (o.pending > 0) {
            report_failure("sim d3d12: " + o.name() +
                           " released while submitted work the GPU has not done uses it");
        }
        // This can run on through several levels. A device whose creator holds one reference, with
        // one queue and a swap chain of two buffers, has 1 + 1 + 2 = 4. The chain's end drops both
        // buffers, each of which drops the device, leaving 2.
        for (Object* buffer : o.buffers) {
            drop(buffer);
        }
        drop(o.queue);
        drop(o.allocator);
        drop(o.device);
    }

    // Gives back a reference that one object holds on another. Unlike release it adds nothing to
    // the call record, because no caller made the call, and it skips null and objects already at
    // 0.
    static void drop(Object* object) {
        if (object != nullptr && object->refs > 0 && --object->refs == 0) {
            destroyed(*object);
        }
    }

    static QUARN_WINAPI std::int32_t get_device(void* p, const Guid* iid, void** out) {
        Object& o = self(p, "GetDevice");
        SimD3d12& sim = *o.owner;
        std::lock_guard lock(sim.mutex_);
        std::int32_t result = 0;
        Object* device = nullptr;
        // The branch is empty because the booked failure has already set the result. The same
        // pattern returns in the other methods that choose between failing, refusing and creating.
        if (failing(o, "GetDevice", result)) {
        } else if (!same_guid(iid, k_iid_device) || o.device == nullptr) {
            result = k_e_nointerface;
        } else {
            device = o.device;
            ++device->refs;
        }
        *out = device;
        sim.record(o.name() +
                   ".GetDevice() = " + (device != nullptr ? device->name() : result_text(result)));
        return result;
    }

    // --- Device ---

    // The common end of the creating methods: a booked failure, or the new object.
    static std::int32_t create(Object& device, const char* method, const Guid* iid,
                               const Guid& wanted, D3dClass kind, Object*& out_object) {
        // A booked failure is used up before the id is checked. out_object is non-null only
        // together with a result of 0, so callers can test either one.
        std::int32_t result = 0;
        out_object = nullptr;
        if (failing(device, method, result)) {
            return result;
        }
        if (!same_guid(iid, wanted)) {
            return k_e_nointerface;
        }
        // make also takes the new object's reference on the device.
        out_object = device.owner->make(kind, &device);
        return 0;
    }

    static QUARN_WINAPI std::int32_t create_command_queue(void* p, const QueueDesc* desc,
                                                          const Guid* iid, void** out) {
        Object& d = self(p, "CreateCommandQueue");
        std::lock_guard lock(d.owner->mutex_);
        Object* queue = nullptr;
        const std::int32_t result =
            create(d, "CreateCommandQueue", iid, k_iid_queue, D3dClass::Queue, queue);
        if (queue != nullptr) {
            // The type is all that the queue remembers of its description. The other fields go
            // into the call record, and GetDesc answers 0 for them.
            queue->type = desc->type;
        }
        *out = queue;
        d.owner->record(d.name() + ".CreateCommandQueue(type " + std::to_string(desc->type) +
                        ", priority " + std::to_string(desc->priority) + ", flags " +
                        std::to_string(desc->flags) + ", node " + std::to_string(desc->node_mask) +
                        ") = " + (queue != nullptr ? queue->name() : result_text(result)));
        return result;
    }

    static QUARN_WINAPI std::int32_t create_command_allocator(void* p, std::uint32_t type,
                                                              const Guid* iid, void** out) {
        Object& d = self(p, "CreateCommandAllocator");
        std::lock_guard lock(d.owner->mutex_);
        Object* allocator = nullptr;
        const std::int32_t result = create(d, "CreateCommandAllocator", iid, k_iid_allocator,
                                           D3dClass::Allocator, allocator);
        if (allocator != nullptr) {
            // Kept with the allocator but not compared with the type of the lists that record into
            // it.
            allocator->type = type;
        }
        *out = allocator;
        d.owner->record(d.name() + ".CreateCommandAllocator(type " + std::to_string(type) +
                        ") = " + (allocator != nullptr ? allocator->name() : result_text(result)));
        return result;
    }

    static QUARN_WINAPI std::int32_t create_command_list(void* p, std::uint32_t node_mask,
                                                         std::uint32_t type, void* allocator,
                                                         void* initial_state, const Guid* iid,
                                                         void** out) {
        Object& d = self(p, "CreateCommandList");
        std::lock_guard lock(d.owner->mutex_);
        Object* list = nullptr;
        // A null allocator is refused before create is reached, so a failure booked for this
        // method stays booked for the next call.
        std::int32_t result =
            allocator == nullptr
                ? k_e_invalidarg
                : create(d, "CreateCommandList", iid, k_iid_graphics_list, D3dClass::List, list);
        if (list != nullptr) {
            list->type = type;
            list->open = true; // a list is made open, recording
            // The list keeps the allocator alive even if the caller releases it straight after
            // this call.
            list->allocator = static_cast<Object*>(allocator);
            ++list->allocator->refs;
        }
        *out = list;
        d.owner->record(d.name() + ".CreateCommandList(node " + std::to_string(node_mask) +
                        ", type " + std::to_string(type) + ", " +
                        name_or_null(static_cast<Object*>(allocator)) + ", pso " +
                        (initial_state == nullptr ? "null" : "set") +
                        ") = " + (list != nullptr ? list->name() : result_text(result)));
        return result;
    }

    static QUARN_WINAPI std::int32_t
    create_committed_resource(void* p, const HeapProperties* heap, std::uint32_t heap_flags,
                              const ResourceDesc* desc, std::uint32_t state, const void* clear,
                              const Guid* iid, void** out) {
        Object& d = self(p, "CreateCommittedResource");
        std::lock_guard lock(d.owner->mutex_);
        Object* resource = nullptr;
        std::int32_t result = 0;
        // The description is checked ahead of create, so a refused one leaves a booked failure in
        // place and uses up no object id.
        if (desc->dimension != k_dimension_buffer || desc->height != 1 || desc->sample_count != 1 ||
            clear != nullptr) {
            result = k_e_invalidarg; // the fakes make buffers only; textures come from swap chains
        } else if (desc->width > k_largest_buffer) {
            result = k_e_outofmemory;
        } else {
            result = create(d, "CreateCommittedResource", iid, k_iid_resource, D3dClass::Resource,
                            resource);
        }
        if (resource != nullptr) {
            resource->desc = *desc;
            resource->heap = heap->type;
            resource->state = state;
            // The buffer starts out zeroed, and its length does not change afterwards. The
            // addresses that Map and bytes give out depend on that.
            resource->bytes.assign(desc->width, 0);
        }
        *out = resource;
        d.owner->record(d.name() + ".CreateCommittedResource(heap " + std::to_string(heap->type) +
                        " page " + std::to_string(heap->cpu_page_property) + " pool " +
                        std::to_string(heap->memory_pool_preference) + " nodes " +
                        std::to_string(heap->creation_node_mask) + "/" +
                        std::to_string(heap->visible_node_mask) + ", flags " +
                        std::to_string(heap_flags) + ", buffer " + std::to_string(desc->width) +
                        " layout " + std::to_string(desc->layout) + ", state " + hex(state) +
                        ") = " + (resource != nullptr ? resource->name() : result_text(result)));
        return result;
    }

    static QUARN_WINAPI std::int32_t
    create_fence(void* p, std::uint64_t initial, std::uint32_t flags, const Guid* iid, void** out) {
        Object& d = self(p, "CreateFence");
        std::lock_guard lock(d.owner->mutex_);
        Object* fence = nullptr;
        const std::int32_t result =
            create(d, "CreateFence", iid, k_iid_fence, D3dClass::Fence, fence);
        if (fence != nullptr) {
            // A fence made with 5 counts as having reached 5 already, so a wait for 5 or less
            // succeeds with no signal at all.
            fence->completed = initial;
        }
        *out = fence;
        d.owner->record(d.name() + ".CreateFence(" + std::to_string(initial) + ", flags " +
                        std::to_string(flags) +
                        ") = " + (fence != nullptr ? fence->name() : result_text(result)));
        return result;
    }

    // --- Queue ---

    static QUARN_WINAPI void execute_command_lists(void* p, std::uint32_t count,
                                                   void* const* lists) {
        Object& q = self(p, "ExecuteCommandLists");
        SimD3d12& sim = *q.owner;
        std::lock_guard lock(sim.mutex_);
        std::string names;
        Work work;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* list = static_cast<Object*>(lists[i]);
            names += (i == 0 ? "" : ", ") + name_or_null(list);
            // A wrong entry is reported and left out, while the other lists of the call are still
            // submitted. The kind is checked because any object may be passed here as an untyped
            // pointer.
            if (list == nullptr || list->kind != D3dClass::List || list->open) {
                report_failure("sim d3d12: " + q.name() + " was given " + name_or_null(list) +
                               ", which is not a closed command list");
                continue;
            }
            // The commands are copied, so the list can be reset and recorded again while this work
            // is still waiting. The allocator is noted alongside them, and its pending count is
            // what reveals a reset that comes too early.
            work.commands.insert(work.commands.end(), list->commands.begin(), list->commands.end());
            work.allocators.push_back(list->allocator);
        }
        sim.record(q.name() + ".ExecuteCommandLists(" + names + ")");
        sim.submit(std::move(work));
    }

    static QUARN_WINAPI std::int32_t queue_signal(void* p, void* fence, std::uint64_t value) {
        Object& q = self(p, "Signal");
        SimD3d12& sim = *q.owner;
        std::lock_guard lock(sim.mutex_);
        std::int32_t result = 0;
        // With a booked failure no work is submitted, so the fence never gets this value from the
        // call and a wait for it will not end through it.
        if (!failing(q, "Signal", result)) {
            Work work;
            work.signal = true;
            work.fence = static_cast<Object*>(fence);
            work.value = value;
            sim.submit(std::move(work));
        }
        sim.record(q.name() + ".Signal(" + name_or_null(static_cast<Object*>(fence)) + ", " +
                   std::to_string(value) + ") = " + result_text(result));
        return result;
    }

    // The platform returns the record through a hidden pointer, passed after the object.
    static QUARN_WINAPI QueueDesc* queue_get_desc(void* p, QueueDesc* out) {
        Object& q = self(p, "GetDesc");
        std::lock_guard lock(q.owner->mutex_);
        *out = QueueDesc{q.type, 0, 0, 0};
        q.owner->record(q.name() + ".GetDesc() = type " + std::to_string(q.type));
        return out;
    }

    // --- Allocator ---

    static QUARN_WINAPI std::int32_t allocator_reset(void* p) {
        Object& a = self(p, "Reset");
        std::lock_guard lock(a.owner->mutex_);
        std::int32_t result = 0;
        // A reset that comes too early is a failure of the test run, not of the call: it is
        // reported and the caller still gets 0. Lists keep their commands themselves, so there is
        // nothing to clear here.
        if (!failing(a, "Reset", result) && a.pending > 0) {
            report_failure("sim d3d12: " + a.name() +
                           " reset while the GPU may still read its commands");
        }
        a.owner->record(a.name() + ".Reset() = " + result_text(result));
        return result;
    }

    // --- List ---

    static QUARN_WINAPI std::uint32_t list_get_type(void* p) {
        Object& l = self(p, "GetType");
        std::lock_guard lock(l.owner->mutex_);
        l.owner->record(l.name() + ".GetType() = " + std::to_string(l.type));
        return l.type;
    }

    static QUARN_WINAPI std::int32_t list_close(void* p) {
        Object& l = self(p, "Close");
        std::lock_guard lock(l.owner->mutex_);
        std::int32_t result = 0;
        // Closing a list that is not open fails without any booking. A booked failure comes first
        // and hides that check.
        if (!failing(l, "Close", result)) {
            result = l.open ? 0 : k_e_fail;
        }
        l.open = false; // a failed close ends the recording all the same
        l.owner->record(l.name() + ".Close() = " + result_text(result));
        return result;
    }

    static QUARN_WINAPI std::int32_t list_reset(void* p, void* allocator, void* initial_state) {
        Object& l = self(p, "Reset");
        std::lock_guard lock(l.owner->mutex_);
        std::int32_t result = 0;
        if (!failing(l, "Reset", result)) {
            if (l.open || allocator == nullptr) {
                result = k_e_fail; // only a closed list starts again
            } else {
                // This order matters when the same allocator is passed again. If the list holds
                // its only reference, the count goes 1, 2, 1; dropping first would take it to 0
                // and destroy the allocator the list is about to use.
                l.open = true;
                l.commands.clear();
                auto* next = static_cast<Object*>(allocator);
                ++next->refs;
                drop(l.allocator);
                l.allocator = next;
            }
        }
        l.owner->record(l.name() + ".Reset(" + name_or_null(static_cast<Object*>(allocator)) +
                        ", pso " + (initial_state == nullptr ? "null" : "set") +
                        ") = " + result_text(result));
        return result;
    }

    static QUARN_WINAPI void list_resource_barrier(void* p, std::uint32_t count,
                                                   const Barrier* barriers) {
        Object& l = self(p, "ResourceBarrier");
        std::lock_guard lock(l.owner->mutex_);
        std::string text;
        // States are not compared here, because the resource may have other work ahead of it. The
        // states the caller claims are stored as given and checked when run gets to them.
        for (std::uint32_t i = 0; i < count; ++i) {
            const Barrier& b = barriers[i];
            auto* resource = static_cast<Object*>(b.resource);
            text += (i == 0 ? "" : "; ") + name_or_null(resource) + " sub " + hex(b.subresource) +
                    " " + hex(b.before) + " -> " + hex(b.after) +
                    (b.type != 0 || b.flags != 0
                         ? " type " + std::to_string(b.type) + " flags " + std::to_string(b.flags)
                         : "");
            Command command;
            command.barrier = true;
            command.resource = resource;
            command.subresource = b.subresource;
            command.before = b.before;
            command.after = b.after;
            // On a closed list this reports once per barrier, and none of them is kept.
            record_command(l, command);
        }
        l.owner->record(l.name() + ".ResourceBarrier(" + text + ")");
    }

    static QUARN_WINAPI void list_copy_texture_region(void* p, const CopyLocation* destination,
                                                      std::uint32_t x, std::uint32_t y,
                                                      std::uint32_t z, const CopyLocation* source,
                                                      const Box* box) {
        Object& l = self(p, "CopyTextureRegion");
        std::lock_guard lock(l.owner->mutex_);
        Command command;
        command.resource = static_cast<Object*>(destination->resource);
        // For a destination given by index, the platform puts the index where a footprint has its
        // offset, so the low 32 bits are the subresource number.
        command.subresource = static_cast<std::uint32_t>(destination->offset);
        command.x = x;
        command.y = y;
        command.z = z;
        command.source = static_cast<Object*>(source->resource);
        command.source_location = *source;
        // A null box means the whole source. Storing the footprint's extent as a box leaves run
        // with one case: a 64 x 32 x 1 footprint becomes {0, 0, 0, 64, 32, 1}.
        if (box != nullptr) {
            command.box = *box;
        } else {
            command.box = {0, 0, 0, source->width, source->height, source->depth};
        }
        const Box& b = command.box;
        // Written before the kinds of the two locations are checked, so a refused copy still
        // appears in the call record.
        l.owner->record(l.name() + ".CopyTextureRegion(" + name_or_null(command.resource) +
                        " sub " + std::to_string(command.subresource) + " at " + std::to_string(x) +
                        ", " + std::to_string(y) + ", " + std::to_string(z) + " <- " +
                        name_or_null(command.source) + " offset " + std::to_string(source->offset) +
                        " format " + std::to_string(source->format) + " " +
                        std::to_string(source->width) + "x" + std::to_string(source->height) + "x" +
                        std::to_string(source->depth) + " pitch " +
                        std::to_string(source->row_pitch) + " box " + std::to_string(b.left) +
                        ", " + std::to_string(b.top) + ", " + std::to_string(b.front) + " - " +
                        std::to_string(b.right) + ", " + std::to_string(b.bottom) + ", " +
                        std::to_string(b.back) + ")");
        // The other direction, texture to buffer, and texture-to-texture copies end here and are
        // not recorded in the list.
        if (destination->type != 0 || source->type != k_copy_placed_footprint) {
            report_failure("sim d3d12: the fakes copy from a placed footprint into a subresource");
            return;
        }
        record_command(l, command);
    }

    // The single way into a list's commands. A command for a closed list is reported and dropped,
    // so it cannot slip into a recording that was already submitted.
    static void record_command(Object& list, const Command& command) {
        if (!list.open) {
            report_failure("sim d3d12: " + list.name() + " records while closed");
            return;
        }
        list.commands.push_back(command);
    }

    // --- Fence ---

    static QUARN_WINAPI std::uint64_t fence_completed(void* p) {
        Object& f = self(p, "GetCompletedValue");
        std::lock_guard lock(f.owner->mutex_);
        f.owner->record(f.name() + ".GetCompletedValue() = " + std::to_string(f.completed));
        return f.completed;
    }

    static QUARN_WINAPI std::int32_t fence_set_event(void* p, std::uint64_t value, void* event) {
        Object& f = self(p, "SetEventOnCompletion");
        std::lock_guard lock(f.owner->mutex_);
        std::int32_t result = 0;
        if (!failing(f, "SetEventOnCompletion", result)) {
            // Only notes which value the event stands for. The event is not set here, even if the
            // fence is already there; wait compares the two when someone waits. Binding an event
            // again replaces its earlier fence and value.
            f.owner->bound_events_[reinterpret_cast<std::uintptr_t>(event)] = {&f, value};
        }
        f.owner->record(f.name() + ".SetEventOnCompletion(" + std::to_string(value) + ", " +
                        f.owner->system_.handle_name(reinterpret_cast<std::uintptr_t>(event)) +
                        ") = " + result_text(result));
        return result;
    }

    static QUARN_WINAPI std::int32_t fence_signal(void* p, std::uint64_t value) {
        Object& f = self(p, "Signal");
        std::lock_guard lock(f.owner->mutex_);
        // Takes effect at once, ahead of any work still held back, because it comes from the CPU
        // and not through a queue. The value is stored as it is, even when it is lower than the
        // current one.
        f.completed = value;
        f.owner->record(f.name() + ".Signal(" + std::to_string(value) + ") = 0");
        return 0;
    }

    // --- Resource ---

    static QUARN_WINAPI std::int32_t resource_map(void* p, std::uint32_t subresource,
                                                  const Range* read, void** out) {
        Object& r = self(p, "Map");
        std::lock_guard lock(r.owner->mutex_);
        std::int32_t result = 0;
        void* address = nullptr;
        if (!failing(r, "Map", result)) {
            // Only a buffer can be mapped, and its one subresource is number 0. Swap chain buffers
            // are textures and are refused.
            if (subresource != 0 || r.desc.dimension != k_dimension_buffer) {
                result = k_e_invalidarg;
            } else {
                // Maps may nest: each one adds to the count and all get the same address. That
                // address points into the resource's own bytes, so a later copy sees what was
                // written without waiting for Unmap.
                ++r.mapped;
                address = r.bytes.data();
            }
        }
        if (out != nullptr) {
            *out = address;
        }
        r.owner->record(r.name() + ".Map(" + std::to_string(subresource) + ", " +
                        (read == nullptr ? std::string("read all")
                                         : "read " + std::to_string(read->begin) + ".." +
                                               std::to_string(read->end)) +
                        ") = " + result_text(result));
        return result;
    }

    static QUARN_WINAPI void resource_unmap(void* p, std::uint32_t subresource, const Range*) {
        Object& r = self(p, "Unmap");
        std::lock_guard lock(r.owner->mutex_);
        // An extra Unmap is reported and leaves the count at 0, so that it does not cancel out a
        // later Map.
        if (r.mapped == 0) {
            report_failure("sim d3d12: " + r.name() + " unmapped while not mapped");
        } else {
            --r.mapped;
        }
        r.owner->record(r.name() + ".Unmap(" + std::to_string(subresource) + ")");
    }

    static QUARN_WINAPI ResourceDesc* resource_get_desc(void* p, ResourceDesc* out) {
        Object& r = self(p, "GetDesc");
        // Filled through a hidden pointer in the same way as the queue's GetDesc. Width and format
        // of a back buffer come from the description its swap chain was made with.
        std::lock_guard lock(r.owner->mutex_);
        *out = r.desc;
        r.owner->record(r.name() + ".GetDesc() = " +
                        (r.desc.dimension == k_dimension_buffer ? "buffer " : "texture ") +
                        std::to_string(r.desc.width) + "x" + std::to_string(r.desc.height) +
                        " format " + std::to_string(r.desc.format));
        return out;
    }

    // --- Factory ---

    static QUARN_WINAPI std::int32_t create_swap_chain_for_hwnd(void* p, void* queue_pointer,
                                                                void* window,
                                                                const SwapChainDesc1* desc,
                                                                const void* fullscreen,
                                                                void* output, void** out) {
        Object& f = self(p, "CreateSwapChainForHwnd");
        SimD3d12& sim = *f.owner;
        std::lock_guard lock(sim.mutex_);
        auto* queue = static_cast<Object*>(queue_pointer);
        std::int32_t result = 0;
        Object* chain = nullptr;
        // Looked up before the checks because it serves twice: 0 refuses the format, and any other
        // value sizes the buffers.
        const std::uint32_t bytes = format_bytes(desc->format);
        if (failing(f, "CreateSwapChainForHwnd", result)) {
        } else if (queue == nullptr || queue->kind != D3dClass::Queue ||
                   !sim.system_.window_alive(reinterpret_cast<std::uintptr_t>(window)) ||
                   bytes == 0 || desc->buffer_count < 2 || desc->buffer_count > 16 ||
                   desc->width == 0 || desc->height == 0 || desc->width > k_largest_texture_side ||
                   desc->height > k_largest_texture_side || fullscreen != nullptr ||
                   output != nullptr) {
            result = k_dxgi_error_invalid_call;
        } else {
            // The chain is made without a device of its own. It keeps the device alive through its
            // queue and its buffers, which do hold references.
            chain = sim.make(D3dClass::SwapChain, nullptr);
            chain->queue = queue;
            ++queue->refs;
            for (std::uint32_t i = 0; i < desc->buffer_count; ++i) {
                // The reference a buffer is born with belongs to the chain. Those that GetBuffer
                // hands out come on top, so a buffer can outlive its chain when the caller still
                // holds one.
                Object* buffer = sim.make(D3dClass::Resource, queue->device);
                buffer->desc = ResourceDesc{k_dimension_texture2d,
                                            0,
                                            desc->width,
                                            desc->height,
                                            1,
                                            1,
                                            desc->format,
                                            1,
                                            0,
                                            0,
                                            0};
                buffer->state = k_state_present;
                // Rows are packed without padding. At 1920 x 1080 in format 28 a buffer takes 1920
                // * 1080 * 4 = 8,294,400 bytes; size_t keeps the product from wrapping in 32 bits.
                buffer->bytes.assign(std::size_t{desc->width} * desc->height * bytes, 0);
                chain->buffers.push_back(buffer);
            }
        }
        *out = chain;
        sim.record(f.name() + ".CreateSwapChainForHwnd(" + name_or_null(queue) + ", " +
                   sim.system_.handle_name(reinterpret_cast<std::uintptr_t>(window)) + ", " +
                   std::to_string(desc->width) + "x" + std::to_string(desc->height) + " format " +
                   std::to_string(desc->format) + " usage " + hex(desc->buffer_usage) +
                   " buffers " + std::to_string(desc->buffer_count) + " effect " +
                   std::to_string(desc->swap_effect) +
                   ") = " + (chain != nullptr ? chain->name() : result_text(result)));
        return result;
    }

    // --- Swap chain ---

    static std::int32_t presented(Object& c, const std::string& call) {
        SimD3d12& sim = *c.owner;
        std::lock_guard lock(sim.mutex_);
        Object* buffer = c.buffers[c.current];
        // Compares with the state the finished work has left. A wrong state is reported, yet the
        // present goes through and returns 0, so the caller's frame loop carries on.
        if (buffer->state != k_state_present) {
            report_failure("sim d3d12: " + c.name() + " presented " + buffer->name() +
                           " in state " + hex(buffer->state));
        }
        // Goes round the buffers: with three of them the index runs 0, 1, 2, 0. It moves on at the
        // call itself, whatever the GPU pace.
        c.current = (c.current + 1) % static_cast<std::uint32_t>(c.buffers.size());
        sim.record(c.name() + call + " = 0");
        return 0;
    }

    static QUARN_WINAPI std::int32_t present(void* p, std::uint32_t sync, std::uint32_t flags) {
        Object& c = self(p, "Present");
        // The arguments affect nothing but the text of the call. Both forms of present share one
        // body, so they check and advance in the same way.
        return presented(c,
                         ".Present(" + std::to_string(sync) + ", " + std::to_string(flags) + ")");
    }

    static QUARN_WINAPI std::int32_t present1(void* p, std::uint32_t sync, std::uint32_t flags,
                                              const void* parameters) {
        Object& c = self(p, "Present1");
        return presented(c, ".Present1(" + std::to_string(sync) + ", " + std::to_string(flags) +
                                (parameters == nullptr ? ", null)" : ", parameters)"));
    }

    static QUARN_WINAPI std::int32_t get_buffer(void* p, std::uint32_t index, const Guid* iid,
                                                void** out) {
        Object& c = self(p, "GetBuffer");
        std::lock_guard lock(c.owner->mutex_);
        std::int32_t result = 0;
        Object* buffer = nullptr;
        if (failing(c, "GetBuffer", result)) {
        } else if (index >= c.buffers.size() || !same_guid(iid, k_iid_resource)) {
            result = k_dxgi_error_invalid_call;
        } else {
            // The same object comes back for the same index each time, with one more reference
            // that the caller has to release.
            buffer = c.buffers[index];
            ++buffer->refs;
        }
        *out = buffer;
        c.owner->record(c.name() + ".GetBuffer(" + std::to_string(index) +
                        ") = " + (buffer != nullptr ? buffer->name() : result_text(result)));
        return result;
    }

    static QUARN_WINAPI std::uint32_t current_back_buffer_index(void* p) {
        Object& c = self(p, "GetCurrentBackBufferIndex");
        std::lock_guard lock(c.owner->mutex_);
        c.owner->record(c.name() + ".GetCurrentBackBufferIndex() = " + std::to_string(c.current));
        return c.current;
    }

    // --- entry points ---

    static QUARN_WINAPI std::int32_t create_device(void* adapter, std::uint32_t level,
                                                   const Guid* iid, void** out) {
        SimD3d12& sim = active();
        std::lock_guard lock(sim.mutex_);
        std::int32_t result = 0;
        Object* device = nullptr;
        if (sim.take_failure("D3D12CreateDevice", result)) {
        } else if (adapter != nullptr || level < 0xB000 || !same_guid(iid, k_iid_device)) {
            result = k_e_invalidarg;
        } else {
            device = sim.make(D3dClass::Device, nullptr);
        }
        if (out != nullptr) {
            *out = device;
        }
        sim.record("D3D12CreateDevice(level " + hex(level) +
                   ") = " + (device != nullptr ? device->name() : result_text(result)));
        return result;
    }

    static QUARN_WINAPI std::int32_t create_factory(const Guid* iid, void** out) {
        SimD3d12& sim = active();
        std::lock_guard lock(sim.mutex_);
        std::int32_t result = 0;
        Object* factory = nullptr;
        if (sim.take_failure("CreateDXGIFactory1", result)) {
        } else if (!same_guid(iid, k_iid_factory2)) {
            // One id is known here, so code that asks for an older factory interface gets
            // E_NOINTERFACE.
            result = k_e_nointerface;
        } else {
            factory = sim.make(D3dClass::Factory, nullptr);
        }
        *out = factory;
        sim.record("CreateDXGIFactory1() = " +
                   (factory != nullptr ? factory->name() : result_text(result)));
        return result;
    }
};

namespace {

struct SlotFunction {
    std::size_t slot;
    void* function;
};

// Turns a function of any signature into a table or export entry. The type is lost, so a caller
// has to cast it back to exactly the signature of that slot.
template <class Fn>
void* fn(Fn f) {
    return reinterpret_cast<void*>(f);
}

} // namespace

// Builds the method tables first, then the two modules that export the creators, and only then
// hooks the waits and becomes active. outer_ keeps the instance that was active before, for the
// destructor to put back.
SimD3d12::SimD3d12(SimGame& game, SimWindows& windows, SimSystem& system, SimD3d12Options options)
    : game_(game), system_(system), outer_(g_active) {
    using M = Methods;
    const SlotFunction common[] = {{slot::query_interface, fn(&M::query_interface)},
                                   {slot::add_ref, fn(&M::add_ref)},
                                   {slot::release, fn(&M::release)}};
    // One list per class, in the order of D3dClass. Adding a method to the fakes means a slot
    // number above, a function in Methods and an entry here; without the entry, the call ends in
    // the reporting stub.
    const std::vector<SlotFunction> own[k_d3d_class_count] = {
        {{slot::device_create_queue, fn(&M::create_command_queue)},
         {slot::device_create_allocator, fn(&M::create_command_allocator)},
         {slot::device_create_list, fn(&M::create_command_list)},
         {slot::device_create_committed_resource, fn(&M::create_committed_resource)},
         {slot::device_create_fence, fn(&M::create_fence)}},
        {{slot::get_device, fn(&M::get_device)},
         {slot::queue_execute, fn(&M::execute_command_lists)},
         {slot::queue_signal, fn(&M::queue_signal)},
         {slot::queue_get_desc, fn(&M::queue_get_desc)}},
        {{slot::get_device, fn(&M::get_device)}, {slot::allocator_reset, fn(&M::allocator_reset)}},
        {{slot::get_device, fn(&M::get_device)},
         {slot::list_get_type, fn(&M::list_get_type)},
         {slot::list_close, fn(&M::list_close)},
         {slot::list_reset, fn(&M::list_reset)},
         {slot::list_copy_texture_region, fn(&M::list_copy_texture_region)},
         {slot::list_resource_barrier, fn(&M::list_resource_barrier)}},
        {{slot::get_device, fn(&M::get_device)},
         {slot::fence_completed, fn(&M::fence_completed)},
         {slot::fence_set_event, fn(&M::fence_set_event)},
         {slot::fence_signal, fn(&M::fence_signal)}},
        {{slot::get_device, fn(&M::get_device)},
         {slot::resource_map, fn(&M::resource_map)},
         {slot::resource_unmap, fn(&M::resource_unmap)},
         {slot::resource_get_desc, fn(&M::resource_get_desc)}},
        {{slot::factory_create_swap_chain_for_hwnd, fn(&M::create_swap_chain_for_hwnd)}},
        {{slot::swap_chain_present, fn(&M::present)},
         {slot::swap_chain_get_buffer, fn(&M::get_buffer)},
         {slot::swap_chain_present1, fn(&M::present1)},
         {slot::swap_chain_current_index, fn(&M::current_back_buffer_index)}},
    };
    const auto traps = unsimulated_slots(std::make_index_sequence<k_table_slots>{});
    for (std::size_t c = 0; c < k_d3d_class_count; ++c) {
        // Size and alignment are both a page, so making the table read-only touches no other data.
        // The 64 slots use 512 of its 4096 bytes.
        auto** table = static_cast<void**>(game.game_alloc(k_table_bytes, k_table_bytes));
        // Every slot gets a stub first, and the real fakes overwrite theirs, so no slot is left
        // null.
        for (std::size_t i = 0; i < k_table_slots; ++i) {
            table[i] = traps[i];
        }
        for (const SlotFunction& entry : common) {
            table[entry.slot] = entry.function;
        }
        for (const SlotFunction& entry : own[c]) {
            table[entry.slot] = entry.function;
        }
        // Copied before anyone can patch the table, so that original_slot still answers the fake's
        // own function after a hook has taken the slot.
        originals_[c].assign(table, table + k_table_slots);
        std::uint32_t old = 0;
        // Code that wants to replace a slot has to change the page's protection first; a plain
        // write faults.
        game.virtual_protect(reinterpret_cast<std::uintptr_t>(table), k_table_bytes,
                             k_page_readonly, &old);
        tables_[c] = table;
    }

    auto d3d12 = std::make_unique<PeImage>("d3d12.dll");
    if (options.export_create_device) {
        d3d12->add_export("D3D12CreateDevice", fn(&M::create_device));
    }
    auto dxgi = std::make_unique<PeImage>("dxgi.dll");
    if (options.export_create_factory) {
        dxgi->add_export("CreateDXGIFactory1", fn(&M::create_factory));
    }
    // Loaded puts the module among those already in the process, and Loadable offers it to the
    // system for later. With any other value the image is dropped at the end of the call and the
    // module is simply absent.
    const auto place = [&](std::unique_ptr<PeImage> image, std::u16string name, ModulePlace where) {
        if (where == ModulePlace::Loaded) {
            windows.add_image(std::move(image), name);
        } else if (where == ModulePlace::Loadable) {
            system.add_loadable(std::move(image), std::move(name));
        }
    };
    place(std::move(d3d12), u"d3d12.dll", options.d3d12);
    place(std::move(dxgi), u"dxgi.dll", options.dxgi);
    // The hook gets an event and a timeout, and the timeout is ignored: a wait is answered from
    // the fence's value, without real time passing.
    system.set_wait_hook([this](std::uint64_t event, std::uint32_t) { return wait(event); });
    g_active = this;
}

// The hook goes first, because it holds a pointer to this object. Simulations can be nested, but
// they have to end in the reverse order of their creation, or g_active would be set to one that is
// gone.
SimD3d12::~SimD3d12() {
    system_.set_wait_hook(nullptr);
    g_active = outer_;
    for (std::size_t c = 0; c < k_d3d_class_count; ++c) {
        std::uint32_t old = 0;
        // The table pages came from the game's allocator writable, and they are left writable
        // again.
        game_.virtual_protect(reinterpret_cast<std::uintptr_t>(tables_[c]), k_table_bytes,
                              k_page_readwrite, &old);
    }
}

// Creates an object of the given class with one reference and keeps ownership in objects_. Callers
// hold the lock. The vector stores pointers, so its growth does not move the objects that callers
// have addresses of.
SimD3d12::Object* SimD3d12::make(D3dClass which, Object* device) {
    auto object = std::make_unique<Object>();
    object->table = tables_[static_cast<int>(which)];
    object->owner = this;
    object->kind = which;
    // One count runs over all classes, so queue#4 may be followed by list#5. A number therefore
    // names one object within this simulation.
    object->id = next_id_++;
    object->device = device;
    if (device != nullptr) {
        ++device->refs;
    }
    objects_.push_back(std::move(object));
    return objects_.back().get();
}

// Compares addresses without reading through the pointer, so any value may be asked about.
// Released objects are found too, since they stay in the list.
SimD3d12::Object* SimD3d12::object_of(const void* pointer) const {
    for (const auto& object : objects_) {
        if (object.get() == pointer) {
            return object.get();
        }
    }
    return nullptr;
}

void SimD3d12::record(std::string call) {
    system_.record_call(std::move(call));
}

// Answers whether this call has to fail. A booking with a skip of 2 lets two calls pass, counting
// 2, 1, 0, then fails the third and is removed. Only the first booking of a method counts down;
// the next one starts when that is gone.
bool SimD3d12::take_failure(const std::string& method, std::int32_t& out_result) {
    const auto it = failures_.find(method);
    if (it == failures_.end() || it->second.empty()) {
        return false;
    }
    auto& [skip, result] = it->second.front();
    if (skip > 0) {
        --skip;
        return false;
    }
    out_result = result;
    it->second.erase(it->second.begin());
    return true;
}

// Marks what the work uses before it runs or waits, and run takes the same marks off again. A
// resource that appears in three commands is counted three times, so the two walks have to stay in
// step.
void SimD3d12::submit(Work work) {
    for (Object* allocator : work.allocators) {
        ++allocator->pending;
    }
    for (const Command& command : work.commands) {
        for (Object* resource : {command.resource, command.source}) {
            if (resource != nullptr) {
                ++resource->pending;
            }
        }
    }
    // With any pace but Prompt the work waits in order until finish_gpu_work runs it. With Prompt
    // it has finished before the caller's method returns.
    if (pace_ != GpuPace::Prompt) {
        pending_.push_back(std::move(work));
        return;
    }
    run(work);
}

void SimD3d12::run(Work& work) {
    // A signal carries no commands and no allocators, so there are no marks to take off.
    if (work.signal) {
        if (work.fence != nullptr) {
            work.fence->completed = work.value;
        }
        return;
    }
    for (Command& command : work.commands) {
        Object* target = command.resource;
        if (command.barrier) {
            // A mismatch is reported, but the new state is taken over anyway, so that one wrong
            // barrier does not make every correct one after it fail as well.
            if (target->state != command.before) {
                report_failure("sim d3d12: barrier of " + target->name() + " from " +
                               hex(command.before) + " while it is in " + hex(target->state));
            }
            if (command.subresource != k_all_subresources && command.subresource != 0) {
                report_failure("sim d3d12: barrier of a subresource the fakes do not have");
            }
            target->state = command.after;
            --target->pending;
            continue;
        }
        Object* source = command.source;
        const CopyLocation& from = command.source_location;
        const Box& box = command.box;
        const std::uint32_t bytes = format_bytes(from.format);
        // One past the last byte the copy reads. For offset 0, a pitch of 256, bottom 2, right 4
        // and 4 bytes per texel it is 1 * 256 + 16 = 272: the last row needs no padding to the
        // full pitch. bottom is tested for 0 because this runs before the box is checked.
        const std::uint64_t last_byte =
            from.offset + std::uint64_t{box.bottom > 0 ? box.bottom - 1 : 0} * from.row_pitch +
            std::uint64_t{box.right} * bytes;
        // All conditions must hold before a byte moves, since the loop below has no checks of its
        // own. Row pitches are multiples of 256 on the platform. The sums are made in 64 bits, so
        // a large x or y cannot wrap round and seem to fit. An empty box counts as not fitting.
        const bool fits = bytes != 0 && target->desc.dimension == k_dimension_texture2d &&
                          target->desc.format == from.format && command.subresource == 0 &&
                          source->desc.dimension == k_dimension_buffer && box.left < box.right &&
                          box.top < box.bottom && box.front == 0 && box.back == 1 &&
                          command.z == 0 && box.right <= from.width && box.bottom <= from.height &&
                          from.depth == 1 && from.row_pitch % 256 == 0 &&
                          from.row_pitch >= std::uint64_t{from.width} * bytes &&
                          last_byte <= source->bytes.size() &&
                          std::uint64_t{command.x} + (box.right - box.left) <= target->desc.width &&
                          std::uint64_t{command.y} + (box.bottom - box.top) <= target->desc.height;
        if (!fits) {
            report_failure("sim d3d12: a copy into " + target->name() +
                           " that does not fit its resources");
        } else if (target->state != k_state_copy_dest) {
            // Checked at run time, when the barriers earlier in the same work have already been
            // applied.
            report_failure("sim d3d12: a copy into " + target->name() + " in state " +
                           hex(target->state));
        } else {
            const std::size_t run_bytes = std::size_t{box.right - box.left} * bytes;
            // Source rows lie row_pitch apart and destination rows a texture width apart, so each
            // row is copied alone. With top 1 and a target of x 10, y 20 in a texture 1920 wide,
            // the first row goes to texel 20 * 1920 + 10 = 38,410.
            for (std::uint32_t r = box.top; r < box.bottom; ++r) {
                const std::uint8_t* from_row = source->bytes.data() + from.offset +
                                               std::size_t{r} * from.row_pitch +
                                               std::size_t{box.left} * bytes;
                const std::size_t to_row =
                    (std::size_t{command.y} + (r - box.top)) * target->desc.width + command.x;
                std::memcpy(target->bytes.data() + to_row * bytes, from_row, run_bytes);
            }
        }
        // Taken off even when the copy was refused; otherwise the resources would look busy for
        // good and their release would be reported.
        --target->pending;
        --source->pending;
    }
    for (Object* allocator : work.allocators) {
        --allocator->pending;
    }
}

// The helpers from here on act as the program under test would, so their calls appear in the call
// record too. This one calls the exported function directly and gives null when a failure is
// booked.
void* SimD3d12::create_device() {
    void* device = nullptr;
    Methods::create_device(nullptr, 0xB000, &k_iid_device, &device);
    return device;
}

void* SimD3d12::create_queue(void* device, std::uint32_t type) {
    const QueueDesc desc{type, 0, 0, 0};
    void* queue = nullptr;
    using Fn = std::int32_t(QUARN_WINAPI*)(void*, const QueueDesc*, const Guid*, void**);
    // Goes through the slot in the object's table and not straight to Methods, so a hook placed
    // there sees the call. The other helpers that call a method do the same.
    reinterpret_cast<Fn>(static_cast<Object*>(device)->table[slot::device_create_queue])(
        device, &desc, &k_iid_queue, &queue);
    return queue;
}

void* SimD3d12::create_swap_chain(void* queue, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t format, std::uint32_t buffers) {
    void* factory = nullptr;
    Methods::create_factory(&k_iid_factory2, &factory);
    // Returns before a window is opened, so a failed factory leaves none behind.
    if (factory == nullptr) {
        return nullptr;
    }
    // A window of its own for every swap chain: the platform allows one per window.
    const std::uint64_t window = system_.open_window();
    // In field order: no stereo, sample count 1 and quality 0, usage 0x20, the buffer count,
    // scaling 0, swap effect 3, then alpha mode and flags 0.
    const SwapChainDesc1 desc{width, height, format, 0, 1, 0, 0x20, buffers, 0, 3, 0, 0};
    void* chain = nullptr;
    using Fn = std::int32_t(QUARN_WINAPI*)(void*, void*, void*, const SwapChainDesc1*, const void*,
                                           void*, void**);
    reinterpret_cast<Fn>(
        static_cast<Object*>(factory)->table[slot::factory_create_swap_chain_for_hwnd])(
        factory, queue, reinterpret_cast<void*>(window), &desc, nullptr, nullptr, &chain);
    // The chain does not refer to its factory, so the factory can end here. The window stays open,
    // because the chain was made for it.
    release(factory);
    return chain;
}

std::int32_t SimD3d12::present(void* swap_chain, std::uint32_t sync_interval, std::uint32_t flags) {
    using Fn = std::int32_t(QUARN_WINAPI*)(void*, std::uint32_t, std::uint32_t);
    return reinterpret_cast<Fn>(static_cast<Object*>(swap_chain)->table[slot::swap_chain_present])(
        swap_chain, sync_interval, flags);
}

std::int32_t SimD3d12::present1(void* swap_chain, std::uint32_t sync_interval,
                                std::uint32_t flags) {
    using Fn = std::int32_t(QUARN_WINAPI*)(void*, std::uint32_t, std::uint32_t, const void*);
    // The last argument is a null parameters pointer, which the call record shows as "null".
    return reinterpret_cast<Fn>(static_cast<Object*>(swap_chain)->table[slot::swap_chain_present1])(
        swap_chain, sync_interval, flags, nullptr);
}

void SimD3d12::execute(void* queue, std::span<void* const> lists) {
    using Fn = void(QUARN_WINAPI*)(void*, std::uint32_t, void* const*);
    reinterpret_cast<Fn>(static_cast<Object*>(queue)->table[slot::queue_execute])(
        queue, static_cast<std::uint32_t>(lists.size()), lists.data());
}

std::uint32_t SimD3d12::release(void* object) {
    using Fn = std::uint32_t(QUARN_WINAPI*)(void*);
    return reinterpret_cast<Fn>(static_cast<Object*>(object)->table[slot::release])(object);
}

// The live table, including whatever a hook has written into it; original_slot gives the functions
// it started with.
void* const* SimD3d12::table(D3dClass which) const {
    return tables_[static_cast<int>(which)];
}

void* SimD3d12::original_slot(D3dClass which, std::size_t slot_number) const {
    // at throws for a slot number of 64 or more.
    return originals_[static_cast<int>(which)].at(slot_number);
}

// 0 stands both for an object whose last reference is gone and for an address that was never one
// of ours.
std::uint32_t SimD3d12::refs(const void* object) const {
    std::lock_guard lock(mutex_);
    const Object* o = object_of(object);
    return o == nullptr ? 0 : o->refs;
}

// Counts objects with references left, including back buffers and objects that are kept alive only
// by others.
std::size_t SimD3d12::live_objects() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& object : objects_) {
        n += object->refs > 0 ? 1 : 0;
    }
    return n;
}

std::size_t SimD3d12::live_objects(D3dClass which) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& object : objects_) {
        n += object->refs > 0 && object->kind == which ? 1 : 0;
    }
    return n;
}

// Still gives the name of a released object. An address the simulation did not make reads as
// "null".
std::string SimD3d12::name_of(const void* object) const {
    std::lock_guard lock(mutex_);
    return name_or_null(object_of(object));
}

// Adds no reference and leaves no trace in the call record, unlike GetBuffer, so the pointer must
// not be released. An index out of range throws.
void* SimD3d12::back_buffer(void* swap_chain, std::uint32_t index) const {
    std::lock_guard lock(mutex_);
    return static_cast<Object*>(swap_chain)->buffers.at(index);
}

std::uint32_t SimD3d12::current_index(void* swap_chain) const {
    std::lock_guard lock(mutex_);
    return static_cast<Object*>(swap_chain)->current;
}

// A view of the object's own storage, not a copy. The lock covers only the making of the view, so
// reading or writing through it while another thread runs GPU work is up to the caller.
std::span<std::uint8_t> SimD3d12::bytes(void* resource) {
    std::lock_guard lock(mutex_);
    return static_cast<Object*>(resource)->bytes;
}

void SimD3d12::set_gpu_pace(GpuPace pace) {
    std::lock_guard lock(mutex_);
    pace_ = pace;
    // Work that was held back has to run before new work does, or a later signal would overtake
    // it. finish_gpu_work takes the lock a second time on this thread, so the mutex has to be a
    // recursive one.
    if (pace == GpuPace::Prompt) {
        finish_gpu_work();
    }
}

void SimD3d12::finish_gpu_work() {
    std::lock_guard lock(mutex_);
    // The waiting work is moved out first, so the loop walks a list that nothing else can change.
    // It runs in the order of submission, and clear makes sure that the moved-from vector is
    // empty.
    std::vector<Work> work = std::move(pending_);
    pending_.clear();
    for (Work& item : work) {
        run(item);
    }
}

std::optional<std::uint32_t> SimD3d12::wait(std::uint64_t event) {
    std::lock_guard lock(mutex_);
    const auto it = bound_events_.find(event);
    // No answer means that the event is not tied to a fence, and the system has to deal with the
    // wait itself.
    if (it == bound_events_.end()) {
        return std::nullopt;
    }
    const auto [fence, value] = it->second;
    // Late means that the GPU finishes only when someone waits for it. With the fence at 4, an
    // event bound to 5 and a Signal of 5 held back, all waiting work runs here, the fence reaches
    // 5 and the wait succeeds.
    if (fence->completed < value && pace_ == GpuPace::Late) {
        finish_gpu_work();
    }
    if (fence->completed < value) {
        // Reported at once, without waiting. The binding stays, so a later wait on the same event
        // can still succeed.
        return k_wait_timeout;
    }
    // A successful wait uses the binding up; the event needs a new SetEventOnCompletion before it
    // is answered here again.
    bound_events_.erase(it);
    return k_wait_object_0;
}

// Books a failure for a later call. The key is class title and method, such as "List.Close", or
// the bare name for the two exports, such as "D3D12CreateDevice". Bookings for one method are used
// in the order they were made.
void SimD3d12::fail(std::string method, std::int32_t result, int skip) {
    std::lock_guard lock(mutex_);
    failures_[std::move(method)].emplace_back(skip, result);
}

} // namespace quarn::sim
