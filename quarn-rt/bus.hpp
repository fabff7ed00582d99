// The inter-mod bus: finding or making the shared region, claiming a slot, the heartbeat and the
// alive rule, the export table, the listings of mods and exports, reading the event ring, and
// withdrawing at unload. The byte layout is quarn-rt/bus_layout.hpp, the value encoding
// quarn-rt/bus_value.hpp.
//
// Every list of the region (slots, exports, events) is read and written under the region's lock
// word, taken through the host's lock cells (all mods call the same host, so the lock is
// process-wide). The heartbeat and the first look at magic and ready are plain 64-bit accesses.
//
// The region is shared with libraries we did not write, so everything in it is untrusted input:
// names that are not UTF-8 read as empty, a slot whose name reads empty or an export record whose
// owner is not a claimed slot is skipped, an entry function is called only when its slot is
// alive and the address is committed executable memory, and ring records count only when their
// sequence field matches. Nothing read from the region sizes an allocation beyond its record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/bus_layout.hpp"

namespace quarn::rt {

// A joiner waits this many 1 ms sleeps per address for the region's maker to finish.
inline constexpr int k_bus_ready_tries = 50;

enum class BusState : std::uint8_t {
    RegionOnly = 0, // the region is there, but every slot was taken
    Attached = 1,   // with a slot
    NoBus = 2,
};

// The runtime's view of the bus.
struct BusAttachment {
    BusState state = BusState::NoBus;
    std::uint32_t slot = 0; // 0..63 when attached
    BusRegion* region = nullptr;
    std::uint32_t generation = 0; // of the slot, as claimed
};

// The function a mod publishes in its slot for other mods to call, on any thread (kind 3 queues
// an action; any other kind calls a command). Answers a small signed code.
using BusEntryFn = std::int32_t(QUARN_WINAPI*)(std::uint32_t kind, const std::uint8_t* name,
                                               std::size_t name_length, const std::uint8_t* args,
                                               std::size_t args_length, std::uint8_t* out,
                                               std::size_t out_capacity, std::uint64_t* out_length);

// One export this mod offers.
struct ExportEntry {
    std::string name;
    std::uint8_t kind = 0;
    std::string text;
};

// The region's lock word, taken through the host's lock cells for one scope. Every list of the
// region, and the button-prompt board, is touched only while it is held; nothing that may take
// it again (another mod's code) is called meanwhile.
class BusLock {
public:
    explicit BusLock(BusRegion* region);
    ~BusLock();
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

private:
    std::uint64_t* word_;
};

// Fixed address k (0..3).
constexpr std::uint64_t bus_address(std::size_t k) {
    return k_bus_first_address + k * k_bus_address_step;
}

// The cached region, or the first fixed address that holds a valid region (committed, not a
// guard page, writable, based there, at least 0x40000 bytes, magic, ready 1, version 1), which is
// then cached for the process. None when the memory probe cannot run or nothing is found (not
// cached: the next call looks again).
BusRegion* find_bus_region();

// What the join needs from start-up.
struct JoinRequest {
    std::string_view package; // the slot's name
    std::string_view version; // the slot's version text
    std::uint64_t entry_function = 0;
    std::span<const ExportEntry> exports;
    std::uint64_t now_ms = 0;
};

struct JoinResult {
    BusAttachment attachment;
    std::uint64_t event_cursor = 0; // the region's event head when the mod joined
};

// Start-up's join: make the region at the first fixed address the game's VirtualAlloc grants,
// or find one another mod made (waiting for its ready word); claim a slot (the one with this
// package's name again, with the next generation, unless a copy that is still alive holds it;
// else the first never claimed); clear the
// slot's key-claim set; publish `exports`; read the event head. Writes the "bus: " log lines.
JoinResult join_bus(const JoinRequest& request);

// Replaces every export record of this mod's slot with `entries` in order; answers how many fit
// (0 unless attached).
std::size_t publish_exports(const BusAttachment& attachment, std::span<const ExportEntry> entries);

// Moves this mod's first menu record ahead of every other menu record; true when it moved.
bool move_menu_export_first(const BusAttachment& attachment);

// The alive rule: claimed, seen (last seen not 0: an unloaded copy clears it), and now minus last
// seen (0 when the clock went back) below 5000 ms.
bool slot_alive(std::uint32_t generation, std::uint64_t last_seen_ms, std::uint64_t now_ms);

struct BusModInfo {
    std::uint32_t slot;
    std::string name;
    std::string version;
    bool alive;
};

// Every claimed slot whose name reads as text, in slot order.
std::vector<BusModInfo> list_bus_mods(BusRegion* region, std::uint64_t now_ms);
// The listing's step: the first such slot at index `from` or after, under the lock; none past
// the last.
std::optional<BusModInfo> next_bus_mod(BusRegion* region, std::uint32_t from, std::uint64_t now_ms);

struct BusExportInfo {
    std::uint32_t owner_slot;
    std::string owner_name;
    std::string name;
    std::string text;
    bool owner_alive;
    std::uint8_t kind;
};

// Every record owned by a claimed slot (owner 1..64, the slot's name readable) whose name reads
// as text, in record order.
std::vector<BusExportInfo> list_bus_exports(BusRegion* region, std::uint64_t now_ms);

// The heartbeat: last seen := now in this mod's slot, without the lock.
void beat_bus_heartbeat(const BusAttachment& attachment, std::uint64_t now_ms);

// The entry function of the mod in `slot`, read under the lock: none unless the slot is alive,
// holds a function, and that address is committed executable memory.
std::optional<BusEntryFn> bus_mod_entry(BusRegion* region, std::uint32_t slot,
                                        std::uint64_t now_ms);

// One event of the ring as read.
struct RawBusEvent {
    std::uint64_t sequence;
    std::string sender; // the sending slot's name; empty when the sender field is 0 or above 64
    std::string name;
    std::vector<std::uint8_t> payload; // at most 448 bytes
};

struct RingRead {
    std::vector<RawBusEvent> events; // in sequence order
    std::uint64_t lost = 0;          // overwritten before this mod read them
};

// Reads the events from `cursor` up to the head (at most the last 256) and moves `cursor` to
// the head, under the lock.
RingRead read_bus_events(BusRegion* region, std::uint64_t& cursor);

// Unload's part: withdraws every export record of the slot, zeroes the slot's key-claim set, and
// clears the slot's entry function and last-seen time, so no mod calls into this copy once the
// host frees it. Name and generation stay for the next copy. Nothing without a region.
void withdraw_from_bus(const BusAttachment& attachment);

// The bytes of a fixed field up to its first NUL (or the whole field) when they are UTF-8; else
// empty.
std::string read_fixed_str(const char* field, std::size_t width);
// Zeroes the 48-byte field and copies `text` cut to at most 47 bytes at a character boundary.
void write_fixed_name(char* field, std::string_view text);
// Zeroes `width` bytes and copies `text` cut to at most `width` - 1 bytes at a character
// boundary.
void write_fixed_text(char* field, std::size_t width, std::string_view text);

// Forgets the cached region (the simulation frees it between tests). Not exported by the DLL.
void forget_bus_region_for_tests();

} // namespace quarn::rt
