#include "sembla/settings_writer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/utf8.hpp"
#include "sembla/mod_settings_file.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/settings_poll.hpp"

namespace sembla {
namespace {

using quarn::rt::ascii_eq_ci;
using quarn::rt::trim_unicode;

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view k_write_failed = "could not write mods/quarn_sembla.toml";

// Lines cut at LF, a CR directly before the LF removed; a final LF starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool has_lf = end != std::string_view::npos;
        if (!has_lf) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (has_lf && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The section name of a header line (trimmed), or none.
std::optional<std::string_view> header_name(std::string_view trimmed) {
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
        return std::nullopt;
    }
    return trim_unicode(trimmed.substr(1, trimmed.size() - 2));
}

bool is_remember_pair(std::string_view trimmed) {
    const std::size_t equals = trimmed.find('=');
    return equals != std::string_view::npos &&
           ascii_eq_ci(trim_unicode(trimmed.substr(0, equals)), "remember");
}

struct ModLines {
    std::optional<std::size_t> last_remember; // the pair the reader honours
    std::optional<std::size_t> insert_at;     // after the last `[mod]` section's last content
};

ModLines find_mod_lines(std::span<const std::string_view> lines) {
    ModLines found;
    bool in_mod = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = trim_unicode(lines[i]);
        if (const auto name = header_name(trimmed)) {
            in_mod = ascii_eq_ci(*name, "mod");
            if (in_mod) {
                found.insert_at = i + 1;
            }
            continue;
        }
        if (!in_mod || trimmed.empty()) {
            continue;
        }
        if (!trimmed.starts_with('#') && is_remember_pair(trimmed)) {
            found.last_remember = i;
        }
        // Comments count as content of the section; blank lines do not.
        found.insert_at = i + 1;
    }
    return found;
}

std::uint64_t hash_of(std::span<const std::uint8_t> bytes) {
    return settings_fnv1a(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// What the writer starts from: the bytes of the own file, else (only while it does not exist)
// the sibling's, else nothing. None when the own file is there but not usable as text.
struct StartText {
    std::optional<std::vector<std::uint8_t>> bytes; // none: neither file was read
};

std::optional<StartText> read_start_text(const std::string& dir) {
    const quarn::rt::WidePath own = quarn::rt::wide_path(dir + std::string(k_mod_settings_file));
    auto bytes = quarn::rt::read_file_limited(own.c_str(), k_mod_settings_limit);
    if (bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!quarn::rt::is_valid_utf8(text)) {
            return std::nullopt;
        }
        return StartText{std::move(*bytes)};
    }
    // Too big, or there but unreadable (locked): writing now would lose its lines.
    if (bytes.error().kind == quarn::rt::FileReadError::Kind::TooBig ||
        quarn::rt::file_exists(own.c_str())) {
        return std::nullopt;
    }
    const quarn::rt::WidePath sibling =
        quarn::rt::wide_path(dir + std::string(k_sibling_settings_file));
    auto sibling_bytes = quarn::rt::read_file_limited(sibling.c_str(), k_mod_settings_limit);
    if (!sibling_bytes) {
        return StartText{};
    }
    return StartText{std::move(*sibling_bytes)};
}

} // namespace

std::string with_remember_line(std::string_view text, bool remember) {
    const bool has_mark = text.starts_with(k_byte_order_mark);
    if (has_mark) {
        text.remove_prefix(k_byte_order_mark.size());
    }
    std::vector<std::string_view> lines = split_lines(text);
    const std::string_view line = remember ? k_remember_on_line : k_remember_off_line;
    const ModLines found = find_mod_lines(lines);
    if (found.last_remember) {
        lines[*found.last_remember] = line;
    } else if (found.insert_at) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*found.insert_at), line);
    } else {
        if (!lines.empty() && !trim_unicode(lines.back()).empty()) {
            lines.push_back("");
        }
        lines.push_back("[mod]");
        lines.push_back(line);
    }
    std::string out;
    out.reserve(text.size() + line.size() + 16);
    if (has_mark) {
        out += k_byte_order_mark;
    }
    for (const std::string_view kept : lines) {
        out += kept;
        out += '\n';
    }
    return out;
}

quarn::Result<> set_remember_in_file(ModState& state, bool remember) {
    state.remember = remember;
    const auto failed = [] {
        return std::unexpected(quarn::FrameworkError::invalid_argument(k_write_failed));
    };
    const std::optional<std::string> dir = mods_dir();
    if (!dir) {
        return failed();
    }
    const std::optional<StartText> start = read_start_text(*dir);
    if (!start) {
        return failed();
    }
    std::string_view text;
    if (start->bytes) {
        text = std::string_view(reinterpret_cast<const char*>(start->bytes->data()),
                                start->bytes->size());
    }
    // A sibling text that is not UTF-8 is no text to build on; its own file stays as it is.
    const std::string written =
        with_remember_line(quarn::rt::is_valid_utf8(text) ? text : std::string_view(), remember);
    // A file the reader would take as unreadable would drop every setting at the next poll.
    if (written.size() > k_mod_settings_limit) {
        return failed();
    }
    const auto written_bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
    const quarn::rt::WidePath path = quarn::rt::wide_path(*dir + std::string(k_mod_settings_file));
    if (!quarn::rt::write_file_atomic(path.c_str(), written_bytes)) {
        return failed();
    }
    // Only when the poll has applied what the writer started from (or there was no file for it
    // to apply) is the written text one it has seen; else its next run applies the file.
    if (!start->bytes || hash_of(*start->bytes) == state.settings_hash) {
        state.settings_hash = hash_of(written_bytes);
    }
    return {};
}

} // namespace sembla
