// The list forms of the vehicle log lines: numbers, floats and boxes written as bracketed,
// comma-separated lists, the way every "native_vehicle: " line shows them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "quarn/install/vehicle_geometry.hpp"

namespace quarn {

// "[a, b, c]": decimal, or with `hex` lower-case hexadecimal with "0x".
std::string number_list(std::span<const std::uint64_t> values, bool hex);
// "[a, b, c]": lower-case hexadecimal without a prefix.
std::string hex_list(std::span<const std::uint64_t> values);
// "[a, b, c]" in the debug form of each float (always with a point).
std::string float_list(std::span<const float> values);
// "[min0, min1, min2]..[max0, max1, max2]".
std::string box_text(const PositionBox& box);
// "[0a, ff, ...]": bytes as two hexadecimal digits each.
std::string byte_list(std::span<const std::uint8_t> bytes);

} // namespace quarn
