// The simulated Windows process structures: a process environment block whose loader data holds
// the three module lists (load, memory and initialisation order, all in the order modules were
// added) of LDR_DATA_TABLE_ENTRY records, at the public x64 offsets.
//
//   SimWindows windows(&game);
//   auto kernelbase = std::make_unique<PeImage>("KERNELBASE.dll");
//   kernelbase->add_export("VirtualAlloc", reinterpret_cast<void*>(&fake_virtual_alloc));
//   windows.add_image(std::move(kernelbase), u"KERNELBASE.dll");
//   quarn::rt::set_simulated_peb(windows.peb());   // the library's one seam (native build)
//
// Records live in the game heap when a SimGame is given (so its memory map knows them), else in
// the kit's own memory. Tests may damage them through `entry` (null links, missing bases, short
// names) to see the library refuse them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/windows/pe_image.hpp"

namespace quarn::sim {

class SimGame;

struct ListEntry {
    ListEntry* flink;
    ListEntry* blink;
};

struct UnicodeString {
    std::uint16_t length;         // 0x00 bytes, without the NUL
    std::uint16_t maximum_length; // 0x02 bytes
    std::uint32_t unused_04;      // 0x04
    char16_t* buffer;             // 0x08
};
static_assert(sizeof(UnicodeString) == 16);

struct PebLdrData {
    std::uint32_t length;              // 0x00
    std::uint8_t initialized;          // 0x04
    std::uint8_t unused_05[3];         // 0x05
    void* ss_handle;                   // 0x08
    ListEntry in_load_order;           // 0x10
    ListEntry in_memory_order;         // 0x20
    ListEntry in_initialization_order; // 0x30
    void* entry_in_progress;           // 0x40
    std::uint8_t shutdown_in_progress; // 0x48
    std::uint8_t unused_49[7];         // 0x49
    void* shutdown_thread_id;          // 0x50
};
static_assert(sizeof(PebLdrData) == 0x58);
static_assert(offsetof(PebLdrData, in_load_order) == 0x10);
static_assert(offsetof(PebLdrData, in_memory_order) == 0x20);
static_assert(offsetof(PebLdrData, in_initialization_order) == 0x30);

struct LdrDataTableEntry {
    ListEntry in_load_order_links;           // 0x00
    ListEntry in_memory_order_links;         // 0x10
    ListEntry in_initialization_order_links; // 0x20
    std::uint64_t dll_base;                  // 0x30
    std::uint64_t entry_point;               // 0x38
    std::uint32_t size_of_image;             // 0x40
    std::uint32_t unused_44;                 // 0x44
    UnicodeString full_dll_name;             // 0x48
    UnicodeString base_dll_name;             // 0x58
    std::uint8_t rest[0xB8];                 // 0x68 flags and later fields, zero
};
static_assert(offsetof(LdrDataTableEntry, in_memory_order_links) == 0x10);
static_assert(offsetof(LdrDataTableEntry, in_initialization_order_links) == 0x20);
static_assert(offsetof(LdrDataTableEntry, dll_base) == 0x30);
static_assert(offsetof(LdrDataTableEntry, size_of_image) == 0x40);
static_assert(offsetof(LdrDataTableEntry, full_dll_name) == 0x48);
static_assert(offsetof(LdrDataTableEntry, base_dll_name) == 0x58);

struct Peb {
    std::uint8_t unused_00[0x10];     // 0x00
    std::uint64_t image_base_address; // 0x10
    PebLdrData* ldr;                  // 0x18
    std::uint8_t rest[0x7E0];         // 0x20
};
static_assert(offsetof(Peb, image_base_address) == 0x10);
static_assert(offsetof(Peb, ldr) == 0x18);

class SimWindows {
public:
    explicit SimWindows(SimGame* game = nullptr);
    ~SimWindows();
    SimWindows(const SimWindows&) = delete;
    SimWindows& operator=(const SimWindows&) = delete;

    Peb* peb() { return peb_; }
    PebLdrData* loader_data() { return ldr_; }

    // Appends a module to the three lists. `full_name` empty: C:\Windows\System32\ + base name.
    LdrDataTableEntry* add_module(std::uint64_t base, std::u16string_view base_name,
                                  std::u16string_view full_name = {},
                                  std::uint32_t size_of_image = 0);
    // Builds `image` and adds it under `base_name`; the SimWindows keeps the image.
    PeImage& add_image(std::unique_ptr<PeImage> image, std::u16string_view base_name);
    LdrDataTableEntry* entry(std::size_t index) { return entries_.at(index); }
    std::size_t module_count() const { return entries_.size(); }

private:
    void* allocate(std::size_t size);

    SimGame* game_;
    Peb* peb_ = nullptr;
    PebLdrData* ldr_ = nullptr;
    std::vector<LdrDataTableEntry*> entries_;
    std::vector<std::unique_ptr<std::uint8_t[]>> own_blocks_;
    std::vector<std::unique_ptr<PeImage>> images_;
};

// For tests that check the lists by hand: the base of the first module in load order whose
// BaseDllName equals `name` (ASCII letters without case); 0 when none does.
std::uint64_t find_module_by_hand(const Peb* peb, std::u16string_view name);

} // namespace quarn::sim
