/*
 * Finds the game's script command handlers in the loaded image by the shape of their machine code,
 * indexes them by a 64-bit hash and calls them with arguments packed into 64-bit slots. The region
 * to search comes from a host table, from the PE headers or from fixed offsets, tried in that
 * order. The scan walks the function table, takes a hash out of each fitting handler and leaves a
 * list sorted by hash, which the lookup's binary search depends on. For a call, slots are pushed
 * in argument order, copied, and handed over in a context together with a result buffer. The table
 * is built on first use and then kept by its owner, either a caller or the shared game state.
 */
#include "quarn/game/commands.hpp"

#include <algorithm>

#include "quarn-rt/log.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// PE layout (public format; the headers themselves are found by quarn-rt/win32.hpp). The NT
// headers must keep the optional header with all sixteen data directories on the header page.
constexpr std::size_t k_nt_through_directories =
    quarn::rt::k_pe_optional_header + quarn::rt::k_pe_data_directories + 16 * 8;
constexpr std::uint32_t k_exception_directory = 3;
// An x64 function entry holds three 32-bit offsets from the image base: begin, end and unwind
// data. The scan reads the begin.
constexpr std::uint32_t k_function_entry_size = 12;
constexpr std::uint64_t k_section_header_size = 40;
// The last header that fits starts at 0xFD8, since 0xFD8 + 40 = 0x1000.
constexpr std::uint64_t k_section_walk_end = 0xFD9; // a header starting here would leave the page
constexpr std::uint64_t k_section_virtual_size = 8;
constexpr std::uint64_t k_section_virtual_address = 12;
constexpr std::uint64_t k_section_raw_size = 16;
constexpr std::uint64_t k_section_characteristics = 36;
constexpr std::uint32_t k_section_execute = 0x20000000;
// Compared without a terminator, so a longer section name with these first six characters matches
// too.
constexpr char k_host_section_name[6] = {'.', 'q', 'u', 'a', 'r', 'n'};

// Handler shape of the game's script commands.
constexpr std::uint64_t k_handler_probe_bytes = 77;
// The furthest read is a near jump behind the last possible compare: 64 + 7 + 6 bytes = 77,
// exactly the probed length. Raising this limit means raising the probe as well.
constexpr std::uint64_t k_compare_last_start = 64;
constexpr std::uint8_t k_compare_argc_zero[4] = {0x83, 0x79, 0x10, 0x00}; // cmp dword [rcx+16], 0
constexpr std::uint64_t k_jump_places[2] = {4, 7}; // behind the compare, then 3 bytes further
constexpr std::uint8_t k_jump_sign_near[2] = {0x0F, 0x88}; // js rel32
constexpr std::uint8_t k_jump_sign_short = 0x78;           // js rel8
constexpr std::uint64_t k_body_probe_bytes = 50;
// Exclusive limit: the last match starts at 39 and its immediate fills bytes 41 to 48, inside the
// 50 probed.
constexpr std::uint64_t k_body_immediate_last = 40;
constexpr std::uint8_t k_rex_w_mask = 0xFE, k_rex_w = 0x48;     // REX.W (or REX.WB)
constexpr std::uint8_t k_mov_imm_mask = 0xF8, k_mov_imm = 0xB8; // mov r64, imm64

constexpr float k_go_back_speed = 2.0f;

const std::uint8_t* bytes(std::uint64_t address) {
    return reinterpret_cast<const std::uint8_t*>(address);
}

// Copies bytewise because code and table addresses need not be aligned for T. Nothing is checked
// here, so the caller must have shown that sizeof(T) bytes are readable.
template <class T>
T load(std::uint64_t address) {
    T value;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

bool game_table_accepted(const quarn::rt::GameTable* table) {
    if (table == nullptr) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (table->magic[i] != quarn::rt::k_game_table_magic[i]) {
            return false;
        }
    }
    return table->version == quarn::rt::k_game_table_version;
}

// The code range and the function table are readable as a whole.
bool region_readable(const CodeRegion& r) {
    // Widened before multiplying: in 32 bits the product would wrap from 357913942 entries on, and
    // a far too small range would be tested.
    const std::uint64_t table_size = std::uint64_t{r.entry_count} * k_function_entry_size;
    return r.image_base != 0 &&
           is_readable(r.image_base + r.code_start, r.code_end - r.code_start) &&
           is_readable(r.image_base + r.table_offset, table_size);
}

// The readability test of a scan over a region not proven readable as a whole. One scan runs at
// one instant, so the last readable region a query answered is kept for the reads that follow
// inside it: one query per region touched, not one per read.
class ScanReads {
public:
    bool readable(std::uint64_t address, std::uint64_t length) {
        std::uint64_t end = 0;
        if (__builtin_add_overflow(address, length, &end)) {
            return false;
        }
        // Both bounds start at zero, so the first real read misses and goes to the query.
        if (address >= known_begin_ && end <= known_end_) {
            return true;
        }
        if (!is_readable(address, length)) {
            return false;
        }
        const quarn::rt::MemProbe probe = quarn::rt::query_memory(address);
        std::uint64_t probe_end = 0;
        // A range may be readable yet span several memory regions. The probe describes just the
        // one holding `address`, so it is remembered only if it covers the whole range; otherwise
        // the read is allowed but not cached.
        if (!__builtin_add_overflow(probe.base, probe.size, &probe_end) && probe.base <= address &&
            end <= probe_end) {
            known_begin_ = probe.base;
            known_end_ = probe_end;
        }
        return true;
    }

private:
    std::uint64_t known_begin_ = 0;
    std::uint64_t known_end_ = 0;
};

// A region's read: in bounds, and, with `reads`, readable.
std::optional<std::uint64_t> region_read(const CodeRegion& r, std::uint64_t offset,
                                         std::uint64_t length, ScanReads* reads) {
    // Passing null is for regions that region_readable has already accepted, where the bounds
    // check alone keeps a read on readable memory.
    const std::optional<std::uint64_t> address = r.bytes_at(offset, length);
    if (!address || (reads != nullptr && !reads->readable(*address, length))) {
        return std::nullopt;
    }
    return address;
}

// The command hash of the handler at `begin`, when it has the handler shape.
std::optional<std::uint64_t> handler_hash(const CodeRegion& r, std::uint32_t begin,
                                          ScanReads* reads) {
    // Three steps follow: find the compare of the argument count with zero, follow the js behind
    // it, and take the first 64-bit immediate at the jump target. The compared field lies at
    // offset 16 of the context, behind the two 64-bit slot pointers that call_command fills in.
    const std::optional<std::uint64_t> head = region_read(r, begin, k_handler_probe_bytes, reads);
    if (!head) {
        return std::nullopt;
    }
    const std::uint8_t* code = bytes(*head);
    std::optional<std::uint64_t> compare;
    // The first compare decides: if no js stands behind it, the handler is rejected and later
    // compares are not tried.
    for (std::uint64_t c = 0; c <= k_compare_last_start; ++c) {
        if (std::equal(code + c, code + c + 4, k_compare_argc_zero)) {
            compare = c;
            break;
        }
    }
    if (!compare) {
        return std::nullopt;
    }
    std::optional<std::int64_t> target;
    for (const std::uint64_t place : k_jump_places) {
        const std::uint64_t p = *compare + place;
        const auto at = static_cast<std::int64_t>(begin) + static_cast<std::int64_t>(p);
        // The displacement counts from the end of the six-byte jump. With begin 0x1000, the
        // compare at 0x10 and place 4, the jump is at 0x1014; a displacement of 0x200 gives 0x1014
        // + 6 + 0x200 = 0x121A.
        if (code[p] == k_jump_sign_near[0] && code[p + 1] == k_jump_sign_near[1]) {
            target = at + 6 + load<std::int32_t>(*head + p + 2);
            break;
        }
        // The one-byte displacement is signed: 0xF0 means -16, so a jump at 0x1014 leads to 0x1014
        // + 2 - 16 = 0x1006. Without the cast it would count as +240.
        if (code[p] == k_jump_sign_short) {
            target = at + 2 + static_cast<std::int8_t>(code[p + 1]);
            break;
        }
    }
    // The sum is signed 64-bit so that a jump to before the image shows up as negative here, ahead
    // of the unsigned cast below.
    if (!target || *target < 0 || *target >= (std::int64_t{1} << 32)) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> body =
        region_read(r, static_cast<std::uint64_t>(*target), k_body_probe_bytes, reads);
    if (!body) {
        return std::nullopt;
    }
    const std::uint8_t* b = bytes(*body);
    // Steps through single bytes without decoding instruction lengths; the first pair that looks
    // like a 64-bit immediate move supplies the hash.
    for (std::uint64_t l = 0; l < k_body_immediate_last; ++l) {
        if ((b[l] & k_rex_w_mask) == k_rex_w && (b[l + 1] & k_mov_imm_mask) == k_mov_imm) {
            return load<std::uint64_t>(*body + l + 2);
        }
    }
    return std::nullopt;
}

} // namespace

void CommandArgs::push(std::span<const std::uint64_t> values) {
    // The free space is compared, not count plus size, so a huge size cannot wrap the sum. The
    // test precedes the first write.
    if (values.size() > k_command_arg_slots - count) {
        quarn::rt::fatal_abort("too many command arguments");
    }
    for (const std::uint64_t v : values) {
        slots[count++] = v;
    }
}

void CommandArgs::push_u64(std::uint64_t value) {
    push(std::span<const std::uint64_t>(&value, 1));
}

// Goes through uint32_t to zero-extend: -1 becomes 0x00000000FFFFFFFF, with the upper half of the
// slot clear.
void CommandArgs::push_i32(std::int32_t value) {
    push_u64(static_cast<std::uint32_t>(value));
}

void CommandArgs::push_bool(bool value) {
    push_u64(value ? 1 : 0);
}

void CommandArgs::push_float(float value) {
    push_u64(float_slot(value));
}

void CommandArgs::push_handle(const ScriptHandle& handle) {
    push(handle.words);
}

void CommandArgs::push_position(Vec3 position) {
    push(position_slots(position));
}

// The slot holds only the address. Copying the slots for the call does not copy the buffer, so the
// handler can write into the caller's memory, which must stay alive until the call returns.
void CommandArgs::push_out(void* buffer) {
    push_u64(reinterpret_cast<std::uint64_t>(buffer));
}

// Stores the bit pattern, not a converted number: 2.0f becomes 0x40000000, with the upper half
// zero.
std::uint64_t float_slot(float value) {
    return __builtin_bit_cast(std::uint32_t, value);
}

// x and y share the first slot, and z has the second to itself. (1, 2, 3) gives 0x400000003F800000
// and 0x40400000. The shift by 32 works because float_slot returns 64 bits.
std::array<std::uint64_t, 2> position_slots(Vec3 position) {
    return {float_slot(position.x) | (float_slot(position.y) << 32), float_slot(position.z)};
}

float CommandResult::as_float() const {
    return __builtin_bit_cast(float, static_cast<std::uint32_t>(slots[0]));
}

// Unpacks the same layout that position_slots writes, so the command has to deliver two result
// slots.
Vec3 CommandResult::as_vec3() const {
    return {__builtin_bit_cast(float, static_cast<std::uint32_t>(slots[0])),
            __builtin_bit_cast(float, static_cast<std::uint32_t>(slots[0] >> 32)),
            __builtin_bit_cast(float, static_cast<std::uint32_t>(slots[1]))};
}

Result<CommandResult> call_command(std::uint64_t offset, const CommandArgs& args,
                                   std::uint32_t result_slots) {
    const auto handler = game_function<CommandHandler>(offset);
    if (handler == nullptr) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    // The handler gets a copy: what it does to its slots never reaches the caller's frame.
    std::array<std::uint64_t, k_command_arg_slots> copy = args.slots;
    CommandResult result;
    // The context points at local arrays, so its addresses are valid only while the handler runs.
    // Success means that the handler was called; whether the command achieved anything is not
    // reported.
    CommandContext context{reinterpret_cast<std::uint64_t>(copy.data()),
                           reinterpret_cast<std::uint64_t>(result.slots.data()), args.count,
                           result_slots};
    handler(&context);
    return result;
}

// Puts the entity's handle into the leading slots, so callers append the remaining arguments
// behind it. A failure to get the handle is passed on unchanged.
Result<CommandArgs> entity_command_args(const EntityRef& entity) {
    const Result<ScriptHandle> handle = script_handle_of(entity);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    CommandArgs args;
    args.push_handle(*handle);
    return args;
}

// Turns an image offset into an address if the whole range lies inside the code or inside the
// function table; a range reaching from one into the other is refused. With code ending at 0x2000,
// a 77-byte read may start at 0x1FB3 but not at 0x1FB4. Readability is a separate question, left
// to the caller.
std::optional<std::uint64_t> CodeRegion::bytes_at(std::uint64_t offset,
                                                  std::uint64_t length) const {
    std::uint64_t end = 0;
    if (image_base == 0 || __builtin_add_overflow(offset, length, &end)) {
        return std::nullopt;
    }
    const std::uint64_t table_end =
        std::uint64_t{table_offset} + std::uint64_t{entry_count} * k_function_entry_size;
    const bool in_code = offset >= code_start && end <= code_end;
    const bool in_table = offset >= table_offset && end <= table_end;
    if (!in_code && !in_table) {
        return std::nullopt;
    }
    return image_base + offset;
}

std::optional<CodeRegion> code_region_from_headers(std::uint64_t base) {
    if (base == 0 || !is_readable(base, quarn::rt::k_pe_header_page)) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> pe = quarn::rt::pe_nt_headers(
        {bytes(base), quarn::rt::k_pe_header_page}, k_nt_through_directories);
    if (!pe) {
        return std::nullopt;
    }
    const std::uint64_t optional = base + *pe + quarn::rt::k_pe_optional_header;
    // The count must be at least 4 for directory 3 to exist.
    if (load<std::uint32_t>(optional + quarn::rt::k_pe_rva_count) <= k_exception_directory) {
        return std::nullopt;
    }
    // Each directory entry is 8 bytes, the offset followed by the size, so this one starts 24
    // bytes into the array.
    const std::uint64_t exception =
        optional + quarn::rt::k_pe_data_directories + k_exception_directory * 8;
    const auto table_offset = load<std::uint32_t>(exception);
    const auto table_size = load<std::uint32_t>(exception + 4);
    const auto section_count = load<std::uint16_t>(base + *pe + quarn::rt::k_pe_section_count);
    if (table_offset == 0 || table_size < k_function_entry_size || section_count == 0) {
        return std::nullopt;
    }
    const auto optional_size = load<std::uint16_t>(base + *pe + quarn::rt::k_pe_optional_size);
    // Section headers follow the optional header, whose length is read from the file header
    // because it can vary.
    std::uint64_t header = *pe + quarn::rt::k_pe_optional_header + optional_size;
    std::optional<std::uint32_t> code_start;
    std::uint32_t last_offset = 0;
    std::uint64_t code_end = 0;
    // Limited by the page as well as by the count, since only the header page was tested for
    // readability.
    for (std::uint32_t i = 0; i < section_count && header < k_section_walk_end;
         ++i, header += k_section_header_size) {
        const std::uint64_t s = base + header;
        if ((load<std::uint32_t>(s + k_section_characteristics) & k_section_execute) == 0 ||
            std::equal(k_host_section_name, k_host_section_name + 6, bytes(s))) {
            continue;
        }
        const auto va = load<std::uint32_t>(s + k_section_virtual_address);
        const std::uint64_t span = std::max(load<std::uint32_t>(s + k_section_virtual_size),
                                            load<std::uint32_t>(s + k_section_raw_size));
        // The range runs from the lowest executable section to the end of the one that starts
        // highest, with any gaps between them included. Sections at 0x1000 (size 0x5000) and
        // 0x9000 (size 0x2000) give 0x1000 to 0xB000.
        if (!code_start || va < *code_start) {
            code_start = va;
        }
        if (code_end == 0 || va >= last_offset) {
            last_offset = va;
            // Capped because the end is narrowed to 32 bits on return; an uncapped sum could wrap
            // to a small value.
            code_end = std::min<std::uint64_t>(std::uint64_t{va} + span, 0xFFFFFFFF);
        }
    }
    // Also catches the case where no executable section was found, or where the only one has size
    // zero.
    if (!code_start || *code_start >= code_end) {
        return std::nullopt;
    }
    // The division drops an incomplete last entry: 100 bytes give 8 entries.
    return CodeRegion{base, table_offset, table_size / k_function_entry_size, *code_start,
                      static_cast<std::uint32_t>(code_end)};
}

CodeRegion choose_code_region(std::uint64_t image_base, const quarn::rt::GameTable* table) {
    // The order matters: the table's fields are read only after the pointer, magic and version
    // have been accepted.
    if (game_table_accepted(table) && table->code_start < table->code_end &&
        table->function_table != 0 && table->function_count != 0) {
        const CodeRegion host{image_base, table->function_table, table->function_count,
                              table->code_start, table->code_end};
        if (region_readable(host)) {
            return host;
        }
    }
    if (const std::optional<CodeRegion> own = code_region_from_headers(image_base)) {
        if (region_readable(*own)) {
            return *own;
        }
    }
    // The fixed offsets are returned without a readability test. build_command_table tests
    // whichever region it gets and picks the checked scan if that fails.
    return CodeRegion{image_base, offsets::image::k_function_table,
                      offsets::image::k_function_count, offsets::image::k_code_start,
                      offsets::image::k_code_end};
}

CommandTable scan_command_table(const CodeRegion& region, bool checked) {
    // The table and the code lie in different regions: each keeps its own.
    ScanReads table_reads, code_reads;
    ScanReads* const table_check = checked ? &table_reads : nullptr;
    ScanReads* const code_check = checked ? &code_reads : nullptr;
    CommandTable found;
    for (std::uint32_t i = 0; i < region.entry_count; ++i) {
        const std::optional<std::uint64_t> entry = region_read(
            region, region.table_offset + std::uint64_t{i} * k_function_entry_size, 4, table_check);
        if (!entry) {
            break; // the rest of the table is not read
        }
        const auto begin = load<std::uint32_t>(*entry);
        // A begin of zero marks no function. One below the code start is not caught here but goes
        // through the bounds check in handler_hash.
        if (begin == 0 || begin >= region.code_end) {
            continue;
        }
        if (const std::optional<std::uint64_t> hash = handler_hash(region, begin, code_check)) {
            found.push_back({*hash, begin});
        }
    }
    // Sorting brings equal hashes together for the pass below, which keeps this order, so the
    // result is ready for binary search. The offset as second key makes the order definite.
    std::sort(found.begin(), found.end(), [](const CommandEntry& a, const CommandEntry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
    });
    // A hash found at two different handlers is ambiguous: neither is kept.
    CommandTable table;
    // Each round handles one run of equal hashes. Pairs (5, 0x100), (5, 0x100), (7, 0x200), (7,
    // 0x300) leave a single (5, 0x100): a repeated identical entry is kept once, while 7 is
    // dropped.
    for (std::size_t run = 0; run < found.size();) {
        std::size_t next = run + 1;
        bool one_offset = true;
        while (next < found.size() && found[next].hash == found[run].hash) {
            one_offset = one_offset && found[next].offset == found[run].offset;
            ++next;
        }
        if (one_offset) {
            table.push_back(found[run]);
        }
        run = next;
    }
    return table;
}

CommandTable build_command_table() {
    const std::uint64_t base = game_image_base();
    if (base == 0) {
        return {};
    }
    const CodeRegion region = choose_code_region(base, QUARN_GAME_TABLE);
    // Reads are tested one by one only if the region as a whole could not be shown to be readable.
    return scan_command_table(region, !region_readable(region));
}

// Requires the table to be sorted by hash, as scan_command_table returns it. An absent or
// ambiguous hash gives no value.
std::optional<std::uint32_t> find_command(const CommandTable& table, std::uint64_t hash) {
    const auto it =
        std::lower_bound(table.begin(), table.end(), hash,
                         [](const CommandEntry& e, std::uint64_t h) { return e.hash < h; });
    if (it == table.end() || it->hash != hash) {
        return std::nullopt;
    }
    return it->offset;
}

namespace {

std::optional<std::uint32_t> go_back_offset(std::optional<CommandTable>& table) {
    // Tests whether a table was built, not whether it has entries: an empty result is stored too
    // and is not built again.
    if (!table) {
        table = build_command_table();
    }
    return find_command(*table, offsets::commands::k_go_back_hash);
}

// Expects `args` to hold the entity handle already and appends seven more slots to it, so the same
// `args` cannot serve a second call. The command is called with no result slots.
bool call_go_back(std::uint32_t offset, CommandArgs& args, std::uint64_t word_a,
                  std::uint32_t word_b) {
    const std::uint64_t tail[] = {word_a, word_b, float_slot(k_go_back_speed), 0, 0, 0, 0};
    args.push(tail);
    return call_command(offset, args, 0).has_value();
}

} // namespace

bool call_native_by_hash(std::optional<CommandTable>& table, const PedRef& ped,
                         std::uint64_t word_a, std::uint32_t word_b) {
    // The handle comes first, so an entity without one fails before the costly table scan is
    // started.
    Result<CommandArgs> args = entity_command_args(ped.entity);
    if (!args) {
        return false;
    }
    const std::optional<std::uint32_t> offset = go_back_offset(table);
    return offset && call_go_back(*offset, *args, word_a, word_b);
}

bool call_native_by_hash(GameStateCell state, const PedRef& ped, std::uint64_t word_a,
                         std::uint32_t word_b) {
    Result<CommandArgs> args = entity_command_args(ped.entity);
    if (!args) {
        return false;
    }
    std::optional<std::uint32_t> offset;
    {
        // The state is held only while the table is built or searched. The block ends the borrow
        // before the handler runs, so game code reached by the call does not run with the state
        // locked; just the offset, a plain number, is carried out.
        const GameStateCell::Exclusive held = state.borrow_mut();
        offset = go_back_offset(held->command_table);
    }
    return offset && call_go_back(*offset, *args, word_a, word_b);
}

} // namespace quarn
