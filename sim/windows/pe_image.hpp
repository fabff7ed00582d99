// Synthetic PE32+ images built in memory, laid out as a loaded module: DOS header, NT headers,
// section headers, an export directory (function, name and name-ordinal tables, names sorted as
// linkers sort them, forwarder texts inside the directory's range) and an import directory
// (descriptors, lookup and address tables, hint/name entries).
//
//   PeImage kernel32("KERNEL32.dll");
//   kernel32.add_forwarder("VirtualAlloc", "KERNELBASE.VirtualAlloc");
//   kernel32.add_export("GetCurrentProcessId", reinterpret_cast<void*>(&fake_pid));
//   const std::uint64_t base = kernel32.build(&game);
//
// An export of a function of ours is a 14-byte jump inside the image (jmp [rip+0]; address), so
// its RVA fits the 32-bit table whatever the distance to the function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/pe_format.hpp"

namespace quarn::sim {

class SimGame;

struct PeImport {
    std::string name;        // by name when not empty
    std::uint16_t ordinal;   // by ordinal when the name is empty
    std::uint64_t bound = 0; // what the address table holds once "loaded" (0: the lookup entry)
};

struct PeSection {
    std::string name; // at most 8 bytes
    std::uint32_t rva;
    std::uint32_t size;
    std::uint32_t characteristics;
};

class PeImage {
public:
    explicit PeImage(std::string module_name);
    // Gives the memory back; a SimGame it was built in must still be alive.
    ~PeImage();
    PeImage(const PeImage&) = delete;
    PeImage& operator=(const PeImage&) = delete;

    // Ordinals count from here (default 1) in the order exports are added.
    void set_ordinal_base(std::uint32_t base) { ordinal_base_ = base; }
    void set_timestamp(std::uint32_t timestamp) { timestamp_ = timestamp; }
    // Each answers the export's ordinal. An empty name exports by ordinal only.
    std::uint32_t add_export(std::string name, const void* function);
    std::uint32_t add_export_rva(std::string name, std::uint32_t rva);
    std::uint32_t add_forwarder(std::string name, std::string target);
    void add_import(std::string dll, std::vector<PeImport> functions);
    void add_section(PeSection section) { sections_.push_back(std::move(section)); }

    // Lays the image out in fresh executable memory (through the game's VirtualAlloc when given
    // one, so that its memory map knows the module) and answers the base.
    std::uint64_t build(SimGame* game = nullptr);
    std::uint64_t base() const { return base_; }
    std::uint32_t size_of_image() const { return size_; }
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(base_); }
    // The address-table slot of an import (after build); 0 when there is none.
    std::uint64_t import_slot(const std::string& dll, const std::string& function) const;

private:
    enum class Kind { Thunk, Rva, Forwarder };
    struct Export {
        std::string name;
        Kind kind;
        std::uint64_t target; // function address or RVA
        std::string forwarder;
    };
    struct ImportModule {
        std::string dll;
        std::vector<PeImport> functions;
        std::uint32_t address_table_rva = 0;
    };
    std::uint32_t add(Export entry);

    std::string module_name_;
    std::uint32_t ordinal_base_ = 1;
    std::uint32_t timestamp_ = 0;
    std::vector<Export> exports_;
    std::vector<ImportModule> imports_;
    std::vector<PeSection> sections_;
    std::uint64_t base_ = 0;
    std::uint32_t size_ = 0;
    std::uint64_t reserved_ = 0;
    SimGame* game_ = nullptr;
};

} // namespace quarn::sim
