#include "quarn/gltf/json.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/gltf/json_number.hpp"

namespace quarn {

namespace {

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes the structure scan stops at: quotes, brackets, braces and commas.
constexpr std::array<bool, 256> k_structural = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : {'"', '[', ']', '{', '}', ','}) {
        t[c] = true;
    }
    return t;
}();

// Bytes that end a plain run inside a string: the quote, the backslash and control characters.
constexpr std::array<bool, 256> k_string_stop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) {
        t[c] = true;
    }
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Finding the next byte of a kind, sixteen bytes at a time where the text allows (every target of
// this program has SSE2), then byte by byte. Each returns `end` when there is none.
#if defined(__SSE2__)
template <class Match>
const char* find_first(const char* p, const char* end, Match match) {
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(match(chunk));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
    return p;
}
#endif

// The next quote, bracket, brace or comma.
const char* find_structural(const char* p, const char* end) {
#if defined(__SSE2__)
    p = find_first(p, end, [](__m128i c) {
        const __m128i quote = _mm_cmpeq_epi8(c, _mm_set1_epi8('"'));
        const __m128i comma = _mm_cmpeq_epi8(c, _mm_set1_epi8(','));
        // '[' and ']' are '{' and '}' with bit 5 clear: set it and compare once for each pair.
        const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
        const __m128i opening = _mm_cmpeq_epi8(folded, _mm_set1_epi8('{'));
        const __m128i closing = _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'));
        return _mm_or_si128(_mm_or_si128(quote, comma), _mm_or_si128(opening, closing));
    });
#endif
    while (p < end && !k_structural[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p;
}

// The next quote or backslash.
const char* find_quote_or_backslash(const char* p, const char* end) {
#if defined(__SSE2__)
    p = find_first(p, end, [](__m128i c) {
        return _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')),
                            _mm_cmpeq_epi8(c, _mm_set1_epi8('\\')));
    });
#endif
    while (p < end && *p != '"' && *p != '\\') {
        ++p;
    }
    return p;
}

// The next quote, backslash or control character (the end of a plain run in a string).
const char* find_string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
    p = find_first(p, end, [](__m128i c) {
        const __m128i control =
            _mm_cmpeq_epi8(_mm_max_epu8(c, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
        return _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(c, _mm_set1_epi8('\\'))));
    });
#endif
    while (p < end && !k_string_stop[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p;
}

// The sizes of a document's tree, from a quick scan of its structure: the number of children of
// every container (in the order the containers open), all values, and an upper bound of the
// string bytes (the raw length of every string; escapes only shrink). For a well-formed text the
// counts are exact; for any other text the parse fails whatever they are, and the builder never
// trusts them beyond the memory they size. Fails early on what surely fails the parse: a 65th
// nested container, more than k_json_max_values values, an unclosed string or container.
struct TreeSizes {
    std::vector<std::uint32_t> child_counts;
    std::uint64_t values = 1;
    std::uint64_t string_bytes = 0;
};

bool measure_tree(std::string_view text, TreeSizes& out) {
    struct Open {
        const char* at; // the bracket or brace
        std::uint32_t ordinal;
        std::uint32_t commas;
    };
    Open open[k_json_max_depth];
    std::uint32_t depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (true) {
        p = find_structural(p, end);
        if (p == end) {
            return depth == 0;
        }
        switch (*p) {
        case '"': {
            const char* start = ++p;
            while (true) {
                p = find_quote_or_backslash(p, end);
                if (p == end) {
                    return false;
                }
                if (*p == '"') {
                    break;
                }
                p += 2; // an escape: its letter is never the closing quote
                if (p >= end) {
                    return false;
                }
            }
            out.string_bytes += static_cast<std::uint64_t>(p - start);
            ++p;
            break;
        }
        case '[':
        case '{':
            if (depth >= k_json_max_depth) {
                return false;
            }
            open[depth++] = {p, static_cast<std::uint32_t>(out.child_counts.size()), 0};
            out.child_counts.push_back(0);
            ++p;
            break;
        case ']':
        case '}': {
            if (depth == 0) {
                return false;
            }
            const Open& o = open[--depth];
            const char* before = p - 1;
            while (before > o.at && is_space(*before)) {
                --before;
            }
            const std::uint32_t count = before == o.at ? 0 : o.commas + 1;
            out.child_counts[o.ordinal] = count;
            out.values += std::uint64_t{count} * (*o.at == '{' ? 2 : 1);
            if (out.values > k_json_max_values) {
                return false;
            }
            ++p;
            break;
        }
        default: // ','
            if (depth == 0) {
                return false;
            }
            ++open[depth - 1].commas;
            ++p;
            break;
        }
    }
}

} // namespace

// Builds the tree in one pass over the text after measure_tree has sized it: the values and the
// string bytes are allocated once, each container's children take one contiguous block, handed
// out in opening order, and every value is written straight into its final place. The builder
// checks the whole grammar itself; a text whose structure does not match the sizes fails.
class JsonBuilder {
public:
    JsonBuilder(std::string_view text, TreeSizes& sizes)
        : p_(text.data()), end_(text.data() + text.size()), sizes_(sizes) {}

    std::expected<JsonDocument, JsonError> run() {
        JsonDocument doc;
        doc.values_ =
            std::make_unique_for_overwrite<JsonValue[]>(static_cast<std::size_t>(sizes_.values));
        doc.strings_ = std::make_unique_for_overwrite<char[]>(
            static_cast<std::size_t>(sizes_.string_bytes) + 1);
        values_ = doc.values_.get();
        strings_ = doc.strings_.get();
        if (!parse_value(&values_[0])) {
            return std::unexpected(JsonError{});
        }
        skip_space();
        for (; p_ < end_; ++p_) {
            if (*p_ != '\0' && *p_ != ' ') {
                return std::unexpected(JsonError{});
            }
        }
        return doc;
    }

private:
    // Every value gets all its fields (the payload by its kind's member, right after).
    static void set(JsonValue* out, JsonKind kind, bool flag, std::uint32_t count) {
        out->kind_ = kind;
        out->flag_ = flag;
        out->count_ = count;
    }

    void skip_space() {
        while (p_ < end_ && is_space(*p_)) {
            ++p_;
        }
    }

    bool parse_value(JsonValue* out) {
        skip_space();
        if (p_ == end_) {
            return false;
        }
        const char c = *p_;
        if (c == '"') {
            return parse_string(out);
        }
        if (c == '[' || c == '{') {
            if (depth_ >= k_json_max_depth) {
                return false;
            }
            ++depth_;
            const bool ok = parse_container(out, c == '{');
            --depth_;
            return ok;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (static_cast<std::size_t>(end_ - p_) < word.size() ||
                std::string_view(p_, word.size()) != word) {
                return false;
            }
            p_ += word.size();
            set(out, c == 'n' ? JsonKind::Null : JsonKind::Bool, c == 't', 0);
            out->number_ = 0.0;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            JsonNumberScan scan;
            const char* start = p_;
            const char* past = scan_json_number(p_, end_, scan);
            if (past == nullptr) {
                return false;
            }
            p_ = past;
            set(out, JsonKind::Number, false, 0);
            out->number_ = json_number_value(scan, std::string_view(start, past - start));
            return true;
        }
        return false;
    }

    bool emit(const char* bytes, std::size_t n) {
        if (n > sizes_.string_bytes - string_used_) {
            return false; // more than measured: the text is not what was measured
        }
        std::memcpy(strings_ + string_used_, bytes, n);
        string_used_ += n;
        return true;
    }

    bool parse_string(JsonValue* out) {
        ++p_; // opening quote
        const std::uint64_t first = string_used_;
        while (true) {
            const char* run = p_;
            p_ = find_string_stop(p_, end_);
            if (p_ > run && !emit(run, static_cast<std::size_t>(p_ - run))) {
                return false;
            }
            if (p_ == end_) {
                return false;
            }
            const char c = *p_;
            if (c == '"') {
                ++p_;
                break;
            }
            if (c != '\\' || !parse_escape()) {
                return false; // a raw control character, or a bad escape
            }
        }
        set(out, JsonKind::String, false, static_cast<std::uint32_t>(string_used_ - first));
        out->text_ = strings_ + first;
        return true;
    }

    bool parse_escape() {
        ++p_; // backslash
        if (p_ == end_) {
            return false;
        }
        const char e = *p_++;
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
        return emit(&single, 1);
    }

    // The four hex digits at `at` as a code value; none when fewer remain or one is not hex.
    std::optional<std::uint32_t> hex4(const char* at) const {
        if (at > end_ || end_ - at < 4) {
            return std::nullopt;
        }
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = rt::hex_digit(at[i]);
            if (h < 0) {
                return std::nullopt;
            }
            code = code * 16 + static_cast<std::uint32_t>(h);
        }
        return code;
    }

    bool parse_unicode_escape() {
        const auto first = hex4(p_);
        if (!first) {
            return false;
        }
        p_ += 4;
        std::uint32_t code = *first;
        if (code >= 0xD800 && code <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
            // A high half directly followed by an escaped low half is one code point; anything
            // else after it is read as usual.
            const auto low = hex4(p_ + 2);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                p_ += 6;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD; // a half without its partner
        }
        char bytes[rt::k_utf8_max_length];
        const std::size_t n = rt::encode_utf8(code, bytes);
        return emit(bytes, n);
    }

    // Arrays and objects. An object's member is two values in its block: key, then value.
    bool parse_container(JsonValue* out, bool object) {
        ++p_; // opening bracket
        const char close = object ? '}' : ']';
        const std::size_t ordinal = next_container_++;
        if (ordinal >= sizes_.child_counts.size()) {
            return false;
        }
        const std::uint32_t count = sizes_.child_counts[ordinal];
        const std::uint64_t width = object ? 2 : 1;
        if (std::uint64_t{count} * width > sizes_.values - next_value_) {
            return false;
        }
        JsonValue* block = values_ + next_value_;
        next_value_ += std::uint64_t{count} * width;
        set(out, object ? JsonKind::Object : JsonKind::Array, false, count);
        out->children_ = block;
        skip_space();
        if (p_ == end_) {
            return false;
        }
        if (*p_ == close) {
            ++p_;
            return count == 0;
        }
        for (std::uint32_t seen = 0;; ++seen) {
            if (seen >= count) {
                return false;
            }
            JsonValue* slot = block + std::size_t{seen} * width;
            if (object) {
                skip_space();
                if (p_ == end_ || *p_ != '"' || !parse_string(slot)) {
                    return false;
                }
                skip_space();
                if (p_ == end_ || *p_ != ':') {
                    return false;
                }
                ++p_;
                ++slot;
            }
            if (!parse_value(slot)) {
                return false;
            }
            skip_space();
            if (p_ == end_) {
                return false;
            }
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == close) {
                ++p_;
                return seen + 1 == count;
            }
            return false;
        }
    }

    const char* p_;
    const char* const end_;
    const TreeSizes& sizes_;
    std::uint32_t depth_ = 0;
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
    TreeSizes sizes;
    if (!measure_tree(text, sizes)) {
        return std::unexpected(JsonError{});
    }
    JsonBuilder builder(text, sizes);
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
