// Small numeric rules shared by the mesh processing modules.
#pragma once

#include <cmath>

namespace quarn {

// Square root that gives 0 for a zero, negative, infinite or NaN argument, so that a degenerate
// or poisoned input never spreads NaN or infinity into bounds and cones.
inline float mesh_sqrt(float x) {
    if (!(x > 0.0f) || !std::isfinite(x)) {
        return 0.0f;
    }
    return std::sqrt(x);
}

} // namespace quarn
