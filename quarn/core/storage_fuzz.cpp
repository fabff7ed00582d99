// libFuzzer target: the store file reader on arbitrary bytes. Whatever it reads, writing the
// pairs back and reading that again gives the same pairs and no unreadable line.
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quarn-rt/utf8.hpp"
#include "quarn/core/storage.hpp"

using namespace quarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = quarn::rt::utf8_lossy(std::span<const std::uint8_t>(data, size));
    const StoreText parsed = parse_store_text(text);
    for (const auto& [key, value] : parsed.pairs) {
        if (key.empty() || unescape_store_text(escape_store_text(value)) != value) {
            std::abort();
        }
    }
    const StoreText again = parse_store_text(store_file_text(parsed.pairs));
    if (again.unreadable != 0 || again.pairs != parsed.pairs) {
        std::abort();
    }
    return 0;
}
