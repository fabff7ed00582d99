/*
 * Finds {name} placeholders in a text and fills them from named arguments. `fill_placeholders`
 * copies the text between finds and resumes after each placeholder in the source text, so braces
 * inside a filled value are never expanded.
 */
#include "quarn/i18n/placeholders.hpp"

namespace quarn {
namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

std::optional<Placeholder> next_placeholder(std::string_view text, std::size_t from) {
    std::size_t open = text.find('{', from);
    while (open != std::string_view::npos) {
        const std::size_t close = text.find('}', open + 1);
        // No "}" follows, so no later "{" can be closed either.
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        bool plain = true;
        for (char c : name) {
            plain = plain && is_name_char(c);
        }
        // In "{a b {x}" the first name is "a b {x", which is refused; the retry at index 5 finds
        // "x". An empty name, "{}", passes.
        if (plain) {
            return Placeholder{open, close + 1, name};
        }
        // Not a name: this "{" is text, but a later one before the "}" may still open one.
        open = text.find('{', open + 1);
    }
    return std::nullopt;
}

std::string fill_placeholders(std::string_view text, std::span<const TextArg> args) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (const std::optional<Placeholder> p = next_placeholder(text, copied)) {
        out.append(text.substr(copied, p->begin - copied));
        const TextArg* match = nullptr;
        for (const TextArg& arg : args) {
            if (arg.name == p->name) {
                match = &arg;
                break;
            }
        }
        // The first argument of that name wins; without one the placeholder stays as written.
        if (match != nullptr) {
            out.append(match->value);
        } else {
            out.append(text.substr(p->begin, p->end - p->begin));
        }
        copied = p->end;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace quarn
