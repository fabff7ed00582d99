#include "sembla/overlay/inflate.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace sembla {
namespace {

// Codes up to this length are found with one table look-up; longer ones (rare) by a search of
// the canonical code ranges.
constexpr unsigned k_fast_bits = 10;
constexpr unsigned k_max_code_bits = 15;
constexpr unsigned k_litlen_symbols = 288;
constexpr unsigned k_dist_symbols = 32;
constexpr unsigned k_end_of_block = 256;
constexpr std::size_t k_max_match = 258;
// Room past a match: copies move 8 bytes at a time and may write up to 7 bytes beyond it.
constexpr std::size_t k_copy_slack = 8;
constexpr std::size_t k_room_ahead = k_max_match + k_copy_slack;
constexpr std::size_t k_window = 32 * 1024;
// A stream gives at most this many bytes per input byte (a 258-byte match in two bits).
constexpr std::uint64_t k_max_ratio = 1032;
constexpr std::uint32_t k_adler_base = 65521;
// The most bytes whose Adler sums fit 32 bits before the modulo.
constexpr std::size_t k_adler_block = 5552;

constexpr std::uint16_t k_length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t k_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t k_dist_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t k_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of the code-length code.
constexpr std::uint8_t k_code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

std::uint32_t reverse_bits(std::uint32_t value, unsigned count) {
    std::uint32_t out = 0;
    for (unsigned i = 0; i < count; ++i) {
        out = (out << 1) | ((value >> i) & 1);
    }
    return out;
}

// Little-endian bit reader over the input. Past the end it reads zero bytes and counts them,
// so that a caller can tell when it has used bits the input does not have.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> input)
        : next_(input.data()), end_(input.data() + input.size()) {}

    // At least 56 bits in the buffer afterwards.
    void refill() {
        if (end_ - next_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, next_, 8);
            bits_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            std::uint64_t byte = 0;
            if (next_ < end_) {
                byte = *next_++;
            } else {
                ++padding_;
            }
            bits_ |= byte << count_;
            count_ += 8;
        }
    }
    std::uint32_t peek(unsigned n) const {
        return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    }
    void drop(unsigned n) {
        bits_ >>= n;
        count_ -= n;
    }
    // Needs n <= 32 bits in the buffer.
    std::uint32_t take(unsigned n) {
        const std::uint32_t value = peek(n);
        drop(n);
        return value;
    }
    std::uint32_t read(unsigned n) {
        if (count_ < n) {
            refill();
        }
        return take(n);
    }
    std::uint64_t bits() const { return bits_; }
    // True once a bit past the input has been used.
    bool overrun() const { return padding_ * 8 > count_; }

    void align_to_byte() { drop(count_ % 8); }
    // Hands the unread whole bytes back to the input, for a stored block's raw copy.
    void rewind_to_byte() {
        align_to_byte();
        next_ -= count_ / 8 - padding_;
        bits_ = 0;
        count_ = 0;
        padding_ = 0;
    }
    std::size_t bytes_left() const { return static_cast<std::size_t>(end_ - next_); }
    const std::uint8_t* position() const { return next_; }
    void skip_bytes(std::size_t n) { next_ += n; }

private:
    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::size_t padding_ = 0;
};

// A canonical Huffman code for decoding.
struct Huffman {
    std::uint16_t fast[1u << k_fast_bits];       // (length << 9) | symbol; 0: not a short code
    std::uint32_t max_code[k_max_code_bits + 2]; // first code past length s, left-aligned to 16
    std::uint16_t first_code[k_max_code_bits + 1];
    std::uint16_t first_symbol[k_max_code_bits + 1];
    std::uint16_t symbol[k_litlen_symbols]; // symbols in code order
    std::uint8_t length[k_litlen_symbols];  // their code lengths

    // False for an over-subscribed set of lengths. An incomplete set is allowed; its unused
    // codes fail when met.
    bool build(const std::uint8_t* lengths, unsigned count) {
        std::uint16_t per_length[k_max_code_bits + 1] = {};
        for (unsigned i = 0; i < count; ++i) {
            ++per_length[lengths[i]];
        }
        per_length[0] = 0;
        std::memset(fast, 0, sizeof fast);
        std::memset(length, 0, sizeof length);
        std::uint16_t next_code[k_max_code_bits + 1] = {};
        std::uint32_t code = 0;
        std::uint32_t placed = 0;
        for (unsigned s = 1; s <= k_max_code_bits; ++s) {
            next_code[s] = static_cast<std::uint16_t>(code);
            first_code[s] = static_cast<std::uint16_t>(code);
            first_symbol[s] = static_cast<std::uint16_t>(placed);
            code += per_length[s];
            if (per_length[s] != 0 && code > (1u << s)) {
                return false;
            }
            max_code[s] = code << (16 - s);
            code <<= 1;
            placed += per_length[s];
        }
        max_code[k_max_code_bits + 1] = 0x10000;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned s = lengths[i];
            if (s == 0) {
                continue;
            }
            const unsigned at = next_code[s] - first_code[s] + first_symbol[s];
            length[at] = static_cast<std::uint8_t>(s);
            symbol[at] = static_cast<std::uint16_t>(i);
            if (s <= k_fast_bits) {
                for (std::uint32_t j = reverse_bits(next_code[s], s); j < (1u << k_fast_bits);
                     j += 1u << s) {
                    fast[j] = static_cast<std::uint16_t>((s << 9) | i);
                }
            }
            ++next_code[s];
        }
        return true;
    }

    // The next symbol; -1 for a code the table does not hold. Needs 15 bits in the reader.
    int decode(BitReader& in) const {
        const std::uint16_t entry = fast[in.peek(k_fast_bits)];
        if (entry != 0) {
            in.drop(entry >> 9);
            return entry & 0x1FF;
        }
        const std::uint32_t k = reverse_bits(in.peek(16), 16);
        unsigned s = k_fast_bits + 1;
        while (k >= max_code[s]) {
            ++s;
        }
        if (s > k_max_code_bits) {
            return -1;
        }
        const std::uint32_t at = (k >> (16 - s)) - first_code[s] + first_symbol[s];
        if (at >= k_litlen_symbols || length[at] != s) {
            return -1;
        }
        in.drop(s);
        return symbol[at];
    }
};

// The output: the kept bytes, then a sliding window once the output passes them.
class Output {
public:
    Output(std::size_t keep, std::size_t limit, std::size_t input_size)
        : keep_(std::min(keep, limit)), limit_(limit) {
        constexpr std::size_t k_room = 2 * k_window + k_room_ahead;
        full_ = keep_ > SIZE_MAX - k_room ? SIZE_MAX : keep_ + k_room;
        // Nothing can give more than the ratio allows, so a short stream gets a short buffer.
        const std::uint64_t most = k_max_ratio * input_size + k_max_match;
        const std::uint64_t first = std::min<std::uint64_t>(keep_, most) + k_room;
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(first, full_)));
    }

    // Room for `length` more bytes (at most a match) and the copy slack after them; false when
    // the limit forbids them.
    bool reserve(std::size_t length) {
        if (length > limit_ - slid_ || pos_ > limit_ - slid_ - length) {
            return false;
        }
        if (pos_ + k_room_ahead > buffer_.size()) {
            make_room();
        }
        return true;
    }
    std::uint8_t* at() { return buffer_.data() + pos_; }
    std::uint8_t* base() { return buffer_.data(); }
    std::size_t written() const { return pos_; }
    void set_written(std::size_t pos) { pos_ = pos; }
    void advance(std::size_t n) { pos_ += n; }
    // Below this position a write of n bytes ending there needs no `reserve`: it is within the
    // limit and leaves the room a match and its copy slack need.
    std::size_t quick_end() const {
        return std::min(buffer_.size() - k_room_ahead, static_cast<std::size_t>(limit_ - slid_));
    }

    Inflated finish(std::uint32_t& out_adler) {
        adler_ = adler32({buffer_.data() + summed_, pos_ - summed_}, adler_);
        out_adler = adler_;
        Inflated result;
        result.total = slid_ + pos_;
        buffer_.resize(std::min(pos_, keep_));
        result.bytes = std::move(buffer_);
        return result;
    }

private:
    void make_room() {
        if (buffer_.size() < full_) {
            buffer_.resize(std::min(full_, buffer_.size() * 2));
            return;
        }
        // Past the kept bytes: sum what goes, keep the last window for back-references.
        adler_ = adler32({buffer_.data() + summed_, pos_ - summed_}, adler_);
        const std::size_t from = pos_ - k_window;
        std::memmove(buffer_.data() + keep_, buffer_.data() + from, k_window);
        slid_ += from - keep_;
        pos_ = keep_ + k_window;
        summed_ = pos_;
    }

    std::vector<std::uint8_t> buffer_;
    std::size_t keep_;
    std::size_t limit_;
    std::size_t full_;
    std::size_t pos_ = 0;
    std::size_t summed_ = 0; // buffer_[0, summed_) is in adler_
    std::uint64_t slid_ = 0; // bytes that left the buffer
    std::uint32_t adler_ = 1;
};

class Inflater {
public:
    Inflater(std::span<const std::uint8_t> stream, std::size_t limit, std::size_t keep)
        : in_(stream), out_(keep, limit, stream.size()) {}

    std::expected<Inflated, InflateError> run() {
        if (const auto header = read_header(); !header) {
            return std::unexpected(header.error());
        }
        bool last = false;
        while (!last) {
            in_.refill();
            last = in_.take(1) != 0;
            const std::uint32_t type = in_.take(2);
            std::expected<void, InflateError> block;
            if (type == 0) {
                block = stored_block();
            } else if (type == 1) {
                block = fixed_block();
            } else if (type == 2) {
                block = dynamic_block();
            } else {
                block = std::unexpected(InflateError::BadBlock);
            }
            if (!block) {
                return std::unexpected(block.error());
            }
            if (in_.overrun()) {
                return std::unexpected(InflateError::Truncated);
            }
        }
        in_.align_to_byte();
        std::uint32_t expected = 0;
        for (int i = 0; i < 4; ++i) {
            expected = (expected << 8) | in_.read(8);
        }
        if (in_.overrun()) {
            return std::unexpected(InflateError::Truncated);
        }
        std::uint32_t adler = 0;
        Inflated result = out_.finish(adler);
        if (adler != expected) {
            return std::unexpected(InflateError::BadChecksum);
        }
        return result;
    }

private:
    std::expected<void, InflateError> read_header() {
        const std::uint32_t cmf = in_.read(8);
        const std::uint32_t flg = in_.read(8);
        if (in_.overrun()) {
            return std::unexpected(InflateError::Truncated);
        }
        const bool deflate = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
        const bool dictionary = (flg & 0x20) != 0;
        if (!deflate || dictionary || ((cmf << 8) | flg) % 31 != 0) {
            return std::unexpected(InflateError::BadHeader);
        }
        return {};
    }

    std::expected<void, InflateError> stored_block() {
        if (in_.overrun()) {
            return std::unexpected(InflateError::Truncated);
        }
        in_.rewind_to_byte();
        if (in_.bytes_left() < 4) {
            return std::unexpected(InflateError::Truncated);
        }
        const std::uint8_t* p = in_.position();
        const std::uint32_t length = p[0] | (p[1] << 8);
        const std::uint32_t inverse = p[2] | (p[3] << 8);
        in_.skip_bytes(4);
        if ((length ^ 0xFFFF) != inverse) {
            return std::unexpected(InflateError::BadBlock);
        }
        std::size_t left = length;
        while (left > 0) {
            if (in_.bytes_left() == 0) {
                return std::unexpected(InflateError::Truncated);
            }
            const std::size_t n = std::min({left, k_max_match, in_.bytes_left()});
            if (!out_.reserve(n)) {
                return std::unexpected(InflateError::TooLong);
            }
            std::memcpy(out_.at(), in_.position(), n);
            out_.advance(n);
            in_.skip_bytes(n);
            left -= n;
        }
        return {};
    }

    std::expected<void, InflateError> fixed_block() {
        if (!fixed_built_) {
            std::uint8_t lengths[k_litlen_symbols + k_dist_symbols];
            std::fill(lengths, lengths + 144, 8);
            std::fill(lengths + 144, lengths + 256, 9);
            std::fill(lengths + 256, lengths + 280, 7);
            std::fill(lengths + 280, lengths + 288, 8);
            std::fill(lengths + 288, lengths + 320, 5);
            fixed_litlen_.build(lengths, k_litlen_symbols);
            fixed_dist_.build(lengths + k_litlen_symbols, k_dist_symbols);
            fixed_built_ = true;
        }
        return codes(fixed_litlen_, fixed_dist_);
    }

    std::expected<void, InflateError> dynamic_block() {
        in_.refill();
        const unsigned litlen_count = in_.take(5) + 257;
        const unsigned dist_count = in_.take(5) + 1;
        const unsigned code_length_count = in_.take(4) + 4;
        if (litlen_count > 286 || dist_count > 30) {
            return std::unexpected(InflateError::BadCode);
        }
        std::uint8_t code_lengths[19] = {};
        for (unsigned i = 0; i < code_length_count; ++i) {
            code_lengths[k_code_length_order[i]] = static_cast<std::uint8_t>(in_.read(3));
        }
        if (!code_length_code_.build(code_lengths, 19)) {
            return std::unexpected(InflateError::BadCode);
        }
        std::uint8_t lengths[k_litlen_symbols + k_dist_symbols] = {};
        const unsigned total = litlen_count + dist_count;
        unsigned n = 0;
        while (n < total) {
            in_.refill();
            if (in_.overrun()) {
                return std::unexpected(InflateError::Truncated);
            }
            const int sym = code_length_code_.decode(in_);
            if (sym < 0) {
                return std::unexpected(InflateError::BadCode);
            }
            if (sym < 16) {
                lengths[n++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            std::uint8_t value = 0;
            unsigned repeat = 0;
            if (sym == 16) {
                if (n == 0) {
                    return std::unexpected(InflateError::BadCode);
                }
                value = lengths[n - 1];
                repeat = 3 + in_.take(2);
            } else if (sym == 17) {
                repeat = 3 + in_.take(3);
            } else {
                repeat = 11 + in_.take(7);
            }
            if (repeat > total - n) {
                return std::unexpected(InflateError::BadCode);
            }
            std::fill(lengths + n, lengths + n + repeat, value);
            n += repeat;
        }
        // Without an end-of-block code the block could never end.
        if (lengths[k_end_of_block] == 0 || !litlen_.build(lengths, litlen_count) ||
            !dist_.build(lengths + litlen_count, dist_count)) {
            return std::unexpected(InflateError::BadCode);
        }
        return codes(litlen_, dist_);
    }

    // The hot loop works on local copies of the reader and the output position: stores through
    // the output's byte pointer may alias anything, and would make every member a reload.
    std::expected<void, InflateError> codes(const Huffman& litlen, const Huffman& dist) {
        BitReader in = in_;
        std::uint8_t* base = out_.base();
        std::size_t pos = out_.written();
        std::size_t quick_end = out_.quick_end();
        const auto leave = [&](std::expected<void, InflateError> result) {
            in_ = in;
            out_.set_written(pos);
            return result;
        };
        for (;;) {
            in.refill();
            const int sym = litlen.decode(in);
            if (in.overrun()) {
                return leave(std::unexpected(InflateError::Truncated));
            }
            if (sym < 0) {
                return leave(std::unexpected(InflateError::BadCode));
            }
            if (sym == k_end_of_block) {
                return leave({});
            }
            std::size_t length = 1;
            std::size_t distance = 0;
            if (sym > 256) {
                const unsigned length_code = static_cast<unsigned>(sym) - 257;
                if (length_code >= 29) {
                    return leave(std::unexpected(InflateError::BadCode));
                }
                length = k_length_base[length_code] + in.take(k_length_extra[length_code]);
                in.refill();
                const int dist_sym = dist.decode(in);
                if (dist_sym < 0 || dist_sym >= 30) {
                    return leave(std::unexpected(InflateError::BadCode));
                }
                distance = k_dist_base[dist_sym] + in.take(k_dist_extra[dist_sym]);
                if (in.overrun()) {
                    return leave(std::unexpected(InflateError::Truncated));
                }
            }
            if (pos + length > quick_end) { // near the limit or the buffer's end
                out_.set_written(pos);
                if (!out_.reserve(length)) {
                    return leave(std::unexpected(InflateError::TooLong));
                }
                base = out_.base();
                pos = out_.written();
                quick_end = out_.quick_end();
            }
            if (sym < 256) {
                base[pos++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            if (distance > pos) {
                return leave(std::unexpected(InflateError::BadDistance));
            }
            copy_match(base + pos, distance, length);
            pos += length;
        }
    }

    // Bytes already written, so a chunk of 8 may read what the previous chunk wrote only when
    // the distance is at least 8; the output keeps the slack the last chunk writes into.
    static void copy_match(std::uint8_t* to, std::size_t distance, std::size_t length) {
        const std::uint8_t* from = to - distance;
        if (distance >= k_copy_slack) {
            for (std::size_t i = 0; i < length; i += k_copy_slack) {
                std::memcpy(to + i, from + i, k_copy_slack);
            }
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                to[i] = from[i];
            }
        }
    }

    BitReader in_;
    Output out_;
    Huffman litlen_;
    Huffman dist_;
    Huffman code_length_code_;
    Huffman fixed_litlen_;
    Huffman fixed_dist_;
    bool fixed_built_ = false;
};

} // namespace

std::string_view inflate_error_text(InflateError error) {
    switch (error) {
    case InflateError::BadHeader:
        return "bad zlib header";
    case InflateError::BadBlock:
        return "bad block";
    case InflateError::BadCode:
        return "bad Huffman code";
    case InflateError::BadDistance:
        return "bad distance";
    case InflateError::Truncated:
        return "truncated stream";
    case InflateError::TooLong:
        return "output over the limit";
    case InflateError::BadChecksum:
        return "checksum mismatch";
    }
    return "bad zlib stream";
}

std::expected<Inflated, InflateError> zlib_inflate(std::span<const std::uint8_t> stream,
                                                   std::size_t limit, std::size_t keep) {
    // The decoder's tables are a few KiB: on the heap, not the game thread's stack.
    auto inflater = std::make_unique<Inflater>(stream, limit, keep);
    return inflater->run();
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler) {
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t n = std::min(left, k_adler_block);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) { // unrolled: the loop's own work was most of the cost
            a += p[i];
            b += a;
            a += p[i + 1];
            b += a;
            a += p[i + 2];
            b += a;
            a += p[i + 3];
            b += a;
            a += p[i + 4];
            b += a;
            a += p[i + 5];
            b += a;
            a += p[i + 6];
            b += a;
            a += p[i + 7];
            b += a;
        }
        for (; i < n; ++i) {
            a += p[i];
            b += a;
        }
        a %= k_adler_base;
        b %= k_adler_base;
        p += n;
        left -= n;
    }
    return (b << 16) | a;
}

} // namespace sembla
