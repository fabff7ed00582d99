// libFuzzer target: the string-file reader and the catalogue check on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quarn/i18n/catalog_check.hpp"
#include "quarn/i18n/string_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line of the input doubles as the lookup key, so the fuzzer can choose keys that
    // match its own entries; without a line feed, the whole input is the key.
    const std::string_view key = text.substr(0, text.find('\n'));
    (void)quarn::lookup_string(text, key);
    (void)quarn::lookup_string(text, "error.busy");
    // Gives the check a placeholder and a pair of plural keys to compare with.
    const quarn::CatalogFile reference{"en", "a = \"x {y}\"\nn.one = \"1\"\nn.other = \"{count}\"",
                                       "en.toml"};
    const quarn::CatalogFile file{"ru", text, "fuzz.toml"};
    (void)quarn::check_string_file(file, 3, reference);
    return 0;
}
