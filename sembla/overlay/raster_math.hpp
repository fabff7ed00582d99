// The small numeric rules of the overlay's frame arithmetic, shared by the rasteriser and the
// mesh reduction.
//
// Frames must come out the same from the native and the mingw build, so nothing here calls the
// math library: sines and cosines come from one polynomial, floor and ceil are exact integer
// tricks, and every float-to-integer conversion saturates (an out-of-range cast would be
// undefined behaviour, and game memory or a mesh file can hold any float).
#pragma once

#include <cstdint>
#include <limits>

namespace sembla {

inline constexpr float k_pi = 3.14159265f;
inline constexpr float k_two_pi = 6.28318531f;
inline constexpr float k_half_pi = 1.57079633f;

// The smaller of a and b; when one of them is NaN, the other. (With a constant b this is one
// minss instruction.)
inline float min_keep(float a, float b) {
    return b != b ? a : (a < b ? a : b);
}

// The larger of a and b; when one of them is NaN, the other.
inline float max_keep(float a, float b) {
    return b != b ? a : (a > b ? a : b);
}

// v limited to [lo, hi]; NaN gives lo.
inline float clamp_keep(float v, float lo, float hi) {
    return min_keep(max_keep(v, lo), hi);
}

// Floats at or above 2^23 in size are whole already (and NaN stays NaN).
inline constexpr float k_whole_float = 8388608.0f;

// floor(x), exactly, for every float. Written with selects, not branches, so that loops over
// many values can use vector instructions.
inline float floor_exact(float x) {
    const bool small = x > -k_whole_float && x < k_whole_float;
    const float s = small ? x : 0.0f;
    const float t = static_cast<float>(static_cast<std::int32_t>(s));
    const float f = t > s ? t - 1.0f : t;
    return small ? f : x;
}

// ceil(x), exactly, for every float.
inline float ceil_exact(float x) {
    const bool small = x > -k_whole_float && x < k_whole_float;
    const float s = small ? x : 0.0f;
    const float t = static_cast<float>(static_cast<std::int32_t>(s));
    const float c = t < s ? t + 1.0f : t;
    return small ? c : x;
}

// x truncated toward zero into the integer type, saturating at its limits; NaN gives 0.
template <class Int>
Int saturate_to(float x) {
    constexpr float lowest = static_cast<float>(std::numeric_limits<Int>::lowest());
    // The first float past the largest value: 2^bits for the 32-bit types, exact for the small.
    constexpr float past_max = static_cast<float>(std::numeric_limits<Int>::max()) + 1.0f;
    if (x != x) {
        return 0;
    }
    if (x >= past_max) {
        return std::numeric_limits<Int>::max();
    }
    if (x <= lowest) {
        return std::numeric_limits<Int>::lowest();
    }
    return static_cast<Int>(x);
}

// sin(a) by the overlay's own polynomial: the angle is reduced to [-pi, pi), reflected into
// [-pi/2, pi/2] and fed to a Taylor polynomial of degree 9 (error below 4e-6).
inline float poly_sin(float a) {
    float r = a - k_two_pi * floor_exact((a + k_pi) / k_two_pi);
    if (r > k_half_pi) {
        r = k_pi - r;
    } else if (r < -k_half_pi) {
        r = -k_pi - r;
    }
    const float r2 = r * r;
    return r *
           (1.0f + r2 * (-0.166666657f +
                         r2 * (0.00833333284f + r2 * (-0.000198412701f + r2 * 0.00000275573188f))));
}

inline float poly_cos(float a) {
    return poly_sin(a + k_half_pi);
}

} // namespace sembla
