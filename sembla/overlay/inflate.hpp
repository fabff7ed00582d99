// The zlib stream decompressor of the texture reader: a zlib wrapper (RFC 1950) around DEFLATE
// data (RFC 1951: stored, fixed and dynamic Huffman blocks), its Adler-32 always checked.
//
// Safe on untrusted input: every read is bounded by the input, every back-reference by the
// output so far, and the output by the caller's limit. Memory stays within the bytes the caller
// keeps (at most what 1032 output bytes per input byte, DEFLATE's greatest ratio, allow) plus a
// 64 KiB window, whatever the stream claims. A preset dictionary is not supported (PNG forbids
// one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace sembla {

enum class InflateError : std::uint8_t {
    BadHeader,   // not a zlib header of method 8, or a preset dictionary
    BadBlock,    // block type 3, or a stored block whose length check fails
    BadCode,     // a Huffman code table that cannot be built, or a code it does not hold
    BadDistance, // a back-reference before the start of the output
    Truncated,   // the input ends inside the stream or its checksum
    TooLong,     // the output would pass the limit
    BadChecksum, // the Adler-32 of the output differs from the stream's
};

// "bad zlib header", "bad block", "bad Huffman code", "bad distance", "truncated stream",
// "output over the limit", "checksum mismatch".
std::string_view inflate_error_text(InflateError error);

struct Inflated {
    std::vector<std::uint8_t> bytes; // the first min(total, keep) bytes of the output
    std::uint64_t total = 0;         // bytes the whole stream gave
};

// Decompresses the zlib stream at the start of `stream` (bytes after its checksum are ignored).
// More than `limit` output bytes give TooLong. Only the first `keep` output bytes are kept; the
// rest are still decoded and checked, through a sliding window.
std::expected<Inflated, InflateError> zlib_inflate(std::span<const std::uint8_t> stream,
                                                   std::size_t limit, std::size_t keep);
// The same, keeping every byte.
inline std::expected<Inflated, InflateError> zlib_inflate(std::span<const std::uint8_t> stream,
                                                          std::size_t limit) {
    return zlib_inflate(stream, limit, limit);
}

// Adler-32 of `bytes`, continuing from `adler` (1 for a fresh sum).
std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1);

} // namespace sembla
