// The strict JSON reader of the glTF import, and the lookups every later step uses.
//
// Safe on untrusted input: at most k_json_max_depth nested containers (recursion is bounded by
// it), at most k_json_max_values values in one document, and the tree is allocated once, at its
// exact size (the strings at their raw length), after a first pass has measured the whole text;
// the building pass checks the grammar and never trusts the measure beyond the memory it sized.
// Numbers are correctly rounded (a 128-bit fast path, exact big integers where it cannot
// decide). Strict: no comments, no trailing commas, no leading '+' or '.' in numbers; object
// members stay in document order, duplicates included. After the value only whitespace, 0x00
// and 0x20 may follow (GLB padding).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace quarn {

// 64 levels are far beyond any glTF document and keep the recursion's stack use small.
inline constexpr std::uint32_t k_json_max_depth = 64;
// 8M values (a 128 MiB tree) is far beyond any real glTF document, whose bulk data lives in the
// BIN chunk; it bounds the tree a hostile JSON chunk can make.
inline constexpr std::uint64_t k_json_max_values = 8u << 20;

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// One parsed value. Values live in their JsonDocument and point into it; they are valid while
// the document lives. An Object's members are (key, value) pairs in document order.
class JsonValue {
public:
    JsonKind kind() const { return kind_; }
    bool is_number() const { return kind_ == JsonKind::Number; }
    bool is_string() const { return kind_ == JsonKind::String; }
    bool is_array() const { return kind_ == JsonKind::Array; }
    bool is_object() const { return kind_ == JsonKind::Object; }
    bool is_bool() const { return kind_ == JsonKind::Bool; }

    bool boolean() const { return kind_ == JsonKind::Bool && flag_; }
    double number() const { return kind_ == JsonKind::Number ? number_ : 0.0; }
    // The text of a String with escapes resolved; empty for other kinds.
    std::string_view text() const {
        return kind_ == JsonKind::String ? std::string_view(text_, count_) : std::string_view();
    }
    // Elements of an Array or members of an Object; 0 for other kinds.
    std::size_t size() const {
        return kind_ == JsonKind::Array || kind_ == JsonKind::Object ? count_ : 0;
    }
    // Element i of an Array (i below size()).
    const JsonValue& element(std::size_t i) const { return children_[i]; }
    // Key and value of member i of an Object (i below size()).
    std::string_view key(std::size_t i) const { return children_[2 * i].text(); }
    const JsonValue& member(std::size_t i) const { return children_[2 * i + 1]; }
    // Element i of an Array, or none when this is no Array or i is past its end.
    const JsonValue* at(std::uint64_t i) const {
        return kind_ == JsonKind::Array && i < count_ ? &children_[i] : nullptr;
    }

private:
    friend class JsonBuilder;
    // Made only by the builder, which writes every field of every value: a document's values are
    // allocated without being filled first (the tree can take tens of megabytes).
    JsonKind kind_;
    bool flag_;
    std::uint32_t count_;
    union {
        double number_;
        const JsonValue* children_;
        const char* text_;
    };
};
static_assert(sizeof(JsonValue) == 16);
static_assert(std::is_trivially_default_constructible_v<JsonValue>);

// A parsed document: owns every value and every string of the tree.
class JsonDocument {
public:
    const JsonValue& root() const { return values_[0]; }

private:
    friend class JsonBuilder;
    std::unique_ptr<JsonValue[]> values_;
    std::unique_ptr<char[]> strings_;
};

// The one failure of the reader; it carries no position (the glTF reader reports it as its
// "GLB JSON chunk is invalid").
struct JsonError {};

// Parses one document. `text` must already be known to be valid UTF-8.
std::expected<JsonDocument, JsonError> parse_json(std::string_view text);

// The value of the first member of `value` whose key equals `key` byte for byte; none when
// `value` is no Object (or is none) or no member matches.
const JsonValue* json_get(const JsonValue* value, std::string_view key);
inline const JsonValue* json_get(const JsonValue& value, std::string_view key) {
    return json_get(&value, key);
}

// Fixed-size number arrays: start from the defaults; an Array of at least 3 (4) elements
// replaces each default whose element is a Number (narrowed to 32 bits).
std::array<float, 3> json_vec3(const JsonValue* value, std::array<float, 3> defaults);
std::array<float, 4> json_vec4(const JsonValue* value, std::array<float, 4> defaults);

// The index rule: a member counts as an index, count, offset, length, stride or code only when
// it is a Number of at least 0 (never NaN); it is truncated toward zero, and 2^64 or more gives
// the largest 64-bit value (which fails every range check). None when it does not count.
std::optional<std::uint64_t> json_index(const JsonValue* value);

} // namespace quarn
