// libFuzzer target: the preset line parser and the presets.txt reader on arbitrary bytes, as the
// loader hands them over (invalid UTF-8 read as U+FFFD) and raw. What they read must keep the
// promises of the header: no more presets than lines and at most 500, every preset named and
// either a model or items, and a line's preset is the one the reader takes for it.
// fuzz-options: -max_len=16384
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarn-rt/utf8.hpp"
#include "sembla/presets.hpp"

using namespace sembla;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void check_line(std::string_view line) {
    const std::optional<PresetLine> parsed = parse_preset_line(line);
    if (!parsed) {
        return;
    }
    check(parsed->model != 0 || !parsed->items.empty());
    check(parsed->items.size() <= line.size() / 3); // each item is at least "h:h,"
    // The same line with a name before it is one preset of presets.txt, of the same model and
    // items.
    const std::string named = "n" + std::string(line);
    if (named.find('\n') == std::string::npos) {
        const std::vector<GildoraPreset> presets = parse_presets_text(named);
        check(presets.size() == 1);
        check(presets[0].model == parsed->model && presets[0].items == parsed->items);
    }
}

void check_text(std::string_view text) {
    const std::vector<GildoraPreset> presets = parse_presets_text(text);
    std::size_t lines = 1;
    for (const char c : text) {
        lines += c == '\n';
    }
    check(presets.size() <= lines && presets.size() <= k_max_presets);
    for (const GildoraPreset& preset : presets) {
        check(!preset.name.empty());
        check(preset.name.find('|') == std::string::npos);
        check(preset.model != 0 || !preset.items.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_text(bytes);
    check_text(quarn::rt::utf8_lossy(bytes));
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        check_line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return 0;
}
