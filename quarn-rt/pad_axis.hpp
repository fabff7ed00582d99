// Conversions of controller values into XInput's ranges, shared by the readers of
// quarn-rt/pad.cpp and quarn-rt/pad_gameinput.cpp.
#pragma once

#include <cstdint>

namespace quarn::rt {

// A stick axis in -1..1 as XInput's -32768..32767: clamped, times 32767, truncated. A NaN gives
// 0 (converting it would be undefined).
inline std::int16_t axis_from_unit(float value) {
    if (__builtin_isnan(value)) {
        return 0;
    }
    const float clamped = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
    float scaled = clamped * 32767.0f;
    scaled = scaled < -32768.0f ? -32768.0f : (scaled > 32767.0f ? 32767.0f : scaled);
    return static_cast<std::int16_t>(scaled);
}

// A trigger in 0..1 as 0..255: clamped, times 255, truncated. A NaN gives 0.
inline std::uint8_t trigger_from_unit(float value) {
    if (__builtin_isnan(value)) {
        return 0;
    }
    const float clamped = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    float scaled = clamped * 255.0f;
    scaled = scaled > 255.0f ? 255.0f : scaled;
    return static_cast<std::uint8_t>(scaled);
}

// The magnitude of an axis as unsigned 16-bit, so that -32768 is the largest.
inline std::uint16_t axis_magnitude(std::int16_t value) {
    return value < 0 ? static_cast<std::uint16_t>(-static_cast<std::int32_t>(value))
                     : static_cast<std::uint16_t>(value);
}

// Keeps the axis value of larger magnitude; a tie keeps the value already there.
inline void keep_larger_axis(std::int16_t& kept, std::int16_t candidate) {
    if (axis_magnitude(candidate) > axis_magnitude(kept)) {
        kept = candidate;
    }
}

} // namespace quarn::rt
