// Test support: small PNG and zlib writers of our own, so that the tests that build their
// inputs run in both builds (zlib and libpng exist only natively).
//
// - zlib_stored: stored blocks, any data;
// - zlib_runs: fixed Huffman codes, each run of one byte value as a literal followed by
//   distance-1 matches, so a large uniform image stays a small file (a decompression bomb);
// - png_chunk / png_file: chunks with correct CRCs after the signature.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sembla/overlay/inflate.hpp"
#include "sembla/overlay/png_reader.hpp"

namespace sembla::test {

using Bytes = std::vector<std::uint8_t>;

inline void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

inline std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// A zlib stream of stored blocks.
inline Bytes zlib_stored(std::span<const std::uint8_t> data) {
    Bytes out = {0x78, 0x01};
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - pos, 65535);
        out.push_back(pos + n == data.size() ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
        pos += n;
    } while (pos < data.size());
    put_be32(out, adler32(data));
    return out;
}

class BitWriter {
public:
    void bits(std::uint32_t value, unsigned count) { // least significant bit first
        for (unsigned i = 0; i < count; ++i) {
            bit((value >> i) & 1);
        }
    }
    void code(std::uint32_t value, unsigned count) { // Huffman codes: most significant first
        for (unsigned i = count; i-- > 0;) {
            bit((value >> i) & 1);
        }
    }
    Bytes take() {
        if (used_ != 0) {
            out_.push_back(current_);
        }
        return std::move(out_);
    }

private:
    void bit(std::uint32_t b) {
        current_ |= static_cast<std::uint8_t>(b << used_);
        if (++used_ == 8) {
            out_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    Bytes out_;
    std::uint8_t current_ = 0;
    unsigned used_ = 0;
};

inline void fixed_literal(BitWriter& w, unsigned symbol) {
    if (symbol < 144) {
        w.code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        w.code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        w.code(symbol - 256, 7);
    } else {
        w.code(0xC0 + symbol - 280, 8);
    }
}

// A match of `length` (3..258) bytes at distance 1, in fixed codes.
inline void fixed_run_match(BitWriter& w, unsigned length) {
    static constexpr unsigned base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr unsigned extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned code = 28;
    while (base[code] > length) {
        --code;
    }
    fixed_literal(w, 257 + code);
    w.bits(length - base[code], extra[code]);
    w.code(0, 5); // distance 1
}

// A zlib stream of one fixed-code block: runs of a byte become distance-1 matches.
inline Bytes zlib_runs(std::span<const std::uint8_t> data) {
    BitWriter w;
    w.bits(1, 1); // last block
    w.bits(1, 2); // fixed codes
    std::size_t i = 0;
    while (i < data.size()) {
        fixed_literal(w, data[i]);
        std::size_t run = 0;
        while (i + 1 + run < data.size() && data[i + 1 + run] == data[i]) {
            ++run;
        }
        std::size_t left = run;
        while (left >= 3) {
            std::size_t n = std::min<std::size_t>(left, 258);
            if (left - n > 0 && left - n < 3) {
                n = left - 3;
            }
            fixed_run_match(w, static_cast<unsigned>(n));
            left -= n;
        }
        for (; left > 0; --left) {
            fixed_literal(w, data[i]);
        }
        i += 1 + run;
    }
    fixed_literal(w, 256);
    Bytes out = {0x78, 0x01};
    const Bytes body = w.take();
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, adler32(data));
    return out;
}

inline Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
    Bytes out;
    out.reserve(12 + data.size());
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    for (const char c : type) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(std::span<const std::uint8_t>(out).subspan(4)));
    return out;
}
inline Bytes png_chunk(std::string_view type, std::initializer_list<std::uint8_t> data) {
    return png_chunk(type, std::span<const std::uint8_t>(data.begin(), data.size()));
}

inline Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                  std::uint8_t colour, std::uint8_t interlace = 0) {
    Bytes data;
    put_be32(data, width);
    put_be32(data, height);
    data.insert(data.end(), {depth, colour, 0, 0, interlace});
    return png_chunk("IHDR", data);
}

// The signature followed by the chunks, in order.
inline Bytes png_file(std::initializer_list<Bytes> chunks) {
    std::size_t size = sizeof k_png_signature;
    for (const Bytes& c : chunks) {
        size += c.size();
    }
    Bytes out(size);
    std::memcpy(out.data(), k_png_signature, sizeof k_png_signature);
    std::size_t at = sizeof k_png_signature;
    for (const Bytes& c : chunks) {
        std::copy(c.begin(), c.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += c.size();
    }
    return out;
}

// A whole PNG: header, optional palette and transparency chunks, one IDAT of `raw` (filter bytes
// included) as stored blocks, and IEND.
inline Bytes simple_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                        std::uint8_t colour, std::span<const std::uint8_t> raw,
                        std::span<const std::uint8_t> palette = {},
                        std::span<const std::uint8_t> trns = {}, std::uint8_t interlace = 0) {
    Bytes out = png_file({ihdr(width, height, depth, colour, interlace)});
    const auto append = [&out](const Bytes& chunk) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    };
    if (!palette.empty()) {
        append(png_chunk("PLTE", palette));
    }
    if (!trns.empty()) {
        append(png_chunk("tRNS", trns));
    }
    append(png_chunk("IDAT", zlib_stored(raw)));
    append(png_chunk("IEND", {}));
    return out;
}

inline Bytes read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> b) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

} // namespace sembla::test
