/*
 * Expands a template with {} placeholders and appends the result to a string. format_to copies
 * literal text and hands each recognised placeholder with the next argument to emit_arg, which
 * picks a writer by the argument's kind. The writers build a body, with a sign or 0x prefix for
 * numbers, and emit pads the two to the width. Nothing here reports an error: a placeholder that
 * is not understood, or has no argument left, appears in the output as written.
 */
#include "quarn-rt/format.hpp"

#include <cmath>

#include "quarn-rt/float_text.hpp"

namespace quarn::rt {
namespace {

struct Spec {
    char fill = ' ';
    char align = 0; // 0: the kind's default
    bool alternate = false;
    bool zero_pad = false;
    std::size_t width = 0;
    // -1 means none was given, which differs from .0, a request for no decimals.
    int precision = -1;
    char type = 0;
};

// Caps what a template can ask for, so a bad template cannot make a huge line.
constexpr std::size_t k_max_width = 256;
// The largest double has 309 digits before the point, so 32 decimals make at most 342 characters,
// within the buffer in emit_float.
constexpr int k_max_precision = 32;

std::size_t read_number(std::string_view s, std::size_t& pos) {
    std::size_t value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + static_cast<std::size_t>(s[pos] - '0');
        // Clamping at every digit keeps the value from overflowing while all digits are still
        // consumed: 9999 goes 9, 99, 256, 256.
        if (value > k_max_width) {
            value = k_max_width;
        }
        ++pos;
    }
    return value;
}

bool is_align(char c) {
    return c == '<' || c == '>' || c == '^';
}

// Parses the text between ':' and '}'; false for anything it does not know.
bool parse_spec(std::string_view s, Spec& spec) {
    std::size_t pos = 0;
    // The second character is tried first so that an alignment sign can itself be the fill: ^>5
    // means fill with ^ and align right. Testing the first character first would leave the >
    // unread and reject the spec.
    if (s.size() >= 2 && is_align(s[1])) {
        spec.fill = s[0];
        spec.align = s[1];
        pos = 2;
    } else if (!s.empty() && is_align(s[0])) {
        spec.align = s[0];
        pos = 1;
    }
    if (pos < s.size() && s[pos] == '#') {
        spec.alternate = true;
        ++pos;
    }
    if (pos < s.size() && s[pos] == '0') {
        spec.zero_pad = true;
        ++pos;
    }
    spec.width = read_number(s, pos);
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        const std::size_t precision = read_number(s, pos);
        // A point without digits is rejected; read_number returns 0 for a written zero too, so
        // only the position tells them apart.
        if (pos == start) {
            return false;
        }
        spec.precision =
            static_cast<int>(precision > k_max_precision ? k_max_precision : precision);
    }
    if (pos < s.size() && (s[pos] == 'x' || s[pos] == '?')) {
        spec.type = s[pos];
        ++pos;
    }
    // Anything left over makes the whole spec unknown, so 5d is refused and not read as width 5.
    return pos == s.size();
}

void pad(std::string& out, char fill, std::size_t count) {
    out.append(count, fill);
}

// Writes `body` (with `prefix`: sign and "0x") padded to the spec's width.
void emit(std::string& out, const Spec& spec, std::string_view prefix, std::string_view body,
          bool numeric) {
    const std::size_t length = prefix.size() + body.size();
    const std::size_t room = spec.width > length ? spec.width - length : 0;
    // Zeros go between the sign and the digits: -5 with 05 gives -0005. An explicit alignment
    // turns this off and pads with the fill.
    if (numeric && spec.zero_pad && spec.align == 0) {
        out += prefix;
        pad(out, '0', room);
        out += body;
        return;
    }
    const char align = spec.align != 0 ? spec.align : (numeric ? '>' : '<');
    // Centring an odd room puts the extra fill after the text: 3 splits into 1 and 2.
    const std::size_t before = align == '>' ? room : align == '^' ? room / 2 : 0;
    pad(out, spec.fill, before);
    out += prefix;
    out += body;
    pad(out, spec.fill, room - before);
}

void emit_integer(std::string& out, const Spec& spec, bool negative, std::uint64_t magnitude,
                  std::uint64_t twos_complement) {
    // Digits are filled from the end backwards. A 64-bit value needs at most 20 decimal or 16 hex
    // digits, and the do loops give 0 its one digit.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    std::string_view prefix;
    if (spec.type == 'x') {
        std::uint64_t v = twos_complement;
        do {
            *--p = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v != 0);
        if (spec.alternate) {
            prefix = "0x";
        }
    } else {
        std::uint64_t v = magnitude;
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative) {
            prefix = "-";
        }
    }
    emit(out, spec, prefix, std::string_view(p, static_cast<std::size_t>(end - p)), true);
}

void emit_signed(std::string& out, const Spec& spec, std::int64_t value, std::uint8_t bits) {
    const bool negative = value < 0;
    // Negating through unsigned keeps INT64_MIN defined.
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    std::uint64_t twos = static_cast<std::uint64_t>(value);
    // Shifting by 64 would be undefined, so that width skips the mask. For 8 bits, -1 is cut to ff
    // in hex instead of sixteen f digits.
    if (bits < 64) {
        twos &= (std::uint64_t{1} << bits) - 1;
    }
    emit_integer(out, spec, negative, magnitude, twos);
}

// Writes shortest digits in plain decimal notation ("0.001", "1500", "2.5").
void append_plain(std::string& out, const DecimalDigits& d) {
    const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
    // The value is 0.DIGITS x 10^exponent. Digits 1 with exponent -2 give 0.001, 15 with 4 give
    // 1500, and 25 with 1 give 2.5.
    if (d.exponent <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent), '0');
        out += digits;
    } else if (d.exponent >= d.count) {
        out += digits;
        out.append(static_cast<std::size_t>(d.exponent - d.count), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(d.exponent));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(d.exponent));
    }
}

// "1e16", "1.5e-5": the debug form's exponent notation.
void append_exponent(std::string& out, const DecimalDigits& d) {
    out += d.digits[0];
    if (d.count > 1) {
        out += '.';
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    out += 'e';
    // Moving the first digit in front of the point lowers the exponent by one: 1e16 is stored as
    // digit 1 with exponent 17.
    int e = d.exponent - 1;
    if (e < 0) {
        out += '-';
        e = -e;
    }
    char buf[8];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + e % 10);
        e /= 10;
    } while (e != 0);
    while (n > 0) {
        out += buf[--n];
    }
}

// F stays float for a float so that shortest_digits picks its float overload; 0.1f widened to
// double would print as 0.10000000149011612.
template <class F>
void emit_float(std::string& out, const Spec& spec, F value) {
    if (std::isnan(value)) {
        emit(out, spec, "", "NaN", true);
        return;
    }
    // signbit also catches negative zero, which a comparison with 0 would miss; it prints as -0.
    const bool negative = std::signbit(value);
    const F magnitude = negative ? -value : value;
    const std::string_view sign = negative ? "-" : "";
    if (std::isinf(magnitude)) {
        emit(out, spec, sign, "inf", true);
        return;
    }
    std::string body;
    if (spec.precision >= 0) {
        char buffer[400];
        const int n = fixed_digits(static_cast<double>(magnitude), spec.precision, buffer);
        body.assign(buffer, static_cast<std::size_t>(n));
    } else {
        const DecimalDigits digits = shortest_digits(magnitude);
        const bool debug = spec.type == '?';
        // The debug form keeps 0.0001 plain and uses exponents below it and from 1e16 up; zero is
        // excluded because it would print as 0e0.
        if (debug && magnitude != 0 && (magnitude < F(1e-4) || magnitude >= F(1e16))) {
            append_exponent(body, digits);
        } else {
            append_plain(body, digits);
            // Marks a whole number as a float: 1500.0, not 1500.
            if (debug && body.find('.') == std::string::npos) {
                body += ".0";
            }
        }
    }
    emit(out, spec, sign, body, true);
}

void append_debug_text(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // escaped as control characters; with it, UTF-8 passes unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u{";
                if (c >= 0x10) {
                    out += "0123456789abcdef"[c >> 4];
                }
                out += "0123456789abcdef"[c & 0xF];
                out += '}';
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void emit_text(std::string& out, const Spec& spec, std::string_view text) {
    if (spec.type == '?') {
        std::string quoted;
        append_debug_text(quoted, text);
        emit(out, spec, "", quoted, false);
        return;
    }
    // A precision on a text is its maximum length, in bytes.
    if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) {
        text = text.substr(0, static_cast<std::size_t>(spec.precision));
    }
    emit(out, spec, "", text, false);
}

void emit_arg(std::string& out, const Spec& spec, const FormatArg& arg) {
    switch (arg.kind) {
    case FormatArg::Kind::Signed:
        emit_signed(out, spec, arg.i, arg.bits);
        break;
    case FormatArg::Kind::Unsigned:
        emit_integer(out, spec, false, arg.u, arg.u);
        break;
    case FormatArg::Kind::Float32:
        emit_float(out, spec, arg.f32);
        break;
    case FormatArg::Kind::Float64:
        emit_float(out, spec, arg.f64);
        break;
    case FormatArg::Kind::Bool:
        emit(out, spec, "", arg.b ? "true" : "false", false);
        break;
    case FormatArg::Kind::Char:
        if (spec.type == '?') {
            // Debug form of a character quotes it like a one-character text, with single quotes.
            std::string quoted;
            append_debug_text(quoted, std::string_view(&arg.c, 1));
            quoted.front() = '\'';
            quoted.back() = '\'';
            emit(out, spec, "", quoted, false);
        } else {
            emit(out, spec, "", std::string_view(&arg.c, 1), false);
        }
        break;
    case FormatArg::Kind::Text:
        emit_text(out, spec, arg.text);
        break;
    }
}

} // namespace

void format_to(std::string& out, std::string_view tmpl, std::span<const FormatArg> args) {
    std::size_t next_arg = 0;
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const char c = tmpl[pos];
        // A single } falls through to the next test and is copied like other text.
        if (c == '}' && pos + 1 < tmpl.size() && tmpl[pos + 1] == '}') {
            out += '}';
            pos += 2;
            continue;
        }
        if (c != '{') {
            out += c;
            ++pos;
            continue;
        }
        if (pos + 1 < tmpl.size() && tmpl[pos + 1] == '{') {
            out += '{';
            pos += 2;
            continue;
        }
        const std::size_t close = tmpl.find('}', pos);
        if (close == std::string_view::npos) {
            out += tmpl.substr(pos);
            return;
        }
        const std::string_view inside = tmpl.substr(pos + 1, close - pos - 1);
        Spec spec;
        const bool known =
            inside.empty() || (inside[0] == ':' && parse_spec(inside.substr(1), spec));
        if (!known || next_arg >= args.size()) {
            out += tmpl.substr(pos, close - pos + 1);
        } else {
            emit_arg(out, spec, args[next_arg]);
        }
        // An unknown placeholder uses up no argument: {0} {} with the single argument 7 gives {0}
        // 7.
        if (known) {
            ++next_arg;
        }
        pos = close + 1;
    }
}

} // namespace quarn::rt
