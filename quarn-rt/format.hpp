// The one text formatter of the program: log lines, messages and every other built text.
//
// Templates hold literal text, "{{" and "}}" for braces, and placeholders "{" [":" spec] "}"
// taken in order. A spec is [[fill]align][#][0][width][.precision][type]:
//   align   '<' left, '>' right, '^' centre (numbers default right, text left)
//   #       with x: a "0x" prefix, counted in the width
//   0       pad numbers with zeros after the sign and prefix
//   type    'x' lower-case hexadecimal (negative values as two's complement of their own width),
//           '?' debug form (texts quoted with escapes; floats always show a point)
// Floats print in the shortest form that reads back to the same value, never with an exponent
// (debug form: an exponent below 1e-4 and from 1e16 on); with a precision, rounded to that many
// decimals. The point is always '.', whatever the platform's locale: no C library is used.
//
// Missing arguments print as the placeholder's own text, so a template mistake shows in the log.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarn::rt {

struct FormatArg {
    enum class Kind : std::uint8_t { Signed, Unsigned, Float32, Float64, Bool, Char, Text };
    Kind kind;
    std::uint8_t bits; // width of an integer type, for two's-complement hexadecimal
    union {
        std::int64_t i;
        std::uint64_t u;
        float f32;
        double f64;
        bool b;
        char c;
    };
    std::string_view text;

    FormatArg(bool v) : kind(Kind::Bool), bits(8), b(v) {}
    FormatArg(char v) : kind(Kind::Char), bits(8), c(v) {}
    FormatArg(float v) : kind(Kind::Float32), bits(32), f32(v) {}
    FormatArg(double v) : kind(Kind::Float64), bits(64), f64(v) {}
    FormatArg(std::string_view v) : kind(Kind::Text), bits(0), u(0), text(v) {}
    FormatArg(const char* v) : FormatArg(std::string_view(v == nullptr ? "" : v)) {}
    FormatArg(const std::string& v) : FormatArg(std::string_view(v)) {}
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        FormatArg(T v)
        : bits(static_cast<std::uint8_t>(sizeof(T) * 8)) {
        if constexpr (std::is_signed_v<T>) {
            kind = Kind::Signed;
            i = v;
        } else {
            kind = Kind::Unsigned;
            u = v;
        }
    }
    template <class E>
    requires std::is_enum_v<E> FormatArg(E v)
        : FormatArg(static_cast<std::underlying_type_t<E>>(v)) {}
};

// Appends the formatted template to `out`.
void format_to(std::string& out, std::string_view tmpl, std::span<const FormatArg> args);

template <class... Args>
std::string format(std::string_view tmpl, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg(false)};
    std::string out;
    format_to(out, tmpl, std::span<const FormatArg>(list, sizeof...(Args)));
    return out;
}

} // namespace quarn::rt
