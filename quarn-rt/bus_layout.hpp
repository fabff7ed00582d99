// The byte layout of the inter-mod bus: one 256 KiB region of shared memory at a fixed address
// that every mod library of the family in the game process reads and writes.
//
// Every record here is a format shared with other libraries (older or newer copies of this one,
// or other mods of the family): plain structs, little-endian integers, every offset asserted.
// Nothing a peer wrote is trusted: the readers in quarn-rt/bus.hpp check names, owners, lengths
// and sequence numbers before they use a field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn-rt/keys.hpp"

namespace quarn::rt {

inline constexpr char k_bus_magic[8] = {'Q', 'U', 'A', 'R', 'B', 'U', 'S', '1'};
inline constexpr std::uint32_t k_bus_version = 1;
inline constexpr std::uint64_t k_bus_region_size = 0x40000;

// The four fixed addresses, tried in order.
inline constexpr std::uint64_t k_bus_first_address = 0x515541000000;
inline constexpr std::uint64_t k_bus_address_step = 256ull << 20;
inline constexpr std::size_t k_bus_address_count = 4;

// A mod counts as running while its slot was seen less than this long ago.
inline constexpr std::uint64_t k_bus_alive_ms = 5000;

inline constexpr std::size_t k_bus_slot_count = 64;
inline constexpr std::size_t k_bus_export_count = 512;
inline constexpr std::size_t k_bus_event_count = 256;
inline constexpr std::size_t k_bus_name_size = 48;    // names: at most 47 bytes and a NUL
inline constexpr std::size_t k_bus_version_size = 16; // a slot's version text
inline constexpr std::size_t k_bus_export_text_size = 120;
inline constexpr std::size_t k_bus_payload_size = 448; // a reader takes at most this much

inline constexpr std::size_t k_prompt_board_offset = 0x3E000;
inline constexpr std::size_t k_prompt_board_size = 2048;
// The key-claim table (KeyClaimTable, keys.hpp) sits at k_key_claim_table_offset.

// One mod's place on the bus (slot i at 64 + 88 i).
struct BusSlot {
    char name[k_bus_name_size];       // 0x00 package name, UTF-8, NUL-padded
    std::uint32_t generation;         // 0x30 0 = never claimed; +1 at every claim, 0 skipped
    std::uint32_t zero_34;            // 0x34
    std::uint64_t last_seen_ms;       // 0x38 the owner's heartbeat
    std::uint64_t entry_function;     // 0x40 the owner's entry function; 0 = none
    char version[k_bus_version_size]; // 0x48 package version, UTF-8, NUL-padded
};
static_assert(sizeof(BusSlot) == 88);
static_assert(offsetof(BusSlot, name) == 0x00);
static_assert(offsetof(BusSlot, generation) == 0x30);
static_assert(offsetof(BusSlot, zero_34) == 0x34);
static_assert(offsetof(BusSlot, last_seen_ms) == 0x38);
static_assert(offsetof(BusSlot, entry_function) == 0x40);
static_assert(offsetof(BusSlot, version) == 0x48);

// A value a mod offers to the others (record j at 5,696 + 176 j).
struct ExportRecord {
    std::uint16_t owner;               // 0x00 owning slot index + 1; 0 = free
    std::uint8_t kind;                 // 0x02
    std::uint8_t zero_03[5];           // 0x03
    char name[k_bus_name_size];        // 0x08 UTF-8, NUL-padded
    char text[k_bus_export_text_size]; // 0x38 UTF-8, NUL-padded
};
static_assert(sizeof(ExportRecord) == 176);
static_assert(offsetof(ExportRecord, owner) == 0x00);
static_assert(offsetof(ExportRecord, kind) == 0x02);
static_assert(offsetof(ExportRecord, zero_03) == 0x03);
static_assert(offsetof(ExportRecord, name) == 0x08);
static_assert(offsetof(ExportRecord, text) == 0x38);

// Export kinds this library publishes.
inline constexpr std::uint8_t k_export_menu = 3;
inline constexpr std::uint8_t k_export_pad_host = 4;
inline constexpr std::uint8_t k_export_speech_host = 5;

// One record of the event ring; the event with sequence s lives in record s mod 256.
struct BusEvent {
    std::uint64_t sequence;                   // 0x000 valid for s only while it equals s
    std::uint16_t sender;                     // 0x008 sending slot index + 1
    std::uint16_t payload_length;             // 0x00A
    std::uint32_t zero_0c;                    // 0x00C
    char name[k_bus_name_size];               // 0x010 UTF-8, NUL-padded
    std::uint8_t payload[k_bus_payload_size]; // 0x040 tagged `BusValue`s
};
static_assert(sizeof(BusEvent) == 512);
static_assert(offsetof(BusEvent, sequence) == 0x000);
static_assert(offsetof(BusEvent, sender) == 0x008);
static_assert(offsetof(BusEvent, payload_length) == 0x00A);
static_assert(offsetof(BusEvent, zero_0c) == 0x00C);
static_assert(offsetof(BusEvent, name) == 0x010);
static_assert(offsetof(BusEvent, payload) == 0x040);

// The key-claim table (quarn-rt/keys.hpp) sits in the region; the bus only places it and clears
// a slot's key set.
static_assert(k_key_claim_slots == k_bus_slot_count);

struct BusRegion {
    char magic[8];                                        // 0x00000 "QUARBUS1"
    std::uint32_t version;                                // 0x00008 1
    std::uint32_t size;                                   // 0x0000C 0x40000
    std::uint64_t lock;                                   // 0x00010 through the host's lock cells
    std::uint32_t ready;                                  // 0x00018 1 once the header is complete
    std::uint32_t zero_1c;                                // 0x0001C
    std::uint64_t event_head;                             // 0x00020 sequence of the next event
    std::uint64_t input_capture_until_ms;                 // 0x00028 only ever raised
    std::uint64_t pad_word;                               // 0x00030 (ms << 16) | XInput buttons
    std::uint64_t zero_38;                                // 0x00038
    BusSlot slots[k_bus_slot_count];                      // 0x00040
    ExportRecord exports[k_bus_export_count];             // 0x01640
    BusEvent events[k_bus_event_count];                   // 0x17640
    std::uint8_t zero_37640[27072];                       // 0x37640
    std::uint8_t prompt_board[k_prompt_board_size];       // 0x3E000 "QUARPRM1", the prompts' format
    KeyClaimTable key_claims;                             // 0x3E800 the keyboard's claims
    std::uint8_t zero_3f840[k_bus_region_size - 0x3F840]; // 0x3F840 to the end
};
static_assert(sizeof(BusRegion) == k_bus_region_size);
static_assert(offsetof(BusRegion, magic) == 0);
static_assert(offsetof(BusRegion, version) == 8);
static_assert(offsetof(BusRegion, size) == 12);
static_assert(offsetof(BusRegion, lock) == 16);
static_assert(offsetof(BusRegion, ready) == 24);
static_assert(offsetof(BusRegion, zero_1c) == 28);
static_assert(offsetof(BusRegion, event_head) == 32);
static_assert(offsetof(BusRegion, input_capture_until_ms) == 40);
static_assert(offsetof(BusRegion, pad_word) == 48);
static_assert(offsetof(BusRegion, zero_38) == 56);
static_assert(offsetof(BusRegion, slots) == 64);
static_assert(offsetof(BusRegion, exports) == 5696);
static_assert(offsetof(BusRegion, events) == 95808);
static_assert(offsetof(BusRegion, zero_37640) == 226880);
static_assert(offsetof(BusRegion, prompt_board) == 253952);
static_assert(offsetof(BusRegion, prompt_board) == k_prompt_board_offset);
static_assert(offsetof(BusRegion, key_claims) == 256000);
static_assert(offsetof(BusRegion, key_claims) == k_key_claim_table_offset);

} // namespace quarn::rt
