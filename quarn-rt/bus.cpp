/*
 * Links the mods of one process through a block of memory at one of a few fixed addresses. A join
 * makes or finds the block, claims a slot, publishes exports and takes the ring's head as its
 * cursor. The attachment it returns is what the heartbeat, export and withdraw calls work on,
 * while the listings and the ring reader need only the region pointer. Functions that take the
 * region lock hold it for their own scope, so one has to let go before another is called;
 * mod_at_or_after instead runs under its caller's lock.
 */
#include "quarn-rt/bus.hpp"

#include "quarn-rt/bus_value.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn-rt/win32.hpp"

namespace quarn::rt {

namespace {

// Windows constants the join and the probes use.
constexpr std::uint32_t k_mem_commit = 0x1000;
constexpr std::uint32_t k_mem_reserve = 0x2000;
constexpr std::uint32_t k_page_readwrite = 0x04;
// Tested apart from the access masks because it is a modifier bit: a guarded read-write page reads
// 0x104, which still matches the writable mask.
constexpr std::uint32_t k_page_guard = 0x100;
constexpr std::uint32_t k_writable_protect = 0x04 | 0x08 | 0x40 | 0x80;   // RW, WC, XRW, XWC
// A page passes when any of these bits is set: 0x20 does, while plain read-write 0x04 gives 0 and
// is refused.
constexpr std::uint32_t k_executable_protect = 0x10 | 0x20 | 0x40 | 0x80; // X, XR, XRW, XWC

constexpr std::string_view k_reason_no_imports = "NoImports";
constexpr std::string_view k_reason_no_address = "NoAddress";

using VirtualAllocFn = void*(QUARN_WINAPI*)(void* address, std::size_t size, std::uint32_t type,
                                            std::uint32_t protect);

// Set once a region is found or made; the region is never freed, so it stays valid.
constinit BusRegion* g_region = nullptr;

// Packs the characters with the first in the lowest byte, the order a little-endian 64-bit load of
// the same eight bytes gives, so one compare checks them all. "AB" followed by zeros becomes
// 0x4241. The cast to an unsigned byte stops a character above 0x7F from sign-extending over the
// higher bytes.
std::uint64_t magic_word(const char (&magic)[8]) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) {
        word |= std::uint64_t{static_cast<std::uint8_t>(magic[i])} << (8 * i);
    }
    return word;
}

// Takes an untyped pointer because the magic is a char array; the address must be 8-byte aligned.
// Acquire keeps later reads of the region from moving ahead of this one.
std::uint64_t load64(const void* address) {
    return __atomic_load_n(static_cast<const std::uint64_t*>(address), __ATOMIC_ACQUIRE);
}
std::uint32_t load32(const std::uint32_t* address) {
    return __atomic_load_n(address, __ATOMIC_ACQUIRE);
}

// Clamps at 0 so that a value from the future does not wrap to a huge difference: now 100 and then
// 250 gives 0. It serves for clock times and for ring positions alike.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

// Without a sleep function this returns at once, and wait_for_maker then uses up its tries with no
// delay between them.
void sleep_ms(std::uint32_t milliseconds) {
    if (const auto sleep = cell_function<SleepFn>(QUARN_LINK.sleep)) {
        sleep(milliseconds);
    }
}

using RegionLock = BusLock;

// Unavailable means that no address can be examined, so searches stop there; Unusable rules out
// one address and lets them go on to the next.
enum class Probe { Unavailable, Unusable, Candidate };

// Whether the memory at `address` could hold a region: committed, not guard, writable, based
// exactly there and big enough.
Probe probe_address(std::uint64_t address) {
    const MemProbe probe = query_memory(address);
    if (probe.state == k_probe_unavailable) {
        return Probe::Unavailable;
    }
    if (probe.state != k_probe_committed || (probe.protect & k_page_guard) != 0 ||
        (probe.protect & k_writable_protect) == 0 || probe.base != address ||
        probe.size < k_bus_region_size) {
        return Probe::Unusable;
    }
    return Probe::Candidate;
}

// Looks once and does not wait. Ready is tested before version because the maker stores it last,
// so a version read after ready is 1 is the finished one.
bool region_complete(const BusRegion* region) {
    return load64(region->magic) == magic_word(k_bus_magic) && load32(&region->ready) == 1 &&
           load32(&region->version) == k_bus_version;
}

// Makes the region at `address` when the game's VirtualAlloc grants exactly that address.
BusRegion* try_create(std::uint64_t address) {
    // A missing import is not final for the join: the caller still probes this address for a
    // region that another mod made.
    const auto alloc = cached_game_import(GameImport::VirtualAlloc);
    if (!alloc) {
        return nullptr;
    }
    void* made = reinterpret_cast<VirtualAllocFn>(*alloc)(
        reinterpret_cast<void*>(address), k_bus_region_size, k_mem_commit | k_mem_reserve,
        k_page_readwrite);
    // VirtualAlloc answers null when the range is already taken, which is the usual case once
    // another mod has made the region; the caller then probes the address.
    if (reinterpret_cast<std::uint64_t>(made) != address) {
        return nullptr;
    }
    // Fresh pages arrive zeroed, so the lock word, slots, exports and ring need no set-up:
    // generation 0 and owner 0 already mean free.
    auto* region = static_cast<BusRegion*>(made);
    for (int i = 0; i < 8; ++i) {
        region->magic[i] = k_bus_magic[i];
    }
    region->version = k_bus_version;
    region->size = static_cast<std::uint32_t>(k_bus_region_size);
    // Starting at 1 means that a cursor taken from the head never asks for sequence 0, the value
    // untouched ring records hold.
    region->event_head = 1;
    // Last: joiners poll for it.
    __atomic_store_n(&region->ready, 1u, __ATOMIC_RELEASE);
    return region;
}

// Waits for another mod to finish making the region at `address`.
BusRegion* wait_for_maker(std::uint64_t address) {
    auto* region = reinterpret_cast<BusRegion*>(address);
    for (int tries = 0; tries < k_bus_ready_tries; ++tries) {
        const std::uint64_t magic = load64(region->magic);
        if (magic != 0 && magic != magic_word(k_bus_magic)) {
            return nullptr; // somebody else's memory
        }
        if (magic != 0 && load32(&region->ready) == 1) {
            // A finished region of another version is refused at once, since more waiting cannot
            // change it, and the search moves to the next address.
            return load32(&region->version) == k_bus_version ? region : nullptr;
        }
        sleep_ms(1);
    }
    return nullptr;
}

// Either a region with an empty reason, or null with the reason for the log line. The reason views
// point at constants, so they stay valid after the return.
struct Located {
    BusRegion* region = nullptr;
    std::string_view reason;
};

Located locate_or_create() {
    for (std::size_t k = 0; k < k_bus_address_count; ++k) {
        const std::uint64_t address = bus_address(k);
        // Creating comes before probing: the system grants an address to one caller only, so of
        // several mods starting together one becomes the maker and the rest fall through to the
        // probe and wait for it.
        if (BusRegion* made = try_create(address)) {
            return {made, {}};
        }
        const Probe probe = probe_address(address);
        if (probe == Probe::Unavailable) {
            return {nullptr, k_reason_no_imports};
        }
        if (probe == Probe::Candidate) {
            if (BusRegion* found = wait_for_maker(address)) {
                return {found, {}};
            }
        }
    }
    return {nullptr, k_reason_no_address};
}

// Stops at the width, so a field filled to its last byte without a NUL is not read past. The view
// points into the region itself; text needed after the lock is released has to be copied, as
// read_fixed_str does.
std::string_view fixed_view(const char* field, std::size_t width) {
    std::size_t length = 0;
    while (length < width && field[length] != '\0') {
        ++length;
    }
    return {field, length};
}

// An empty or non-UTF-8 name matches no slot, so a mod with such a name cannot take over a slot
// whose own name is empty or damaged.
bool name_is(const BusSlot& slot, std::string_view name) {
    return slot.generation != 0 && fixed_view(slot.name, k_bus_name_size) == name &&
           !name.empty() && is_valid_utf8(name);
}

// Claims a slot under the lock; none when all are taken.
std::optional<std::uint32_t> claim_slot(BusRegion* region, const JoinRequest& request) {
    RegionLock lock(region);
    std::optional<std::uint32_t> chosen;
    // A slot of this name whose holder still beats belongs to another running copy: taking it
    // would hand that copy's callers and exports to this one.
    for (std::uint32_t i = 0; i < k_bus_slot_count && !chosen; ++i) {
        const BusSlot& slot = region->slots[i];
        if (name_is(slot, request.package) &&
            !slot_alive(slot.generation, slot.last_seen_ms, request.now_ms)) {
            chosen = i;
        }
    }
    // Only slots that were never claimed are open to a new name. A dead mod's slot stays reserved
    // for its name, so slot numbers are not passed between different mods.
    for (std::uint32_t i = 0; i < k_bus_slot_count && !chosen; ++i) {
        if (region->slots[i].generation == 0) {
            chosen = i;
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    BusSlot& slot = region->slots[*chosen];
    write_fixed_name(slot.name, request.package);
    write_fixed_text(slot.version, k_bus_version_size, request.version);
    // Generation 0 is kept for never claimed, so the count steps over it when it wraps: 0 becomes
    // 1, 7 becomes 8 and 0xFFFFFFFF becomes 1.
    slot.generation = slot.generation + 1 == 0 ? 1 : slot.generation + 1;
    slot.last_seen_ms = request.now_ms;
    slot.entry_function = request.entry_function;
    return chosen;
}

bool key_claims_present(const BusRegion* region) {
    return load64(&region->key_claims.magic) == k_key_claim_magic;
}

// Works without the lock, word by word with atomic stores. The set is touched only when its own
// magic is present, and the slot is checked against that table's size, which is a separate
// constant from the number of bus slots.
void clear_key_claims(BusRegion* region, std::uint32_t slot) {
    if (slot >= k_key_claim_slots || !key_claims_present(region)) {
        return;
    }
    for (std::uint64_t& word : region->key_claims.slots[slot].claimed) {
        __atomic_store_n(&word, 0, __ATOMIC_RELAXED);
    }
}

// The gate for calls that write to this mod's slot. Its range check on the slot is what lets them
// index the slot array without another test.
bool attached(const BusAttachment& attachment) {
    return attachment.state == BusState::Attached && attachment.region != nullptr &&
           attachment.slot < k_bus_slot_count;
}

// The name of a slot that counts as a mod: claimed and named in UTF-8.
std::string claimed_name(const BusSlot& slot) {
    return slot.generation == 0 ? std::string() : read_fixed_str(slot.name, k_bus_name_size);
}

} // namespace

BusLock::BusLock(BusRegion* region) : word_(&region->lock) {
    if (const auto lock = cell_function<LockFn>(QUARN_LINK.lock)) {
        lock(word_);
    }
}

// Releasing here covers the early returns out of a locked scope, such as claim_slot leaving when
// no slot is free.
BusLock::~BusLock() {
    if (const auto unlock = cell_function<LockFn>(QUARN_LINK.unlock)) {
        unlock(word_);
    }
}

std::string read_fixed_str(const char* field, std::size_t width) {
    const std::string_view text = fixed_view(field, width);
    return is_valid_utf8(text) ? std::string(text) : std::string();
}

void write_fixed_text(char* field, std::size_t width, std::string_view text) {
    // The whole field is cleared first so that no tail of a longer earlier text remains and the
    // copy always ends in a NUL.
    for (std::size_t i = 0; i < width; ++i) {
        field[i] = '\0';
    }
    // With a width of 0 the subtraction below would wrap to the largest size. With a width of 16,
    // a 20-byte ASCII text keeps 15 bytes.
    if (width == 0) {
        return;
    }
    const std::size_t length = utf8_cut(text, width - 1);
    for (std::size_t i = 0; i < length; ++i) {
        field[i] = text[i];
    }
}

void write_fixed_name(char* field, std::string_view text) {
    write_fixed_text(field, k_bus_name_size, text);
}

bool slot_alive(std::uint32_t generation, std::uint64_t last_seen_ms, std::uint64_t now_ms) {
    // The test for 0 matters soon after the clock starts: at now 3000 a cleared slot would show an
    // age of only 3000 ms and pass as alive. For a slot last seen at 10000, 14999 is alive and
    // 15000 is not.
    return generation != 0 && last_seen_ms != 0 && elapsed(now_ms, last_seen_ms) < k_bus_alive_ms;
}

BusRegion* find_bus_region() {
    if (BusRegion* cached = __atomic_load_n(&g_region, __ATOMIC_ACQUIRE)) {
        return cached;
    }
    for (std::size_t k = 0; k < k_bus_address_count; ++k) {
        const std::uint64_t address = bus_address(k);
        const Probe probe = probe_address(address);
        if (probe == Probe::Unavailable) {
            return nullptr;
        }
        auto* region = reinterpret_cast<BusRegion*>(address);
        // The probe has to come first in this test, because reading the magic at an address that
        // is not committed would fault.
        if (probe == Probe::Candidate && region_complete(region)) {
            __atomic_store_n(&g_region, region, __ATOMIC_RELEASE);
            return region;
        }
    }
    return nullptr;
}

void forget_bus_region_for_tests() {
    __atomic_store_n(&g_region, nullptr, __ATOMIC_RELEASE);
}

JoinResult join_bus(const JoinRequest& request) {
    JoinResult result;
    const Located located = locate_or_create();
    if (located.region == nullptr) {
        log("bus: not available ({}); events and exports stay inside this mod", located.reason);
        return result;
    }
    BusRegion* region = located.region;
    // Cached before a slot is claimed, so a mod that gets no slot can still find the region for
    // listings and events.
    __atomic_store_n(&g_region, region, __ATOMIC_RELEASE);
    result.attachment.region = region;
    result.attachment.state = BusState::RegionOnly;

    if (const std::optional<std::uint32_t> slot = claim_slot(region, request)) {
        result.attachment.state = BusState::Attached;
        result.attachment.slot = *slot;
        result.attachment.generation = region->slots[*slot].generation;
        // A reused slot may still carry the key claims of the copy that held it before.
        clear_key_claims(region, *slot);
        const std::size_t published = publish_exports(result.attachment, request.exports);
        if (published < request.exports.size()) {
            log("bus: only {} of {} exports fit", published, request.exports.size());
        }
        std::size_t others = 0;
        // Filtering by name leaves out this mod itself and also any other running copy of the same
        // package.
        for (const BusModInfo& mod : list_bus_mods(region, request.now_ms)) {
            others += mod.alive && mod.name != request.package ? 1 : 0;
        }
        log("bus: at {:#x}, mod slot {} (generation {}), {} export(s); {} other mod(s) running",
            reinterpret_cast<std::uint64_t>(region), *slot, result.attachment.generation, published,
            others);
    } else {
        log("bus: every mod slot is taken; events and exports stay inside this mod");
    }
    {
        // Taken last and outside the slot branch: a mod without a slot gets a cursor too, and
        // events sent before this point are not delivered to it.
        RegionLock lock(region);
        result.event_cursor = region->event_head;
    }
    return result;
}

std::size_t publish_exports(const BusAttachment& attachment, std::span<const ExportEntry> entries) {
    if (!attached(attachment)) {
        return 0;
    }
    BusRegion* region = attachment.region;
    // Owners are stored as slot plus one because 0 marks a free record: slot 0 writes 1 and slot
    // 63 writes 64.
    const auto owner = static_cast<std::uint16_t>(attachment.slot + 1);
    // One lock spans both the withdrawal and the rewrite, so another mod's listing sees the old
    // set or the new one, not a gap between them.
    RegionLock lock(region);
    for (ExportRecord& record : region->exports) {
        if (record.owner == owner) {
            record.owner = 0;
        }
    }
    std::size_t written = 0;
    std::size_t next = 0;
    for (const ExportEntry& entry : entries) {
        // The index carries on from the last record written instead of starting over. With records
        // 0 and 2 held by other mods, three entries land in 1, 3 and 4.
        while (next < k_bus_export_count && region->exports[next].owner != 0) {
            ++next;
        }
        if (next == k_bus_export_count) {
            break;
        }
        ExportRecord& record = region->exports[next];
        record.kind = entry.kind;
        for (std::uint8_t& byte : record.zero_03) {
            byte = 0;
        }
        write_fixed_name(record.name, entry.name);
        write_fixed_text(record.text, k_bus_export_text_size, entry.text);
        // Setting the owner is what marks the record as taken, so the search for the next entry
        // steps past it.
        record.owner = owner;
        ++written;
    }
    return written;
}

bool move_menu_export_first(const BusAttachment& attachment) {
    if (!attached(attachment)) {
        return false;
    }
    BusRegion* region = attachment.region;
    const auto owner = static_cast<std::uint16_t>(attachment.slot + 1);
    RegionLock lock(region);
    std::size_t mine = k_bus_export_count;
    std::size_t first = k_bus_export_count;
    // Finds the first menu record of any owner and the first of this mod in one pass, stopping at
    // the latter.
    for (std::size_t j = 0; j < k_bus_export_count; ++j) {
        const ExportRecord& record = region->exports[j];
        if (record.kind != k_export_menu || record.owner == 0) {
            continue;
        }
        if (first == k_bus_export_count) {
            first = j;
        }
        if (record.owner == owner) {
            mine = j;
            break;
        }
    }
    // Both indexes are equal when this mod's record already leads, so there is nothing to move.
    if (mine == k_bus_export_count || first >= mine) {
        return false;
    }
    // A swap, not a shift: with menu records at 2, 5 and 9 and this mod's at 9, the one from 2
    // ends up at 9 and the one at 5 stays. Each record carries its owner with it, so ownership is
    // unaffected.
    const ExportRecord held = region->exports[first];
    region->exports[first] = region->exports[mine];
    region->exports[mine] = held;
    return true;
}

namespace {

// With the lock held.
std::optional<BusModInfo> mod_at_or_after(const BusRegion* region, std::uint32_t from,
                                          std::uint64_t now_ms) {
    // A start at or past the slot count simply finds nothing, which lets a listing continue from
    // the last slot plus one without a check.
    for (std::uint32_t i = from; i < k_bus_slot_count; ++i) {
        const BusSlot& slot = region->slots[i];
        std::string name = claimed_name(slot);
        if (name.empty()) {
            continue; // never claimed, or garbage
        }
        return BusModInfo{i, std::move(name), read_fixed_str(slot.version, k_bus_version_size),
                          slot_alive(slot.generation, slot.last_seen_ms, now_ms)};
    }
    return std::nullopt;
}

} // namespace

std::optional<BusModInfo> next_bus_mod(BusRegion* region, std::uint32_t from,
                                       std::uint64_t now_ms) {
    if (region == nullptr) {
        return std::nullopt;
    }
    RegionLock lock(region);
    return mod_at_or_after(region, from, now_ms);
}

std::vector<BusModInfo> list_bus_mods(BusRegion* region, std::uint64_t now_ms) {
    std::vector<BusModInfo> mods;
    if (region == nullptr) {
        return mods;
    }
    RegionLock lock(region);
    // Steps with the helper and not with next_bus_mod, which would try to take the lock already
    // held here. Holding it throughout makes the list one consistent picture.
    for (auto mod = mod_at_or_after(region, 0, now_ms); mod;
         mod = mod_at_or_after(region, mod->slot + 1, now_ms)) {
        // Moving the entry out empties its strings but leaves the slot number intact, and the loop
        // step still reads that.
        mods.push_back(std::move(*mod));
    }
    return mods;
}

std::vector<BusExportInfo> list_bus_exports(BusRegion* region, std::uint64_t now_ms) {
    std::vector<BusExportInfo> exports;
    if (region == nullptr) {
        return exports;
    }
    RegionLock lock(region);
    for (const ExportRecord& record : region->exports) {
        // The upper bound keeps a damaged owner value from indexing past the slot array.
        if (record.owner == 0 || record.owner > k_bus_slot_count) {
            continue;
        }
        const BusSlot& slot = region->slots[record.owner - 1];
        std::string owner_name = claimed_name(slot);
        std::string name = read_fixed_str(record.name, k_bus_name_size);
        if (owner_name.empty() || name.empty()) {
            continue; // an owner that is no mod, or a record that is not ours to read
        }
        // Exports of a mod that has stopped beating are still listed, with the alive flag false,
        // so the caller decides what to do with them.
        exports.push_back({static_cast<std::uint32_t>(record.owner - 1), std::move(owner_name),
                           std::move(name), read_fixed_str(record.text, k_bus_export_text_size),
                           slot_alive(slot.generation, slot.last_seen_ms, now_ms), record.kind});
    }
    return exports;
}

void beat_bus_heartbeat(const BusAttachment& attachment, std::uint64_t now_ms) {
    if (!attached(attachment)) {
        return;
    }
    // Relaxed is enough because no other data is published with the time; a reader that sees the
    // previous beat only computes a slightly larger age.
    __atomic_store_n(&attachment.region->slots[attachment.slot].last_seen_ms, now_ms,
                     __ATOMIC_RELAXED);
}

std::optional<BusEntryFn> bus_mod_entry(BusRegion* region, std::uint32_t slot,
                                        std::uint64_t now_ms) {
    if (region == nullptr || slot >= k_bus_slot_count) {
        return std::nullopt;
    }
    std::uint64_t entry = 0;
    {
        RegionLock lock(region);
        const BusSlot& record = region->slots[slot];
        if (!slot_alive(record.generation, record.last_seen_ms, now_ms)) {
            return std::nullopt;
        }
        // Copied out so that the lock is released before the memory query and before the caller
        // runs the other mod's code, which may want the lock itself.
        entry = record.entry_function;
    }
    if (entry == 0) {
        return std::nullopt;
    }
    // Describes the memory at this moment only. A mod that withdraws clears its entry, so the
    // function should be fetched again for each call and not kept.
    const MemProbe probe = query_memory(entry);
    if (probe.state != k_probe_committed || (probe.protect & k_page_guard) != 0 ||
        (probe.protect & k_executable_protect) == 0) {
        return std::nullopt;
    }
    return reinterpret_cast<BusEntryFn>(entry);
}

RingRead read_bus_events(BusRegion* region, std::uint64_t& cursor) {
    RingRead read;
    if (region == nullptr) {
        return read;
    }
    RegionLock lock(region);
    const std::uint64_t head = region->event_head;
    // A cursor ahead of the head counts as 0 behind: nothing is read and the cursor is set back to
    // the head.
    const std::uint64_t behind = elapsed(head, cursor);
    std::uint64_t from = cursor;
    // The ring keeps only the newest records. With 256 of them, head 1000 and cursor 700 are 300
    // apart, so reading starts at 744 and 44 are reported lost.
    if (behind > k_bus_event_count) {
        from = head - k_bus_event_count;
        read.lost = behind - k_bus_event_count;
    }
    for (std::uint64_t s = from; behind != 0 && s < head; ++s) {
        const BusEvent& record = region->events[s % k_bus_event_count];
        if (record.sequence != s) {
            continue; // overwritten by a newer event, or never written
        }
        RawBusEvent event;
        event.sequence = s;
        // Held in a local so that the value checked against the range is the same one used as the
        // index.
        const std::uint32_t sender = record.sender;
        if (sender >= 1 && sender <= k_bus_slot_count) {
            event.sender = read_fixed_str(region->slots[sender - 1].name, k_bus_name_size);
        }
        event.name = read_fixed_str(record.name, k_bus_name_size);
        // The stored length is capped at the payload field, so a record claiming 1000 bytes yields
        // 448.
        const std::size_t length =
            record.payload_length < k_bus_payload_size ? record.payload_length : k_bus_payload_size;
        event.payload.assign(record.payload, record.payload + length);
        read.events.push_back(std::move(event));
    }
    cursor = head;
    return read;
}

void withdraw_from_bus(const BusAttachment& attachment) {
    if (attachment.state == BusState::NoBus || attachment.region == nullptr) {
        return;
    }
    // Takes the lock itself, so it has to finish before the lock below is taken. An attachment
    // without a slot gets 0 from it and leaves at the next test.
    publish_exports(attachment, {});
    if (!attached(attachment)) {
        return;
    }
    clear_key_claims(attachment.region, attachment.slot);
    RegionLock lock(attachment.region);
    BusSlot& slot = attachment.region->slots[attachment.slot];
    slot.entry_function = 0;
    // Zero makes the slot count as dead at once, without the wait for the heartbeat to run out, so
    // a new copy of the same package can claim it again straight away.
    __atomic_store_n(&slot.last_seen_ms, 0, __ATOMIC_RELAXED);
}

} // namespace quarn::rt
