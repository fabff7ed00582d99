#include "quarn/gltf/json.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/gltf/json_number.hpp"

namespace quarn {

// Parses in two passes over the same grammar. The first checks the whole text and counts: the
// number of children of every container (in the order the containers open), all values and all
// string bytes. The second allocates the tree once at that size and fills it: each container's
// children take one contiguous block, handed out in opening order, so every value is written
// straight into its final place.
class JsonBuilder {
public:
    explicit JsonBuilder(std::string_view text) : text_(text) {}

    std::expected<JsonDocument, JsonError> run() {
        if (!parse_document()) {
            return std::unexpected(JsonError{});
        }
        JsonDocument doc;
        doc.values_ = std::make_unique<JsonValue[]>(static_cast<std::size_t>(value_total_));
        doc.strings_ = std::make_unique<char[]>(static_cast<std::size_t>(string_total_) + 1);
        values_ = doc.values_.get();
        strings_ = doc.strings_.get();
        building_ = true;
        pos_ = 0;
        depth_ = 0;
        next_value_ = 1;
        next_container_ = 0;
        string_used_ = 0;
        if (!parse_document()) {
            return std::unexpected(JsonError{}); // cannot happen: the text passed once
        }
        return doc;
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip_space() {
        while (!at_end() && is_space(peek())) {
            ++pos_;
        }
    }

    bool parse_document() {
        value_total_ = 1;
        if (!parse_value(building_ ? &values_[0] : nullptr)) {
            return false;
        }
        skip_space();
        for (; !at_end(); ++pos_) {
            if (peek() != '\0' && peek() != ' ') {
                return false;
            }
        }
        return true;
    }

    bool parse_value(JsonValue* out) {
        skip_space();
        if (at_end()) {
            return false;
        }
        const char c = peek();
        if (c == '"') {
            return parse_string(out);
        }
        if (c == '[' || c == '{') {
            if (depth_ >= k_json_max_depth) {
                return false;
            }
            ++depth_;
            const bool ok = c == '[' ? parse_container(out, false) : parse_container(out, true);
            --depth_;
            return ok;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (text_.substr(pos_, word.size()) != word) {
                return false;
            }
            pos_ += word.size();
            if (out != nullptr) {
                out->kind_ = c == 'n' ? JsonKind::Null : JsonKind::Bool;
                out->flag_ = c == 't';
            }
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            return parse_number(out);
        }
        return false;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            ++pos_;
        }
        return pos_ > start;
    }

    bool parse_number(JsonValue* out) {
        const std::size_t start = pos_;
        if (peek() == '-') {
            ++pos_;
        }
        if (!digits()) {
            return false;
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (!digits()) {
                return false;
            }
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                ++pos_;
            }
            if (!digits()) {
                return false;
            }
        }
        if (out != nullptr) {
            out->kind_ = JsonKind::Number;
            out->number_ = decimal_to_double(text_.substr(start, pos_ - start));
        }
        return true;
    }

    void emit(const char* bytes, std::size_t n) {
        if (building_) {
            std::memcpy(strings_ + string_used_, bytes, n);
        }
        string_used_ += n;
    }

    bool parse_string(JsonValue* out) {
        ++pos_; // opening quote
        const std::uint64_t first = string_used_;
        while (true) {
            if (at_end()) {
                return false;
            }
            const char c = peek();
            if (c == '"') {
                ++pos_;
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (!parse_escape()) {
                    return false;
                }
                continue;
            }
            const std::size_t run = pos_;
            while (!at_end() && peek() != '"' && peek() != '\\' &&
                   static_cast<unsigned char>(peek()) >= 0x20) {
                ++pos_;
            }
            emit(text_.data() + run, pos_ - run);
        }
        if (!building_) {
            string_total_ = string_used_;
        } else if (out != nullptr) {
            out->kind_ = JsonKind::String;
            out->count_ = static_cast<std::uint32_t>(string_used_ - first);
            out->text_ = strings_ + first;
        }
        return true;
    }

    bool parse_escape() {
        ++pos_; // backslash
        if (at_end()) {
            return false;
        }
        const char e = peek();
        ++pos_;
        char single = 0;
        switch (e) {
        case '"':
            single = '"';
            break;
        case '\\':
            single = '\\';
            break;
        case '/':
            single = '/';
            break;
        case 'b':
            single = '\b';
            break;
        case 'f':
            single = '\f';
            break;
        case 'n':
            single = '\n';
            break;
        case 'r':
            single = '\r';
            break;
        case 't':
            single = '\t';
            break;
        case 'u':
            return parse_unicode_escape();
        default:
            return false;
        }
        emit(&single, 1);
        return true;
    }

    // The four hex digits at `at` as a code value; none when fewer remain or one is not hex.
    std::optional<std::uint32_t> hex4(std::size_t at) const {
        if (at > text_.size() || text_.size() - at < 4) {
            return std::nullopt;
        }
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int h = rt::hex_digit(text_[at + i]);
            if (h < 0) {
                return std::nullopt;
            }
            code = code * 16 + static_cast<std::uint32_t>(h);
        }
        return code;
    }

    bool parse_unicode_escape() {
        const auto first = hex4(pos_);
        if (!first) {
            return false;
        }
        pos_ += 4;
        std::uint32_t code = *first;
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            // A high half directly followed by an escaped low half is one code point; anything
            // else after it is read as usual.
            const auto low = hex4(pos_ + 2);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                pos_ += 6;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD; // a half without its partner
        }
        char bytes[rt::k_utf8_max_length];
        const std::size_t n = rt::encode_utf8(code, bytes);
        emit(bytes, n);
        return true;
    }

    // Arrays and objects. An object's member is two values in its block: key, then value.
    bool parse_container(JsonValue* out, bool object) {
        ++pos_; // opening bracket
        const char close = object ? '}' : ']';
        const std::size_t ordinal = next_container_++;
        JsonValue* block = nullptr;
        std::uint32_t count = 0;
        if (building_) {
            count = child_counts_[ordinal];
            block = values_ + next_value_;
            next_value_ += std::uint64_t{count} * (object ? 2 : 1);
            out->kind_ = object ? JsonKind::Object : JsonKind::Array;
            out->count_ = count;
            out->children_ = block;
        } else {
            child_counts_.push_back(0);
        }
        skip_space();
        if (at_end()) {
            return false;
        }
        std::uint32_t seen = 0;
        if (peek() == close) {
            ++pos_;
            return true;
        }
        while (true) {
            if (!building_) {
                value_total_ += object ? 2 : 1;
                if (value_total_ > k_json_max_values) {
                    return false;
                }
            } else if (seen >= count) {
                return false; // the second pass disagrees with the first: cannot happen
            }
            JsonValue* slot = building_ ? block + std::size_t{seen} * (object ? 2 : 1) : nullptr;
            if (object) {
                skip_space();
                if (at_end() || peek() != '"' || !parse_string(slot)) {
                    return false;
                }
                skip_space();
                if (at_end() || peek() != ':') {
                    return false;
                }
                ++pos_;
            }
            if (!parse_value(slot == nullptr ? nullptr : slot + (object ? 1 : 0))) {
                return false;
            }
            ++seen;
            if (!building_) {
                child_counts_[ordinal] = seen;
            }
            skip_space();
            if (at_end()) {
                return false;
            }
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == close) {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint32_t depth_ = 0;
    bool building_ = false;
    std::vector<std::uint32_t> child_counts_;
    std::uint64_t value_total_ = 1;
    std::uint64_t string_total_ = 0;
    std::uint64_t string_used_ = 0;
    std::size_t next_container_ = 0;
    std::uint64_t next_value_ = 1;
    JsonValue* values_ = nullptr;
    char* strings_ = nullptr;
};

std::expected<JsonDocument, JsonError> parse_json(std::string_view text) {
    // The counts are 32-bit; a longer text cannot be a GLB chunk anyway.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(JsonError{});
    }
    JsonBuilder builder(text);
    return builder.run();
}

const JsonValue* json_get(const JsonValue* value, std::string_view key) {
    if (value == nullptr || !value->is_object()) {
        return nullptr;
    }
    for (std::size_t i = 0; i < value->size(); ++i) {
        if (value->key(i) == key) {
            return &value->member(i);
        }
    }
    return nullptr;
}

namespace {
template <std::size_t N>
std::array<float, N> json_vec(const JsonValue* value, std::array<float, N> out) {
    if (value == nullptr || !value->is_array() || value->size() < N) {
        return out;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (value->element(i).is_number()) {
            out[i] = static_cast<float>(value->element(i).number());
        }
    }
    return out;
}
} // namespace

std::array<float, 3> json_vec3(const JsonValue* value, std::array<float, 3> defaults) {
    return json_vec<3>(value, defaults);
}

std::array<float, 4> json_vec4(const JsonValue* value, std::array<float, 4> defaults) {
    return json_vec<4>(value, defaults);
}

std::optional<std::uint64_t> json_index(const JsonValue* value) {
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    const double v = value->number();
    if (!(v >= 0.0)) {
        return std::nullopt;
    }
    if (v >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(v);
}

} // namespace quarn
