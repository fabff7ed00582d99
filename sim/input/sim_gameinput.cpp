/*
 * Serves GameInputCreate and the COM slot calls from the SimGameInput that is currently active.
 * The slot functions ignore their object argument and reach settings and counters through
 * g_active_gi, so one static root object and one static reading object are enough. A caller gets
 * the root from create, a reading from get_current_reading and its values from get_gamepad_state,
 * then gives the reading back through release_reading. Each instance puts its predecessor back
 * when it ends, so nested instances must end in reverse order.
 */
#include "sim/input/sim_gameinput.hpp"

#include <array>
#include <memory>

#include "quarn-rt/abi.hpp"
#include "sim/windows/pe_image.hpp"
#include "sim/windows/sim_windows.hpp"

namespace quarn::sim {
namespace {

SimGameInput* g_active_gi = nullptr;

// A COM object is a pointer to its table of slots.
struct ComObject {
    void* const* vtable;
};

} // namespace

// Stays outside the unnamed namespace because SimGameInput befriends
// quarn::sim::SimGameInputAccess; a struct of that name inside it would be a different type
// without access to the private members.
struct SimGameInputAccess {
    using Slots = void*;

    static std::int32_t QUARN_WINAPI query_interface(void*, const void*, void** out) {
        stray();
        if (out != nullptr) {
            *out = nullptr;
        }
        return static_cast<std::int32_t>(0x80004002); // E_NOINTERFACE
    }
    static std::uint32_t QUARN_WINAPI add_ref(void*) {
        stray();
        return 1;
    }
    static std::uint32_t QUARN_WINAPI release_root(void*) {
        stray(); // the library keeps its object for the life of the process
        return 1;
    }
    static std::uint32_t QUARN_WINAPI release_reading(void*) {
        // There is no lower bound, so a reading released twice shows up as a negative count.
        if (g_active_gi != nullptr) {
            --g_active_gi->readings_held_;
        }
        return 0;
    }
    // Under the Windows x64 convention the caller cleans up the stack, so this single function can
    // fill slots of any argument count.
    static std::uint64_t QUARN_WINAPI stray_slot(void*) {
        stray();
        return 0;
    }
    static std::int32_t QUARN_WINAPI get_current_reading(void*, std::uint32_t kind, void* device,
                                                         void** out_reading) {
        SimGameInput* const self = g_active_gi;
        if (out_reading != nullptr) {
            *out_reading = nullptr;
        }
        if (self == nullptr || out_reading == nullptr) {
            return k_e_fail;
        }
        // Requests are counted before the reading is looked for, so a poll with no gamepad counts
        // too.
        ++self->reading_requests_;
        self->last_kind_ = kind;
        self->last_device_null_ = device == nullptr;
        // The kind is a bit mask: a request for several kinds passes as long as the gamepad bit is
        // among them.
        if (!self->gamepad_ || (kind & k_gi_kind_gamepad) == 0) {
            return k_gameinput_e_reading_not_found;
        }
        ++self->readings_held_;
        *out_reading = &reading_object;
        return k_s_ok;
    }
    static bool QUARN_WINAPI get_gamepad_state(void*, SimGameInputGamepadState* out) {
        SimGameInput* const self = g_active_gi;
        // The reading is no snapshot. The state is taken at this call, so a gamepad removed after
        // the reading was handed out gives false and a zeroed record.
        if (self == nullptr || out == nullptr || self->gamepad_state_fails_ || !self->gamepad_) {
            if (out != nullptr) {
                *out = {};
            }
            return false;
        }
        *out = *self->gamepad_;
        return true;
    }
    static std::int32_t QUARN_WINAPI create(void** out) {
        SimGameInput* const self = g_active_gi;
        if (out == nullptr) {
            return k_e_fail;
        }
        *out = nullptr;
        if (self == nullptr) {
            return k_e_fail;
        }
        ++self->creates_;
        if (self->on_create_) {
            // The count is already raised here, so a create call made from the hook is number 2.
            // Such a call runs the hook again, which therefore has to stop its own recursion. The
            // answer is read afterwards, so settings changed by the hook apply to this call.
            self->on_create_();
        }
        if (self->give_object_) {
            *out = &root_object;
        }
        return self->create_result_;
    }

    static void stray() {
        if (g_active_gi != nullptr) {
            ++g_active_gi->stray_calls_;
        }
    }

    static std::array<void*, k_gi_slot_count> make_root_table() {
        std::array<void*, k_gi_slot_count> table{};
        // Filling comes first, as it overwrites the whole table. It leaves no null slot, so a
        // wrong slot number lands in a counted call.
        table.fill(reinterpret_cast<void*>(&stray_slot));
        table[0] = reinterpret_cast<void*>(&query_interface);
        table[1] = reinterpret_cast<void*>(&add_ref);
        table[2] = reinterpret_cast<void*>(&release_root);
        table[k_gi_slot_get_current_reading] = reinterpret_cast<void*>(&get_current_reading);
        return table;
    }
    static std::array<void*, k_reading_slot_count> make_reading_table() {
        std::array<void*, k_reading_slot_count> table{};
        table.fill(reinterpret_cast<void*>(&stray_slot));
        table[0] = reinterpret_cast<void*>(&query_interface);
        table[1] = reinterpret_cast<void*>(&add_ref);
        table[2] = reinterpret_cast<void*>(&release_reading);
        table[k_reading_slot_get_gamepad_state] = reinterpret_cast<void*>(&get_gamepad_state);
        return table;
    }

    static inline const std::array<void*, k_gi_slot_count> root_table = make_root_table();
    static inline const std::array<void*, k_reading_slot_count> reading_table =
        make_reading_table();
    static inline ComObject root_object{root_table.data()};
    static inline ComObject reading_object{reading_table.data()};
};

SimGameInput::SimGameInput() : previous_(g_active_gi) {
    g_active_gi = this;
}

SimGameInput::~SimGameInput() {
    g_active_gi = previous_;
}

void* SimGameInput::create_function() {
    return reinterpret_cast<void*>(&SimGameInputAccess::create);
}

void SimGameInput::install_module(SimWindows& windows) {
    auto image = std::make_unique<PeImage>("GameInput.dll");
    // The export looks up the active instance at call time, so the module is not tied to the
    // instance that installed it.
    image->add_export("GameInputCreate", create_function());
    windows.add_image(std::move(image), u"GameInput.dll");
}

} // namespace quarn::sim
