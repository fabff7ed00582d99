/*
 * Places four function stubs in the simulated game on construction and, when asked, writes two
 * kinds of code into it: a table of fixed byte ranges and a set of five-byte relative calls. The
 * ranges sit in one constant table that both the public accessor and the writer read. The call
 * bytes are stored nowhere: one helper derives them from site and target, and the writer and the
 * change counter both use it, so they agree on what an untouched site holds. The counter reads
 * live memory, so its result means little until the calls have been written.
 */
#include "sim/game/sim_ped_draw.hpp"

#include <array>
#include <cstring>

#include "sim/game/sim_game.hpp"

namespace quarn::sim {

namespace {

constexpr std::uint8_t k_speech_record[] = {0x89, 0xC8, 0x25, 0x00, 0x00, 0x3E,
                                            0x00, 0x3D, 0x00, 0x00, 0x06, 0x00};
constexpr std::uint8_t k_move_line[] = {0x56, 0x57, 0x48, 0x83, 0xEC, 0x28,
                                        0x48, 0x39, 0x11, 0x74, 0x1C};
constexpr std::uint8_t k_set_talking[] = {0x53, 0x48, 0x83, 0xEC, 0x30, 0x8A, 0x81,
                                          0x88, 0x05, 0x00, 0x00, 0x24, 0xFE, 0x08,
                                          0xD0, 0x88, 0x81, 0x88, 0x05, 0x00, 0x00};
constexpr std::uint8_t k_start_face[] = {0x56, 0x57, 0x55, 0x53, 0x48, 0x83, 0xEC, 0x68, 0xC5, 0xF8,
                                         0x29, 0x7C, 0x24, 0x50, 0xC5, 0xF8, 0x29, 0x74, 0x24, 0x40,
                                         0xF6, 0x81, 0x88, 0x05, 0x00, 0x00, 0x01, 0x75, 0x15};
constexpr std::uint8_t k_line_read[] = {0x48, 0x8B, 0x8E, 0x00, 0x01, 0x00, 0x00};
constexpr std::uint8_t k_line_flag[] = {0x80, 0x88, 0xAC, 0x02, 0x00, 0x00, 0x80};
constexpr std::uint8_t k_line_state[] = {0x31, 0xC0, 0x48, 0x85, 0xC9, 0x75, 0x01, 0xC3,
                                         0x83, 0xB9, 0x14, 0x02, 0x00, 0x00, 0x06};

constexpr SimCodeRange k_ranges[] = {
    {0x50BCCA0, k_speech_record}, {0x322280, k_move_line},  {0x200CF0, k_set_talking},
    {0x50BE200, k_start_face},    {0x51DBED4, k_line_read}, {0x51DC0C0, k_line_flag},
    {0x51DC190, k_line_state},
};

} // namespace

// The table has static storage, so the returned span and the byte spans inside it stay valid for
// the whole run.
std::span<const SimCodeRange> lip_sync_code_ranges() {
    return k_ranges;
}

SimPedDraw::SimPedDraw(SimGame& game) : game_(game) {
    game_.place_function(k_sim_fn_ped_draw, nullptr, k_sim_ped_draw_answer);
    game_.place_function(k_sim_fn_texture_lookup, nullptr, k_sim_texture_lookup_answer);
    game_.place_function(k_sim_fn_part_setup, nullptr, k_sim_part_setup_answer);
    game_.place_function(k_sim_fn_set_texture_param);
}

void SimPedDraw::write_lip_sync_code() {
    for (const SimCodeRange& range : k_ranges) {
        game_.write_code(range.offset, range.bytes);
    }
}

namespace {

std::array<std::uint8_t, 5> game_call(const SimCallSite& call) {
    // A relative call counts from the instruction after it, hence site + 5. The subtraction is
    // signed because a target can lie below its site: 0x3AE8C6 calling 0x293C10 gives 0x293C10 -
    // 0x3AE8CB = -0x11ACBB.
    const auto distance = static_cast<std::int32_t>(static_cast<std::int64_t>(call.target) -
                                                    static_cast<std::int64_t>(call.site + 5));
    std::array<std::uint8_t, 5> bytes = {0xE8};
    std::memcpy(bytes.data() + 1, &distance, 4);
    return bytes;
}

} // namespace

void SimPedDraw::write_call_sites() {
    for (const SimCallSite& call : k_sim_ped_draw_call_sites) {
        game_.write_code(call.site, game_call(call));
    }
}

std::size_t SimPedDraw::call_sites_changed() const {
    std::size_t changed = 0;
    for (const SimCallSite& call : k_sim_ped_draw_call_sites) {
        // Zeroed for each site, so a read that left the buffer alone would still count as changed:
        // a game call starts with 0xE8.
        std::array<std::uint8_t, 5> now{};
        game_.peek(game_.address(call.site), now.data(), now.size());
        // A site adds one however many of its bytes differ, so the result runs from 0 to 7.
        changed += now != game_call(call) ? 1 : 0;
    }
    return changed;
}

} // namespace quarn::sim
