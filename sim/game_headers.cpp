// The simulated game image's own PE headers and runtime function table.
#include <vector>

#include "sim/pe_image.hpp"
#include "sim/sim_game.hpp"

namespace quarn::sim {

namespace {

// Index into the optional header's data directories. Each entry is 8 bytes, an RVA and then a
// size, so this one starts 24 bytes into the array.
constexpr std::uint32_t k_directory_exception = 3;
constexpr std::uint32_t k_section_header_size = 40;
constexpr std::uint32_t k_headers_size = 0x1000;

// Copies bytes, so the offset needs no alignment. It does not grow the buffer: offset plus the
// value's size must stay within it.
template <class T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

} // namespace

// Fills a zeroed page-sized buffer first and pokes it into the image in one go, so each field not
// set here reads as 0. The exception RVA and size are taken as given and have to match the table
// that write_function_table stores.
void SimGame::write_pe_headers(std::span<const GameSection> sections, std::uint32_t exception_rva,
                               std::uint32_t exception_size) {
    std::vector<std::uint8_t> headers(k_headers_size, 0);
    put<std::uint16_t>(headers, 0, k_dos_magic);
    put<std::uint32_t>(headers, k_dos_lfanew_field, k_nt_headers_offset);
    put<std::uint32_t>(headers, k_nt_headers_offset, k_nt_signature);
    put<std::uint16_t>(headers, k_nt_headers_offset + 4, k_machine_amd64);
    put<std::uint16_t>(headers, k_nt_headers_offset + 6,
                       static_cast<std::uint16_t>(sections.size()));
    put<std::uint32_t>(headers, k_nt_headers_offset + 8, host_.link().game_timestamp);
    put<std::uint16_t>(headers, k_nt_headers_offset + 20, k_optional_header_size);
    put<std::uint16_t>(headers, k_nt_headers_offset + 22, 0x22); // executable, large-address
    const std::uint32_t optional = k_optional_header_offset;
    put<std::uint16_t>(headers, optional, k_optional_magic_pe32_plus);
    put<std::uint64_t>(headers, optional + 24, image_base_);
    put<std::uint32_t>(headers, optional + 32, static_cast<std::uint32_t>(k_page_size));
    put<std::uint32_t>(headers, optional + 36, 0x200);
    put<std::uint32_t>(headers, optional + 56, static_cast<std::uint32_t>(image_size_));
    put<std::uint32_t>(headers, optional + 60, k_headers_size);
    put<std::uint32_t>(headers, optional + k_rva_count_field, k_data_directory_count);
    const std::uint32_t exception = optional + k_data_directories_field + 8 * k_directory_exception;
    put<std::uint32_t>(headers, exception, exception_rva);
    put<std::uint32_t>(headers, exception + 4, exception_size);
    // The section table follows the optional header directly. Readers find it through the size
    // stored at +20 above, so both places must use the same constant.
    std::uint32_t header = optional + k_optional_header_size;
    for (const GameSection& section : sections) {
        if (header + k_section_header_size > k_headers_size) {
            break; // no more room in the header page
        }
        // Section names have eight bytes and no required NUL: ".text" is padded with three zeros
        // from the cleared buffer, and a longer name is cut.
        std::memcpy(headers.data() + header, section.name.data(),
                    section.name.size() < 8 ? section.name.size() : 8);
        put<std::uint32_t>(headers, header + 8, section.virtual_size);
        put<std::uint32_t>(headers, header + 12, section.rva);
        put<std::uint32_t>(headers, header + 16, section.raw_size);
        // The raw data pointer repeats the RVA, so a section has the same offset in the headers'
        // file view as in memory.
        put<std::uint32_t>(headers, header + 20, section.rva);
        put<std::uint32_t>(headers, header + 36, section.characteristics);
        header += k_section_header_size;
    }
    ensure_committed(image_base_, k_headers_size, k_page_readonly);
    poke(image_base_, headers.data(), headers.size());
}

// Stores the entries in the order given. Windows searches such a table by address, so the caller
// has to pass them sorted by start address.
void SimGame::write_function_table(std::uint32_t rva, std::span<const RuntimeFunction> entries) {
    const std::size_t size = entries.size() * sizeof(RuntimeFunction);
    // The range is checked before anything is committed. A table ending exactly at the image's end
    // is accepted; one that goes further is dropped without a report to the caller.
    if (rva + size > image_size_ || !ensure_committed(address(rva), size, k_page_readonly)) {
        return;
    }
    poke(address(rva), entries.data(), size);
}

} // namespace quarn::sim
