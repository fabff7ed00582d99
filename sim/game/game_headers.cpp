// The simulated game image's own PE headers and runtime function table.
#include <vector>

#include "sim/game/sim_game.hpp"
#include "sim/pe_format.hpp"

namespace quarn::sim {

namespace {

// Index into the optional header's data directories. Each entry is 8 bytes, an RVA and then a
// size, so this one starts 24 bytes into the array.
constexpr std::uint32_t k_directory_exception = 3;
constexpr std::uint32_t k_headers_size = 0x1000;

// Goes through memcpy because the offset need not suit T's alignment. The caller keeps offset +
// sizeof(T) within the vector, which is not grown here.
template <class T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

} // namespace

void SimGame::write_pe_headers(std::span<const GameSection> sections, std::uint32_t exception_rva,
                               std::uint32_t exception_size) {
    std::vector<std::uint8_t> headers(k_headers_size, 0);
    write_pe_file_headers(headers,
                          {static_cast<std::uint16_t>(sections.size()), host_.link().game_timestamp,
                           0x22, // executable, large-address
                           image_base_, static_cast<std::uint32_t>(image_size_), k_headers_size});
    const std::uint32_t optional = k_optional_header_offset;
    const std::uint32_t exception = optional + k_data_directories_field + 8 * k_directory_exception;
    put<std::uint32_t>(headers, exception, exception_rva);
    put<std::uint32_t>(headers, exception + 4, exception_size);
    // The section table starts right behind the optional header.
    std::uint32_t header = optional + k_optional_header_size;
    for (const GameSection& section : sections) {
        if (header + k_section_header_size > k_headers_size) {
            break; // no more room in the header page
        }
        write_pe_section_header(headers, header, section.name, section.virtual_size, section.rva,
                                section.raw_size, section.characteristics);
        header += k_section_header_size;
    }
    // The page is committed first so that poke has memory to fill, and it gets the finished buffer
    // in one write.
    ensure_committed(image_base_, k_headers_size, k_page_readonly);
    poke(image_base_, headers.data(), headers.size());
}

void SimGame::write_function_table(std::uint32_t rva, std::span<const RuntimeFunction> entries) {
    const std::size_t size = entries.size() * sizeof(RuntimeFunction);
    // The sum is taken in size_t, so a high RVA does not wrap at 32 bits. A table that would pass
    // the image's end is dropped whole; one that ends exactly there fits.
    if (rva + size > image_size_ || !ensure_committed(address(rva), size, k_page_readonly)) {
        return;
    }
    poke(address(rva), entries.data(), size);
}

} // namespace quarn::sim
