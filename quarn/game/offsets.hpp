// The game build the library was made for, in one table: every image offset (functions, script
// command handlers, globals), every field offset and size of a game record, the hashes and the
// values the game's functions take, and the code signatures that tell the build apart. One
// namespace per game object; a constant is defined here once and used by name everywhere.
//
// Image offsets are from the image base (quarn/game/game_image.hpp); field offsets are from the
// start of the record named by the namespace. What the framework itself chooses (time limits,
// plausibility bounds, sizes of its own buffers) stays beside the code that uses it. The
// simulation (sim/) states these values again from the documents, so that a test never passes
// because the fake shares a wrong constant with the code under test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quarn/game/build_signature.hpp"

namespace quarn::offsets {

// The image as the built-in fallback sees it, when neither the host nor the headers describe it.
namespace image {
inline constexpr std::uint32_t k_code_start = 0x1000;        // first byte of code
inline constexpr std::uint32_t k_code_end = 0x5F40966;       // end of the code
inline constexpr std::uint32_t k_function_table = 0xABCF000; // runtime function table
inline constexpr std::uint32_t k_function_count = 299257;    // its 12-byte entries
} // namespace image

// Script commands reached by hash, not by offset.
namespace commands {
inline constexpr std::uint64_t k_go_back_hash = 0x818FD74C6025E4C2; // sends a ped back to a spot
} // namespace commands

// The player.
namespace player {
inline constexpr std::uint64_t k_ped = 0xAB56E38;        // global: the player's ped, 0 while none
inline constexpr std::uint64_t k_fn_record = 0xD01E10;   // player record of a ped's game index
inline constexpr std::uint64_t k_record_wanted = 0x5F2C; // u32 in the record: wanted level
inline constexpr std::uint64_t k_cmd_switch = 0x44FCEA0; // command: makes a ped the player
} // namespace player

// The wanted-level cheat: the three code changes of a never-wanted mod it takes back (offset,
// the bytes that mod writes, the game's own bytes), and the calls that set the level.
namespace wanted {
inline constexpr std::uint64_t k_max_points_site = 0x9AF480;
inline constexpr std::array<std::uint8_t, 8> k_max_points_patched = {0x31, 0xC0, 0x90, 0x90,
                                                                     0x90, 0x90, 0xC3, 0xCC};
inline constexpr std::array<std::uint8_t, 8> k_max_points_code = {0x8B, 0x05, 0x42, 0x12,
                                                                  0x67, 0x09, 0xC3, 0xCC};
inline constexpr std::uint64_t k_max_level_site = 0xE6B1B0;
inline constexpr std::array<std::uint8_t, 8> k_max_level_patched = k_max_points_patched;
inline constexpr std::array<std::uint8_t, 8> k_max_level_code = {0x8B, 0x05, 0x16, 0x55,
                                                                 0x1B, 0x09, 0xC3, 0xCC};
inline constexpr std::uint64_t k_ignore_crimes_site = 0xEA540;
inline constexpr std::array<std::uint8_t, 2> k_ignore_crimes_patched = {0xEB, 0x1F};
inline constexpr std::array<std::uint8_t, 2> k_ignore_crimes_code = {0x85, 0xD2};
inline constexpr std::uint64_t k_fn_reset = 0x582F080;     // (mode)
inline constexpr std::uint32_t k_reset_mode = 6;           // that function's argument
inline constexpr std::uint64_t k_record_flags = 0x14;      // player record: byte of flags
inline constexpr std::uint8_t k_record_blocked = 0x20;     // its bit 5, cleared
inline constexpr std::uint64_t k_fn_set_level = 0x2367480; // (ped, level, 1, 1, 1)
inline constexpr std::uint32_t k_max_level = 5;
} // namespace wanted

// The entity pools: a pointer per pool at an image offset, each to a header.
namespace pools {
// Pool pointers by pool index: peds, vehicles, objects, buildings, model infos.
inline constexpr std::array<std::uint64_t, 5> k_pointers = {0xABB6918, 0xABBE8C8, 0xABBE2E8,
                                                            0xA9EC938, 0xA4B9C40};
inline constexpr std::uint64_t k_first_item = 0x00;  // header: address of item 0
inline constexpr std::uint64_t k_item_size = 0x08;   // header: u32 item size
inline constexpr std::uint64_t k_item_count = 0x0C;  // header: u32 item count
inline constexpr std::uint64_t k_flag_words = 0x28;  // header: address of the u32 flag words
inline constexpr std::uint64_t k_alive_mask = 0x30;  // header: u32 mask of a live item's flag word
inline constexpr std::uint64_t k_header_size = 0x34; // bytes of the header read
inline constexpr std::uint32_t k_generation_bits = 0x7FE0000; // of a flag word: its generation
} // namespace pools

// Every placed entity (ped, vehicle, object, building).
namespace entity {
inline constexpr std::uint64_t k_model_info = 0x20;  // address of its model info
inline constexpr std::uint64_t k_axes = 0x40;        // three rows of 3 floats, 16 bytes apart
inline constexpr std::uint64_t k_axis_stride = 0x10; // from one row of the axes to the next
inline constexpr std::uint64_t k_axes_size = 0x2C;   // bytes of the axes read
inline constexpr std::uint64_t k_position = 0x70; // x, y offsets (f32), z (f32), sectors (i16 x2)
inline constexpr std::uint64_t k_position_size = 0x10; // bytes of the position read
inline constexpr float k_sector_size = 32.0f;          // metres per position sector
inline constexpr std::uint64_t k_game_index = 0x9C;    // u32: the entity's index for record lookups
inline constexpr std::uint64_t k_op_set_position = 0x178; // function-table slot: set position
inline constexpr std::uint64_t k_op_set_heading = 0x180;  // function-table slot: set heading
inline constexpr std::uint8_t k_set_position_flag = 1;    // the set-position operation's flag
// The set-position and set-heading operations of the entities that can be moved and turned.
inline constexpr std::array<std::uint64_t, 2> k_known_set_position = {0x52AE150, 0x1A57430};
inline constexpr std::array<std::uint64_t, 3> k_known_set_heading = {0x1A3A670, 0x1A3A160,
                                                                     0x5CAE750};
inline constexpr std::uint64_t k_fn_script_handle_of = 0x2A6520; // script handle of an entity
inline constexpr std::uint64_t k_fn_from_handle = 0x350170;      // entity of a script handle
inline constexpr std::uint32_t k_script_handle_mode = 2;         // script-handle function's mode
inline constexpr std::uint64_t k_cmd_health = 0x3C09F50;         // command: health
inline constexpr std::uint64_t k_cmd_reset_opacity = 0x3C11D20;  // command: opacity back to normal
inline constexpr std::uint64_t k_cmd_opacity = 0x3C097E0;        // command: opacity
inline constexpr std::uint64_t k_cmd_set_opacity = 0x3C12E30;    // command: set opacity
inline constexpr std::uint64_t k_cmd_set_tint = 0x4A90010;       // command: set tint
} // namespace entity

// A model's info record, and what its kind byte says.
namespace model_info {
inline constexpr std::uint64_t k_hash = 0x60;         // u32: the model hash
inline constexpr std::uint64_t k_kind = 153;          // byte: the kind in its low bits
inline constexpr std::uint8_t k_kind_mask = 7;        // of the kind byte
inline constexpr std::uint8_t k_kind_vehicle = 5;     // kind of a vehicle model
inline constexpr std::uint8_t k_kind_ped = 6;         // kind of a ped model
inline constexpr std::uint64_t k_label_1 = 0x118;     // u32: label hash of the first name
inline constexpr std::uint64_t k_label_2 = 0x11C;     // u32: label hash of the second name
inline constexpr std::uint64_t k_ped_tag = 540;       // u32 of a ped model: its tag
inline constexpr std::uint64_t k_ped_gender = 296;    // u32 of a ped model: its gender word
inline constexpr std::uint32_t k_no_index = 0x3FFFFF; // model index of no model
// The gender words of women's and of men's ped models; any other word tells nothing.
inline constexpr std::array<std::uint32_t, 2> k_gender_woman = {0x3AB4ABB3, 0xDF83B9AF};
inline constexpr std::array<std::uint32_t, 2> k_gender_man = {0xB0ECE884, 0xB8BD4666};
} // namespace model_info

// The model hash table and the model lookup.
namespace model_table {
inline constexpr std::uint64_t k_table = 0x76D5CD4;        // global: bucket count, then the buckets
inline constexpr std::uint64_t k_bucket_first = 8;         // from the table: the first bucket
inline constexpr std::uint64_t k_bucket_size = 88;         // bytes per bucket
inline constexpr std::uint64_t k_bucket_count_field = 0;   // bucket: u32 entry count
inline constexpr std::uint64_t k_bucket_keys_field = 4;    // bucket: address of the hashes
inline constexpr std::uint64_t k_bucket_values_field = 20; // bucket: address of the indices
inline constexpr std::uint64_t k_fn_lookup = 0xBF810;      // model info and index of a hash
} // namespace model_table

// Model streaming and the streaming focus.
namespace streaming {
inline constexpr std::uint64_t k_fn_request = 0x7A0F90;        // asks for a model
inline constexpr std::uint64_t k_fn_request_state = 0x51E7FF0; // a request word's state
inline constexpr std::uint64_t k_fn_loaded = 0x4F16110;        // whether a model is loaded
inline constexpr std::uint64_t k_fn_release = 0x52D56F0;       // gives a request back
inline constexpr std::uint64_t k_array = 0xAAEB6EC;            // global: the streaming array
// The request function's three flag arguments.
inline constexpr std::uint8_t k_request_arg_a = 6;
inline constexpr std::uint8_t k_request_arg_b = 1;
inline constexpr std::uint8_t k_request_arg_c = 0;
inline constexpr std::uint16_t k_request_word_valid_bits = 0x3FFF; // of a valid request word
inline constexpr std::uint64_t k_focus = 0xAB56F20;                // global: the streaming focus
inline constexpr std::size_t k_focus_size = 48;                    // bytes of the focus
inline constexpr std::uint64_t k_fn_set_focus = 0x275FF60;         // moves the focus
} // namespace streaming

// A ped.
namespace ped {
inline constexpr std::uint64_t k_population_word = 0xE8;      // u32: the population type in it
inline constexpr std::uint32_t k_population_shift = 18;       // of the population type in the word
inline constexpr std::uint32_t k_population_mask = 0xF;       // of the shifted population type
inline constexpr std::uint32_t k_population_min = 1;          // first ambient population type
inline constexpr std::uint32_t k_population_max = 5;          // last ambient population type
inline constexpr std::uint64_t k_fn_seat_record = 0x4DA6540;  // task record of a game index
inline constexpr std::uint64_t k_seat_record_link = 0x1080;   // task record: the seat link
inline constexpr std::uint64_t k_seat_link_flags = 0xB4;      // seat link: byte of flags
inline constexpr std::uint8_t k_seat_link_in_vehicle = 0x02;  // seat link flag: in a vehicle
inline constexpr std::uint64_t k_seat_link_vehicle_id = 0xF8; // seat link: u32 vehicle id
inline constexpr std::uint64_t k_fn_vehicle_record = 0x4DD7540;   // vehicle record of a game index
inline constexpr std::uint64_t k_vehicle_record_flags = 0x10;     // vehicle record: byte of flags
inline constexpr std::uint8_t k_vehicle_record_in_vehicle = 0x20; // its flag: in a vehicle
inline constexpr std::uint64_t k_vehicle_record_vehicle = 0x898;  // vehicle record: the vehicle
inline constexpr std::uint64_t k_vehicle_address_mask = ~std::uint64_t{0xF}; // of that word
inline constexpr std::uint64_t k_vehicle_record_seat = 0x910; // vehicle record: u32 seat
inline constexpr std::uint64_t k_fn_on_foot_mode = 0x51DB530; // record of a ped on foot
inline constexpr std::uint64_t k_fn_may_sit = 0x14E2040;      // whether a ped may take a seat
inline constexpr std::uint64_t k_fn_fill_creation = 0x9AC2E0; // fills a creation record
inline constexpr std::uint64_t k_fn_create = 0x3B6A750;       // creates a ped from the record
inline constexpr std::uint64_t k_fn_after_create = 0x128AC60; // finishes a new ped
inline constexpr std::uint64_t k_fn_delete = 0x124D700;       // deletes a ped
inline constexpr std::uint64_t k_fn_may_go = 0x4C8910;        // whether an ambient ped may go
inline constexpr std::uint64_t k_cmd_state = 0x4BCCC30;       // command: the ped's state
inline constexpr std::int32_t k_state_dead = 5;               // state: dead
inline constexpr std::int32_t k_state_dying = 6;              // state: dying
inline constexpr std::uint64_t k_cmd_interior = 0x3E85E00;    // command: interior id
inline constexpr std::uint64_t k_cmd_unstick = 0x44BD540;     // command: frees a stuck ped
inline constexpr std::uint64_t k_cmd_hold = 0x44C84E0;        // command: hold task
inline constexpr std::uint64_t k_cmd_park = 0x44CA840;        // command: park task
} // namespace ped

// The game's creation record of a ped, and its clean-up.
namespace creation_record {
inline constexpr std::size_t k_size = 1024;          // bytes of the record
inline constexpr std::uint64_t k_word_130 = 0x130;   // u64 released after creation and at clean-up
inline constexpr std::uint64_t k_object_110 = 0x110; // object released after creation
inline constexpr std::uint64_t k_object_release_op = 0x10;    // that object's release operation
inline constexpr std::uint64_t k_fn_release_word = 0x50CB0E0; // releases a record word
// A field set in the record after the game filled it: offset, width in bytes, value.
struct Field {
    std::uint64_t offset;
    std::uint8_t width;
    std::uint32_t value;
};
inline constexpr std::array<Field, 6> k_ped_fields = {
    {{0x00, 2, 1}, {0x04, 4, 7}, {0x08, 2, 6}, {0x60, 1, 0}, {0x64, 1, 1}, {0x69, 1, 1}}};
// The game's out-of-line clean-up of a record, step by step.
inline constexpr std::uint64_t k_release_word_350 = 0x350; // u64 set first, to the value below
inline constexpr std::uint64_t k_release_word_350_value = 0x16;
inline constexpr std::uint64_t k_release_part_280 = 0x280;        // the part released next
inline constexpr std::uint64_t k_fn_release_part_280 = 0x52858A0; // releases that part
inline constexpr std::uint64_t k_release_word_158 = 0x158; // u64 set then, to the value below
inline constexpr std::uint64_t k_release_word_158_value = 16;
inline constexpr std::uint64_t k_release_word_144 = 0x144;       // u32 zeroed
inline constexpr std::uint64_t k_release_pointer_148 = 0x148;    // game block freed, then cleared
inline constexpr std::uint64_t k_release_word_140 = 0x140;       // u32 zeroed
inline constexpr std::uint64_t k_fn_release_130 = 0x5224170;     // releases the block at 0x130
inline constexpr std::uint64_t k_release_word_cc = 0xCC;         // u32 zeroed
inline constexpr std::uint64_t k_release_pointer_d0 = 0xD0;      // game block freed
inline constexpr std::uint64_t k_fn_free_game_block = 0x4D9C130; // frees a game block
} // namespace creation_record

// A vehicle, and its seats.
namespace vehicle {
inline constexpr std::uint64_t k_fn_by_id = 0xBC0170;             // vehicle of an id
inline constexpr std::uint64_t k_fn_needed_by_mission = 0xB82E60; // whether a mission needs it
inline constexpr std::uint64_t k_fn_needed = 0x2FAE00;            // whether the game needs it
inline constexpr std::uint64_t k_fn_delete = 0x9EA7E0;            // deletes a vehicle
inline constexpr std::uint64_t k_damage_state_global = 0xAB56E30; // global: the damage state
inline constexpr std::uint64_t k_fn_damage_state = 0x1A61C00;     // damage record of a vehicle
inline constexpr std::uint64_t k_damage_state_flags = 0x2B0;      // damage record: byte of flags
inline constexpr std::uint8_t k_damage_state_bits = 7;            // of those flags
inline constexpr std::uint64_t k_fn_seats_made = 0x4EB3780;       // whether its seats exist
inline constexpr std::uint64_t k_fn_seat_state = 0x4DB6340;       // seat record of a vehicle
inline constexpr std::uint64_t k_seat_state_flags = 0x6A0;        // seat record: byte of flags
inline constexpr std::uint8_t k_seat_state_busy = 0x04;           // its flag: busy
inline constexpr std::uint64_t k_fn_seat_free = 0x50E1860;        // whether a seat is free
inline constexpr std::uint64_t k_fn_seat_ped = 0x4C03280;         // puts a ped into a seat
inline constexpr std::uint32_t k_no_seat = 0xFFFFFFFF;            // seat of a ped in no seat
inline constexpr std::int32_t k_driver_seat = -1;                 // the driver's seat index
inline constexpr std::uint64_t k_cmd_passenger_seats = 0x4A84370; // command: passenger seats
inline constexpr std::uint64_t k_cmd_seat_occupant = 0x4A85110;   // command: ped in a seat
} // namespace vehicle

// An object.
namespace object {
inline constexpr std::uint64_t k_fn_delete = 0x24E6C40; // deletes an object
} // namespace object

// A ped's damage factors.
namespace damage {
inline constexpr std::uint64_t k_fn_record = 0x4EDA820;     // damage record of a game index
inline constexpr std::uint64_t k_record_table = 0x110;      // damage record: the factor table
inline constexpr std::uint64_t k_table_first = 0xE4;        // factor table: the first factor
inline constexpr std::uint64_t k_table_stride = 12;         // bytes from one factor to the next
inline constexpr std::size_t k_factor_count = 19;           // factors per ped
inline constexpr std::uint64_t k_fn_set_factor = 0x4BE3640; // sets one factor
} // namespace damage

// Weapons: what a ped holds, its weapon slots and its inventory.
namespace weapons {
inline constexpr std::uint64_t k_cmd_current = 0x4A82950; // command: the weapon held
inline constexpr std::uint64_t k_cmd_armed = 0x4A89230;   // command: whether it is armed
inline constexpr std::uint64_t k_armed_mode = 7;          // that command's mode argument
inline constexpr std::uint32_t k_unarmed = 0xA2719263;    // weapon hash: bare hands
inline constexpr std::uint32_t k_object = 0x5595784F;     // weapon hash: a held object
inline constexpr std::uint64_t k_fn_slots = 0x531DDB0;    // weapon-slot record of a game index
inline constexpr std::uint64_t k_slots_flags = 0x648;     // slot record: byte with the limit bits
inline constexpr std::uint8_t k_slots_limit_bits = 0x03;  // of that byte: cleared to lift the limit
inline constexpr std::uint64_t k_slots_word_a = 0x5AC;    // slot record: i32, -1 for no limit
inline constexpr std::uint64_t k_slots_word_b = 0x5B4;    // slot record: i32, -1 for no limit
inline constexpr std::uint64_t k_slots_byte_a = 0x5B0;    // slot record: byte, bit 0 set with it
inline constexpr std::uint64_t k_slots_byte_b = 0x5B8;    // slot record: byte, bit 0 set with it
inline constexpr std::uint64_t k_fn_inventory = 0x50AB0D0;      // inventory of a game index
inline constexpr std::uint64_t k_inventory_map = 0x10;          // inventory: its map
inline constexpr std::uint64_t k_map_group_count = 0x60;        // map: u32 group count
inline constexpr std::uint64_t k_map_groups = 0x68;             // map: address of the groups
inline constexpr std::uint64_t k_group_size = 400;              // bytes per group
inline constexpr std::uint64_t k_group_controls = 16;           // control bytes per group
inline constexpr std::uint8_t k_control_empty = 0x80;           // control byte of an empty slot
inline constexpr std::uint64_t k_group_slots = 0x20;            // group: its slots
inline constexpr std::uint64_t k_group_slot_size = 24;          // bytes per slot
inline constexpr std::uint64_t k_entry_weapon = 0x38;           // inventory entry: its weapon
inline constexpr std::uint64_t k_weapon_hash = 8;               // weapon: u32 hash
inline constexpr std::uint64_t k_fn_inventory_item = 0x1AEEB20; // item of an inventory
inline constexpr std::uint64_t k_inventory_items = 0x190;       // inventory: its items
inline constexpr std::uint64_t k_item_word_a = 0x20;            // item: first word
inline constexpr std::uint64_t k_item_word_b = 0x28;            // item: second word
inline constexpr std::uint64_t k_fn_ped_state = 0x4F3A1D0;      // weapon state of a game index
inline constexpr std::uint64_t k_state_flags = 0x1454;          // weapon state: byte of flags
inline constexpr std::uint8_t k_state_ready = 0x20;             // its flag: ready
inline constexpr std::uint64_t k_state_mode = 0x49;             // weapon state: mode byte
inline constexpr std::uint8_t k_state_mode_bit = 0x10;          // the mode's bit
inline constexpr std::uint64_t k_fn_prepare_draw = 0x4AA44C0;   // prepares drawing a weapon
inline constexpr std::uint64_t k_fn_equip_record = 0x50E1520;   // equip record of a game index
inline constexpr std::uint64_t k_equip_record_offset = 0x10;    // the part of it equipping uses
inline constexpr std::uint64_t k_fn_equip = 0x532B80;           // equips a weapon
inline constexpr std::uint64_t k_fn_script_draw = 0x4AA3160;    // draws a weapon
inline constexpr std::size_t k_equip_request_size = 48;         // bytes of an equip request
inline constexpr std::size_t k_equip_request_mode = 0x00;       // request: u32 mode (1 or 2)
inline constexpr std::size_t k_equip_request_kind = 0x04;       // request: u32 kind
inline constexpr std::uint32_t k_equip_request_kind_value = 3;  // the kind equipping asks for
inline constexpr std::size_t k_equip_request_flag_a = 0x0D;     // request: byte set to 1
inline constexpr std::size_t k_equip_request_flag_b = 0x0E;     // request: byte set to 1
} // namespace weapons

// Outfits: the game's outfit slots and the ped clothing commands.
namespace outfits {
inline constexpr std::uint64_t k_cmd_alloc = 0x3E8F4A0;         // command: a free outfit slot
inline constexpr std::uint64_t k_cmd_release = 0x3E8EE50;       // command: gives a slot back
inline constexpr std::uint64_t k_cmd_stream_key = 0x3E84BB0;    // command: an outfit's stream key
inline constexpr std::uint64_t k_cmd_key_streamed = 0x3E89020;  // command: whether a key streamed
inline constexpr std::uint64_t k_cmd_dress_ped = 0x3E82A30;     // command: dresses a ped
inline constexpr std::uint64_t k_cmd_capture = 0x3E83710;       // command: a ped's clothes
inline constexpr std::uint64_t k_cmd_add_item = 0x3E82810;      // command: adds an item
inline constexpr std::uint64_t k_cmd_remove_item = 0x3E8F0B0;   // command: removes an item
inline constexpr std::uint64_t k_cmd_take_off_item = 0x3E8F1D0; // command: takes an item off a ped
inline constexpr std::uint16_t k_no_outfit = 0xFFFF;            // slot answer: none (16-bit -1)
inline constexpr std::uint64_t k_fn_record = 0x2772490;         // outfit record of a slot
inline constexpr std::uint64_t k_lock_word = 0x7895AB8;         // global: the records' lock
inline constexpr std::uint64_t k_fn_lock = 0x4B40;              // takes the lock
inline constexpr std::uint64_t k_fn_unlock = 0x4D9DAB0;         // gives it back
inline constexpr std::uint64_t k_item_count = 0x4C;             // record: u32 item count
inline constexpr std::uint64_t k_item_array = 0x50;             // record: address of the items
inline constexpr std::uint64_t k_fn_stream = 0x27993D0;         // streams an outfit in
inline constexpr std::uint32_t k_stream_mode = 6;               // that function's mode argument
inline constexpr std::uint64_t k_cmd_wears_item = 0x3E8BF70;    // command: whether a ped wears one
inline constexpr std::uint64_t k_fn_variant_asset = 0x27946F0;  // asset reference of a variant
inline constexpr std::uint64_t k_fn_default_asset = 0x27AA9E0;  // asset reference of the default
inline constexpr std::uint64_t k_fn_asset_key = 0x7A0E80;       // stream key of an asset reference
inline constexpr std::uint32_t k_asset_key_kind = 29;           // that function's kind argument
inline constexpr std::size_t k_asset_reference_size = 16;       // bytes of an asset reference
inline constexpr std::size_t k_asset_key_record_size = 16;      // bytes of the key's result record
inline constexpr std::size_t k_asset_key_extra_a = 16;          // bytes of its first zeroed record
inline constexpr std::size_t k_asset_key_extra_b = 32;          // bytes of the two others
// Models whose peds are not put into their own default outfit before items are added.
inline constexpr std::array<std::uint64_t, 2> k_no_default_first = {0xFBF1DAE41545B75D,
                                                                    0x6B13B6B43F959856};
} // namespace outfits

// An entity's physics object and its motion.
namespace physics {
inline constexpr std::uint64_t k_fn_object = 0x50BB780;   // physics object of a game index, or 0
inline constexpr std::uint64_t k_fn_velocity = 0x4E40A00; // (physics object, out): 3 floats
} // namespace physics

// Tasks and the task system.
namespace tasks {
inline constexpr std::uint32_t k_hold = 180;                // task type: hold
inline constexpr std::uint32_t k_park = 251;                // task type: park
inline constexpr std::uint64_t k_system_record = 0x7455E68; // global: the task system's record
inline constexpr std::uint64_t k_system_busy_flag = 0x480;  // its record: byte, busy when set
// The code the task features rely on, in comparison order.
inline constexpr std::uint8_t k_sig_ped_intelligence[] = {
    0x89, 0xc8, 0x25, 0x00, 0x00, 0x3e, 0x00, 0x3d, 0x00, 0x00, 0x06, 0x00, 0x75, 0x3a, 0x81, 0xe1};
inline constexpr std::uint8_t k_sig_task_find_active[] = {
    0x44, 0x8b, 0x41, 0x10, 0x41, 0x83, 0xf8, 0xff, 0x0f, 0x85, 0x12, 0x00, 0x00, 0x00, 0x31, 0xc0};
inline constexpr std::uint8_t k_sig_task18_params[] = {
    0x56, 0x57, 0x48, 0x83, 0xec, 0x38, 0xc5, 0xf8, 0x29, 0x74, 0x24, 0x20, 0xc5, 0xfa, 0x10, 0x1d};
inline constexpr std::uint8_t k_sig_task18_ctor[] = {
    0x41, 0x57, 0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec, 0x20, 0x01, 0x00, 0x00, 0xc5, 0xf8};
inline constexpr std::uint8_t k_sig_task_pool_read[] = {0x48, 0x8b, 0x0d, 0x27, 0x70, 0x67, 0x06};
inline constexpr std::uint8_t k_sig_task_pool_hook[] = {
    0x41, 0x57, 0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x83, 0xec, 0x20, 0x48, 0x89, 0xd7, 0x48, 0x2b};
inline constexpr std::uint8_t k_sig_task_tree_set[] = {
    0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec, 0x18, 0x01, 0x00, 0x00, 0x4c, 0x8d, 0x74, 0x24};
inline constexpr std::uint8_t k_sig_task_tree_clear[] = {
    0x89, 0xd0, 0x48, 0x83, 0x7c, 0xc1, 0x20, 0x00, 0x75, 0x01, 0xc3, 0x48, 0x8b, 0x01, 0x41, 0x89};
inline constexpr std::uint8_t k_sig_gun_controller[] = {
    0x39, 0x91, 0x00, 0x01, 0x00, 0x00, 0x75, 0x01, 0xc3, 0x89, 0x91, 0x00, 0x01, 0x00, 0x00, 0x48};
inline constexpr std::uint8_t k_sig_weapon_fire[] = {0x41, 0x56, 0x56, 0x57, 0x53, 0x48,
                                                     0x81, 0xec, 0x38, 0x02, 0x00, 0x00};
inline constexpr std::uint8_t k_sig_equip_slots[] = {
    0x56, 0x57, 0x48, 0x83, 0xec, 0x28, 0x48, 0x89, 0xce, 0xe8, 0xc2, 0x00, 0x00, 0x00, 0x48, 0x85};
inline constexpr std::uint8_t k_sig_equip_component[] = {
    0x89, 0xc8, 0x25, 0x00, 0x00, 0x3e, 0x00, 0x3d, 0x00, 0x00, 0x06, 0x00, 0x75, 0x3a, 0x81, 0xe1};
inline constexpr std::array<CodeSignature, 12> k_signatures = {{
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
    {"EQUIP_COMPONENT", weapons::k_fn_equip_record, k_sig_equip_component},
}};
} // namespace tasks

// The world.
namespace world {
inline constexpr std::uint64_t k_fn_ground_height = 0x4E78810; // ground height under a point
} // namespace world

// The game's settings object, through which the language is switched.
namespace settings {
inline constexpr std::uint64_t k_holder = 0xaad3ce0;      // global: a record with the object at +8
inline constexpr std::uint64_t k_holder_object = 8;       // holder record: the object
inline constexpr std::uint64_t k_vtable = 0x6194cc0;      // the object's function table
inline constexpr std::uint64_t k_vtable_apply = 64;       // function table: apply settings
inline constexpr std::uint64_t k_vtable_current = 72;     // function table: current settings
inline constexpr std::uint64_t k_pending_language = 3180; // object: u32, 0 while not ready
inline constexpr std::uint64_t k_busy_a = 9352;           // object: byte, busy when set
inline constexpr std::uint64_t k_busy_b = 9355;           // object: byte, busy when set
inline constexpr std::uint64_t k_current = 2120;          // object: the current settings
inline constexpr std::size_t k_current_size = 1784;       // bytes of the current settings
inline constexpr std::uint64_t k_language_field = 1060;   // settings: u32 language hash
inline constexpr std::uint64_t k_fn_current = 0x5073a10;  // lea rax, [rcx + 0x848]; ret
inline constexpr std::uint64_t k_fn_apply = 0x22427f0;    // jmp to the apply body
} // namespace settings

// The game's languages: the language table and the current language.
namespace language {
inline constexpr std::uint64_t k_count = 0x7453E00;   // global: u32 record count
inline constexpr std::uint64_t k_records = 0x7453E08; // global: address of the records
inline constexpr std::uint64_t k_current = 0x71B8C70; // global: u32 hash of the current language
inline constexpr std::uint64_t k_record_size = 192;   // bytes per record (u32 hash first)
inline constexpr std::uint64_t k_flags_at = 0xB8;     // record: byte of edition flags
// Record: the four texts (addresses) that name the language, in the order the switch reads them.
inline constexpr std::array<std::uint64_t, 4> k_texts = {0x30, 0x28, 0x40, 0x48};
inline constexpr std::uint32_t k_default_hash = 0x8659ED8; // hash of the default language
// The code the language switch relies on.
inline constexpr std::uint8_t k_sig_settings_current[] = {0x48, 0x8d, 0x81, 0x48,
                                                          0x08, 0x00, 0x00, 0xc3};
inline constexpr std::uint8_t k_sig_apply_settings[] = {0xe9, 0xfb, 0x23, 0x00, 0x00};
inline constexpr std::uint8_t k_sig_language_read[] = {0xff, 0x50, 0x48, 0x8b, 0x90, 0x24,
                                                       0x04, 0x00, 0x00, 0x85, 0xd2};
inline constexpr std::uint8_t k_sig_flags_test[] = {0x0f, 0xb6, 0x8c, 0x0e, 0xb8, 0x00,
                                                    0x00, 0x00, 0x0f, 0xa3, 0xc1};
inline constexpr std::uint8_t k_sig_current_language_read[] = {0x8b, 0x05, 0x07, 0xf1, 0x21, 0x05};
inline constexpr std::uint8_t k_sig_current_language_compare[] = {0x39, 0x0d, 0x29,
                                                                  0x16, 0xfa, 0x04};
inline constexpr std::array<CodeSignature, 6> k_signatures = {{
    {"SETTINGS_CURRENT", settings::k_fn_current, k_sig_settings_current},
    {"APPLY_SETTINGS", settings::k_fn_apply, k_sig_apply_settings},
    {"SETTINGS_LANGUAGE_READ", 0x5b03783, k_sig_language_read},
    {"LANGUAGE_FLAGS_TEST", 0x2234d82, k_sig_flags_test},
    {"CURRENT_LANGUAGE_READ", 0x2234cf3, k_sig_current_language_read},
    {"CURRENT_LANGUAGE_COMPARE", 0x2217641, k_sig_current_language_compare},
}};
} // namespace language

// The game's own label texts.
namespace labels {
inline constexpr std::uint64_t k_fn_text = 0x10FBF80; // text of a label hash
inline constexpr std::uint32_t k_text_mode = 1;       // that function's mode argument
} // namespace labels

// The notification object, which also holds the help line.
namespace notification {
inline constexpr std::uint64_t k_object = 0x78AEF28;    // global: the object
inline constexpr std::uint64_t k_fn_notify = 0x225CA60; // shows a notification
inline constexpr std::uint64_t k_fn_help = 0x225D2C0;   // the help line's function
inline constexpr std::uint32_t k_clear_help_mode = 4;   // its mode that clears the help line
} // namespace notification

// The subtitle manager.
namespace subtitles {
inline constexpr std::uint64_t k_manager = 0xAB7ECA0;    // global: the manager
inline constexpr std::uint64_t k_fn_fill = 0x2A91B50;    // fills a subtitle record
inline constexpr std::uint64_t k_fn_show = 0x1419460;    // shows a filled record
inline constexpr std::uint64_t k_fn_remove = 0x116F130;  // takes a line off the screen
inline constexpr std::uint32_t k_kind = 7;               // the fill function's kind argument
inline constexpr std::uint32_t k_tag = 0xB5EE7624;       // the fill function's tag argument
inline constexpr std::uint64_t k_record_size = 96;       // bytes of a subtitle record
inline constexpr std::uint64_t k_word_3c = 0x3C;         // record: u32 set after filling
inline constexpr std::uint32_t k_word_3c_value = 1;      // its value
inline constexpr std::uint64_t k_word_4c = 0x4C;         // record: u32 set after filling
inline constexpr std::uint32_t k_word_4c_value = 0x4200; // its value
inline constexpr std::uint32_t k_show_mode = 1;          // the show function's mode argument
} // namespace subtitles

// The map waypoint.
namespace waypoint {
inline constexpr std::uint64_t k_object = 0x74FC268; // global: the waypoint object
inline constexpr std::uint64_t k_target = 0x08;      // object: u64, set when non-zero
inline constexpr std::uint64_t k_flag = 0x2E;        // object: u8, set when non-zero
inline constexpr std::uint64_t k_x = 0x14;           // object: f32 x
inline constexpr std::uint64_t k_y = 0x18;           // object: f32 y
inline constexpr std::uint64_t k_fn_set = 0x22E06E0; // sets the waypoint
// Called with (14, 0, 0) after the city teleport; its answer is not read.
inline constexpr std::uint64_t k_fn_after_city_teleport = 0x1AB9B20;
inline constexpr std::uint32_t k_after_city_teleport_arg = 14;
} // namespace waypoint

// Map markers.
namespace markers {
inline constexpr std::uint64_t k_manager = 0x999ABD0; // global: the marker manager
inline constexpr std::uint64_t k_object = 0xB0;       // marker: its object
inline constexpr std::uint64_t k_framework_table =
    0x66E0090;                                           // first word of a placed marker's object
inline constexpr std::uint64_t k_position = 0x10;        // object: x, y, z, 0 as floats
inline constexpr std::uint64_t k_fn_by_id = 0xC1A850;    // marker of an id
inline constexpr std::uint64_t k_fn_set_text = 0xC1B770; // sets a marker's text
inline constexpr std::uint64_t k_fn_make_string = 0x375E010;   // makes a game string
inline constexpr std::uint32_t k_make_string_mode = 1;         // that function's mode argument
inline constexpr std::uint64_t k_fn_release_string = 0xC1B950; // releases a game string
} // namespace markers

// Map blips over characters: a request made in the game's allocator, the blip made from it, its
// two display flags and its removal.
namespace blips {
inline constexpr std::uint64_t k_manager = markers::k_manager; // global: the blip manager
inline constexpr std::uint64_t k_request_size = 32;            // bytes of a blip request
inline constexpr std::uint64_t k_request_table = 0x66E0090;    // a request's function table
inline constexpr std::uint32_t k_request_kind = 360;           // request: u32 at + 8
inline constexpr std::uint64_t k_request_kind_at = 0x08;       // request: u32 kind
inline constexpr std::uint64_t k_request_position = 0x0C;      // request: x, y, z, 0 as floats
inline constexpr std::uint64_t k_release_slot = 4;             // table slot releasing a request
inline constexpr std::uint64_t k_fn_create = 0xC1C150;         // (manager, hash, request)
inline constexpr std::uint32_t k_create_hash = 0xE4229E31;     // the kind of blip made
inline constexpr std::uint64_t k_marker_id = 320;              // blip: u32 marker id
inline constexpr std::uint64_t k_fn_flag = 0xC1BB10;           // (marker, flag hash)
inline constexpr std::uint32_t k_flag_first = 0xA0F3C9B8;      // the two flags set on a blip
inline constexpr std::uint32_t k_flag_second = 0x9C49F9FA;
inline constexpr std::uint64_t k_fn_remove = 0x1F1400; // (manager, marker)
} // namespace blips

// What a ped's population type says of where it comes from (the word is the ped's, above).
namespace ped_population {
inline constexpr std::uint32_t k_activity = 4; // a ped placed at an activity spot
} // namespace ped_population

// The asset table.
namespace assets {
inline constexpr std::uint64_t k_table = 0x78D5450;  // global: the table
inline constexpr std::uint64_t k_count = 0x3B9C;     // table: u32 entry count
inline constexpr std::uint64_t k_entries = 0x3BA0;   // table: the entries
inline constexpr std::uint64_t k_entry_size = 264;   // bytes per entry (u32 kind first)
inline constexpr std::uint64_t k_entry_value = 0x90; // entry: u32 value
} // namespace assets

// The texture-dictionary store.
namespace texture_store {
inline constexpr std::uint64_t k_base = 0xAB42EC0;    // global: address of the slots
inline constexpr std::uint64_t k_stride = 0xAB42EC8;  // global: u32 bytes per slot
inline constexpr std::uint64_t k_count = 0xAB42ECC;   // global: u32 slot count
inline constexpr std::uint64_t k_fn_slot = 0x4F66800; // key of a dictionary name
inline constexpr std::uint32_t k_slot_kind = 2;       // that function's kind argument
// The dictionaries by name: a hash table of 16-byte entries (u64 key, u32 slot word, u32 next
// entry) with u32 bucket heads; bucket = key mod the bucket count.
inline constexpr std::uint64_t k_names = 0xAB42F08;        // global: address of the entries
inline constexpr std::uint64_t k_name_heads = 0xAB42F18;   // global: address of the heads
inline constexpr std::uint64_t k_name_buckets = 0xAB42F20; // global: u32 bucket count
inline constexpr std::uint64_t k_name_entry_size = 16;
inline constexpr std::uint64_t k_name_key = 0x0;              // entry: u64 key
inline constexpr std::uint64_t k_name_slot = 0x8;             // entry: u32 slot word
inline constexpr std::uint64_t k_name_next = 0xC;             // entry: u32 next entry
inline constexpr std::uint32_t k_name_slot_mask = 0x3FFFFF;   // slot word: the slot
inline constexpr std::uint32_t k_name_no_slot = 0x3FFFFF;     // that slot: none
inline constexpr std::uint32_t k_name_chain_end = 0xFFFFFFFF; // next: the chain ends
// Registering a dictionary: the asset table's object is also the store that takes DDS files.
inline constexpr std::uint64_t k_registrar = assets::k_table;  // global: the store
inline constexpr std::uint64_t k_fn_register = 0x274DD60;      // store, out slot, request
inline constexpr std::uint64_t k_fn_unregister = 0x274D7F0;    // store, slot
inline constexpr std::uint32_t k_registered = 4;               // the register answer: taken
inline constexpr std::uint64_t k_fn_make_string = 0x1BD1F0;    // game string from a C text
inline constexpr std::uint64_t k_fn_release_string = 0x3C9020; // releases a game string
inline constexpr std::uint32_t k_asset_kind = 9;       // asset-table kind of a texture dictionary
inline constexpr std::uint32_t k_slot_mask = 0x3FFFFF; // of an asset entry's value: the slot
} // namespace texture_store

// A texture dictionary in the store: its name hashes and its textures, each with a u16 count.
namespace texture_dictionary {
inline constexpr std::uint64_t k_hashes = 0x20;        // address of the u32 name hashes
inline constexpr std::uint64_t k_hash_count = 0x28;    // u16
inline constexpr std::uint64_t k_textures = 0x30;      // address of the texture pointers
inline constexpr std::uint64_t k_texture_count = 0x38; // u16
} // namespace texture_dictionary

// The 64-byte request the register function reads. The order of its fields is known; their
// offsets past the name are our own reading and UNCONFIRMED for this build.
namespace texture_request {
inline constexpr std::uint64_t k_size = 64;
inline constexpr std::uint64_t k_key = 0x00;    // u64 the name's key
inline constexpr std::uint64_t k_name = 0x08;   // the name as a game string
inline constexpr std::uint64_t k_buffer = 0x18; // u64 address of the DDS file (unconfirmed)
inline constexpr std::uint64_t k_length = 0x20; // u64 its length in bytes (unconfirmed)
inline constexpr std::uint64_t k_flag_a = 0x28; // u32, 1 (unconfirmed)
inline constexpr std::uint64_t k_flag_b = 0x2C; // u32, 1 (unconfirmed)
inline constexpr std::uint32_t k_flag_value = 1;
} // namespace texture_request

// The game's control actions, which the pad menu and the button prompts switch off one frame at a
// time.
namespace control_hold {
inline constexpr std::uint64_t k_fn_input_object = 0xA335F0;   // the input object (argument 0)
inline constexpr std::uint64_t k_fn_hold_input = 0x2233910;    // holds that object's input
inline constexpr std::uint32_t k_hold_input_mode = 120;        // its second argument
inline constexpr std::uint64_t k_hold_input_value = 0xA9B3F54; // global: u32, its third argument
// Command: switches one control action off for this frame; arguments 0, the action's hash, and
// 1 from the pad menu or 0 from a button prompt.
inline constexpr std::uint64_t k_cmd_disable_control = 0x4BC94F0;
inline constexpr std::uint64_t k_pad_menu_disable_flag = 1;
inline constexpr std::uint64_t k_prompt_disable_flag = 0;
// The bytes the two functions start with in this build were never measured: without them the
// signatures stay empty, and an empty signature keeps the input-object step off.
inline constexpr std::array<CodeSignature, 2> k_signatures = {{
    {"INPUT_OBJECT", k_fn_input_object, {}},
    {"HOLD_INPUT", k_fn_hold_input, {}},
}};
// The control actions the pad menu holds back, in the order it switches them off.
inline constexpr std::array<std::uint32_t, 144> k_pad_menu_controls = {
    0x4CF871D0, 0xD2EE3B1E, 0x82196002, 0x3ABBE990, 0xD25EFDCD, 0xDC264018, 0xDD833287, 0xD2C28BB4,
    0xBE354011, 0x68F04D71, 0x03136198, 0x7CDDBE3E, 0xA1A6ECB5, 0xB5380F59, 0x4FA6140C, 0x977E4D98,
    0x3D192A64, 0xE31C6A41, 0x8E9CB888, 0x8DDDC16E, 0xD0910414, 0x4CE9B3CB, 0x80F28E95, 0xAC4BD4F1,
    0xFCCCCBD8, 0x16B3B441, 0x911CB09E, 0x4403F97F, 0xAD7FCC5B, 0x65F9EC5B, 0x43DBF61F, 0x308588E6,
    0xFBD7B3E6, 0x6319DB71, 0x05CA7C52, 0xA65EBAB4, 0xDEB34313, 0xC7B5340A, 0x156F7119, 0xD82E0BD2,
    0x4A903C11, 0x972F8D1E, 0x580C4473, 0x080B8809, 0x4D8FB4C1, 0xFDA83190, 0x8FD015D8, 0xD27782E3,
    0x7065027D, 0xB4E465B4, 0xA987235F, 0xD2047988, 0x9959A6F0, 0x7F8D09B8, 0xE6CB2F9E, 0x827E9EE8,
    0xD9D0E1C0, 0x8FFC75D6, 0xDB096B85, 0xDE794E3E, 0xCEFD9220, 0xB73BCA77, 0xF19BE385, 0x07CE1E61,
    0x0283C582, 0xF84FA74F, 0x406ADFAE, 0xE30CD707, 0xB2F377E8, 0x215BD5F2, 0x72C288E6, 0x1BFC061D,
    0xB5EEEFB7, 0x2277FAE9, 0x73846677, 0x06052D11, 0xE6360A8E, 0xEB2AC491, 0xBE8593AF, 0xA1202C7B,
    0xF8982F00, 0x7DBCD016, 0x4E42696E, 0xFD0F0C2C, 0xCC1075A7, 0xD0842EDF, 0xF78D7337, 0x55B98C7D,
    0xE4568AA1, 0xE40CE39E, 0xCEE12B50, 0x6328239B, 0x7DCA9C75, 0xE8342FF2, 0xEBF53058, 0xFFBFF139,
    0x272BD8BA, 0x948B3EA7, 0x5B9FD4E2, 0x6E1F639B, 0xF1E2852C, 0x8A81C00C, 0xDEBD7EF6, 0x16D73E1D,
    0x9DF54706, 0x97A8FD98, 0x65D24C98, 0x63A0D258, 0xFEFAB9B4, 0xF1301666, 0x5B3690F2, 0xD7CAFCEF,
    0xF4330038, 0xF1C341BA, 0x4915AC0A, 0x22E0F7E7, 0x9785CE13, 0xCAE9B017, 0xD3D76761, 0x1036A436,
    0xC870B7ED, 0xF03EE151, 0x585E942D, 0x7232BAB3, 0x084DFF95, 0x31589AD1, 0xBD143FC6, 0x3C8AB570,
    0xE67E1E57, 0x0DC15ADD, 0xB1DA5574, 0x1AF81D9E, 0x82A9B758, 0x37933367, 0x22A3B800, 0xA4DB0458,
    0x771D6E13, 0xE624C062, 0x91E9231C, 0x2B314A1E, 0x26E9CD17, 0xAADDC975, 0xD04E9FE2, 0xC8722109,
};
} // namespace control_hold

// The game table of 56-byte entries.
namespace game_table {
inline constexpr std::uint64_t k_table = 0xAB45EB8;    // global: the table
inline constexpr std::uint64_t k_count = 0xAB45E80;    // global: u32 entry count
inline constexpr std::uint32_t k_limit = 512;          // the game's own bound on the table
inline constexpr std::uint64_t k_fn_index = 0x1CD5210; // index of a value
} // namespace game_table

// The camera manager, the game's own camera and the scripted cameras.
namespace cameras {
inline constexpr std::uint64_t k_fn_manager = 0x4EE7630;       // the camera manager's address
inline constexpr std::uint64_t k_manager_render_state = 0x258; // manager: u32 render state
inline constexpr std::uint32_t k_render_state_game = 2;        // from here up: the game's camera
inline constexpr std::uint64_t k_lock_word = 0xAAD44E0;        // global: the camera lock
inline constexpr std::uint64_t k_fn_lock = outfits::k_fn_lock; // takes a lock word
inline constexpr std::uint64_t k_fn_unlock = outfits::k_fn_unlock; // gives it back
inline constexpr std::uint64_t k_cmd_position = 0x3CD2F10; // command: the rendering camera's place
inline constexpr std::uint64_t k_cmd_rotation = 0x3CD3090; // command: its rotation
inline constexpr std::uint64_t k_cmd_fov = 0x3CD2FD0;      // command: its field of view
inline constexpr std::uint32_t k_rotation_order = 2;       // rotation order of every camera command
inline constexpr std::uint64_t k_cmd_exists = 0x3CD0250;   // command: whether a camera id exists
inline constexpr std::uint64_t k_create_body = 0x5A734CF; // code: camera creation past its prologue
inline constexpr std::uint64_t k_create_kind = 0x19286A9; // the creation body's second argument
inline constexpr std::uint64_t k_cmd_set_position = 0x3CD6540;   // command: moves a scripted camera
inline constexpr std::uint64_t k_cmd_set_rotation = 0x3CD67E0;   // command: turns it
inline constexpr std::uint64_t k_cmd_set_fov = 0x3CD6640;        // command: its field of view
inline constexpr std::uint64_t k_cmd_activate = 0x3CD64A0;       // command: activates it
inline constexpr std::uint64_t k_fn_render_scripted = 0x5B7EDC0; // renders through the scripted one
inline constexpr std::uint64_t k_fn_give_view_back = 0x18EDFA0;  // renders the game's camera again
inline constexpr std::uint64_t k_cmd_destroy = 0x3CD3BA0;        // command: destroys a camera
inline constexpr std::uint64_t k_fn_drop_id = 0x57F3240;         // drops an id from the manager
} // namespace cameras

// The game clock.
namespace game_clock {
inline constexpr std::uint64_t k_cmd_hours = 0x3CD0E10;   // command: u32 hours
inline constexpr std::uint64_t k_cmd_minutes = 0x3CD0E60; // command: u32 minutes
// Sets the time of day: (u32 hour, u32 minute, u32 second); its answer is not read.
inline constexpr std::uint64_t k_fn_set_time = 0x1AB9B20;
inline constexpr std::uint32_t k_last_hour = 23;
} // namespace game_clock

// Shape tests: line probes against the game's collision.
namespace shape_test {
inline constexpr std::uint64_t k_cmd_start = 0x4462E00;  // command: starts a line probe
inline constexpr std::uint64_t k_cmd_result = 0x445F390; // command: reads its result
inline constexpr std::uint32_t k_status_ready = 2;       // result status of a finished probe
} // namespace shape_test

// The cutscene slots and the grouped scene container the cutscene gate reads.
namespace cutscenes {
inline constexpr std::array<std::uint64_t, 3> k_slots = {0x98C14B0, 0x98C14B8, 0x98C14C0};
inline constexpr std::uint64_t k_slot_state = 0x258;    // slot record: u32 state
inline constexpr std::uint32_t k_state_over = 3;        // a state that shows no cutscene
inline constexpr std::uint64_t k_slot_flags = 0x25E;    // slot record: byte, 0 while it plays
inline constexpr std::uint64_t k_container = 0xA9ECAC8; // global: the scene container
inline constexpr std::uint64_t k_group_count = 0x08;    // container: u32 group count
inline constexpr std::uint64_t k_groups = 0x10;         // container: address of the groups
inline constexpr std::uint64_t k_group_size = 272;      // bytes per group
inline constexpr std::uint64_t k_group_controls = 16;   // control bytes (and entries) per group
inline constexpr std::uint8_t k_control_empty = 0x80;   // control bit of a free entry
inline constexpr std::uint64_t k_entry_size = 16;       // group: entries behind the controls
inline constexpr std::uint64_t k_entry_object = 8;      // entry: address of its object
inline constexpr std::uint64_t k_object_record = 0x08;  // object: address of its state record
inline constexpr std::uint64_t k_record_flags = 0x158;  // state record: byte of state flags
inline constexpr std::uint8_t k_flags_playing = 0x44;   // of those flags: a cutscene plays
inline constexpr std::uint64_t k_object_type = 0x43C;   // object: u32 type
inline constexpr std::array<std::uint32_t, 3> k_cutscene_types = {6, 7, 8};
inline constexpr std::uint64_t k_lock_word = 0x8003018; // global: the container's lock
inline constexpr std::uint64_t k_fn_lock = 0x347FD0;    // takes it (zeroed token, lock)
inline constexpr std::uint64_t k_fn_unlock = 0x2C59F0;  // gives it back
} // namespace cutscenes

// The world around a point: streaming it in, and the ground probe below it (the services
// upkeep's teleport settle).
namespace world {
inline constexpr std::uint64_t k_fn_request_position = 0x446BD00; // streams the world in there
inline constexpr std::uint64_t k_fn_ground_probe = 0x19AFE80;     // ground height below a point
inline constexpr std::size_t k_ground_probe_scratch_size = 16;    // the probe's scratch record
} // namespace world

// A vehicle this runtime created (the services upkeep's vehicle setups).
namespace vehicle {
inline constexpr std::uint64_t k_fn_seat_setup = 0xEE2BF0; // sets its seats up from its record
} // namespace vehicle

// ---- Drawables, shaders and skeletons -------------------------------------------------------

// A ped's draw object: the ped's drawing state, with its two component render data.
namespace draw_object {
inline constexpr std::uint64_t k_of_ped = 0x28;              // ped: address of its draw object
inline constexpr std::uint64_t k_render_data_first = 0x158;  // address of the first render data
inline constexpr std::uint64_t k_render_data_second = 0x150; // address of the second one
inline constexpr std::uint64_t k_own_drawable = 0x08;        // address of its own drawable
} // namespace draw_object

// A render data: the components (outfit parts) of a draw object.
namespace render_data {
inline constexpr std::uint64_t k_component_count = 0x1C; // u32: component entries
inline constexpr std::uint64_t k_components = 0x48;      // address of the component entries
inline constexpr std::uint64_t k_component_size = 96;    // bytes per component entry
inline constexpr std::uint64_t k_hidden_word = 0x170;    // u32 saved and put back with the mask
inline constexpr std::uint64_t k_hidden_mask = 0x38C;    // u64: bit n hides component n
inline constexpr std::uint64_t k_palette_maps = 0x90;    // address of a table of palette copies
} // namespace render_data

// A component entry of a render data (also the component whose flag byte hiding changes).
namespace component {
inline constexpr std::uint64_t k_drawable_low = 0x00;     // drawable of the lowest detail level
inline constexpr std::uint64_t k_drawable_mid = 0x18;     // drawable of the middle detail level
inline constexpr std::uint64_t k_drawable_high = 0x30;    // drawable of the highest detail level
inline constexpr std::uint64_t k_shader_group = 0x38;     // the component's shader group
inline constexpr std::uint64_t k_shader_group_mid = 0x20; // beside the middle level's drawable
inline constexpr std::uint64_t k_shader_group_low = 0x08; // beside the lowest level's drawable
inline constexpr std::uint64_t k_flags = 0x4B;            // byte of flags that hiding changes
} // namespace component

// A drawable, also as one 272-byte entry of a fragment's drawable table.
namespace drawable {
inline constexpr std::uint64_t k_shader_group = 0x10; // address of its shader group
inline constexpr std::uint64_t k_lod0 = 0x50;         // address of its detail level 0 record
inline constexpr std::size_t k_lod_slots = 4;         // detail level records from k_lod0 on,
inline constexpr std::uint64_t k_lod_stride = 8;      // one address each
inline constexpr std::uint64_t k_entry_size = 272;    // bytes per drawable-table entry
inline constexpr std::uint64_t k_hidden_block = 0x80; // 16 bytes an install zeroes to hide it
inline constexpr std::size_t k_hidden_block_size = 16;
} // namespace drawable

// A shader group.
namespace shader_group {
inline constexpr std::uint64_t k_shaders = 0x10;      // address of the shader pointers
inline constexpr std::uint64_t k_shader_count = 0x18; // u16
} // namespace shader_group

// A shader, and the two game functions that read its parameters.
namespace shader {
inline constexpr std::uint64_t k_effect = 0x00;                   // address of its effect holder
inline constexpr std::uint64_t k_parameter_block = 0x10;          // address of its bound values
inline constexpr std::uint64_t k_fn_parameter_number = 0x4F29860; // 1-based number of a hash
inline constexpr std::uint64_t k_fn_bound_texture = 0x4EE12A0;    // texture bound in a slot
inline constexpr std::uint32_t k_diffuse_hash = 0xC8E8C282;       // the diffuse texture's name
inline constexpr std::uint32_t k_normal_hash = 0xD7C38241;        // the normal map's name
inline constexpr std::uint32_t k_specular_hash = 0xC1C01CC4;      // the specular map's name
inline constexpr std::uint32_t k_extra_diffuse_hash = 0x0149D3C3; // a second diffuse texture
// (shader group, name hash, texture): sets the texture on every shader of the group that has
// the parameter.
inline constexpr std::uint64_t k_fn_set_group_texture = 0x293E90;
// (shader, slot, byte, texture, extra address): puts a texture back into one slot.
inline constexpr std::uint64_t k_fn_put_back_texture = 0x4F66840;
inline constexpr std::uint64_t k_fn_release_block = 0x108700; // (address, size): frees a block
inline constexpr std::uint64_t k_released_block_size = 32;    // the blocks put-back leaves
} // namespace shader

// A shader's effect holder: its first word is the parameter description.
namespace effect {
inline constexpr std::uint64_t k_parameters = 0x00; // address of the parameter description
} // namespace effect

// A parameter description and its 16-byte parameter entries.
namespace shader_parameters {
inline constexpr std::uint64_t k_count = 0x04;      // byte: parameter count
inline constexpr std::uint64_t k_entries = 0x50;    // address of the parameter entries
inline constexpr std::uint64_t k_entry_size = 16;   // bytes per parameter entry
inline constexpr std::uint64_t k_entry_hash = 0x00; // entry: u32 name hash
inline constexpr std::uint64_t k_entry_slot = 0x08; // entry: u16 slot in the parameter block
inline constexpr std::uint64_t k_entry_type = 0x0C; // entry: byte of the parameter's type
inline constexpr std::uint8_t k_type_texture = 0;   // type of a texture parameter
} // namespace shader_parameters

// A shader's parameter block (the bound values).
namespace parameter_block {
inline constexpr std::uint64_t k_slots = 0x10;  // address of the 8-byte slot values
inline constexpr std::uint64_t k_slot_size = 8; // bytes per slot value
} // namespace parameter_block

// A drawable's detail level 0 record.
namespace lod {
inline constexpr std::uint64_t k_models = 0x00;      // address of the model pointers
inline constexpr std::uint64_t k_model_count = 0x08; // u16
} // namespace lod

// A model of a detail level.
namespace model {
inline constexpr std::uint64_t k_geometries = 0x08;     // address of the geometry pointers
inline constexpr std::uint64_t k_geometry_count = 0x10; // u16
inline constexpr std::uint64_t k_palette_count = 0x14;  // u16: bone tags in the matrix palette
inline constexpr std::uint64_t k_shader_indices = 0x20; // address of one u16 per geometry
inline constexpr std::uint64_t k_palette = 0x28;        // address of the u32 bone tags
inline constexpr std::uint64_t k_mask_byte = 0x34;      // byte the drawable dump shows as the mask
inline constexpr std::uint64_t k_flags_byte = 0x35;     // byte the drawable dump shows as the flags
} // namespace model

// A geometry of a model.
namespace geometry {
inline constexpr std::uint64_t k_vertex_buffer = 0x08; // address of its vertex buffer record
inline constexpr std::uint64_t k_index_buffer = 0x10;  // address of its index buffer record
inline constexpr std::uint64_t k_vertex_format = 0x20; // address of its vertex format record
inline constexpr std::uint64_t k_pre_skin = 0x38;      // its pre-skin data (copied, not followed)
inline constexpr std::uint64_t k_meshlet_data = 0x40;  // address of its meshlet-data descriptor
} // namespace geometry

// A geometry's index buffer record.
namespace index_buffer {
inline constexpr std::uint64_t k_index_count = 0x08; // u32
inline constexpr std::uint64_t k_stride = 0x0C;      // u16: index stride in its low 12 bits
inline constexpr std::uint64_t k_gpu_address = 0x38; // u64: the buffer's GPU address
inline constexpr std::uint16_t k_stride_mask = 0xFFF;
} // namespace index_buffer

// A geometry's vertex buffer record.
namespace vertex_buffer {
inline constexpr std::uint64_t k_vertex_count = 0x08; // u32
inline constexpr std::uint64_t k_stride = 0x0C;       // u16: vertex stride in its low 12 bits
inline constexpr std::uint16_t k_stride_mask = 0xFFF;
inline constexpr std::uint64_t k_vertex_data = 0x18; // address of the vertex bytes
inline constexpr std::uint64_t k_layout = 0x40;      // address of the vertex layout info
// The words the single-part install rewrites besides the count: the vertex bytes and three more.
inline constexpr std::array<std::uint64_t, 4> k_install_words = {0x18, 0x20, 0x28, 0x38};
inline constexpr std::uint64_t k_install_words_end = 0x40;
// Two u16 flag words of any game buffer record (vertex, meshlet); +0x0E is 2 mod 4.
inline constexpr std::uint64_t k_flags = 0x0E;
inline constexpr std::uint64_t k_type_flags = 0x10;
// (element count, element size, usage, initial data, bind flags, heap, format, 0, 0): a new
// buffer record; the template's flag words give the arguments.
inline constexpr std::uint64_t k_fn_create = 0x6EBAA0;
} // namespace vertex_buffer

// The vertex layout info of a vertex buffer: where each of the 52 slots' values lie.
namespace vertex_layout {
inline constexpr std::size_t k_slot_count = 52;
inline constexpr std::uint64_t k_slot_offsets = 0x000; // 52 x u32: start of each slot's stream
inline constexpr std::uint64_t k_slot_sizes = 0x0D0;   // 52 bytes: bytes per vertex of each slot
inline constexpr std::uint64_t k_stride = 0x0E4;       // byte: the vertex stride
inline constexpr std::uint64_t k_capacity = 0x138;     // u32: vertex count in bits 10..31
inline constexpr std::uint32_t k_capacity_shift = 10;  // of the vertex count in that word
inline constexpr std::uint64_t k_size = 0x13C;         // bytes of the layout info
inline constexpr std::size_t k_blend_index_slot = 20;  // the slot of the blend indices
} // namespace vertex_layout

// A geometry's vertex format record (its vertex declaration).
namespace vertex_format {
inline constexpr std::uint64_t k_slot_mask = 0x08;    // u64: bit s set when slot s is used
inline constexpr std::uint64_t k_slot_formats = 0x18; // 52 bytes: format of each slot
inline constexpr std::uint64_t k_size = 0x4C;         // bytes of the format record
} // namespace vertex_format

// The game's vertex bytes: a header of 32 u32 words, then the slots' streams.
namespace vertex_data {
inline constexpr std::size_t k_header_words = 32;
inline constexpr std::uint64_t k_header_size = 128;
inline constexpr std::size_t k_position_offsets = 24; // header words 24..26: f32 offset per axis
inline constexpr std::size_t k_axis_order = 27;       // header word: order of the decoded axes
inline constexpr std::size_t k_position_scales = 28;  // header words 28..30: f32 scale per axis
inline constexpr std::uint64_t k_position_size = 8;   // bytes of a packed position
} // namespace vertex_data

// A geometry's meshlet-data descriptor, its buffer record and its words.
namespace meshlet_data {
inline constexpr std::uint64_t k_buffer = 0x00;          // address of the meshlet buffer record
inline constexpr std::uint64_t k_descriptor_word = 0x08; // u64: meshlet count in the low bits
inline constexpr std::uint64_t k_meshlet_count_mask = 0x7FFF; // of the descriptor word
} // namespace meshlet_data
namespace meshlet_buffer {
inline constexpr std::uint64_t k_word_count = 0x08;  // u32: length of the words in 4-byte units
inline constexpr std::uint64_t k_words = 0x18;       // address of the meshlet words
inline constexpr std::uint64_t k_gpu_address = 0x38; // u64: the buffer's GPU address
inline constexpr std::uint64_t k_flags = 0x0E;       // u16, as in every buffer record
inline constexpr std::uint64_t k_type_flags = 0x10;  // u16
} // namespace meshlet_buffer

// A ped's skeleton, and the two game functions that find it and its bones.
namespace skeleton {
inline constexpr std::uint64_t k_bones = 0x000;            // address of the bone array
inline constexpr std::uint64_t k_parent_matrix = 0x008;    // address of the parent matrix
inline constexpr std::uint64_t k_part_count = 0x014;       // i32
inline constexpr std::uint64_t k_parts = 0x018;            // one address per part
inline constexpr std::uint64_t k_third_count = 0x1D0;      // i32: third bone count
inline constexpr std::uint64_t k_bone_count = 0x1D4;       // u32: bones (the second count)
inline constexpr std::uint64_t k_transform_count = 0x1D8;  // i32: transform slots (the first)
inline constexpr std::uint64_t k_fn_of_entity = 0x4E258A0; // skeleton of an entity
inline constexpr std::uint64_t k_fn_bone_index = 0x746E0;  // bone index of a bone tag
inline constexpr std::uint32_t k_head_tag = 0x34C53E77;    // the head bone's tag
// The body bones a host part of an external mesh should carry in its palette: spine 3, pelvis,
// left thigh, head, right thigh, left and right upper arm.
inline constexpr std::array<std::uint32_t, 7> k_body_tags = {
    0x2B3FA955, 0x8133DE19, 0x3314F242, 0x34C53E77, 0x364E7F26, 0x3363E579, 0x0295D8F8};
} // namespace skeleton

// The bones the ped dump names, in the order its lines print them.
namespace dump_bones {
inline constexpr std::uint32_t k_body[7] = {
    0x8133DE19, 0x2B3FA955, 0x34C53E77, 0x3363E579, 0x0295D8F8, 0x3314F242, 0x364E7F26,
}; // pelvis, spine3, head, l_arm, r_arm, l_thigh, r_thigh
inline constexpr std::uint32_t k_facial[13] = {
    0x54532D85, 0xD98E1B63, 0x067C5ECA, 0x1BF67716, 0xB773C434, 0x28FCAB60, 0x67904650,
    0x728028E9, 0xD80162FE, 0xC69BF6FF, 0x00E46AD8, 0x528CFDF4, 0xDE2378F6,
}; // root, fb_root, jaw, rjaw, chin, l_eye, r_eye, l_lid, r_lid, l_brow, l_lip, r_lip, tongue
} // namespace dump_bones

// A part of a skeleton.
namespace skeleton_part {
inline constexpr std::uint64_t k_poses = 0x28;      // address of its rest poses (second array)
inline constexpr std::uint64_t k_parents = 0x40;    // address of its parents (first array)
inline constexpr std::uint64_t k_bone_count = 0x6C; // u16
} // namespace skeleton_part

// A skeleton's bone array: 48-byte transforms, local ones first, then the base transform, then
// the model-space ones; behind them one i16 transform slot per bone.
namespace bone_array {
// With d transform slots: the model-space transform of slot s lies at
// k_model_space + 48 (d + s), the i16 slot of bone b at k_model_space + 96 d + 2 b.
inline constexpr std::uint64_t k_transform_size = 48;
inline constexpr std::uint64_t k_model_space = 0x30; // past the base transform, from 48 d
inline constexpr std::uint64_t k_translation = 0x10; // in a transform: x, y, z as f32
} // namespace bone_array

// A skeleton's parent matrix: four rows of 16 bytes, the first three floats of each the right,
// forward and up axes and the origin.
namespace skeleton_matrix {
inline constexpr std::uint64_t k_row_size = 16;
inline constexpr std::size_t k_rows = 4;
inline constexpr std::uint64_t k_alignment = 16;
} // namespace skeleton_matrix

// The game's allocator. Its argument lists are not given by what we know of the build: taken
// here as (size, alignment) answering the block or null, and (block). To confirm in the game.
namespace game_allocator {
inline constexpr std::uint64_t k_fn_alloc = 0x4F97130;                            // a block
inline constexpr std::uint64_t k_fn_free = creation_record::k_fn_free_game_block; // frees it
inline constexpr std::uint64_t k_alignment = 16; // alignment asked for (not given)
} // namespace game_allocator

// The UI movie files: the game object that keeps the open movie files in slots, with the loader
// that opens in-memory files.
namespace movie_files {
inline constexpr std::uint64_t k_object = 0xAB42F70;    // global object: the file slots
inline constexpr std::uint64_t k_vtable = 0x65689A0;    // the vtable that object carries
inline constexpr std::uint64_t k_slot_base = 0xAB42F78; // global: u32 base of the slot words
inline constexpr std::uint64_t k_full = 0xAB42FC8;      // global: i32, -2 while no slot is free
inline constexpr std::int32_t k_full_value = -2;
inline constexpr std::uint64_t k_loader = 0xAB43028;  // global: the in-memory file loader
inline constexpr std::uint64_t k_loader_field_a = 8;  // loader: u64 the open function takes first
inline constexpr std::uint64_t k_loader_field_b = 24; // loader: u64 the open function takes next
inline constexpr std::uint64_t k_fn_format_path = 0x14E7EB0; // in-memory file path of bytes
inline constexpr std::size_t k_path_size = 256;              // bytes of the path buffer
inline constexpr std::uint64_t k_fn_open = 0x5A99D30;        // opens a file: its handle
inline constexpr std::uint64_t k_fn_name_key = 0x4FC1290;    // key of a movie name
inline constexpr std::uint32_t k_name_key_mode = 1;          // that function's first argument
inline constexpr std::uint64_t k_fn_reserve = 0x198D1D0;     // reserves a slot for a key
inline constexpr std::uint64_t k_fn_entry = 0x3B530;         // a slot's entry
inline constexpr std::uint64_t k_entry_file = 8;             // entry: u64 the file handle
inline constexpr std::uint64_t k_op_free_slot = 29;          // vtable slot: frees a file slot
inline constexpr std::uint32_t k_slot_mask = 0x3FFFFF;       // of a slot index in a handle word
inline constexpr std::uint32_t k_slot_word_tag = 0x50000000; // or-ed into the handle word
inline constexpr std::uint32_t k_handle_kind = 6;            // third word of a handle record
} // namespace movie_files

// The UI movie store: the scenes the game draws, with the movie lock and the UI views.
namespace movie_store {
inline constexpr std::uint64_t k_store = 0x999ABA0; // global: the store, null until the UI is up
inline constexpr std::uint64_t k_end_marker = 168;  // store + this: the lookup's "no such id"
inline constexpr std::uint64_t k_fn_lookup = 0x5A35620; // scene of an id, or the end marker
inline constexpr std::uint64_t k_scene_owner = 5112;    // store: u64 a new scene is made with
inline constexpr std::uint64_t k_lock = 5152;           // store + this: the movie lock
inline constexpr std::uint64_t k_fn_lock = outfits::k_fn_lock;     // takes a lock
inline constexpr std::uint64_t k_fn_unlock = outfits::k_fn_unlock; // gives it back
// (store, scene): a byte, 0 when refused; (store, id). Argument lists read from their wording.
inline constexpr std::uint64_t k_fn_register = 0x1B17990;     // registers a scene
inline constexpr std::uint64_t k_fn_remove_scene = 0x4042C90; // removes the scene of an id
// Where the store keeps its UI views is not given: taken here as an array of view addresses at
// the u64 below and its u32 count beside it. To confirm in the game.
inline constexpr std::uint64_t k_views = 5136;      // store: u64 address of the view addresses
inline constexpr std::uint64_t k_view_count = 5144; // store: u32 count of views
inline constexpr std::uint32_t k_max_views = 256;   // views looked at, at most
// The record at +4904 is read as lying inside the view, not behind a pointer there.
inline constexpr std::uint64_t k_view_record = 4904; // view: the record that holds its size
inline constexpr std::uint64_t k_view_width = 160;   // record: f32 width
inline constexpr std::uint64_t k_view_height = 164;  // record: f32 height
} // namespace movie_store

// A UI movie object, made by the game allocator and the movie constructor.
namespace movie {
inline constexpr std::size_t k_size = 4352;               // bytes of the object
inline constexpr std::uint64_t k_fn_construct = 0x59D520; // (movie, handle record, description)
inline constexpr std::uint64_t k_state = 208;             // u32: 1 once loaded
inline constexpr std::uint32_t k_state_loaded = 1;
inline constexpr std::uint64_t k_inner = 192;     // u64: the movie's player
inline constexpr std::uint64_t k_inner_root = 24; // player: u64 the root
inline constexpr std::uint64_t k_op_destroy = 0;  // vtable slot: destroys, flag 1 frees
inline constexpr std::uint32_t k_destroy_flag = 1;
// Where the movie keeps the name key of the handle record it was made with is not given: taken
// here as a u32 at this offset, which adopting a movie after a reload compares. To confirm in the
// game; a wrong guess only makes the next copy load a movie of its own.
inline constexpr std::uint64_t k_name_key = 216;
// The game's one-call release of a movie whose scene is gone (movie): unload's last step.
inline constexpr std::uint64_t k_fn_release = 0x102D8E0;
// The scene description the constructor takes: {0, 0, width, height, width, height, key, 134,
// 1, 1}. Its field types are not given: taken here as six f32 (the UI size) and four u32. To
// confirm in the game.
struct SceneDescription {
    float left;           // 0x00
    float top;            // 0x04
    float width;          // 0x08
    float height;         // 0x0C
    float view_width;     // 0x10
    float view_height;    // 0x14
    std::uint32_t key;    // 0x18: the movie name's key
    std::uint32_t kind;   // 0x1C
    std::uint32_t flag_a; // 0x20
    std::uint32_t flag_b; // 0x24
};
static_assert(sizeof(SceneDescription) == 40);
inline constexpr std::uint32_t k_description_kind = 134;
inline constexpr std::uint32_t k_description_flag = 1; // both flags
} // namespace movie

// A scene: the game's record that draws one movie under an id.
namespace movie_scene {
inline constexpr std::size_t k_size = 4944;           // bytes of the object
inline constexpr std::uint64_t k_fn_init = 0x1CBFCD0; // (scene, store owner, id, mode)
inline constexpr std::uint32_t k_init_mode = 2;
inline constexpr std::uint64_t k_layer = 4900; // u32 set after init
inline constexpr std::uint32_t k_layer_value = 10;
inline constexpr std::uint64_t k_fn_attach = 0x59CAB0; // (scene, movie), read from its wording
// Where the scene keeps the movie attached to it is not given: taken here as a u64 at this
// offset (read only when adopting a movie). To confirm in the game.
inline constexpr std::uint64_t k_movie = 4912;
} // namespace movie_scene

// The playback record that makes a loaded movie ready.
namespace movie_advance {
inline constexpr std::size_t k_size = 208; // bytes of the record
inline constexpr std::uint64_t k_fn_construct = 0x19C36E0;
inline constexpr std::uint64_t k_fn_advance = 0x102D7C0; // (record, 0)
inline constexpr std::uint64_t k_rate = 88;              // f32
inline constexpr float k_rate_value = 2.0f;
inline constexpr std::uint64_t k_movie = 120;    // u64: the movie
inline constexpr std::uint64_t k_word_128 = 128; // u64 set to 0
inline constexpr std::uint64_t k_mode = 200;     // u32
inline constexpr std::uint32_t k_mode_value = 2;
inline constexpr std::uint64_t k_tail = 205; // three bytes set to 0
inline constexpr std::size_t k_tail_size = 3;
} // namespace movie_advance

// The root of an ActionScript 3 movie and the value records of its calls.
namespace movie_root {
inline constexpr std::uint64_t k_vtable = 0x663E450;   // the vtable of an ActionScript 3 root
inline constexpr std::uint64_t k_op_get_variable = 50; // vtable slot: (root, result, path)
inline constexpr std::uint64_t k_op_invoke = 57; // vtable slot: (root, path, result, args, count)
inline constexpr std::uint64_t k_fn_release_value = 0xEAEC00; // releases a managed value
inline constexpr std::uint32_t k_kind_mask = 0x3F;            // of a value record's kind word
inline constexpr std::uint32_t k_kind_managed = 0x40;         // the value belongs to the movie
} // namespace movie_root

// What the speech lines call in the game beside the movie bridge and the texts.
namespace speech {
// The game's clock value, which stands still while the game is paused: () -> u32. Its argument
// list and width are not given; read as a 32-bit answer, whose low bits move with any clock.
inline constexpr std::uint64_t k_fn_game_clock = 0x3E85810;
// What the line-of-sight probe collides with: not given; the overlay builder's mask.
inline constexpr std::uint32_t k_probe_flags = 3;
} // namespace speech

// ---- Vehicles: entities, fragments and their drawables --------------------------------------

// A vehicle (or object) entity as the vehicle readers walk it.
namespace vehicle_entity {
inline constexpr std::uint64_t k_model_info = 0x20;   // address of its model info
inline constexpr std::uint64_t k_draw_handler = 0x28; // address of its draw handler
inline constexpr std::uint64_t k_type = 0x30;         // byte: entity type
inline constexpr std::uint8_t k_type_from_model = 2;  // (type & ~1) == this: instance in model info
inline constexpr std::uint64_t k_fragment = 0x38;     // address of a fragment instance
inline constexpr std::uint64_t k_model_index = 0x9C;  // u32: the model index
inline constexpr std::uint64_t k_flags = 0xB0;        // byte of flags
inline constexpr std::uint8_t k_has_fragment = 0x10;  // flag: the instance at +0x38 is valid
inline constexpr std::uint64_t k_readable = 184;      // bytes the probe wants readable
inline constexpr std::uint64_t k_model_hash = 0x60;   // model info: u64 model hash
inline constexpr std::uint64_t k_model_fragment = 0x18; // model info: fragment instance
} // namespace vehicle_entity

// The model-info table: rows that turn a model index into a model-info record.
namespace model_info_table {
inline constexpr std::uint64_t k_table = 0xABBF3C4;      // global: the first row
inline constexpr std::uint64_t k_row_size = 568;         // bytes per row
inline constexpr std::uint32_t k_rows = 32;              // rows, chosen by index bits 17..21
inline constexpr std::uint32_t k_row_shift = 17;         // of the row in a model index
inline constexpr std::uint32_t k_element_mask = 0x1FFFF; // of the element in a model index
inline constexpr std::uint64_t k_width = 0x00;           // row: u32 elements per index-table line
inline constexpr std::uint64_t k_index_table = 0x0C;     // row: address of the u16 entries
inline constexpr std::uint64_t k_pairs = 0x1C;           // row: address of the (base, stride) pairs
inline constexpr std::uint64_t k_column = 0x4D;          // row: byte, the column (255 none)
inline constexpr std::uint8_t k_no_column = 255;
inline constexpr std::uint16_t k_no_entry = 0xFFFF;
inline constexpr std::uint64_t k_pair_size = 16; // base then stride, u64 each
} // namespace model_info_table

// A fragment instance and its fragment type.
namespace fragment_instance {
inline constexpr std::uint64_t k_cache = 0x170;    // logged only
inline constexpr std::uint64_t k_skeleton = 0x1A0; // logged only
inline constexpr std::uint64_t k_type = 0x1A8;     // address of its fragment type
} // namespace fragment_instance
namespace fragment_type {
inline constexpr std::uint64_t k_drawables = 0x18;      // address of the 272-byte drawable entries
inline constexpr std::uint64_t k_groups = 0x20;         // logged only
inline constexpr std::uint64_t k_drawable_count = 0x30; // u16
inline constexpr std::uint64_t k_second_count = 0x34;   // u16, logged only
inline constexpr std::uint64_t k_alternate = 0xD8;      // u16, logged only
} // namespace fragment_type

// The game's fragment draw function (four arguments, the third a fragment type), whose
// prologue the vehicle tools detour.
namespace fragment_draw {
inline constexpr std::uint64_t k_fn = 0x4E51210;
// Eight register pushes and `sub rsp, 0x1C8`: no relative address, so it runs as well from a
// trampoline.
inline constexpr std::array<std::uint8_t, 19> k_prologue = {
    0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41, 0x54, 0x56, 0x57,
    0x55, 0x53, 0x48, 0x81, 0xEC, 0xC8, 0x01, 0x00, 0x00};
} // namespace fragment_draw

// A vehicle's draw handler and its 192-byte items.
namespace draw_handler {
inline constexpr std::uint64_t k_drawable_like = 0x08; // a drawable-like record
inline constexpr std::uint64_t k_item_count = 0x854;   // u32
inline constexpr std::uint64_t k_items = 0x858;        // address of the items
inline constexpr std::uint64_t k_inline_items = 0x860; // the items when that address fails
inline constexpr std::uint64_t k_item_size = 192;
} // namespace draw_handler

// The drawable fields the vehicle readers add to those above.
namespace drawable_detail {
inline constexpr std::uint64_t k_skeleton_data = 0x18; // address of its skeleton data
inline constexpr std::uint64_t k_radius = 0x2C;        // f32, logged only
inline constexpr std::array<std::uint64_t, 4> k_lods = {0x50, 0x58, 0x60, 0x68}; // LOD 0..3
inline constexpr std::uint64_t k_lod_distances = 0x70;       // 16 bytes, logged only
inline constexpr std::uint64_t k_buckets = 0x80;             // 16 bytes of render bucket masks
inline constexpr std::uint64_t k_skeleton_bone_count = 0x6C; // skeleton data: u16
inline constexpr std::uint64_t k_skeleton_bones = 0x28;      // skeleton data: the 80-byte bones
inline constexpr std::uint64_t k_bone_size = 80;
inline constexpr std::uint64_t k_bone_position = 0x10; // bone: three f32
inline constexpr std::uint64_t k_bone_hash = 0x1C;     // bone: u32 name hash
inline constexpr std::uint64_t k_model_mask = 0x34;    // model: byte, logged only
inline constexpr std::uint64_t k_model_flags = 0x35;   // model: byte, logged only
inline constexpr std::uint64_t k_geometry_mask = 0x30; // geometry: 32 bytes logged from here
inline constexpr std::uint64_t k_buffer_second = 0x38; // vertex and meshlet buffers: logged only
} // namespace drawable_detail

// The game's name hash function, and the code its caller checks before calling it.
namespace name_hash {
inline constexpr std::uint64_t k_fn = 0x20A1950;
inline constexpr std::array<std::uint8_t, 8> k_code = {0x48, 0x89, 0xCA, 0xB9,
                                                       0x05, 0x00, 0x00, 0x00};
} // namespace name_hash

// ---- The per-draw ped textures and the stand-ins' lip sync ----------------------------------

// The three game functions whose call sites lead to the per-draw detours, and the one the draw
// detour sets a drawn object's textures with.
namespace per_draw {
inline constexpr std::uint64_t k_fn_draw = 0x293C10;         // (A, drawn object, u32) -> u64
inline constexpr std::uint64_t k_fn_lookup = 0x2A8970;       // (P1, P2, key*, out*, a5, a6)
inline constexpr std::uint64_t k_fn_part_setup = 0x4E2F530;  // (D, E, F, u32 part, u8)
inline constexpr std::uint64_t k_fn_set_texture = 0x5160E40; // (texture, object, u32 name hash)
// The texture parameters the draw detour sets; the diffuse texture goes to both of the first.
inline constexpr std::uint32_t k_diffuse_hash = shader::k_diffuse_hash;
inline constexpr std::uint32_t k_diffuse_hash_2 = 0x0149D3C3;
inline constexpr std::uint32_t k_normal_hash = 0xD7C38241;
inline constexpr std::uint32_t k_specular_hash = 0xC1C01CC4;
// The game's call instructions (E8 rel32) into the three wrapped functions that the NPC mesh
// list redirects to the detours.
inline constexpr std::array<std::uint64_t, 3> k_draw_sites = {0x3AE8C6, 0x3AE92D, 0x3AE994};
inline constexpr std::array<std::uint64_t, 2> k_part_setup_sites = {0x27A5F8E, 0x27A6630};
inline constexpr std::array<std::uint64_t, 2> k_lookup_sites = {0x27A5C41, 0x27A6443};
} // namespace per_draw

// ---- The NPC mesh upkeep's borrowed groups and held detail levels --------------------------

// A render data's per-part slots: 16 bytes each, the first word what a borrowing part copies.
namespace part_slots {
inline constexpr std::uint64_t k_table = 0x10;   // render data: address of the slots
inline constexpr std::uint64_t k_slot_size = 16; // bytes per part
} // namespace part_slots

// A render data's draw list: per part an 80-byte block of three 24-byte items, each a drawable
// and the address of the object drawn for it.
namespace part_draw_list {
inline constexpr std::uint64_t k_list = 0x30;     // render data: address of the draw list
inline constexpr std::uint64_t k_block_size = 80; // bytes per part
inline constexpr std::uint64_t k_item_size = 24;  // bytes per item
inline constexpr std::uint32_t k_items = 3;       // items per part
inline constexpr std::uint64_t k_item_drawn = 8;  // item: the object drawn
} // namespace part_draw_list

// A render data's per-part asset records.
namespace part_assets {
inline constexpr std::uint64_t k_records = 0x20;     // render data: address of the records
inline constexpr std::uint64_t k_record_size = 272;  // bytes per part
inline constexpr std::uint64_t k_high_id = 0x30;     // record: u32, low 22 bits the asset id
inline constexpr std::uint32_t k_id_mask = 0x3FFFFF; // the id's bits; all set = none
} // namespace part_assets

// The game's asset store: which assets are loaded and the drawable loaded for each, and the
// two functions that keep an asset streamed in and let it go, each (store id, asset id, 2).
namespace asset_store {
inline constexpr std::uint64_t k_store_id = 0xA92E708;   // u32
inline constexpr std::uint64_t k_entries = 0xA92E738;    // address of the entry array
inline constexpr std::uint64_t k_entry_size = 0xA92E740; // u32
inline constexpr std::uint64_t k_count = 0xA92E744;      // u32: assets
inline constexpr std::uint64_t k_loaded =
    0xA92E760; // address of the loaded bits (id % 8 of byte id / 8)
inline constexpr std::uint32_t k_entry_size_min = 8;
inline constexpr std::uint32_t k_entry_size_max = 4096;
inline constexpr std::uint64_t k_loaded_drawable = 0x30; // the entry's object: the drawable
inline constexpr std::uint64_t k_fn_keep = 0x528D8A0;
inline constexpr std::uint64_t k_fn_release = 0x528D980;
inline constexpr std::uint32_t k_mode = 2; // the third argument of both
} // namespace asset_store

// The code the stand-ins' lip-sync hand-over calls into, as the measured build holds it.
namespace lip_sync {
inline constexpr std::uint8_t k_sig_speech_record[] = {0x89, 0xC8, 0x25, 0x00, 0x00, 0x3E,
                                                       0x00, 0x3D, 0x00, 0x00, 0x06, 0x00};
inline constexpr std::uint8_t k_sig_move_line[] = {0x56, 0x57, 0x48, 0x83, 0xEC, 0x28,
                                                   0x48, 0x39, 0x11, 0x74, 0x1C};
inline constexpr std::uint8_t k_sig_set_talking[] = {0x53, 0x48, 0x83, 0xEC, 0x30, 0x8A, 0x81,
                                                     0x88, 0x05, 0x00, 0x00, 0x24, 0xFE, 0x08,
                                                     0xD0, 0x88, 0x81, 0x88, 0x05, 0x00, 0x00};
inline constexpr std::uint8_t k_sig_start_face[] = {
    0x56, 0x57, 0x55, 0x53, 0x48, 0x83, 0xEC, 0x68, 0xC5, 0xF8, 0x29, 0x7C, 0x24, 0x50, 0xC5,
    0xF8, 0x29, 0x74, 0x24, 0x40, 0xF6, 0x81, 0x88, 0x05, 0x00, 0x00, 0x01, 0x75, 0x15};
inline constexpr std::uint8_t k_sig_line_read[] = {0x48, 0x8B, 0x8E, 0x00, 0x01, 0x00, 0x00};
inline constexpr std::uint8_t k_sig_line_flag[] = {0x80, 0x88, 0xAC, 0x02, 0x00, 0x00, 0x80};
inline constexpr std::uint8_t k_sig_line_state[] = {0x31, 0xC0, 0x48, 0x85, 0xC9, 0x75, 0x01, 0xC3,
                                                    0x83, 0xB9, 0x14, 0x02, 0x00, 0x00, 0x06};
inline constexpr std::array<CodeSignature, 7> k_signatures = {{
    {"SPEECH_RECORD", 0x50BCCA0, k_sig_speech_record},
    {"MOVE_LINE", 0x322280, k_sig_move_line},
    {"SET_TALKING", 0x200CF0, k_sig_set_talking},
    {"START_FACE", 0x50BE200, k_sig_start_face},
    {"LINE_READ", 0x51DBED4, k_sig_line_read},
    {"LINE_FLAG", 0x51DC0C0, k_sig_line_flag},
    {"LINE_STATE", 0x51DC190, k_sig_line_state},
}};
} // namespace lip_sync

// A ped's intelligence record and its task tree, as the task copy reads and feeds them.
namespace intelligence {
inline constexpr std::uint64_t k_fn_of_index = 0x4DA10F0; // record of a game index (u32)
inline constexpr std::uint64_t k_task_tree = 0x650;       // record: the task tree
inline constexpr std::uint64_t k_after_copy = 0x640;      // record: the object told after a copy
inline constexpr std::uint64_t k_after_copy_op = 0x28;    // its vtable: the sixth slot
} // namespace intelligence

namespace task_tree {
inline constexpr std::uint64_t k_op_set_task = 0x40; // vtable: (tree, task, slot)
inline constexpr std::uint64_t k_word = 0x10;        // u32: the tree word
inline constexpr std::uint64_t k_slots = 0x20;       // six task pointers
inline constexpr std::size_t k_slot_count = 6;
inline constexpr std::uint64_t k_fn_set_task = 0x481720;    // the setter of the common tree
inline constexpr std::uint64_t k_fn_set_task_b = 0x1121D90; // the setter of the other tree
inline constexpr std::uint64_t k_fn_clear_slot = 0x1121D40; // (tree, slot): readies a slot
} // namespace task_tree

namespace task_node {
inline constexpr std::uint64_t k_op_clone = 0x20; // vtable: the fifth slot, (node) -> clone
inline constexpr std::uint64_t k_next = 0x20;     // the next node of the chain
inline constexpr std::uint64_t k_goes_on = 0x68;  // i32: positive while the chain goes on
inline constexpr std::uint64_t k_type = 0xD0;     // u32, masked
inline constexpr std::uint32_t k_type_mask = 0x7FF;
inline constexpr std::uint64_t k_clip = 0x4C0;        // u64 of a type-1 node: its clip
inline constexpr std::uint32_t k_type_clip = 1;       // the type that holds a clip
inline constexpr std::uint32_t k_type_scenario = 114; // with 1 in slot 5: copy from the type-1 node
inline constexpr std::uint32_t k_type_activity_b = 119;
inline constexpr std::uint32_t k_type_activity_c = 123;
} // namespace task_node

// The idle-face and speech hand-over from a hidden original to its stand-in.
namespace face_handover {
inline constexpr std::uint64_t k_fn_face_object = 0x51DC340; // (ped) -> face animation object
inline constexpr std::uint64_t k_current_clip = 0x420;       // face object: its current clip
inline constexpr std::uint64_t k_fn_play_clip = 0x3990A80;   // (face object, clip, 0)
inline constexpr std::uint8_t k_sig_face_object[] = {
    0x48, 0x83, 0xEC, 0x28, 0x48, 0x83, 0xE1, 0xF0, 0x74, 0x10, 0x8B, 0x89, 0x9C, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t k_sig_play_clip[] = {0x56, 0x57, 0x55, 0x53, 0x48, 0x81, 0xEC, 0x98,
                                                   0x00, 0x00, 0x00, 0x48, 0x85, 0xD2, 0x0F, 0x84};
inline constexpr std::array<CodeSignature, 2> k_signatures = {{
    {"FACE_OBJECT", k_fn_face_object, k_sig_face_object},
    {"FACE_PLAY_CLIP", k_fn_play_clip, k_sig_play_clip},
}};
inline constexpr std::uint64_t k_fn_speech_record = 0x50BCCA0; // (game index) -> speech record
inline constexpr std::uint64_t k_speech_line = 0x100;          // speech record: current line
inline constexpr std::uint64_t k_line_state = 0x214;           // line: u32 state
inline constexpr std::uint32_t k_line_state_done = 6;
inline constexpr std::uint64_t k_line_flags = 0x2AC; // line: byte, top bit: playing
inline constexpr std::uint8_t k_line_playing = 0x80;
inline constexpr std::uint64_t k_fn_share_line = 0x322280;  // (&line slot, line)
inline constexpr std::uint64_t k_fn_speech_mode = 0x200CF0; // (speech record, 1)
inline constexpr std::uint32_t k_speech_mode_on = 1;
inline constexpr std::uint64_t k_fn_speech_start = 0x50BE200; // (speech record)
inline constexpr std::uint64_t k_talking = 0x588;             // speech record: byte, bit 0
} // namespace face_handover

// The game's bone tags of the face, per row of the face bone table: the tags tried in order
// (the first the skeleton has wins); 0 ends a row's list.
namespace face_bones {
inline constexpr std::size_t k_rows = 33;
inline constexpr std::size_t k_tags_max = 5;
inline constexpr std::uint32_t k_row_tags[k_rows][k_tags_max] = {
    {0x067C5ECA, 0x1BF67716, 0x962C2D52, 0x62256585, 0xACC1F687}, // jaw
    {0x1BF67716},
    {0xB773C434, 0xFBE4A1C8, 0xEAFD64B3, 0x6F4B8035},
    {0xDE2378F6, 0x996B2BBA, 0x0FE7A683, 0xAD9FB6FA},
    {0x3C4C3546, 0x2A9391D5, 0x0965997F},
    {0x28FCAB60, 0x0F3702DE, 0x7F6FC3A2}, // eyes
    {0x67904650, 0x6AB0B9E1, 0x791E0010},
    {0x728028E9, 0x5F5D02C1, 0xD7AB3B93, 0x62A0BA40}, // left lids
    {0xDB123777, 0xA05CB5BB},
    {0xE4051F53, 0xACDE4773},
    {0xCB0A8FB8},
    {0xD80162FE, 0xB9CF4A8B, 0x4F323742, 0xD2E6883D}, // right lids
    {0xA300D313, 0x78BFD3E9},
    {0x532EA5F6, 0xF09171CC},
    {0xDC4DC7A8},
    {0xC69BF6FF, 0xA6CD65E8, 0x72088AC5}, // brows
    {0xDE71DBDE, 0xD7D5DA3B, 0xFA679AB4},
    {0x63A663D1, 0xD9C8AF3B, 0x8488C206},
    {0x2259CA4C, 0xD5D46134, 0x923303E5},
    {0xA382D93B, 0xED9BE76D, 0x55A4FFBE},
    {0xDDD6C36F, 0xD23A432D, 0x1AF6783F},
    {0x00E46AD8, 0x1D41E56C, 0xD9157117, 0x502998FA, 0x39DBB66E}, // mouth corners and lips
    {0x528CFDF4, 0x7ECE7D53, 0x00D86EB9, 0x2C497F4D, 0x5720F4BC},
    {0xA108AAAA, 0x2C34D8C9, 0x9B2EA1C5, 0xACC1F687},
    {0xB9ED2A17, 0x213A07C1, 0x8548F82E},
    {0x8FD725CF, 0x9F1D74EA, 0xFCF41FF9},
    {0x502B39C2, 0xBCED3854, 0xD335CEB0},
    {0xB6E46C54, 0x1A70FFEB, 0xA0E9597D},
    {0xAB9D9967, 0xA732F4CB, 0x49391C75},
    {0xD1517197, 0x4EF3305B, 0x6A4477D3, 0x0B436C13}, // cheeks
    {0x453706BE, 0xE98D4D74, 0xFC05AB51, 0x3A381AAC},
    {0xB35D06FE, 0x318ED271, 0xB3B56718},
    {0x3F73CEED, 0x9C2D2CC4, 0xF293358B},
};
// A bone's transform slot is valid when this bit is clear (and the slot below the slot count).
inline constexpr std::uint16_t k_slot_invalid_bit = 0x8000;
} // namespace face_bones

// ---- The mesh upkeep's NPC selection ---------------------------------------------------------

// The ped variation table the soldier family grows through: groups of 16 control bytes and 16
// slots; a slot's object lists 40-byte entries, three to a block.
namespace ped_variations {
inline constexpr std::uint64_t k_group_count = 0x7895A20; // global: u32 group count
inline constexpr std::uint64_t k_groups = 0x7895A28;      // global: address of the groups
inline constexpr std::uint64_t k_fn_prepare = 0x4B40;     // takes the table's lock to read it
inline constexpr std::uint64_t k_fn_release = 0x4D9DAB0;  // gives that lock back
inline constexpr std::uint64_t k_prepare_arg = 0x7895A98; // global handed to that call
inline constexpr std::uint32_t k_groups_max = 65536;      // group counts above are not a table
inline constexpr std::uint64_t k_group_size = 272;
inline constexpr std::uint64_t k_group_slots = 16;        // after the 16 control bytes
inline constexpr std::uint64_t k_slot_size = 16;          // u32 A, u32 B, object address
inline constexpr std::uint64_t k_slot_b = 4;              // slot: u32 B, the map's key
inline constexpr std::uint64_t k_slot_object = 8;         // slot: address of its object
inline constexpr std::uint8_t k_control_empty_bit = 0x80; // control byte: slot not occupied
inline constexpr std::uint64_t k_object_count = 0x98;     // object: u32 entry count
inline constexpr std::uint64_t k_object_blocks = 0xA0;    // object: address of the block pointers
inline constexpr std::uint32_t k_entries_max = 256;       // entries of one object read at most
inline constexpr std::uint64_t k_entries_per_block = 3;
inline constexpr std::uint64_t k_entry_size = 40;
inline constexpr std::uint64_t k_entry_value_object = 0;  // entry: address of the value's object
inline constexpr std::uint64_t k_entry_word_8 = 8;        // entry: an address that must read
inline constexpr std::uint64_t k_entry_word_24 = 24;      // entry: an address that must read
inline constexpr std::uint64_t k_entry_count_object = 32; // entry: address of the count's object
inline constexpr std::uint64_t k_value = 0x50;            // value object: u32 value X
inline constexpr std::uint64_t k_count = 0x08;            // count object: u32, 0 = entry unused
} // namespace ped_variations

// Game models and places the mesh upkeep singles out.
namespace upkeep {
inline constexpr std::uint64_t k_story_jason = 0xFBF1DAE41545B75D; // never dressed as an NPC
inline constexpr std::uint64_t k_story_lucia = 0x6B13B6B43F959856; // never dressed as an NPC
// The soldier family's first models: navy combat, navy casual, navy pilot, armoured swat.
inline constexpr std::array<std::uint64_t, 4> k_soldier_models = {
    0x3FDCA8BFD9F800AE, 0x4A7B7AF98F05BE42, 0x6CDD53B4F85A54FC, 0xE30935864A8FDB5A};
// The base area: within 1500 m of this point every ped near the player is dressed.
inline constexpr float k_base_x = -6956.0f;
inline constexpr float k_base_y = -6403.0f;
inline constexpr float k_base_z = 24.0f;
inline constexpr float k_base_radius = 1500.0f;
inline constexpr std::uint64_t k_model_hash = 0x60; // model info: u64 model hash
} // namespace upkeep

} // namespace quarn::offsets
