/*
 * Writes PE32+ header fields into a byte buffer at fixed offsets, growing it as needed. Bytes that
 * no field covers keep their old content, or are zero where the buffer grew.
 */
#include "sim/pe_format.hpp"

#include <algorithm>
#include <cstring>

namespace quarn::sim {

namespace {

// Sections start on page boundaries in memory and on 512-byte boundaries in the file.
constexpr std::uint32_t k_section_alignment = 0x1000;
constexpr std::uint32_t k_file_alignment = 0x200;

// Grows the buffer just enough for the value. memcpy allows unaligned offsets and stores host byte
// order, which has to be little-endian for PE.
template <class T>
void put(std::vector<std::uint8_t>& image, std::uint32_t offset, T value) {
    if (image.size() < offset + sizeof value) {
        image.resize(offset + sizeof value);
    }
    std::memcpy(image.data() + offset, &value, sizeof value);
}

} // namespace

void write_pe_file_headers(std::vector<std::uint8_t>& image, const PeHeaderFields& fields) {
    put<std::uint16_t>(image, 0, k_dos_magic);
    put<std::uint32_t>(image, k_dos_lfanew_field, k_nt_headers_offset);
    put<std::uint32_t>(image, k_nt_headers_offset, k_nt_signature);
    put<std::uint16_t>(image, k_nt_headers_offset + 4, k_machine_amd64);
    put<std::uint16_t>(image, k_nt_headers_offset + 6, fields.section_count);
    put<std::uint32_t>(image, k_nt_headers_offset + 8, fields.timestamp);
    put<std::uint16_t>(image, k_nt_headers_offset + 20, k_optional_header_size);
    put<std::uint16_t>(image, k_nt_headers_offset + 22, fields.characteristics);
    // The signature takes 4 bytes and the file header 20, so the optional header starts at 0x80 +
    // 24 = 0x98.
    const std::uint32_t optional = k_optional_header_offset;
    put<std::uint16_t>(image, optional, k_optional_magic_pe32_plus);
    put<std::uint64_t>(image, optional + 24, fields.image_base);
    put<std::uint32_t>(image, optional + 32, k_section_alignment);
    put<std::uint32_t>(image, optional + 36, k_file_alignment);
    put<std::uint32_t>(image, optional + 56, fields.image_size);
    put<std::uint32_t>(image, optional + 60, fields.headers_size);
    // This is the furthest write: 0x98 + 108 + 4 = 264 bytes. An empty buffer thus ends exactly
    // where the data directories begin, and the caller must make room for them.
    put<std::uint32_t>(image, optional + k_rva_count_field, k_data_directory_count);
}

void write_pe_section_header(std::vector<std::uint8_t>& image, std::uint32_t offset,
                             std::string_view name, std::uint32_t virtual_size, std::uint32_t rva,
                             std::uint32_t raw_size, std::uint32_t characteristics) {
    char padded[8] = {};
    // A shorter name is padded with zeros; one of 8 bytes or more has no terminating NUL.
    std::memcpy(padded, name.data(), std::min<std::size_t>(8, name.size()));
    if (image.size() < offset + k_section_header_size) {
        image.resize(offset + k_section_header_size);
    }
    std::memcpy(image.data() + offset, padded, 8);
    put<std::uint32_t>(image, offset + 8, virtual_size);
    put<std::uint32_t>(image, offset + 12, rva);
    put<std::uint32_t>(image, offset + 16, raw_size);
    // The raw data pointer repeats the RVA because the image is laid out as mapped.
    put<std::uint32_t>(image, offset + 20, rva);
    put<std::uint32_t>(image, offset + 36, characteristics);
}

} // namespace quarn::sim
