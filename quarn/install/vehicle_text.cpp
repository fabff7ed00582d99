/*
 * Turns spans of numbers, floats and bytes into bracketed text by handing them to rt::format_list
 * with a format for one element, so the functions differ in little more than that format.
 */
#include "quarn/install/vehicle_text.hpp"

#include "quarn-rt/format_list.hpp"

namespace quarn {

std::string number_list(std::span<const std::uint64_t> values, bool hex) {
    return rt::format_list(values, hex ? "{:#x}" : "{}");
}

std::string hex_list(std::span<const std::uint64_t> values) {
    return rt::format_list(values, "{:x}");
}

std::string float_list(std::span<const float> values) {
    return rt::format_list(values, "{:?}");
}

std::string box_text(const PositionBox& box) {
    return float_list(box.min) + ".." + float_list(box.max);
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
    return rt::format_list(bytes, "{:02x}");
}

} // namespace quarn
