/*
 * Reads label text out of the game as UTF-8, and hands the game text to show as notifications and
 * subtitles or tells it to take them away. Game objects are reached through globals in the image,
 * and their pointers are checked before a game function receives them. Outgoing text is first cut
 * to a byte limit and freed of NULs by to_c_string; incoming text is read page by page by
 * read_game_text. When a global or object is absent, the functions report that or do nothing.
 */
#include "quarn/game/game_text.hpp"

#include <algorithm>
#include <array>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// Limits.
constexpr std::uint64_t k_subtitle_time_max = 0x7FFFFFFF;
constexpr std::size_t k_label_text_max = 512;
// Counts text bytes without the terminator that c_str() adds.
constexpr std::size_t k_notify_text_max = 250;
constexpr std::size_t k_subtitle_text_max = 1000;
constexpr std::uint64_t k_page_size = 0x1000;
constexpr std::uint64_t k_object_probe_bytes = 8; // a game object starts with its table pointer

using LabelTextFn = const char*(QUARN_WINAPI*)(std::uint32_t hash, std::uint32_t mode);
using NotifyFn = void(QUARN_WINAPI*)(std::uint64_t object, const char* text);
using SubtitleFillFn = void(QUARN_WINAPI*)(void* record, std::uint32_t kind,
                                           std::uint32_t milliseconds, const char* text,
                                           std::uint64_t zero, std::uint32_t tag);
using SubtitleShowFn = std::int32_t(QUARN_WINAPI*)(std::uint64_t manager, void* record,
                                                   std::uint32_t mode);
using RemoveSubtitleFn = void(QUARN_WINAPI*)(std::uint64_t manager, std::uint32_t line,
                                             std::uint32_t zero);
using ClearHelpFn = void(QUARN_WINAPI*)(std::uint64_t object, std::uint32_t mode);

// Returns the object a global points to, or 0 if the global, the pointer or the object's first 8
// bytes fail their check. Callers treat 0 as "not there". An alignment of 8 picks the stricter
// pointer reader; any other value picks the general one.
std::uint64_t object_at(std::uint64_t offset, std::uint64_t alignment) {
    const std::uint64_t global = game_address(offset);
    if (global == 0) {
        return 0;
    }
    const std::optional<std::uint64_t> object =
        alignment == 8 ? read_ptr8_checked(global) : read_ptr_checked(global);
    // The game function dereferences the object: a plausible pointer into freed or protected
    // memory would fault inside the game.
    if (!object || !is_readable(*object, k_object_probe_bytes)) {
        return 0;
    }
    return *object;
}

} // namespace

// Stops at the terminator, at `limit` or at the first unreadable page, and returns what it has by
// then. An empty result can therefore mean an empty string or an unreadable address.
std::string read_game_text(std::uint64_t address, std::size_t limit) {
    std::string out;
    std::uint64_t p = address;
    while (out.size() < limit) {
        const std::uint64_t to_page_end = k_page_size - (p % k_page_size);
        // Keeps each readability check within one page, so a string ending just before an
        // unreadable page is still read. With p at 0x1FF0 and a limit of 512, the chunks are 16
        // and then 496 bytes.
        const std::uint64_t chunk = std::min<std::uint64_t>(to_page_end, limit - out.size());
        if (!is_readable(p, chunk)) {
            break;
        }
        const auto* bytes = reinterpret_cast<const char*>(p);
        for (std::uint64_t i = 0; i < chunk; ++i) {
            if (bytes[i] == '\0') {
                return out;
            }
            out.push_back(bytes[i]);
        }
        p += chunk;
    }
    return out;
}

// NULs are skipped instead of ending the text, so "a", NUL, "b" becomes "ab". The limit counts the
// bytes kept, so skipped ones do not use it up.
std::string to_c_string(std::string_view text, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    for (const char c : text) {
        if (out.size() >= max_bytes) {
            break;
        }
        if (c != '\0') {
            out.push_back(c);
        }
    }
    return out;
}

// Gives no value when the function is missing, when it returns null, or when the text is empty or
// unreadable.
std::optional<std::string> label_text(std::uint32_t label_hash) {
    const auto fn = game_function<LabelTextFn>(offsets::labels::k_fn_text);
    if (fn == nullptr) {
        return std::nullopt;
    }
    const auto address =
        reinterpret_cast<std::uint64_t>(fn(label_hash, offsets::labels::k_text_mode));
    if (address == 0) {
        return std::nullopt;
    }
    const std::string raw = read_game_text(address, k_label_text_max);
    if (raw.empty()) {
        return std::nullopt;
    }
    // Converted after the cut at k_label_text_max, so a character split there also passes through
    // the lossy conversion.
    return rt::utf8_lossy(raw);
}

// True means the text was handed to the game, not that it appeared. Empty text is passed on,
// unlike in show_subtitle.
bool notify(std::string_view text) {
    const std::uint64_t object = object_at(offsets::notification::k_object, 4);
    if (object == 0) {
        return false;
    }
    const std::string c_text = to_c_string(text, k_notify_text_max);
    game_function<NotifyFn>(offsets::notification::k_fn_notify)(object, c_text.c_str());
    return true;
}

// Empty text or a missing manager gives a default result, and no game function is called.
SubtitleShown show_subtitle(std::string_view text, std::uint64_t milliseconds) {
    if (text.empty()) {
        return {};
    }
    const std::uint64_t manager = object_at(offsets::subtitles::k_manager, 8);
    if (manager == 0) {
        return {};
    }
    const std::string c_text = to_c_string(text, k_subtitle_text_max);
    alignas(16) std::array<std::uint8_t, offsets::subtitles::k_record_size> record{};
    // Clamped before narrowing: 0x100000000 would otherwise become 0, but here it becomes
    // 0x7FFFFFFF.
    const auto time = static_cast<std::uint32_t>(std::min(milliseconds, k_subtitle_time_max));
    game_function<SubtitleFillFn>(offsets::subtitles::k_fn_fill)(
        record.data(), offsets::subtitles::k_kind, time, c_text.c_str(), 0,
        offsets::subtitles::k_tag);
    // These two words are set after the fill call, so it cannot overwrite them, and before the
    // show call, which reads the record.
    __builtin_memcpy(record.data() + offsets::subtitles::k_word_3c,
                     &offsets::subtitles::k_word_3c_value, 4);
    __builtin_memcpy(record.data() + offsets::subtitles::k_word_4c,
                     &offsets::subtitles::k_word_4c_value, 4);
    const std::int32_t answer = game_function<SubtitleShowFn>(offsets::subtitles::k_fn_show)(
        manager, record.data(), offsets::subtitles::k_show_mode);
    // `shown` is true whatever the game answered; the answer is passed along for the caller to
    // judge.
    return {true, answer};
}

// Does nothing if the global, the manager pointer or the game function is unavailable; the caller
// is not told.
void take_subtitle_off_screen(std::uint32_t game_line_id) {
    const std::uint64_t slot = game_address(offsets::subtitles::k_manager);
    if (slot == 0) {
        return;
    }
    const auto manager = read_ptr8_checked(slot);
    const auto remove = game_function<RemoveSubtitleFn>(offsets::subtitles::k_fn_remove);
    if (manager && remove != nullptr) {
        remove(*manager, game_line_id, 0);
    }
}

// Works on the same game object as notify, and likewise returns silently when something is absent.
void clear_game_help_line() {
    const std::uint64_t slot = game_address(offsets::notification::k_object);
    if (slot == 0) {
        return;
    }
    const auto object = read_ptr_checked(slot);
    const auto clear = game_function<ClearHelpFn>(offsets::notification::k_fn_help);
    if (object && clear != nullptr) {
        clear(*object, offsets::notification::k_clear_help_mode);
    }
}

} // namespace quarn
