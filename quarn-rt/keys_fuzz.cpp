// libFuzzer target: hotkey binding values from settings files, on arbitrary bytes.
// fuzz-options: -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarn-rt/keys.hpp"

using namespace quarn::rt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto hotkeys = parse_hotkey_list(text);
    if (!hotkeys) {
        std::string message;
        key_binding_error_text(hotkeys.error(), message);
        if (message.empty()) {
            std::abort();
        }
        return 0;
    }
    for (std::size_t i = 0; i < hotkeys->size(); ++i) {
        const Hotkey h = (*hotkeys)[i];
        if (h.key >= k_key_count || h.ctrl > 1 || h.shift > 1 || h.alt > 1) {
            std::abort();
        }
        for (std::size_t j = 0; j < i; ++j) {
            if ((*hotkeys)[j] == h) {
                std::abort(); // repeats are kept once
            }
        }
        // A hotkey's text reads back as itself, except a modifier key with other flags.
        const bool modifier_key = h.key == k_key_shift || h.key == k_key_ctrl || h.key == k_key_alt;
        if (!modifier_key) {
            std::string shown;
            hotkey_text(h, shown);
            const auto back = parse_hotkey_list(shown);
            if (!back || back->size() != 1 || (*back)[0] != h) {
                std::abort();
            }
        }
    }
    return 0;
}
