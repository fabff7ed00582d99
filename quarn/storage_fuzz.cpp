// libFuzzer target: the store file reader on arbitrary bytes. Whatever it reads, writing the
// pairs back and reading that again gives the same pairs and no unreadable line.
// fuzz-sources: quarn/storage.cpp quarn/error.cpp quarn-rt/utf8.cpp quarn-rt/format.cpp
// fuzz-sources: quarn-rt/float_text.cpp quarn-rt/config.cpp quarn-rt/decimal.cpp
// fuzz-sources: quarn-rt/files.cpp quarn-rt/win32.cpp quarn-rt/log.cpp quarn-rt/clock.cpp
// fuzz-sources: quarn-rt/engine.cpp quarn-rt/sys.cpp quarn-rt/host_link.cpp
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quarn-rt/utf8.hpp"
#include "quarn/storage.hpp"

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
