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

namespace quarn {

namespace {

// --- The measured build (image offsets and the bytes there) ---
constexpr std::uint64_t k_fn_settings_current = 0x5073a10; // lea rax, [rcx + 0x848]; ret
constexpr std::uint64_t k_fn_apply_settings = 0x22427f0;   // jmp to the apply body
constexpr std::uint8_t k_sig_settings_current[] = {0x48, 0x8d, 0x81, 0x48, 0x08, 0x00, 0x00, 0xc3};
constexpr std::uint8_t k_sig_apply_settings[] = {0xe9, 0xfb, 0x23, 0x00, 0x00};
constexpr std::uint8_t k_sig_settings_language[] = {0xff, 0x50, 0x48, 0x8b, 0x90, 0x24,
                                                    0x04, 0x00, 0x00, 0x85, 0xd2};
constexpr std::uint8_t k_sig_language_flags[] = {0x0f, 0xb6, 0x8c, 0x0e, 0xb8, 0x00,
                                                 0x00, 0x00, 0x0f, 0xa3, 0xc1};
constexpr std::uint8_t k_sig_current_language[] = {0x8b, 0x05, 0x07, 0xf1, 0x21, 0x05};
constexpr std::uint8_t k_sig_language_compare[] = {0x39, 0x0d, 0x29, 0x16, 0xfa, 0x04};

constexpr std::array<CodeSignature, 6> k_language_signatures = {{
    {"SETTINGS_CURRENT", k_fn_settings_current, k_sig_settings_current},
    {"APPLY_SETTINGS", k_fn_apply_settings, k_sig_apply_settings},
    {"SETTINGS_LANGUAGE_READ", 0x5b03783, k_sig_settings_language},
    {"LANGUAGE_FLAGS_TEST", 0x2234d82, k_sig_language_flags},
    {"CURRENT_LANGUAGE_READ", 0x2234cf3, k_sig_current_language},
    {"CURRENT_LANGUAGE_COMPARE", 0x2217641, k_sig_language_compare},
}};

// Language table entry fields (the table's offsets are in the header).
constexpr std::array<std::uint64_t, 4> k_entry_texts = {0x30, 0x28, 0x40, 0x48}; // texts 1..4
constexpr std::size_t k_text_max = 64;

// The game's settings object.
constexpr std::uint64_t k_settings_holder = 0xaad3ce0; // points at a record, object at +8
constexpr std::uint64_t k_settings_holder_object = 8;
constexpr std::uint64_t k_settings_vtable = 0x6194cc0;
constexpr std::uint64_t k_settings_vtable_apply = 64;
constexpr std::uint64_t k_settings_vtable_current = 72;
constexpr std::uint64_t k_settings_pending_language = 3180; // u32, 0 while not ready
constexpr std::uint64_t k_settings_busy_a = 9352;
constexpr std::uint64_t k_settings_busy_b = 9355;
constexpr std::uint64_t k_settings_object_size = k_settings_busy_b + 1;
constexpr std::uint64_t k_settings_current = 2120;
constexpr std::size_t k_settings_current_size = 1784;
constexpr std::uint64_t k_settings_language_field = 1060;

constexpr std::string_view k_build_differs =
    "language: game code differs from the measured build; language switching stays off";
constexpr std::string_view k_table_missing =
    "the game's language table did not show up (another game build?)";
constexpr std::string_view k_settings_busy = "the game's settings stayed busy";
constexpr std::string_view k_cannot_switch =
    "language: can't switch on this game build; `quarn.game_language` ignored";

using ApplySettingsFn = void(QUARN_WINAPI*)(std::uint64_t settings, void* block);

constinit BuildCheck g_language_build = BuildCheck::NotCompared;

struct alignas(16) SettingsBlock {
    std::uint8_t bytes[k_settings_current_size];
};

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
    for (std::size_t i = 0; i < k_text_max; ++i) {
        const auto byte = read_value_checked<std::uint8_t>(pointer + i);
        if (!byte || *byte < 0x20 || *byte > 0x7e) {
            break;
        }
        text.push_back(static_cast<char>(*byte));
    }
    return text;
}

template <class T>
T field(const std::array<std::uint8_t, k_language_record_size>& raw, std::uint64_t offset) {
    T value;
    std::memcpy(&value, raw.data() + offset, sizeof value);
    return value;
}

// The table's entries with a non-zero hash, in table order; none when the table is missing or
// implausible or holds no such entry.
std::optional<std::vector<LanguageEntry>> read_language_table(std::uint64_t base) {
    const auto count = read_u32_checked(base + k_language_count_offset);
    const auto entries = read_u64_checked(base + k_language_records_offset);
    if (!count || !entries || *count == 0 || *count > k_max_language_records ||
        (*count & (*count - 1)) != 0 || !is_user_address(*entries)) {
        return std::nullopt;
    }
    std::vector<LanguageEntry> out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t address = *entries + std::uint64_t{i} * k_language_record_size;
        std::array<std::uint8_t, k_language_record_size> raw{};
        if (!read_bytes_checked(address, std::as_writable_bytes(std::span(raw)))) {
            continue;
        }
        LanguageEntry entry;
        entry.address = address;
        entry.hash = field<std::uint32_t>(raw, 0);
        entry.flags = raw[k_language_flags_at];
        if (entry.hash == 0) {
            continue;
        }
        for (std::size_t t = 0; t < k_entry_texts.size(); ++t) {
            entry.texts[t] = read_entry_text(field<std::uint64_t>(raw, k_entry_texts[t]));
        }
        out.push_back(std::move(entry));
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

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
    const auto holder = read_ptr8_checked(base + k_settings_holder);
    if (!holder) {
        return std::nullopt;
    }
    const auto object = read_ptr8_checked(*holder + k_settings_holder_object);
    if (!object || !is_readable(*object, k_settings_object_size)) {
        return std::nullopt;
    }
    const auto vtable = read_u64_checked(*object);
    if (!vtable || *vtable != base + k_settings_vtable) {
        return std::nullopt;
    }
    const auto apply = read_u64_checked(*vtable + k_settings_vtable_apply);
    const auto current = read_u64_checked(*vtable + k_settings_vtable_current);
    const auto pending = read_u32_checked(*object + k_settings_pending_language);
    if (!apply || *apply != base + k_fn_apply_settings || !current ||
        *current != base + k_fn_settings_current || !pending || *pending == 0) {
        return std::nullopt;
    }
    const auto busy_a = read_value_checked<std::uint8_t>(*object + k_settings_busy_a);
    const auto busy_b = read_value_checked<std::uint8_t>(*object + k_settings_busy_b);
    return SettingsObject{*object, *pending, !busy_a || !busy_b || *busy_a != 0 || *busy_b != 0};
}

std::uint32_t current_language_hash(std::uint64_t base) {
    return read_u32_checked(base + k_current_language_offset).value_or(0);
}

// Gives the found entry the current edition's flag bits it lacks, recording the write.
void add_edition_flags(LanguageSwitchState& state, const LanguageEntry& entry,
                       std::uint8_t current_flags) {
    const std::uint8_t missing = static_cast<std::uint8_t>(current_flags & ~entry.flags);
    if (missing == 0) {
        return;
    }
    const std::uint64_t address = entry.address + k_language_flags_at;
    const auto before = read_value_checked<std::uint8_t>(address);
    if (!before) {
        return;
    }
    const std::uint8_t after = static_cast<std::uint8_t>(*before | missing);
    const std::byte bytes[1] = {static_cast<std::byte>(after)};
    if (write_bytes_checked(address, bytes)) {
        state.flag_writes.push_back({address, after, *before});
    }
}

// Copies the current settings with the language field set and hands them to the game.
bool apply_language(const SettingsObject& settings, std::uint64_t base, std::uint32_t hash) {
    auto block = std::make_unique<SettingsBlock>();
    if (!read_bytes_checked(settings.address + k_settings_current,
                            std::as_writable_bytes(std::span(block->bytes)))) {
        return false;
    }
    // The game reads its own pending value as "no change": the default language stands in.
    const std::uint32_t value = hash == settings.pending_language ? k_default_language_hash : hash;
    std::memcpy(block->bytes + k_settings_language_field, &value, sizeof value);
    const auto apply = reinterpret_cast<ApplySettingsFn>(base + k_fn_apply_settings);
    apply(settings.address, block.get());
    return true;
}

void switch_to(LanguageSwitchState& state, const LanguageEntry& entry, std::uint8_t current_flags,
               std::uint64_t base) {
    const LanguageBuild build = language_build_ok();
    const std::uint32_t current = build.matches ? current_language_hash(base) : 0;
    if (build.matches && current != 0 && current == entry.hash) {
        rt::log("language: the game runs in {} ({})", entry.texts[1], entry.texts[2]);
        state.done = 1;
        return;
    }
    if (!build.matches || !game_language_record(base, entry.hash)) {
        rt::log(k_cannot_switch);
        state.done = 1;
        return;
    }
    const std::optional<SettingsObject> settings = usable_settings(base);
    if (!settings || settings->busy) {
        language_attempt_failed(state, k_language_settings_attempts, k_settings_busy);
        return;
    }
    if (current == entry.hash && settings->pending_language == entry.hash) {
        return; // under way: the next attempt confirms it
    }
    const std::optional<std::uint8_t> edition = current_game_language(base, true);
    if (!edition) {
        rt::log(k_cannot_switch);
        state.done = 1;
        return;
    }
    add_edition_flags(state, entry, *edition);
    if (!apply_language(*settings, base, entry.hash)) {
        language_attempt_failed(state, k_language_settings_attempts, k_settings_busy);
        return;
    }
    const bool offered = (entry.flags & current_flags) != 0;
    rt::log("language: switching to {} ({}){}", entry.texts[1], entry.texts[2],
            offered ? std::string_view{} : ", which this edition doesn't offer by itself");
}

} // namespace

std::optional<std::uint64_t> game_language_record(std::uint64_t image_base, std::uint32_t hash) {
    if (image_base == 0 || hash == 0) {
        return std::nullopt;
    }
    const auto count = read_u32_checked(image_base + k_language_count_offset);
    const auto records = read_ptr_checked(image_base + k_language_records_offset);
    if (!count || !records || *count == 0 || *count > k_max_language_records ||
        (*count & (*count - 1)) != 0) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t record = *records + std::uint64_t{i} * k_language_record_size;
        const auto word = read_u32_checked(record);
        if (word && *word == hash) {
            return record;
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> current_game_language(std::uint64_t image_base, bool build_ok) {
    std::uint32_t hash = k_default_language_hash;
    if (build_ok) {
        const auto current = read_u32_checked(image_base + k_current_language_offset);
        if (current && *current != 0) {
            hash = *current;
        }
    }
    std::optional<std::uint64_t> record = game_language_record(image_base, hash);
    if (!record) {
        record = game_language_record(image_base, k_default_language_hash);
    }
    if (!record) {
        return std::nullopt;
    }
    const auto flags = read_value_checked<std::uint8_t>(*record + k_language_flags_at);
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
    return {check_build_signatures(g_language_build, k_language_signatures, k_build_differs), base};
}

void forget_language_build_check() {
    g_language_build = BuildCheck::NotCompared;
}

void language_attempt_failed(LanguageSwitchState& state, std::uint32_t limit,
                             std::string_view reason) {
    ++state.failed_attempts;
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
    state.next_check_ms = now_ms + k_language_retry_ms;
    const LanguageBuild build = language_build_ok();
    std::optional<std::vector<LanguageEntry>> table;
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
    for (auto it = state.flag_writes.rbegin(); it != state.flag_writes.rend(); ++it) {
        const auto now = read_value_checked<std::uint8_t>(it->address);
        if (now && *now == it->written) {
            const std::byte bytes[1] = {static_cast<std::byte>(it->replaced)};
            write_bytes_checked(it->address, bytes);
        }
    }
    state.flag_writes.clear();
}

} // namespace quarn
