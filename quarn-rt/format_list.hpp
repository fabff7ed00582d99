// The list form of the formatter (quarn-rt/format.hpp): how log lines show a list of values,
// "[a, b, c]", each value as "{}" shows it, and "[]" for an empty list.
#pragma once

#include <span>
#include <string>

#include "quarn-rt/format.hpp"

namespace quarn::rt {

template <class T>
std::string format_list(std::span<const T> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const FormatArg arg[1] = {FormatArg(values[i])};
        format_to(out, i == 0 ? "{}" : ", {}", arg);
    }
    return out + "]";
}

} // namespace quarn::rt
