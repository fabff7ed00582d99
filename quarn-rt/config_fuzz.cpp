// libFuzzer target: the settings reader and the value parsers on arbitrary bytes.
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/config.hpp"

using namespace quarn::rt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::uint64_t lines = 1;
    for (char c : text) {
        lines += c == '\n';
    }
    const SettingsDoc doc = parse_config(text);
    for (const SettingsEntry& entry : doc.entries) {
        // Every key is a valid, lower-case, dotted key; lookups find the entry's own key.
        if (!is_valid_key(entry.key) || ascii_lower(entry.key) != entry.key ||
            entry.key.find('.') == std::string::npos || !doc.get(entry.key)) {
            std::abort();
        }
    }
    for (const ParseWarning& warning : doc.warnings) {
        if (warning.line == 0 || warning.line > lines) {
            std::abort();
        }
    }
    if (doc.entries.size() + doc.warnings.size() > lines) {
        std::abort();
    }
    for (std::string_view section : {"quarn", "keys", "mod"}) {
        (void)section_entries(doc.entries, section);
    }
    const std::string_view head = text.substr(0, 256);
    (void)parse_bool(head);
    (void)parse_u64(head);
    if (const auto f = parse_float_in(head, -1e30f, 1e30f); f && !(*f >= -1e30f && *f <= 1e30f)) {
        std::abort();
    }
    return 0;
}
