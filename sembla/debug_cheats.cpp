/*
 * Changes the wanted level and frees a stuck player by calling the game's own functions, found by
 * offset in its image. Both cheats start from the live player and do nothing without one. For the
 * wanted level, the never-wanted patches are taken back first, then the game's reset runs, the
 * block in the player's record is cleared and the level is set last. A failure in the patches or
 * the record does not stop the steps after it.
 */
#include "sembla/debug_cheats.hpp"

#include <algorithm>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/patch.hpp"
#include "quarn/error.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace sembla {

namespace {

namespace ow = quarn::offsets::wanted;

using ResetFn = void(QUARN_WINAPI*)(std::uint32_t mode);
using RecordFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t index);
using SetLevelFn = void(QUARN_WINAPI*)(std::uint64_t ped, std::uint32_t level, std::uint8_t a,
                                       std::uint8_t b, std::uint8_t c);

constexpr NeverWantedPatch k_patches[] = {
    {"max points", ow::k_max_points_site, ow::k_max_points_code, ow::k_max_points_patched},
    {"max level", ow::k_max_level_site, ow::k_max_level_code, ow::k_max_level_patched},
    {"ignore crimes", ow::k_ignore_crimes_site, ow::k_ignore_crimes_code,
     ow::k_ignore_crimes_patched},
};

void take_back_never_wanted(const quarn::rt::Win32Api* api) {
    const std::uint64_t base = quarn::game_image_base();
    // Without a base address the sites cannot be located, so no patch is tried and nothing is
    // logged.
    if (base == 0) {
        return;
    }
    for (const NeverWantedPatch& patch : k_patches) {
        // The game's own bytes are the ones to write and the patched bytes the ones expected at
        // the site. Other bytes there make the call fail, and the loop goes on to the next patch.
        const auto done =
            quarn::rt::patch_bytes(api, base, patch.site, patch.game_code, patch.patched);
        if (!done) {
            quarn::rt::log("never_wanted patch ({}) failed: {}", patch.name, done.error());
        }
    }
}

// The player record's blocking bit, cleared only where the byte can be written.
void clear_record_block(const quarn::PedRef& player) {
    const auto record_of = quarn::game_function<RecordFn>(quarn::offsets::player::k_fn_record);
    const auto index =
        quarn::read_u32_checked(player.address + quarn::offsets::entity::k_game_index);
    if (record_of == nullptr || !index) {
        return;
    }
    const std::uint64_t record = record_of(*index);
    const std::uint64_t flags_at = record + ow::k_record_flags;
    // The read is checked because the record may be null, in which case this address is no more
    // than the offset. The test below then turns it away.
    const auto flags = quarn::read_value_checked<std::uint8_t>(flags_at);
    if (record == 0 || !flags || !quarn::is_writable(flags_at, 1)) {
        return;
    }
    // The complement is computed as an int, hence the cast back to a byte. Only the blocking bit
    // is lost: 0xFF becomes 0xDF.
    const std::uint8_t cleared = *flags & static_cast<std::uint8_t>(~ow::k_record_blocked);
    (void)quarn::write_bytes_checked(flags_at, {reinterpret_cast<const std::byte*>(&cleared), 1});
}

} // namespace

// The table is static, so the span stays valid for the whole run.
std::span<const NeverWantedPatch> never_wanted_patches() {
    return k_patches;
}

void run_wanted(std::uint32_t number, const quarn::rt::Win32Api* api) {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    take_back_never_wanted(api);
    const auto reset = quarn::game_function<ResetFn>(ow::k_fn_reset);
    const auto set_level = quarn::game_function<SetLevelFn>(ow::k_fn_set_level);
    // Both functions are looked up before either is called, so the reset never runs without the
    // level being set after it. The patches have already been taken back by then.
    if (reset == nullptr || set_level == nullptr) {
        return;
    }
    reset(ow::k_reset_mode);
    clear_record_block(*player);
    // The level is limited here, so 9 is set as 5, while the log line keeps the number asked for.
    set_level(player->address, std::min(number, ow::k_max_level), 1, 1, 1);
    quarn::rt::debug_log("sembla: wanted level {}", number);
}

void run_unstick() {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    (void)quarn::unstick_ped(*player);
    // Read after the unstick call, so the lift of one unit starts from wherever that call left the
    // ped. If the read fails the lift is skipped.
    const quarn::Result<quarn::Vec3> at = quarn::ped_position(player->address, player->generation);
    if (at) {
        (void)quarn::set_ped_position(player->address, player->generation,
                                      {at->x, at->y, at->z + 1.0f});
    }
    quarn::rt::debug_log("sembla: unstick");
}

} // namespace sembla
