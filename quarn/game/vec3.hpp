// A point or direction in the game's world: metres, Z up.
#pragma once

namespace quarn {

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
    friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};

} // namespace quarn
