#include "sembla/overlay/soldiers.hpp"

namespace sembla {

void Soldiers::tick(const quarn::Ctx& ctx) {
    (void)ctx;
}

void Soldiers::restore_all(const quarn::Ctx& ctx) {
    (void)ctx;
}

} // namespace sembla
