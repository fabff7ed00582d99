// The list form of the formatter (quarn-rt/format.hpp): how log lines show a list of values,
// "[a, b, c]", each value as "{}" (or the element form given) shows it, and "[]" for an empty
// list.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quarn-rt/format.hpp"

namespace quarn::rt {

template <class T>
std::string format_list(std::span<const T> values, std::string_view element = "{}") {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        const FormatArg arg[1] = {FormatArg(values[i])};
        format_to(out, element, arg);
    }
    return out + "]";
}

} // namespace quarn::rt
