/*
 * Switches the running game's language by handing its own apply-settings function a copy of the
 * current settings with one field replaced. `run_language_switch` is the timed entry: it compares
 * the build, reads the language table, finds the requested entry and leaves the decision to
 * `switch_to`. Between attempts only `LanguageSwitchState` and the process-wide build result
 * survive, so the table and settings are read anew each time. Applying does not finish the switch:
 * a later attempt must see the requested hash as the current one. `undo_language_writes` takes
 * back the flag bytes written on the way.
 */
#include "quarn/game/game_language.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/ascii.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/build_signature.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// A language text is read up to this many bytes.
constexpr std::size_t k_text_max = 64;
// The game's settings object is read up to its last busy byte.
constexpr std::uint64_t k_settings_object_size = offsets::settings::k_busy_b + 1;

constexpr std::string_view k_build_differs =
    "language: game code differs from the measured build; language switching stays off";
constexpr std::string_view k_table_missing =
    "the game's language table did not show up (another game build?)";
constexpr std::string_view k_settings_busy = "the game's settings stayed busy";
constexpr std::string_view k_cannot_switch =
    "language: can't switch on this game build; `quarn.game_language` ignored";

using ApplySettingsFn = void(QUARN_WINAPI*)(std::uint64_t settings, void* block);

// Belongs to the process, not to a `LanguageSwitchState`: a fresh state still gets the remembered
// answer until `forget_language_build_check` runs.
constinit BuildCheck g_language_build = BuildCheck::NotCompared;

// The alignment also holds on the heap, because `make_unique` allocates with the alignment the
// type asks for.
struct alignas(16) SettingsBlock {
    std::uint8_t bytes[offsets::settings::k_current_size];
};

// A copy of one table record. `address` still points at the record in the game, so its flag byte
// can be written later; `flags` is the value at scan time and may be out of date by then.
struct LanguageEntry {
    std::uint64_t address = 0;
    std::uint32_t hash = 0;
    std::uint8_t flags = 0;
    std::array<std::string, 4> texts; // texts 1..4
};

// Up to 64 printable ASCII bytes at `pointer`; empty for an implausible pointer.
std::string read_entry_text(std::uint64_t pointer) {
    std::string text;
    if (!is_user_address(pointer)) {
        return text;
    }
    // Each byte has its own guarded read, so a text that runs into unreadable memory keeps what
    // came before. The ending zero needs no test of its own, being below 0x20. A byte above 0x7e
    // also ends the text: 'f', 'r', 0xe7 gives "fr".
    for (std::size_t i = 0; i < k_text_max; ++i) {
        const auto byte = read_value_checked<std::uint8_t>(pointer + i);
        if (!byte || *byte < 0x20 || *byte > 0x7e) {
            break;
        }
        text.push_back(static_cast<char>(*byte));
    }
    return text;
}

// Copies instead of casting, since the byte array promises no alignment for T. The caller keeps
// `offset + sizeof(T)` within the record.
template <class T>
T field(const std::array<std::uint8_t, offsets::language::k_record_size>& raw,
        std::uint64_t offset) {
    T value;
    std::memcpy(&value, raw.data() + offset, sizeof value);
    return value;
}

// The table's entries with a non-zero hash, in table order; none when the table is missing or
// implausible or holds no such entry.
std::optional<std::vector<LanguageEntry>> read_language_table(std::uint64_t base) {
    const auto count = read_u32_checked(base + offsets::language::k_count);
    const auto entries = read_u64_checked(base + offsets::language::k_records);
    // `count & (count - 1)` clears the lowest set bit, so it is 0 for a power of two: 4 & 3 = 0
    // passes, 3 & 2 = 2 fails. Zero would pass as well and is tested separately. The pointer is
    // tested for its range only, which is looser than the pointer read in `game_language_record`.
    if (!count || !entries || *count == 0 || *count > k_max_language_records ||
        (*count & (*count - 1)) != 0 || !is_user_address(*entries)) {
        return std::nullopt;
    }
    std::vector<LanguageEntry> out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t address =
            *entries + std::uint64_t{i} * offsets::language::k_record_size;
        std::array<std::uint8_t, offsets::language::k_record_size> raw{};
        // An unreadable record is skipped, not taken as the end, so the readable ones after it are
        // still listed.
        if (!read_bytes_checked(address, std::as_writable_bytes(std::span(raw)))) {
            continue;
        }
        LanguageEntry entry;
        entry.address = address;
        entry.hash = field<std::uint32_t>(raw, 0);
        entry.flags = raw[offsets::language::k_flags_at];
        // Leaves before the texts are followed: an entry without a hash costs no further reads.
        if (entry.hash == 0) {
            continue;
        }
        for (std::size_t t = 0; t < offsets::language::k_texts.size(); ++t) {
            entry.texts[t] =
                read_entry_text(field<std::uint64_t>(raw, offsets::language::k_texts[t]));
        }
        out.push_back(std::move(entry));
    }
    // An empty list is reported as a missing table, so the caller counts a failure and tries
    // again. Returned as a list, it would make the request look like an unknown language, which
    // ends the switch for good.
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

// Compares whole texts without regard to case; the first entry in table order wins. The result
// points into `table` and is valid only while that vector lives unchanged.
const LanguageEntry* find_entry(const std::vector<LanguageEntry>& table, std::string_view wanted) {
    for (const LanguageEntry& entry : table) {
        for (const std::string& text : entry.texts) {
            if (rt::ascii_eq_ci(text, wanted)) {
                return &entry;
            }
        }
    }
    return nullptr;
}

std::string first_texts(const std::vector<LanguageEntry>& table) {
    std::string joined;
    for (const LanguageEntry& entry : table) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += entry.texts[0];
    }
    return joined;
}

struct SettingsObject {
    std::uint64_t address = 0;
    std::uint32_t pending_language = 0;
    bool busy = false;
};

// The settings object when it is usable: its function table and the two entries of it are the
// measured build's, and its pending-language field is set.
std::optional<SettingsObject> usable_settings(std::uint64_t base) {
    // Each pointer is checked before the next one is read through it: holder, object, function
    // table, then the two entries of the table. The order matters, because until the function
    // table is recognised the object's other fields mean nothing.
    const auto holder = read_ptr8_checked(base + offsets::settings::k_holder);
    if (!holder) {
        return std::nullopt;
    }
    const auto object = read_ptr8_checked(*holder + offsets::settings::k_holder_object);
    if (!object || !is_readable(*object, k_settings_object_size)) {
        return std::nullopt;
    }
    const auto vtable = read_u64_checked(*object);
    if (!vtable || *vtable != base + offsets::settings::k_vtable) {
        return std::nullopt;
    }
    const auto apply = read_u64_checked(*vtable + offsets::settings::k_vtable_apply);
    const auto current = read_u64_checked(*vtable + offsets::settings::k_vtable_current);
    const auto pending = read_u32_checked(*object + offsets::settings::k_pending_language);
    if (!apply || *apply != base + offsets::settings::k_fn_apply || !current ||
        *current != base + offsets::settings::k_fn_current || !pending || *pending == 0) {
        return std::nullopt;
    }
    const auto busy_a = read_value_checked<std::uint8_t>(*object + offsets::settings::k_busy_a);
    const auto busy_b = read_value_checked<std::uint8_t>(*object + offsets::settings::k_busy_b);
    // A busy byte that can't be read counts as busy, so doubt delays the switch instead of letting
    // the call go ahead.
    return SettingsObject{*object, *pending, !busy_a || !busy_b || *busy_a != 0 || *busy_b != 0};
}

// 0 stands for both an unreadable field and an unset one, so a caller must rule it out before
// comparing hashes.
std::uint32_t current_language_hash(std::uint64_t base) {
    return read_u32_checked(base + offsets::language::k_current).value_or(0);
}

// Gives the found entry the current edition's flag bits it lacks, recording the write.
void add_edition_flags(LanguageSwitchState& state, const LanguageEntry& entry,
                       std::uint8_t current_flags) {
    // With current flags 0x01 and entry flags 0x02, the missing bits are 0x01 & ~0x02 = 0x01, and
    // the byte becomes 0x02 | 0x01 = 0x03. Bits the entry already has are kept.
    const std::uint8_t missing = static_cast<std::uint8_t>(current_flags & ~entry.flags);
    if (missing == 0) {
        return;
    }
    const std::uint64_t address = entry.address + offsets::language::k_flags_at;
    // Read again, because `entry.flags` is the copy from the scan: both the new value and the one
    // to restore must start from what the game holds now.
    const auto before = read_value_checked<std::uint8_t>(address);
    if (!before) {
        return;
    }
    const std::uint8_t after = static_cast<std::uint8_t>(*before | missing);
    const std::byte bytes[1] = {static_cast<std::byte>(after)};
    // Only a write that succeeded is recorded, so undo never touches a byte the switch did not
    // change.
    if (write_bytes_checked(address, bytes)) {
        state.flag_writes.push_back({address, after, *before});
    }
}

// Copies the current settings with the language field set and hands them to the game.
bool apply_language(const SettingsObject& settings, std::uint64_t base, std::uint32_t hash) {
    auto block = std::make_unique<SettingsBlock>();
    // The whole block must be read before anything is handed over; on failure the game's function
    // is not called.
    if (!read_bytes_checked(settings.address + offsets::settings::k_current,
                            std::as_writable_bytes(std::span(block->bytes)))) {
        return false;
    }
    // The game reads its own pending value as "no change": the default language stands in.
    const std::uint32_t value =
        hash == settings.pending_language ? offsets::language::k_default_hash : hash;
    std::memcpy(block->bytes + offsets::settings::k_language_field, &value, sizeof value);
    // The fixed offset reaches the same function as the object's table would: `usable_settings`
    // has just compared the two. The block is freed when this function returns.
    const auto apply = reinterpret_cast<ApplySettingsFn>(base + offsets::settings::k_fn_apply);
    apply(settings.address, block.get());
    return true;
}

// Decides one attempt, given an entry found in the table. Confirming and refusing set `done`;
// unusable or busy settings count as a failure and may be retried; a successful apply changes
// neither, so that a later attempt can confirm it.
void switch_to(LanguageSwitchState& state, const LanguageEntry& entry, std::uint8_t current_flags,
               std::uint64_t base) {
    const LanguageBuild build = language_build_ok();
    const std::uint32_t current = build.matches ? current_language_hash(base) : 0;
    if (build.matches && current != 0 && current == entry.hash) {
        rt::log("language: the game runs in {} ({})", entry.texts[1], entry.texts[2]);
        state.done = 1;
        return;
    }
    // An entry can be listed and still have no record here, because `game_language_record` is
    // stricter about the table pointer. Waiting is not expected to cure that, so the switch is
    // refused at once instead of being counted.
    if (!build.matches || !game_language_record(base, entry.hash)) {
        rt::log(k_cannot_switch);
        state.done = 1;
        return;
    }
    // Missing, unrecognised and busy settings all take the same counted path, since the object may
    // become usable later.
    const std::optional<SettingsObject> settings = usable_settings(base);
    if (!settings || settings->busy) {
        language_attempt_failed(state, k_language_settings_attempts, k_settings_busy);
        return;
    }
    if (current == entry.hash && settings->pending_language == entry.hash) {
        return; // under way: the next attempt confirms it
    }
    // Asked again although `current_flags` came from the same call: there a missing edition has
    // been turned into 0, while here it must be told apart and refused.
    const std::optional<std::uint8_t> edition = current_game_language(base, true);
    if (!edition) {
        rt::log(k_cannot_switch);
        state.done = 1;
        return;
    }
    // Done before the call, so the entry already carries the bits when the game's function runs.
    // If applying then fails, the record stays for undo, and the next scan sees the bits present
    // and writes nothing.
    add_edition_flags(state, entry, *edition);
    if (!apply_language(*settings, base, entry.hash)) {
        language_attempt_failed(state, k_language_settings_attempts, k_settings_busy);
        return;
    }
    // Uses the flags copied before `add_edition_flags` ran. The byte in the game now has the
    // current bits, so reading it here would make every language look offered.
    const bool offered = (entry.flags & current_flags) != 0;
    rt::log("language: switching to {} ({}){}", entry.texts[1], entry.texts[2],
            offered ? std::string_view{} : ", which this edition doesn't offer by itself");
}

} // namespace

std::optional<std::uint64_t> game_language_record(std::uint64_t image_base, std::uint32_t hash) {
    // Hash 0 marks an empty record, so searching for it would find a slot that holds no language.
    if (image_base == 0 || hash == 0) {
        return std::nullopt;
    }
    const auto count = read_u32_checked(image_base + offsets::language::k_count);
    const auto records = read_ptr_checked(image_base + offsets::language::k_records);
    if (!count || !records || *count == 0 || *count > k_max_language_records ||
        (*count & (*count - 1)) != 0) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t record = *records + std::uint64_t{i} * offsets::language::k_record_size;
        // A record that can't be read is passed over, and the search goes on with the next.
        const auto word = read_u32_checked(record);
        if (word && *word == hash) {
            return record;
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> current_game_language(std::uint64_t image_base, bool build_ok) {
    std::uint32_t hash = offsets::language::k_default_hash;
    if (build_ok) {
        const auto current = read_u32_checked(image_base + offsets::language::k_current);
        if (current && *current != 0) {
            hash = *current;
        }
    }
    std::optional<std::uint64_t> record = game_language_record(image_base, hash);
    // Covers a current hash that no record carries. A record that is found but has flag byte 0
    // does not come back here; it ends as none below.
    if (!record) {
        record = game_language_record(image_base, offsets::language::k_default_hash);
    }
    if (!record) {
        return std::nullopt;
    }
    const auto flags = read_value_checked<std::uint8_t>(*record + offsets::language::k_flags_at);
    if (!flags || *flags == 0) {
        return std::nullopt;
    }
    return flags;
}

LanguageBuild language_build_ok() {
    const std::uint64_t base = game_image_base();
    if (base == 0) {
        return {};
    }
    return {
        check_build_signatures(g_language_build, offsets::language::k_signatures, k_build_differs),
        base};
}

void forget_language_build_check() {
    g_language_build = BuildCheck::NotCompared;
}

void language_attempt_failed(LanguageSwitchState& state, std::uint32_t limit,
                             std::string_view reason) {
    ++state.failed_attempts;
    // `>=` matters because two limits share the counter: after 130 failures over busy settings,
    // one missing table makes 131, already past its limit of 120, and gives up at once.
    if (state.failed_attempts >= limit) {
        rt::log("language: {}; `quarn.game_language` ignored", reason);
        state.done = 1;
    }
}

void run_language_switch(LanguageSwitchState& state, std::uint64_t now_ms) {
    const std::optional<std::string>& requested = state.requested;
    if (!requested || state.done != 0 || now_ms < state.next_check_ms) {
        return;
    }
    // Set before the attempt, so every outcome waits the same time. It counts from the actual
    // call: an attempt at 1730 allows the next at 2230, and missed ones are not made up. The first
    // attempt runs at once, since the field starts at 0.
    state.next_check_ms = now_ms + k_language_retry_ms;
    const LanguageBuild build = language_build_ok();
    std::optional<std::vector<LanguageEntry>> table;
    // A differing build leaves `table` empty and so shares the missing table's path and limit: 120
    // attempts of 500 ms, one minute.
    if (build.matches) {
        table = read_language_table(build.image_base);
    }
    if (!table) {
        language_attempt_failed(state, k_language_table_attempts, k_table_missing);
        return;
    }
    const std::uint8_t current_flags = current_game_language(build.image_base, true).value_or(0);
    const std::string_view wanted = rt::trim_ascii_space(*requested);
    // An empty request would match every entry with a missing text.
    const LanguageEntry* entry = wanted.empty() ? nullptr : find_entry(*table, wanted);
    if (entry == nullptr) {
        rt::log("language: `{}` is not one of the game's languages ({})", *requested,
                first_texts(*table));
        state.done = 1;
        return;
    }
    switch_to(state, *entry, current_flags, build.image_base);
}

void undo_language_writes(LanguageSwitchState& state) {
    // The order matters if one address was written twice, say 1 to 3 and then 3 to 7. Newest first
    // restores 7 to 3 and then 3 to 1; oldest first would find 7 instead of 3, skip that record,
    // and end at 3.
    for (auto it = state.flag_writes.rbegin(); it != state.flag_writes.rend(); ++it) {
        const auto now = read_value_checked<std::uint8_t>(it->address);
        if (now && *now == it->written) {
            const std::byte bytes[1] = {static_cast<std::byte>(it->replaced)};
            write_bytes_checked(it->address, bytes);
        }
    }
    // Records whose byte was left alone go too, so a second call does nothing.
    state.flag_writes.clear();
}

} // namespace quarn
