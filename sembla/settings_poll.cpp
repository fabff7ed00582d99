/*
 * Turns changed bytes of the settings file into at most one `apply` call per poll, with the hash
 * in ModState as the only memory of the bytes seen before.
 */
#include "sembla/settings_poll.hpp"

#include <span>

#include "quarn-rt/fnv1a.hpp"
#include "quarn-rt/utf8.hpp"
#include "sembla/mod_settings_file.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/settings_apply.hpp"
#include "sembla/tick_timing.hpp"

namespace sembla {

std::uint64_t settings_fnv1a(std::string_view bytes) {
    return quarn::rt::fnv1a_64(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void poll_settings(ModState& state, const quarn::Ctx& ctx,
                   const std::optional<std::vector<std::uint8_t>>& bytes, SettingsApply apply) {
    // Cleared before the bytes are looked at, so a poll that finds no file, or an unchanged hash,
    // still uses up the first poll, and a file that appears later is applied with `first` false.
    const bool first = std::exchange(state.first_poll_pending, false);
    if (!bytes) {
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const std::uint64_t hash = settings_fnv1a(text);
    if (hash == state.settings_hash) {
        return;
    }
    // Kept also for text that is not UTF-8, so that it is tried again only once it changes.
    state.settings_hash = hash;
    if (quarn::rt::is_valid_utf8(text)) {
        apply(state, ctx, text, first);
    }
}

void settings_poll_step(ModState& state, const quarn::Ctx& ctx) {
    if (countdown(state.settings_poll_timer, k_settings_poll_interval)) {
        poll_settings(state, ctx, read_mod_settings_file(), &apply_polled_settings);
    }
}

} // namespace sembla
