// The PE32+ header layout of a module as Windows maps it (the public format): the constants the
// simulated images use and the writers of the DOS, file, optional and section headers, shared by
// the synthetic modules (sim/windows/pe_image.hpp) and the simulated game image.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarn::sim {

// PE format constants.
inline constexpr std::uint16_t k_dos_magic = 0x5A4D;        // "MZ"
inline constexpr std::uint32_t k_nt_signature = 0x00004550; // "PE\0\0"
inline constexpr std::uint16_t k_machine_amd64 = 0x8664;
inline constexpr std::uint16_t k_optional_magic_pe32_plus = 0x20B;
inline constexpr std::uint32_t k_data_directory_count = 16;
inline constexpr std::uint32_t k_directory_export = 0;
inline constexpr std::uint32_t k_directory_import = 1;
inline constexpr std::uint64_t k_import_by_ordinal = 1ull << 63;
// Header offsets the layout uses.
inline constexpr std::uint32_t k_nt_headers_offset = 0x80; // e_lfanew
inline constexpr std::uint32_t k_dos_lfanew_field = 0x3C;
inline constexpr std::uint32_t k_optional_header_offset = k_nt_headers_offset + 24;
inline constexpr std::uint32_t k_optional_header_size = 0xF0;
inline constexpr std::uint32_t k_rva_count_field = 108; // inside the optional header
inline constexpr std::uint32_t k_data_directories_field = 112;
inline constexpr std::uint32_t k_export_directory_size = 40;
inline constexpr std::uint32_t k_import_descriptor_size = 20;

inline constexpr std::uint32_t k_section_header_size = 40;

// The fields of the DOS, file and optional headers that differ between the simulated images.
struct PeHeaderFields {
    std::uint16_t section_count;
    std::uint32_t timestamp;
    std::uint16_t characteristics;
    std::uint64_t image_base; // 0: written once the image is mapped
    std::uint32_t image_size;
    std::uint32_t headers_size;
};

// Writes the DOS stub, file header and optional header (up to its data directories, which stay
// for the caller) at the start of `image`, growing it when short.
void write_pe_file_headers(std::vector<std::uint8_t>& image, const PeHeaderFields& fields);
// One section header at `offset`; the name is cut to 8 bytes.
void write_pe_section_header(std::vector<std::uint8_t>& image, std::uint32_t offset,
                             std::string_view name, std::uint32_t virtual_size, std::uint32_t rva,
                             std::uint32_t raw_size, std::uint32_t characteristics);

} // namespace quarn::sim
