/*
 * Turns a list of variant values into one flat run of tagged bytes and back, and reads single
 * values out of such a list. Both directions go through one pair of little-endian helpers, so the
 * bytes do not depend on the machine's own order. The decoder moves a single cursor through the
 * input and checks what is left before each read, because the helper that assembles integers
 * checks nothing itself. The two accessors work on a decoded list and give an empty result for a
 * wrong index or kind.
 */
#include "quarn-rt/bus_value.hpp"

#include <cmath>
#include <string_view>

#include "quarn-rt/utf8.hpp"

namespace quarn::rt {

namespace {

// Floats at or above this magnitude are not taken as integers: beyond 2^53 a double no longer
// holds every integer, so its integral look says nothing.
constexpr double k_float_int_limit = 9e15;

// Low byte first: 0x0102 with `bytes` 2 appends 02 01. Higher bytes are dropped without notice, so
// the value must fit the width asked for.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The caller must already know that `count` bytes exist from `at` on. Each byte is widened to 64
// bits before the shift, since shifting a promoted int by 32 or more is undefined.
std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value |= std::uint64_t{bytes[at + i]} << (8 * i);
    }
    return value;
}

} // namespace

std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx), the cut
    // would split a character: C3 A9 with a limit of 1 steps back to 0.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

std::vector<std::uint8_t> encode_bus_values(std::span<const BusValue> values) {
    std::vector<std::uint8_t> out;
    for (const BusValue& value : values) {
        // The tag follows from the order of the variant's alternatives, so reordering them changes
        // the encoding and breaks the match with the k_tag constants.
        out.push_back(static_cast<std::uint8_t>(value.index() + 1));
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
            put_le(out, static_cast<std::uint64_t>(*i), 8);
        } else if (const auto* f = std::get_if<double>(&value)) {
            put_le(out, __builtin_bit_cast(std::uint64_t, *f), 8);
        } else if (const auto* b = std::get_if<bool>(&value)) {
            out.push_back(*b ? 1 : 0);
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            // Cut before the length is written: the two-byte field could not hold more, and a
            // split character would make the decoder refuse the whole input.
            const std::size_t length = utf8_cut(*s, k_bus_str_max);
            put_le(out, length, 2);
            out.insert(out.end(), s->begin(), s->begin() + static_cast<std::ptrdiff_t>(length));
        } else if (const auto* v = std::get_if<BusVec3>(&value)) {
            for (const std::uint32_t component : v->bits) {
                put_le(out, component, 4);
            }
        }
    }
    return out;
}

std::optional<std::vector<BusValue>> decode_bus_values(std::span<const std::uint8_t> bytes) {
    std::vector<BusValue> values;
    std::size_t at = 0;
    // `at` never passes the end, so this subtraction cannot wrap, whereas at + count could.
    const auto have = [&](std::size_t count) { return bytes.size() - at >= count; };
    while (at < bytes.size()) {
        const std::uint8_t tag = bytes[at++];
        switch (tag) {
        case k_tag_int:
            if (!have(8)) {
                return std::nullopt;
            }
            values.emplace_back(static_cast<std::int64_t>(get_le(bytes, at, 8)));
            at += 8;
            break;
        case k_tag_float:
            if (!have(8)) {
                return std::nullopt;
            }
            values.emplace_back(__builtin_bit_cast(double, get_le(bytes, at, 8)));
            at += 8;
            break;
        case k_tag_bool:
            if (!have(1)) {
                return std::nullopt;
            }
            values.emplace_back(bytes[at] != 0);
            at += 1;
            break;
        case k_tag_str: {
            if (!have(2)) {
                return std::nullopt;
            }
            const std::size_t length = get_le(bytes, at, 2);
            at += 2;
            if (!have(length)) {
                return std::nullopt;
            }
            std::string text(reinterpret_cast<const char*>(bytes.data() + at), length);
            if (!is_valid_utf8(text)) {
                return std::nullopt;
            }
            values.emplace_back(std::move(text));
            at += length;
            break;
        }
        case k_tag_vec3: {
            if (!have(12)) {
                return std::nullopt;
            }
            BusVec3 v{};
            for (int i = 0; i < 3; ++i) {
                v.bits[i] = static_cast<std::uint32_t>(get_le(bytes, at + 4 * i, 4));
            }
            values.emplace_back(v);
            at += 12;
            break;
        }
        default:
            // Without a known tag the value's size is unknown too, so there is no way to skip to
            // the next one.
            return std::nullopt;
        }
    }
    return values;
}

std::optional<std::int64_t> bus_value_as_int(std::span<const BusValue> values, std::size_t index) {
    if (index >= values.size()) {
        return std::nullopt;
    }
    if (const auto* i = std::get_if<std::int64_t>(&values[index])) {
        return *i;
    }
    if (const auto* f = std::get_if<double>(&values[index])) {
        // NaN fails the comparison and so gives none.
        if (std::fabs(*f) < k_float_int_limit && std::trunc(*f) == *f) {
            // The cast is well defined here: the value is whole and far inside the 64-bit range.
            return static_cast<std::int64_t>(*f);
        }
    }
    return std::nullopt;
}

const std::string* bus_value_as_str(std::span<const BusValue> values, std::size_t index) {
    // The pointer leads into the caller's list and is good only while that element stays alive and
    // unchanged.
    return index < values.size() ? std::get_if<std::string>(&values[index]) : nullptr;
}

} // namespace quarn::rt
