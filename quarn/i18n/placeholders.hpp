// Named placeholders of translated texts: "{name}" where the name is ASCII letters, digits and
// "_" (possibly empty). Other braces are plain text: "{ }" and a "{" with no "}" after it stay.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn {

// One (name, value) argument of a translation.
struct TextArg {
    std::string_view name;
    std::string_view value;
};

struct Placeholder {
    std::size_t begin = 0; // offset of "{"
    std::size_t end = 0;   // offset just past "}"
    std::string_view name;
};

// The first placeholder at or after `from`; none when the rest holds no more.
std::optional<Placeholder> next_placeholder(std::string_view text, std::size_t from);

// Copies `text` with each placeholder replaced by the value of the first argument of that exact
// name; a placeholder with no argument stays as written.
std::string fill_placeholders(std::string_view text, std::span<const TextArg> args);

} // namespace quarn
