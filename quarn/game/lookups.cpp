#include "quarn/game/lookups.hpp"

#include <algorithm>
#include <array>

#include "quarn-rt/abi.hpp"
#include "quarn/game/build_signature.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/guarded_memory.hpp"

namespace quarn {

namespace {

// Code signatures of the measured game build, in comparison order.
constexpr std::uint8_t k_sig_ped_intelligence[] = {0x89, 0xc8, 0x25, 0x00, 0x00, 0x3e, 0x00, 0x3d,
                                                   0x00, 0x00, 0x06, 0x00, 0x75, 0x3a, 0x81, 0xe1};
constexpr std::uint8_t k_sig_task_find_active[] = {0x44, 0x8b, 0x41, 0x10, 0x41, 0x83, 0xf8, 0xff,
                                                   0x0f, 0x85, 0x12, 0x00, 0x00, 0x00, 0x31, 0xc0};
constexpr std::uint8_t k_sig_task18_params[] = {0x56, 0x57, 0x48, 0x83, 0xec, 0x38, 0xc5, 0xf8,
                                                0x29, 0x74, 0x24, 0x20, 0xc5, 0xfa, 0x10, 0x1d};
constexpr std::uint8_t k_sig_task18_ctor[] = {0x41, 0x57, 0x41, 0x56, 0x56, 0x57, 0x53, 0x48,
                                              0x81, 0xec, 0x20, 0x01, 0x00, 0x00, 0xc5, 0xf8};
constexpr std::uint8_t k_sig_task_pool_read[] = {0x48, 0x8b, 0x0d, 0x27, 0x70, 0x67, 0x06};
constexpr std::uint8_t k_sig_task_pool_hook[] = {0x41, 0x57, 0x41, 0x56, 0x56, 0x57, 0x53, 0x48,
                                                 0x83, 0xec, 0x20, 0x48, 0x89, 0xd7, 0x48, 0x2b};
constexpr std::uint8_t k_sig_task_tree_set[] = {0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec,
                                                0x18, 0x01, 0x00, 0x00, 0x4c, 0x8d, 0x74, 0x24};
constexpr std::uint8_t k_sig_task_tree_clear[] = {0x89, 0xd0, 0x48, 0x83, 0x7c, 0xc1, 0x20, 0x00,
                                                  0x75, 0x01, 0xc3, 0x48, 0x8b, 0x01, 0x41, 0x89};
constexpr std::uint8_t k_sig_gun_controller[] = {0x39, 0x91, 0x00, 0x01, 0x00, 0x00, 0x75, 0x01,
                                                 0xc3, 0x89, 0x91, 0x00, 0x01, 0x00, 0x00, 0x48};
constexpr std::uint8_t k_sig_weapon_fire[] = {0x41, 0x56, 0x56, 0x57, 0x53, 0x48,
                                              0x81, 0xec, 0x38, 0x02, 0x00, 0x00};
constexpr std::uint8_t k_sig_equip_slots[] = {0x56, 0x57, 0x48, 0x83, 0xec, 0x28, 0x48, 0x89,
                                              0xce, 0xe8, 0xc2, 0x00, 0x00, 0x00, 0x48, 0x85};
constexpr std::uint8_t k_sig_equip_component[] = {0x89, 0xc8, 0x25, 0x00, 0x00, 0x3e, 0x00, 0x3d,
                                                  0x00, 0x00, 0x06, 0x00, 0x75, 0x3a, 0x81, 0xe1};

constexpr std::array<CodeSignature, 12> k_task_signatures = {{
    {"PED_INTELLIGENCE", 0x4DA10F0, k_sig_ped_intelligence},
    {"TASK_FIND_ACTIVE_OF_TYPE", 0x4F3EA40, k_sig_task_find_active},
    {"TASK18_PARAMS_DEFAULTS", 0x1416270, k_sig_task18_params},
    {"TASK18_CTOR", 0x1416500, k_sig_task18_ctor},
    {"TASK_POOL_READ", 0x44DF63A, k_sig_task_pool_read},
    {"TASK_POOL_HOOK", 0x4C030, k_sig_task_pool_hook},
    {"TASK_TREE_SET_TASK", 0x481720, k_sig_task_tree_set},
    {"TASK_TREE_CLEAR_SLOT", 0x1121D40, k_sig_task_tree_clear},
    {"GUN_SET_CONTROLLER_TYPE", 0x79F3D0, k_sig_gun_controller},
    {"CWEAPON_FIRE_FROM_ARGS", 0xE0A0A0, k_sig_weapon_fire},
    {"EQUIP_SLOTS_GET_CWEAPON", 0x50975B0, k_sig_equip_slots},
    {"EQUIP_COMPONENT", 0x50E1520, k_sig_equip_component},
}};
constexpr std::string_view k_task_features_off =
    "game: task features are off (unknown game build: {} differs)";

// Game globals (image offsets) and the fields read behind them.
constexpr std::uint64_t k_task_system_record = 0x7455E68;
constexpr std::uint64_t k_task_system_busy_flag = 0x480;
constexpr std::uint64_t k_asset_table = 0x78D5450;
constexpr std::uint64_t k_asset_table_count = 0x3B9C;
constexpr std::uint64_t k_asset_table_entries = 0x3BA0;
constexpr std::uint64_t k_asset_entry_size = 264;
constexpr std::uint64_t k_asset_entry_value = 0x90;
constexpr std::uint64_t k_texture_store_base = 0xAB42EC0;
constexpr std::uint64_t k_texture_store_stride = 0xAB42EC8;
constexpr std::uint64_t k_texture_store_count = 0xAB42ECC;
constexpr std::uint32_t k_texture_store_min_stride = 8;
constexpr std::uint64_t k_game_table = 0xAB45EB8;
constexpr std::uint64_t k_game_table_count = 0xAB45E80;
constexpr std::uint32_t k_game_table_limit = 512; // the game's own bound on the table
// Game functions.
constexpr std::uint64_t k_fn_texture_slot = 0x4F66800;
constexpr std::uint32_t k_texture_slot_kind = 2;
constexpr std::uint64_t k_fn_game_table_index = 0x1CD5210;

using TextureSlotFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t kind, const char* name);
using GameTableIndexFn = std::int32_t(QUARN_WINAPI*)(std::uint64_t value);

constinit BuildCheck g_task_build_check = BuildCheck::NotCompared;

} // namespace

bool game_build_matches() {
    return check_build_signatures(g_task_build_check, k_task_signatures, k_task_features_off);
}

void forget_game_build_check() {
    g_task_build_check = BuildCheck::NotCompared;
}

bool task_system_busy() {
    if (!game_build_matches()) {
        return true;
    }
    const std::uint64_t global = game_address(k_task_system_record);
    const std::optional<std::uint64_t> record =
        global == 0 ? std::nullopt : read_ptr8_checked(global);
    if (!record) {
        return false;
    }
    const std::optional<std::uint8_t> flag =
        read_value_checked<std::uint8_t>(*record + k_task_system_busy_flag);
    return !flag || *flag != 0;
}

std::uint64_t texture_slot_of(std::string_view name) {
    const auto fn = game_function<TextureSlotFn>(k_fn_texture_slot);
    if (fn == nullptr) {
        return 0;
    }
    const std::string text = to_c_string(name, name.size());
    return fn(k_texture_slot_kind, text.c_str());
}

std::optional<std::uint64_t> store_slot_entry(std::uint32_t slot) {
    const std::uint64_t base_global = game_address(k_texture_store_base);
    if (base_global == 0) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> count =
        read_u32_checked(game_address(k_texture_store_count));
    const std::optional<std::uint32_t> stride =
        read_u32_checked(game_address(k_texture_store_stride));
    if (!count || !stride || slot >= *count || *stride < k_texture_store_min_stride) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> base = read_ptr8_checked(base_global);
    if (!base) {
        return std::nullopt;
    }
    return read_ptr8_checked(*base + std::uint64_t{slot} * *stride);
}

std::optional<AssetEntry> asset_entry(std::int32_t index) {
    if (index < 0) {
        return std::nullopt;
    }
    const std::uint64_t global = game_address(k_asset_table);
    const std::optional<std::uint64_t> table =
        global == 0 ? std::nullopt : read_ptr8_checked(global);
    if (!table) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> count = read_u32_checked(*table + k_asset_table_count);
    if (!count || static_cast<std::uint32_t>(index) >= *count) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> entries = read_ptr_checked(*table + k_asset_table_entries);
    if (!entries) {
        return std::nullopt;
    }
    const std::uint64_t entry = *entries + static_cast<std::uint64_t>(index) * k_asset_entry_size;
    const std::optional<std::uint32_t> kind = read_u32_checked(entry);
    const std::optional<std::uint32_t> value = read_u32_checked(entry + k_asset_entry_value);
    if (!kind || !value) {
        return std::nullopt;
    }
    return AssetEntry{*kind, *value};
}

TableIndex game_table_index(std::uint64_t value) {
    const auto fn = game_function<GameTableIndexFn>(k_fn_game_table_index);
    if (fn == nullptr) {
        return {};
    }
    const std::int32_t index = fn(value);
    if (index < 0) {
        return {false, index};
    }
    const std::optional<std::uint64_t> table = read_u64_checked(game_address(k_game_table));
    const std::optional<std::uint32_t> count = read_u32_checked(game_address(k_game_table_count));
    if (!table || *table == 0 || !count) {
        return {false, index};
    }
    const std::uint32_t limit = std::min(*count, k_game_table_limit);
    return {static_cast<std::uint32_t>(index) < limit, index};
}

std::string replace_byte(std::string_view bytes, char from, char to) {
    std::string out(bytes);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

} // namespace quarn
