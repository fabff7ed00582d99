#include "sembla/overlay/ped_draw_detours.hpp"

namespace sembla {

void remove_ped_draw_detours() {}

void remove_vtable_slot_detours() {}

bool lip_sync_build_ok() {
    return false;
}

} // namespace sembla
