// The size-capped read of a whole mesh file that the framework's own mesh loaders use before
// parse_glb.
//
// The file service itself belongs to the runtime (its size-limited whole-file read); this module
// takes it as an injected reader, with the log sink, so that it needs no file or log service of
// its own and its error mapping can be tested without files.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/error.hpp"

namespace quarn {

// Mesh files may be up to 256 MiB.
inline constexpr std::uint64_t k_glb_file_limit = 268435456;

// The failure of the runtime's size-limited read: not found (or unreadable), or larger than the
// limit (with the file's size and the limit, in bytes).
struct GlbFileReadError {
    enum class Kind : std::uint8_t { NotFound, TooBig };
    Kind kind = Kind::NotFound;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
};

// Display text of a read failure: "not found"; for a file over a limit below 1 MiB "is {} bytes;
// the limit is {} bytes"; otherwise "is {} MB; the limit is {} MB" (size rounded up to whole
// MiB, the limit in whole MiB).
std::string glb_file_read_error_text(const GlbFileReadError& error);

struct GlbFileServices {
    // Reads the whole file when it is not larger than `limit` bytes.
    std::expected<std::vector<std::uint8_t>, GlbFileReadError> (*read)(std::string_view path,
                                                                       std::uint64_t limit,
                                                                       void* context) = nullptr;
    // Writes one line to the framework log.
    void (*log)(std::string_view line, void* context) = nullptr;
    void* context = nullptr;
};

// Reads `path` (UTF-8, as the caller resolved it) with the 256 MiB limit. Every failure is logged
// once as "replace: '<path>' " followed by the read error's text, and answered as `NotFound`, or
// for a file over the limit as `Refused` "the .glb file is too big".
Result<std::vector<std::uint8_t>> read_glb_file(std::string_view path,
                                                const GlbFileServices& services);

} // namespace quarn
