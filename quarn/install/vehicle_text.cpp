#include "quarn/install/vehicle_text.hpp"

#include "quarn-rt/format.hpp"

namespace quarn {

std::string number_list(std::span<const std::uint64_t> values, bool hex) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += rt::format(hex ? "{}{:#x}" : "{}{}", i == 0 ? "" : ", ", values[i]);
    }
    return out + "]";
}

std::string hex_list(std::span<const std::uint64_t> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += rt::format("{}{:x}", i == 0 ? "" : ", ", values[i]);
    }
    return out + "]";
}

std::string float_list(std::span<const float> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += rt::format("{}{:?}", i == 0 ? "" : ", ", values[i]);
    }
    return out + "]";
}

std::string box_text(const PositionBox& box) {
    return float_list(box.min) + ".." + float_list(box.max);
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += rt::format("{}{:02x}", i == 0 ? "" : ", ", bytes[i]);
    }
    return out + "]";
}

} // namespace quarn
