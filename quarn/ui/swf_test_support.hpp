// A small reader of SWF files and of the ActionScript 3 byte code (ABC) inside them, for the tests
// that check the movies the library carries: the header, the tags, the fonts (DefineFont3), the
// class names (SymbolClass) and the classes of a DoABC tag with their instance methods and
// variables; and the check of a movie against its contract with the bridge (`movie_problems`).
//
// Reads only what those checks need and stops at the first fault with a text that says where. Safe
// on any bytes: every read is bounded by its span, and counts are checked against the bytes left
// before anything is allocated for them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::swf_test {

using Bytes = std::span<const std::uint8_t>;

// Tag codes the checks look at.
inline constexpr std::uint16_t k_tag_end = 0;
inline constexpr std::uint16_t k_tag_show_frame = 1;
inline constexpr std::uint16_t k_tag_file_attributes = 69;
inline constexpr std::uint16_t k_tag_define_font3 = 75;
inline constexpr std::uint16_t k_tag_symbol_class = 76;
inline constexpr std::uint16_t k_tag_do_abc = 82;

// FileAttributes flag: the movie's code is ActionScript 3.
inline constexpr std::uint8_t k_attribute_as3 = 0x08;

// Reads little-endian fields from a span; any read past the end sets `failed` and yields zero.
class ByteReader {
public:
    explicit ByteReader(Bytes bytes) : bytes_(bytes) {}

    bool failed() const { return failed_; }
    std::size_t position() const { return pos_; }
    std::size_t left() const { return failed_ ? 0 : bytes_.size() - pos_; }

    Bytes take(std::size_t count) {
        if (failed_ || count > bytes_.size() - pos_) {
            failed_ = true;
            return {};
        }
        Bytes part = bytes_.subspan(pos_, count);
        pos_ += count;
        return part;
    }

    std::uint8_t u8() {
        Bytes b = take(1);
        return b.empty() ? 0 : b[0];
    }

    std::uint16_t u16() {
        Bytes b = take(2);
        return b.empty() ? 0 : static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }

    std::uint32_t u32() {
        Bytes b = take(4);
        if (b.empty()) {
            return 0;
        }
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }

    // ABC's variable-length integer: up to five bytes of seven bits each, low bits first.
    std::uint32_t u30() {
        std::uint32_t value = 0;
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t b = u8();
            value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                return value;
            }
        }
        return value;
    }

    // A NUL-terminated string; fails when no NUL comes before the end.
    std::string c_string() {
        std::string text;
        while (!failed_) {
            const std::uint8_t b = u8();
            if (failed_ || b == 0) {
                break;
            }
            text.push_back(static_cast<char>(b));
        }
        return text;
    }

    // A count of records of at least `min_size` bytes each that must fit in what is left.
    std::optional<std::uint32_t> count(std::uint32_t value, std::size_t min_size = 1) {
        if (failed_ || value > left() / min_size) {
            failed_ = true;
            return std::nullopt;
        }
        return value;
    }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// ---- the file and its tags ----

struct SwfTag {
    std::uint16_t code = 0;
    std::size_t offset = 0; // of the tag's header in the file
    Bytes body;
};

struct SwfFile {
    char signature[3] = {};
    std::uint8_t version = 0;
    std::uint32_t length = 0; // the header's file length field
    std::int32_t stage_x_min = 0, stage_x_max = 0, stage_y_min = 0, stage_y_max = 0; // twips
    std::uint16_t frame_rate = 0;                                                    // 8.8 fixed
    std::uint16_t frame_count = 0;
    std::vector<SwfTag> tags; // up to and with the End tag
};

// Signed `bits`-wide field of a bit stream read from the high bit of each byte down.
inline std::int32_t read_signed_bits(Bytes bytes, std::size_t& bit, int bits) {
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++bit) {
        const std::uint8_t b = bytes[bit / 8];
        value = value << 1 | ((b >> (7 - bit % 8)) & 1);
    }
    if (bits > 0 && bits < 32 && (value >> (bits - 1)) & 1) {
        value |= ~0u << bits;
    }
    return static_cast<std::int32_t>(value);
}

// The header and every tag up to the End tag, which must be the file's last bytes. Reads the file
// as uncompressed whatever its signature ("FWS", or "GFX" as the library carries it): the caller
// checks the signature, and a compressed file fails on its tags.
inline std::expected<SwfFile, std::string> read_swf(Bytes bytes) {
    SwfFile file;
    ByteReader in(bytes);
    Bytes signature = in.take(3);
    file.version = in.u8();
    file.length = in.u32();
    if (in.failed()) {
        return std::unexpected("shorter than a header");
    }
    for (int i = 0; i < 3; ++i) {
        file.signature[i] = static_cast<char>(signature[i]);
    }
    // The stage rectangle: a 5-bit field width, then four fields of that width.
    Bytes first = in.take(1);
    if (in.failed()) {
        return std::unexpected("no stage rectangle");
    }
    const int bits = first[0] >> 3;
    const std::size_t rect_bytes = (5 + 4 * static_cast<std::size_t>(bits) + 7) / 8;
    if (rect_bytes - 1 > in.left()) {
        return std::unexpected("stage rectangle cut off");
    }
    Bytes rect = bytes.subspan(8, rect_bytes);
    in.take(rect_bytes - 1);
    std::size_t bit = 5;
    file.stage_x_min = read_signed_bits(rect, bit, bits);
    file.stage_x_max = read_signed_bits(rect, bit, bits);
    file.stage_y_min = read_signed_bits(rect, bit, bits);
    file.stage_y_max = read_signed_bits(rect, bit, bits);
    file.frame_rate = in.u16();
    file.frame_count = in.u16();
    if (in.failed()) {
        return std::unexpected("header cut off");
    }
    while (true) {
        SwfTag tag;
        tag.offset = in.position();
        const std::uint16_t head = in.u16();
        tag.code = head >> 6;
        std::uint32_t length = head & 0x3F;
        if (length == 0x3F) {
            length = in.u32();
        }
        if (in.failed()) {
            return std::unexpected("tag header at " + std::to_string(tag.offset) + " cut off");
        }
        if (length > in.left()) {
            return std::unexpected("tag " + std::to_string(tag.code) + " at " +
                                   std::to_string(tag.offset) + " runs past the end");
        }
        tag.body = in.take(length);
        file.tags.push_back(tag);
        if (tag.code == k_tag_end) {
            break;
        }
        if (in.left() == 0) {
            return std::unexpected("no End tag");
        }
    }
    if (in.left() != 0) {
        return std::unexpected(std::to_string(in.left()) + " bytes after the End tag");
    }
    return file;
}

// ---- fonts and class names ----

struct SwfFont {
    std::uint16_t id = 0;
    std::uint8_t flags = 0;
    std::string name;
    std::vector<std::uint16_t> codes; // one a glyph, in glyph order
};

// A DefineFont3 tag: its id, flags, name and code table (the shapes are not read).
inline std::expected<SwfFont, std::string> read_define_font3(Bytes body) {
    constexpr std::uint8_t k_wide_offsets = 0x08;
    constexpr std::uint8_t k_wide_codes = 0x04;
    SwfFont font;
    ByteReader in(body);
    font.id = in.u16();
    font.flags = in.u8();
    in.u8(); // language
    Bytes name = in.take(in.u8());
    const std::uint16_t glyphs = in.u16();
    if (in.failed()) {
        return std::unexpected("font header cut off");
    }
    font.name.assign(name.begin(), name.end());
    while (!font.name.empty() && font.name.back() == '\0') {
        font.name.pop_back();
    }
    if (glyphs == 0) {
        return font;
    }
    if ((font.flags & k_wide_codes) == 0) {
        return std::unexpected("font without wide codes");
    }
    // The offsets (to each glyph's shape, then to the code table) count from the table's start.
    const std::size_t table_start = in.position();
    const bool wide = (font.flags & k_wide_offsets) != 0;
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i <= glyphs; ++i) {
        offsets.push_back(wide ? in.u32() : in.u16());
    }
    if (in.failed()) {
        return std::unexpected("font offset table cut off");
    }
    for (std::size_t i = 0; i < glyphs; ++i) {
        if (offsets[i] > offsets[i + 1]) {
            return std::unexpected("font glyph " + std::to_string(i) + " ends before it starts");
        }
    }
    const std::uint64_t code_table = table_start + static_cast<std::uint64_t>(offsets[glyphs]);
    if (code_table + 2ull * glyphs > body.size()) {
        return std::unexpected("font code table past the tag's end");
    }
    ByteReader codes(body.subspan(static_cast<std::size_t>(code_table)));
    for (std::size_t i = 0; i < glyphs; ++i) {
        font.codes.push_back(codes.u16());
    }
    return font;
}

struct SymbolName {
    std::uint16_t id = 0;
    std::string name;
};

inline std::expected<std::vector<SymbolName>, std::string> read_symbol_class(Bytes body) {
    ByteReader in(body);
    const auto count = in.count(in.u16(), 3);
    std::vector<SymbolName> names;
    for (std::uint32_t i = 0; count && i < *count; ++i) {
        SymbolName symbol;
        symbol.id = in.u16();
        symbol.name = in.c_string();
        names.push_back(symbol);
    }
    if (in.failed()) {
        return std::unexpected("SymbolClass tag cut off");
    }
    return names;
}

// ---- ActionScript 3 byte code ----

struct AbcMethodTrait {
    std::string name;
    bool is_public = false; // in the public namespace
    std::uint32_t param_count = 0;
};

struct AbcClass {
    std::string name;                    // "pkg.Name", or "Name" in the top-level package
    std::string super_name;              // empty for none
    std::uint8_t flags = 0;              // instance flags: 0x01 sealed, 0x02 final, 0x04 interface
    std::vector<AbcMethodTrait> methods; // instance methods (not getters and setters)
    std::vector<std::string> variables;  // public instance variables (slots and constants)
};

struct AbcFile {
    std::vector<AbcClass> classes;

    const AbcClass* find(std::string_view name) const {
        for (const AbcClass& c : classes) {
            if (c.name == name) {
                return &c;
            }
        }
        return nullptr;
    }
};

namespace detail {

constexpr std::uint8_t k_namespace_package = 0x16;

struct Namespace {
    std::uint8_t kind = 0;
    std::uint32_t name = 0;
};

struct Multiname {
    std::uint8_t kind = 0;
    std::uint32_t ns = 0;
    std::uint32_t name = 0;
};

struct ConstantPool {
    std::vector<std::string> strings{""};
    std::vector<Namespace> namespaces{Namespace{}};
    std::vector<Multiname> multinames{Multiname{}};

    std::string string(std::uint32_t index) const {
        return index < strings.size() ? strings[index] : std::string();
    }

    // The qualified name of a QName ("pkg.Name"); other kinds give just their name.
    std::string qualified(std::uint32_t index, bool* out_public = nullptr) const {
        if (index == 0 || index >= multinames.size()) {
            return {};
        }
        const Multiname& m = multinames[index];
        std::string pkg;
        if (m.ns != 0 && m.ns < namespaces.size()) {
            pkg = string(namespaces[m.ns].name);
            if (out_public) {
                *out_public = namespaces[m.ns].kind == k_namespace_package && pkg.empty();
            }
        }
        return pkg.empty() ? string(m.name) : pkg + "." + string(m.name);
    }
};

inline bool read_constant_pool(ByteReader& in, ConstantPool& pool) {
    // Integers, unsigned integers and doubles are skipped; index 0 of every pool is implied.
    for (std::uint32_t n = in.u30(), i = 1; i < n && !in.failed(); ++i) {
        in.u30();
    }
    for (std::uint32_t n = in.u30(), i = 1; i < n && !in.failed(); ++i) {
        in.u30();
    }
    if (const auto n = in.count(in.u30(), 8); n && *n > 0) {
        in.take((*n - 1) * 8ull);
    }
    const auto strings = in.count(in.u30());
    for (std::uint32_t i = 1; strings && i < *strings && !in.failed(); ++i) {
        Bytes text = in.take(in.u30());
        pool.strings.emplace_back(text.begin(), text.end());
    }
    const auto namespaces = in.count(in.u30(), 2);
    for (std::uint32_t i = 1; namespaces && i < *namespaces && !in.failed(); ++i) {
        Namespace ns;
        ns.kind = in.u8();
        ns.name = in.u30();
        pool.namespaces.push_back(ns);
    }
    const auto sets = in.count(in.u30());
    for (std::uint32_t i = 1; sets && i < *sets && !in.failed(); ++i) {
        for (std::uint32_t k = 0, n = in.u30(); k < n && !in.failed(); ++k) {
            in.u30();
        }
    }
    const auto multinames = in.count(in.u30());
    for (std::uint32_t i = 1; multinames && i < *multinames && !in.failed(); ++i) {
        Multiname m;
        m.kind = in.u8();
        switch (m.kind) {
        case 0x07: // QName
        case 0x0D: // QNameA
            m.ns = in.u30();
            m.name = in.u30();
            break;
        case 0x0F: // RTQName
        case 0x10: // RTQNameA
            m.name = in.u30();
            break;
        case 0x11: // RTQNameL
        case 0x12: // RTQNameLA
            break;
        case 0x09: // Multiname
        case 0x0E: // MultinameA
            m.name = in.u30();
            in.u30(); // namespace set
            break;
        case 0x1B: // MultinameL
        case 0x1C: // MultinameLA
            in.u30();
            break;
        case 0x1D: // TypeName: a generic name and its parameters
            in.u30();
            for (std::uint32_t k = 0, n = in.u30(); k < n && !in.failed(); ++k) {
                in.u30();
            }
            break;
        default:
            return false;
        }
        pool.multinames.push_back(m);
    }
    return !in.failed();
}

// Reads a trait list; instance methods go to `out_methods` (when given) with their method index,
// public variables to `out_variables` (when given).
struct MethodRef {
    AbcMethodTrait trait;
    std::uint32_t method = 0;
};

inline bool read_traits(ByteReader& in, const ConstantPool& pool,
                        std::vector<MethodRef>* out_methods,
                        std::vector<std::string>* out_variables = nullptr) {
    constexpr std::uint8_t k_attribute_metadata = 0x04;
    const auto count = in.count(in.u30(), 3);
    for (std::uint32_t i = 0; count && i < *count && !in.failed(); ++i) {
        const std::uint32_t name = in.u30();
        const std::uint8_t kind = in.u8();
        switch (kind & 0x0F) {
        case 0: // Slot
        case 6: // Const
        {
            in.u30();
            in.u30();
            if (in.u30() != 0) {
                in.u8();
            }
            bool is_public = false;
            std::string variable = pool.qualified(name, &is_public);
            if (out_variables && is_public) {
                out_variables->push_back(std::move(variable));
            }
            break;
        }
        case 1: // Method
        case 2: // Getter
        case 3: // Setter
        {
            in.u30(); // disp id
            const std::uint32_t method = in.u30();
            if ((kind & 0x0F) == 1 && out_methods) {
                MethodRef ref;
                ref.trait.name = pool.qualified(name, &ref.trait.is_public);
                ref.method = method;
                out_methods->push_back(ref);
            }
            break;
        }
        case 4: // Class
        case 5: // Function
            in.u30();
            in.u30();
            break;
        default:
            return false;
        }
        if (kind >> 4 & k_attribute_metadata) {
            for (std::uint32_t k = 0, n = in.u30(); k < n && !in.failed(); ++k) {
                in.u30();
            }
        }
    }
    return !in.failed();
}

} // namespace detail

// The classes of an ABC block (a DoABC tag's body after its flags and name), with the parameter
// count of each instance method. Method bodies and scripts are not read.
inline std::expected<AbcFile, std::string> read_abc(Bytes abc) {
    constexpr std::uint8_t k_has_optional = 0x08;
    constexpr std::uint8_t k_has_param_names = 0x80;
    constexpr std::uint8_t k_protected_namespace = 0x08;
    ByteReader in(abc);
    in.u16(); // minor version
    in.u16(); // major version
    detail::ConstantPool pool;
    if (!detail::read_constant_pool(in, pool)) {
        return std::unexpected("ABC constant pool unreadable at " + std::to_string(in.position()));
    }
    std::vector<std::uint32_t> param_counts;
    const auto methods = in.count(in.u30(), 4);
    for (std::uint32_t i = 0; methods && i < *methods && !in.failed(); ++i) {
        const std::uint32_t params = in.u30();
        in.u30(); // return type
        for (std::uint32_t k = 0; k < params && !in.failed(); ++k) {
            in.u30();
        }
        in.u30(); // name
        const std::uint8_t flags = in.u8();
        if (flags & k_has_optional) {
            for (std::uint32_t k = 0, n = in.u30(); k < n && !in.failed(); ++k) {
                in.u30();
                in.u8();
            }
        }
        if (flags & k_has_param_names) {
            for (std::uint32_t k = 0; k < params && !in.failed(); ++k) {
                in.u30();
            }
        }
        param_counts.push_back(params);
    }
    const auto metadata = in.count(in.u30(), 2);
    for (std::uint32_t i = 0; metadata && i < *metadata && !in.failed(); ++i) {
        in.u30();
        for (std::uint32_t k = 0, n = in.u30(); k < n && !in.failed(); ++k) {
            in.u30();
            in.u30();
        }
    }
    if (in.failed()) {
        return std::unexpected("ABC methods or metadata unreadable");
    }
    AbcFile file;
    const auto classes = in.count(in.u30(), 6);
    for (std::uint32_t i = 0; classes && i < *classes && !in.failed(); ++i) {
        AbcClass c;
        c.name = pool.qualified(in.u30());
        c.super_name = pool.qualified(in.u30());
        c.flags = in.u8();
        if (c.flags & k_protected_namespace) {
            in.u30();
        }
        for (std::uint32_t k = 0, n = in.u30(); k < n && !in.failed(); ++k) {
            in.u30(); // interface
        }
        in.u30(); // instance initialiser
        std::vector<detail::MethodRef> refs;
        if (!detail::read_traits(in, pool, &refs, &c.variables)) {
            return std::unexpected("traits of class " + c.name + " unreadable");
        }
        for (const detail::MethodRef& ref : refs) {
            if (ref.method >= param_counts.size()) {
                return std::unexpected("method " + ref.trait.name + " of " + c.name +
                                       " has no method record");
            }
            AbcMethodTrait trait = ref.trait;
            trait.param_count = param_counts[ref.method];
            c.methods.push_back(trait);
        }
        file.classes.push_back(c);
    }
    // The class records (static side) follow, one a class.
    for (std::size_t i = 0; i < file.classes.size() && !in.failed(); ++i) {
        in.u30(); // class initialiser
        if (!detail::read_traits(in, pool, nullptr)) {
            return std::unexpected("static traits of class " + file.classes[i].name +
                                   " unreadable");
        }
    }
    if (in.failed()) {
        return std::unexpected("ABC classes cut off");
    }
    return file;
}

// The ABC block of a DoABC tag's body: after the 32-bit flags and the NUL-terminated name.
inline std::expected<Bytes, std::string> do_abc_code(Bytes body) {
    ByteReader in(body);
    in.u32();
    in.c_string();
    if (in.failed()) {
        return std::unexpected("DoABC tag cut off");
    }
    return body.subspan(in.position());
}

// ---- what the library relies on in a movie ----

// "U+0041".
inline std::string code_point_name(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

struct RootMethod {
    const char* name;
    std::uint32_t param_count;
};

// A movie's side of its contract with the bridge.
struct MovieContract {
    std::vector<RootMethod> methods;    // public, on the document class or a class it extends
    std::vector<std::string> variables; // public variables there
    std::vector<std::string> classes;
    std::vector<std::string> fonts; // by their symbol names
    std::set<char32_t> characters;  // every font holds these
    bool fonts_exactly = false;     // ... and no other character from the space on
};

// What the game and the bridge rely on in a movie, checked over its bytes: a GFX file of version
// 10 whose length field is its size, a 1920 x 1080 stage at 30 frames a second with one frame,
// tags well formed up to the End tag, ActionScript 3 code, and the contract's classes, root
// methods, root variables and fonts. Each problem found is one line.
inline std::vector<std::string> movie_problems(Bytes bytes, const MovieContract& contract) {
    constexpr std::int32_t k_twips = 20;
    constexpr std::int32_t k_stage_width = 1920;
    constexpr std::int32_t k_stage_height = 1080;
    constexpr std::uint16_t k_frame_rate = 30 << 8; // 8.8 fixed point
    // Class chains are short; a longer one means a loop in the names.
    constexpr int k_max_class_depth = 16;
    std::vector<std::string> problems;
    const auto file = read_swf(bytes);
    if (!file) {
        problems.push_back("tags: " + file.error());
        return problems;
    }
    if (std::string_view(file->signature, 3) != "GFX") {
        problems.push_back("signature " + std::string(file->signature, 3) + ", not GFX");
    }
    if (file->version != 10) {
        problems.push_back("version " + std::to_string(file->version) + ", not 10");
    }
    if (file->length != bytes.size()) {
        problems.push_back("length field " + std::to_string(file->length) + ", size " +
                           std::to_string(bytes.size()));
    }
    if (file->stage_x_min != 0 || file->stage_y_min != 0 ||
        file->stage_x_max != k_stage_width * k_twips ||
        file->stage_y_max != k_stage_height * k_twips) {
        problems.push_back("stage is not 1920 x 1080");
    }
    if (file->frame_rate != k_frame_rate) {
        problems.push_back("frame rate " + std::to_string(file->frame_rate / 256.0));
    }
    const auto show_frames =
        std::count_if(file->tags.begin(), file->tags.end(),
                      [](const SwfTag& t) { return t.code == k_tag_show_frame; });
    if (file->frame_count != 1 || show_frames != 1) {
        problems.push_back("frames: header " + std::to_string(file->frame_count) + ", shown " +
                           std::to_string(show_frames));
    }
    if (file->tags.empty() || file->tags[0].code != k_tag_file_attributes ||
        file->tags[0].body.empty() || (file->tags[0].body[0] & k_attribute_as3) == 0) {
        problems.push_back("not marked as ActionScript 3 in a first FileAttributes tag");
    }

    std::vector<SymbolName> symbols;
    std::vector<SwfFont> fonts;
    AbcFile abc;
    for (const SwfTag& tag : file->tags) {
        if (tag.code == k_tag_symbol_class) {
            const auto names = read_symbol_class(tag.body);
            if (!names) {
                problems.push_back(names.error());
                continue;
            }
            symbols.insert(symbols.end(), names->begin(), names->end());
        } else if (tag.code == k_tag_define_font3) {
            const auto font = read_define_font3(tag.body);
            if (!font) {
                problems.push_back(font.error());
                continue;
            }
            fonts.push_back(*font);
        } else if (tag.code == k_tag_do_abc) {
            const auto code = do_abc_code(tag.body);
            const auto classes = code ? read_abc(*code) : std::unexpected(code.error());
            if (!classes) {
                problems.push_back(classes.error());
                continue;
            }
            abc.classes.insert(abc.classes.end(), classes->classes.begin(), classes->classes.end());
        }
    }
    const auto symbol_id = [&](std::string_view name) -> std::optional<std::uint16_t> {
        for (const SymbolName& s : symbols) {
            if (s.name == name) {
                return s.id;
            }
        }
        return std::nullopt;
    };

    for (const std::string& name : contract.classes) {
        if (!abc.find(name)) {
            problems.push_back("no class " + name);
        }
    }

    // The document class is the symbol of id 0; its members or those of a class it extends.
    std::string document;
    for (const SymbolName& s : symbols) {
        if (s.id == 0) {
            document = s.name;
        }
    }
    if (document.empty()) {
        problems.push_back("no document class");
    }
    std::vector<const AbcClass*> chain;
    for (const AbcClass* c = abc.find(document); c && chain.size() < k_max_class_depth;
         c = abc.find(c->super_name)) {
        chain.push_back(c);
    }
    for (const RootMethod& wanted : contract.methods) {
        const AbcMethodTrait* found = nullptr;
        for (const AbcClass* c : chain) {
            for (const AbcMethodTrait& m : c->methods) {
                if (!found && m.name == wanted.name && m.is_public) {
                    found = &m;
                }
            }
        }
        if (!found) {
            problems.push_back(std::string("no public root method ") + wanted.name);
        } else if (found->param_count != wanted.param_count) {
            problems.push_back(std::string("root method ") + wanted.name + " takes " +
                               std::to_string(found->param_count) + " arguments");
        }
    }
    for (const std::string& wanted : contract.variables) {
        const bool found = std::any_of(chain.begin(), chain.end(), [&](const AbcClass* c) {
            return std::find(c->variables.begin(), c->variables.end(), wanted) !=
                   c->variables.end();
        });
        if (!found) {
            problems.push_back("no public root variable " + wanted);
        }
    }

    for (const std::string& name : contract.fonts) {
        const auto id = symbol_id(name);
        const auto font = std::find_if(fonts.begin(), fonts.end(),
                                       [&](const SwfFont& f) { return id && f.id == *id; });
        if (font == fonts.end()) {
            problems.push_back("no font " + name);
            continue;
        }
        const std::set<char32_t> codes(font->codes.begin(), font->codes.end());
        std::string missing;
        for (char32_t c : contract.characters) {
            if (!codes.contains(c)) {
                missing += " " + code_point_name(c);
            }
        }
        if (!missing.empty()) {
            problems.push_back(name + " lacks" + missing);
        }
        std::string more;
        for (char32_t c : codes) {
            // Below the space are the embedder's own glyphs (the missing glyph and two controls).
            if (contract.fonts_exactly && c >= U' ' && !contract.characters.contains(c)) {
                more += " " + code_point_name(c);
            }
        }
        if (!more.empty()) {
            problems.push_back(name + " holds more:" + more);
        }
    }
    return problems;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Replaces every occurrence of `from` in `bytes` by `to` (same length); returns how many.
inline int replace_all(std::vector<std::uint8_t>& bytes, std::string_view from,
                       std::string_view to) {
    int count = 0;
    for (auto at = bytes.begin();;) {
        at = std::search(at, bytes.end(), from.begin(), from.end());
        if (at == bytes.end()) {
            return count;
        }
        std::copy(to.begin(), to.end(), at);
        ++count;
    }
}

} // namespace quarn::swf_test
