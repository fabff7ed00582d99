// `BusValue`: a value passed between mods (in bus events and in calls of another mod's entry
// function), and its tagged byte encoding.
//
// Encoding: values back to back, no count and no terminator; each is a tag byte, then
//   1 Int    8 bytes, little-endian two's complement
//   2 Float  8 bytes, the IEEE-754 bits, little-endian
//   3 Bool   1 byte (0 false, anything else true)
//   4 Str    unsigned 16-bit length, then that many UTF-8 bytes
//   5 Vec3   three 32-bit components, little-endian, carried bit for bit
//
// `decode_bus_values` reads bytes another library wrote and is safe on untrusted input: every
// length is checked against what is left before a byte is read, the output never holds more
// values than there are bytes, and any fault rejects the whole input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quarn::rt {

// Three 32-bit components carried bit for bit; this library reads no meaning into them.
struct BusVec3 {
    std::uint32_t bits[3];
    friend constexpr bool operator==(const BusVec3&, const BusVec3&) = default;
};

// Int, Float, Bool, Str, Vec3: the variant's index + 1 is the tag.
using BusValue = std::variant<std::int64_t, double, bool, std::string, BusVec3>;

inline constexpr std::uint8_t k_tag_int = 1;
inline constexpr std::uint8_t k_tag_float = 2;
inline constexpr std::uint8_t k_tag_bool = 3;
inline constexpr std::uint8_t k_tag_str = 4;
inline constexpr std::uint8_t k_tag_vec3 = 5;
// The length field is 16 bits wide.
inline constexpr std::size_t k_bus_str_max = 65535;

// Appends each value with its tag. A text longer than 65,535 bytes is cut to at most that,
// stepping back to a character boundary; its length field holds the cut length.
std::vector<std::uint8_t> encode_bus_values(std::span<const BusValue> values);

// The values, or none when a tag is not 1..5, a value is cut short by the end, or a text is not
// valid UTF-8 (nothing partial is answered). Empty bytes give an empty list.
std::optional<std::vector<BusValue>> decode_bus_values(std::span<const std::uint8_t> bytes);

// An Int as itself; a Float of magnitude below 9e15 that equals its truncation as that
// integer; anything else, or an index past the end, none.
std::optional<std::int64_t> bus_value_as_int(std::span<const BusValue> values, std::size_t index);

// The text at `index`, or null when there is none or the value is not a text.
const std::string* bus_value_as_str(std::span<const BusValue> values, std::size_t index);

// The length of the longest prefix of `text` that is at most `limit` bytes and does not end
// inside a UTF-8 sequence.
std::size_t utf8_cut(std::string_view text, std::size_t limit);

} // namespace quarn::rt
