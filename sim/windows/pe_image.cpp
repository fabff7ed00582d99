/*
 * Collects exports, imports and section descriptions for a synthetic module, then writes them out
 * as one contiguous image and maps it. The add calls only fill lists; build turns the lists into
 * bytes in a growing vector whose index equals the RVA, so everything has to be added before it
 * runs. One cursor walks the image: export directory, import directory, jump stubs, then the end
 * of the furthest section. The stubs come after the directories because their places depend on the
 * directories' lengths, so build keeps a list of function slots to fill in later.
 */
#include "sim/windows/pe_image.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/game/region_registry.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_memory.hpp"
#include "sim/win_constants.hpp"

namespace quarn::sim {

namespace {

constexpr std::uint32_t k_headers_size = 0x400;
constexpr std::uint32_t k_thunk_size = 16;

// Rounds up to a multiple of step, which must be a power of two for the mask to work: align(0x4A3,
// 16) is 0x4B2 & ~0xF, which is 0x4B0.
std::uint32_t align(std::uint32_t value, std::uint32_t step) {
    return (value + step - 1) & ~(step - 1);
}

// Writes a value at an RVA and grows the image when it ends too early. New bytes are zero, so
// fields that build leaves out read as 0, and memcpy allows an unaligned offset.
template <class T>
void put(std::vector<std::uint8_t>& image, std::uint32_t offset, T value) {
    if (image.size() < offset + sizeof value) {
        image.resize(offset + sizeof value);
    }
    std::memcpy(image.data() + offset, &value, sizeof value);
}

// Returns the offset just past the terminator, where the next text can start: "d3d12.dll" at 0x430
// takes 9 + 1 bytes and gives 0x43A.
std::uint32_t put_text(std::vector<std::uint8_t>& image, std::uint32_t offset,
                       const std::string& text) {
    if (image.size() < offset + text.size() + 1) {
        image.resize(offset + text.size() + 1);
    }
    std::memcpy(image.data() + offset, text.data(), text.size());
    image[offset + text.size()] = 0;
    return offset + static_cast<std::uint32_t>(text.size()) + 1;
}

} // namespace

PeImage::PeImage(std::string module_name) : module_name_(std::move(module_name)) {}

PeImage::~PeImage() {
    // A base of 0 means nothing was mapped, so there is nothing to give back.
    if (base_ == 0) {
        return;
    }
    if (game_ != nullptr) {
        // MEM_RELEASE frees a whole allocation and requires a size of 0.
        game_->virtual_free(base_, 0, k_mem_release);
    } else {
        release_pages(base_, reserved_);
    }
}

std::uint32_t PeImage::add(Export entry) {
    exports_.push_back(std::move(entry));
    // With the default base of 1, the third export gets 1 + 3 - 1 = 3. The base is read here and
    // again in build, so it has to be set before the first export is added.
    return ordinal_base_ + static_cast<std::uint32_t>(exports_.size() - 1);
}

std::uint32_t PeImage::add_export(std::string name, const void* function) {
    return add({std::move(name), Kind::Thunk, reinterpret_cast<std::uintptr_t>(function), {}});
}

std::uint32_t PeImage::add_export_rva(std::string name, std::uint32_t rva) {
    return add({std::move(name), Kind::Rva, rva, {}});
}

std::uint32_t PeImage::add_forwarder(std::string name, std::string target) {
    return add({std::move(name), Kind::Forwarder, 0, std::move(target)});
}

void PeImage::add_import(std::string dll, std::vector<PeImport> functions) {
    imports_.push_back({std::move(dll), std::move(functions)});
}

std::uint64_t PeImage::build(SimGame* game) {
    std::vector<std::uint8_t> image(k_headers_size, 0);
    std::uint32_t export_rva = 0;
    std::uint32_t export_size = 0;
    std::uint32_t import_rva = 0;
    std::uint32_t import_size = 0;
    std::uint32_t cursor = k_headers_size;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> thunks; // (function slot, target)

    if (!exports_.empty()) {
        const auto count = static_cast<std::uint32_t>(exports_.size());
        std::vector<std::uint32_t> named;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!exports_[i].name.empty()) {
                named.push_back(i);
            }
        }
        // Loaders find a name by bisection, so the name table must be in byte order. Sorting
        // indices instead of the exports keeps the ordinals that were already handed out.
        std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) {
            return exports_[a].name < exports_[b].name;
        });
        const auto names = static_cast<std::uint32_t>(named.size());
        export_rva = cursor;
        // The tables follow the directory back to back. Three exports, two of them named, take 12
        // bytes of functions, 8 of names and 4 of ordinals, so the texts start 24 bytes after
        // functions_rva.
        const std::uint32_t functions_rva = export_rva + k_export_directory_size;
        const std::uint32_t names_rva = functions_rva + 4 * count;
        const std::uint32_t ordinals_rva = names_rva + 4 * names;
        std::uint32_t text = ordinals_rva + 2 * names;
        const std::uint32_t module_name_rva = text;
        text = put_text(image, text, module_name_);
        for (std::uint32_t k = 0; k < names; ++k) {
            put<std::uint32_t>(image, names_rva + 4 * k, text);
            // This table holds an index into the function table, without the ordinal base: with a
            // base of 5, the export with ordinal 7 is stored as 2.
            put<std::uint16_t>(image, ordinals_rva + 2 * k, static_cast<std::uint16_t>(named[k]));
            text = put_text(image, text, exports_[named[k]].name);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const Export& entry = exports_[i];
            if (entry.kind == Kind::Forwarder) {
                // A loader takes a function RVA inside the export directory's range for a
                // forwarder text. These texts therefore go in before export_size is measured, and
                // the stubs stay outside it.
                put<std::uint32_t>(image, functions_rva + 4 * i, text);
                text = put_text(image, text, entry.forwarder);
            } else if (entry.kind == Kind::Rva) {
                put<std::uint32_t>(image, functions_rva + 4 * i,
                                   static_cast<std::uint32_t>(entry.target));
            } else {
                thunks.push_back({functions_rva + 4 * i, entry.target});
            }
        }
        export_size = text - export_rva;
        put<std::uint32_t>(image, export_rva + 4, timestamp_);
        put<std::uint32_t>(image, export_rva + 12, module_name_rva);
        put<std::uint32_t>(image, export_rva + 16, ordinal_base_);
        put<std::uint32_t>(image, export_rva + 20, count);
        put<std::uint32_t>(image, export_rva + 24, names);
        put<std::uint32_t>(image, export_rva + 28, functions_rva);
        put<std::uint32_t>(image, export_rva + 32, names == 0 ? 0 : names_rva);
        put<std::uint32_t>(image, export_rva + 36, names == 0 ? 0 : ordinals_rva);
        cursor = align(text, 16);
    }

    if (!imports_.empty()) {
        import_rva = cursor;
        const auto modules = static_cast<std::uint32_t>(imports_.size());
        import_size = k_import_descriptor_size * (modules + 1);
        std::uint32_t at = align(import_rva + import_size, 8);
        for (std::uint32_t m = 0; m < modules; ++m) {
            ImportModule& module = imports_[m];
            const auto entries = static_cast<std::uint32_t>(module.functions.size());
            const std::uint32_t lookup_rva = at;
            // Both tables have one entry more than there are functions, for the zero that ends
            // them. Two functions give 8 * 3 = 24 bytes per table.
            const std::uint32_t address_rva = lookup_rva + 8 * (entries + 1);
            at = address_rva + 8 * (entries + 1);
            module.address_table_rva = address_rva;
            for (std::uint32_t f = 0; f < entries; ++f) {
                const PeImport& function = module.functions[f];
                std::uint64_t lookup = 0;
                if (function.name.empty()) {
                    lookup = k_import_by_ordinal | function.ordinal;
                } else {
                    // An import by name stores the RVA of its hint and name. "Sleep" at 0x520 has
                    // its hint there, its name at 0x522, and leaves the next entry at 0x528.
                    lookup = at;
                    put<std::uint16_t>(image, at, 0); // hint
                    at = align(put_text(image, at + 2, function.name), 2);
                }
                put<std::uint64_t>(image, lookup_rva + 8 * f, lookup);
                put<std::uint64_t>(image, address_rva + 8 * f,
                                   function.bound != 0 ? function.bound : lookup);
            }
            put<std::uint64_t>(image, lookup_rva + 8 * entries, 0);
            put<std::uint64_t>(image, address_rva + 8 * entries, 0);
            const std::uint32_t name_rva = at;
            at = put_text(image, at, module.dll);
            const std::uint32_t descriptor = import_rva + k_import_descriptor_size * m;
            put<std::uint32_t>(image, descriptor + 0, lookup_rva);
            put<std::uint32_t>(image, descriptor + 12, name_rva);
            put<std::uint32_t>(image, descriptor + 16, address_rva);
            at = align(at, 8);
        }
        put<std::uint32_t>(image, import_rva + import_size - 4, 0); // the closing descriptor
        cursor = align(at, 16);
    }

    for (const auto& [slot, target] : thunks) {
        // The cursor is a multiple of 16 here. A displacement of 0 makes the jump read its target
        // from the 8 bytes right behind it.
        put<std::uint32_t>(image, slot, cursor);
        const std::uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0}; // jmp [rip+0]
        for (std::uint32_t b = 0; b < 6; ++b) {
            put<std::uint8_t>(image, cursor + b, jump[b]);
        }
        put<std::uint64_t>(image, cursor + 6, target);
        cursor += k_thunk_size;
    }
    // Sections bring no bytes of their own; they only push the end of the image out, and the space
    // they add is zero.
    for (const PeSection& section : sections_) {
        cursor = std::max(cursor, section.rva + section.size);
    }
    size_ = align(cursor, static_cast<std::uint32_t>(k_page_size));
    image.resize(size_, 0);

    write_pe_file_headers(image, {static_cast<std::uint16_t>(sections_.size()), timestamp_,
                                  0x2022, // executable, large-address, DLL
                                  0, size_, k_headers_size});
    const std::uint32_t optional = k_optional_header_offset;
    const std::uint32_t directories = optional + k_data_directories_field;
    put<std::uint32_t>(image, directories + 8 * k_directory_export, export_rva);
    put<std::uint32_t>(image, directories + 8 * k_directory_export + 4, export_size);
    put<std::uint32_t>(image, directories + 8 * k_directory_import, import_rva);
    put<std::uint32_t>(image, directories + 8 * k_directory_import + 4, import_size);
    std::uint32_t header = optional + k_optional_header_size;
    for (const PeSection& section : sections_) {
        write_pe_section_header(image, header, section.name, section.size, section.rva,
                                section.size, section.characteristics);
        header += k_section_header_size;
    }

    game_ = game;
    // Widened to 64 bits before the addition so that it cannot wrap. With a granularity of 64 KiB,
    // a size of 0x3000 reserves 0x10000.
    reserved_ =
        (std::uint64_t{size_} + k_allocation_granularity - 1) & ~(k_allocation_granularity - 1);
    if (game != nullptr) {
        base_ =
            game->virtual_alloc(0, size_, k_mem_reserve | k_mem_commit, k_page_execute_readwrite);
    } else {
        base_ = reserve_pages(0, reserved_);
        // A failed commit returns the reservation and ends in the same abort as a failed
        // reservation.
        if (base_ != 0 && !commit_pages(base_, size_, k_page_execute_readwrite)) {
            release_pages(base_, reserved_);
            base_ = 0;
        }
    }
    if (base_ == 0) {
        std::fputs("sim: cannot map a synthetic module\n", stderr);
        std::abort();
    }
    std::memcpy(reinterpret_cast<void*>(base_), image.data(), size_);
    // A loaded module's ImageBase field says where it sits.
    std::memcpy(reinterpret_cast<void*>(base_ + optional + 24), &base_, 8);
    return base_;
}

std::uint64_t PeImage::import_slot(const std::string& dll, const std::string& function) const {
    for (const ImportModule& module : imports_) {
        if (module.dll != dll) {
            continue;
        }
        // Names compare exactly, case included, and the first match wins. Slots are 8 bytes, so
        // the third function of a module is 16 bytes into its address table.
        for (std::size_t f = 0; f < module.functions.size(); ++f) {
            if (module.functions[f].name == function) {
                return base_ + module.address_table_rva + 8 * f;
            }
        }
    }
    return 0;
}

} // namespace quarn::sim
