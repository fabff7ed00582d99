/*
 * Places callbacks at the simulated game's function addresses and keeps a record of each blip they
 * make. Creation copies the request's kind and position into new game memory, and later calls find
 * the record by the blip's address or id; removal only marks it. The callbacks get no context
 * argument, so those that need the instance reach it through one global pointer. The constructor
 * sets that pointer after placing them and the destructor puts the previous one back, so nested
 * instances must end in reverse order.
 */
#include "sim/game/sim_blips.hpp"

#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"

namespace quarn::sim {

namespace {

constexpr std::size_t k_manager_size = 64;
constexpr std::size_t k_blip_size = 512;
constexpr std::size_t k_object_size = 64;
constexpr std::uint64_t k_blip_id = 320;
constexpr std::uint64_t k_blip_object = 0xB0;
constexpr std::uint64_t k_object_position = 0x10;
constexpr std::uint64_t k_request_kind = 0x08;
constexpr std::uint64_t k_request_position = 0x0C;
constexpr std::uint64_t k_table_slots = 8;
constexpr std::uint64_t k_release_slot = 4;

SimBlips* g_active = nullptr;

QUARN_WINAPI std::uint64_t sim_alloc(std::uint64_t size, std::uint64_t) {
    return g_active != nullptr ? g_active->alloc(size) : 0;
}
QUARN_WINAPI std::uint64_t sim_create(std::uint64_t manager, std::uint32_t hash,
                                      std::uint64_t request) {
    return g_active != nullptr ? g_active->create(manager, hash, request) : 0;
}
QUARN_WINAPI std::uint64_t sim_by_id(std::uint64_t, std::uint32_t id) {
    return g_active != nullptr ? g_active->by_id(id) : 0;
}
QUARN_WINAPI void sim_flag(std::uint64_t marker, std::uint32_t flag) {
    if (g_active != nullptr) {
        g_active->flag(marker, flag);
    }
}
// A game string is the text's address in the record's first word.
QUARN_WINAPI void sim_make_string(void* record, const char* text, std::uint32_t) {
    // Copies the pointer, not the characters, so the text must live until sim_set_text has read
    // the same word back.
    std::memcpy(record, &text, sizeof text);
}
QUARN_WINAPI void sim_set_text(std::uint64_t marker, const void* record) {
    const char* text = nullptr;
    std::memcpy(&text, record, sizeof text);
    if (g_active != nullptr && text != nullptr) {
        g_active->set_text(marker, text);
    }
}
QUARN_WINAPI void sim_remove(std::uint64_t, std::uint64_t marker) {
    if (g_active != nullptr) {
        g_active->remove(marker);
    }
}
QUARN_WINAPI void sim_release_request(std::uint64_t request, std::uint32_t) {
    if (g_active != nullptr) {
        g_active->release_request(request);
    }
}

} // namespace

SimBlips* SimBlips::active() {
    return g_active;
}

SimBlips::SimBlips(SimGame& game) : game_(game) {
    manager_ = reinterpret_cast<std::uintptr_t>(game.game_alloc(k_manager_size, 16));
    game.write<std::uint64_t>(k_sim_blip_manager, manager_);
    std::uint64_t table[k_table_slots] = {};
    // Slot 4 lies at byte 0x20 of the table; the other seven entries stay null.
    table[k_release_slot] = game.address(k_sim_fn_release_request);
    game.write_bytes(k_sim_blip_request_table,
                     {reinterpret_cast<const std::uint8_t*>(table), sizeof table});
    game.place_function(k_sim_fn_release_request, reinterpret_cast<void*>(&sim_release_request));
    // A zero first byte is the sign that nothing has been placed at the allocator's address yet.
    if (game.read<std::uint8_t>(k_sim_fn_game_alloc) == 0) {
        game.place_function(k_sim_fn_game_alloc, reinterpret_cast<void*>(&sim_alloc));
    }
    game.place_function(k_sim_fn_create_blip, reinterpret_cast<void*>(&sim_create));
    game.place_function(k_sim_fn_marker_by_id, reinterpret_cast<void*>(&sim_by_id));
    game.place_function(k_sim_fn_flag_blip, reinterpret_cast<void*>(&sim_flag));
    game.place_function(k_sim_fn_make_string, reinterpret_cast<void*>(&sim_make_string));
    game.place_function(k_sim_fn_set_marker_text, reinterpret_cast<void*>(&sim_set_text));
    game.place_function(k_sim_fn_release_string);
    game.place_function(k_sim_fn_remove_blip, reinterpret_cast<void*>(&sim_remove));
    outer_ = g_active;
    g_active = this;
}

SimBlips::~SimBlips() {
    g_active = outer_;
}

std::size_t SimBlips::shown() const {
    std::size_t n = 0;
    for (const SimBlip& blip : blips_) {
        n += blip.removed ? 0 : 1;
    }
    return n;
}

void SimBlips::position(const SimBlip& blip, float out[3]) const {
    // Follows the object pointer in the blip's own memory instead of using a recorded position, so
    // a move written into the object shows here.
    std::uint64_t object = 0;
    game_.peek(blip.address + k_blip_object, &object, sizeof object);
    game_.peek(object + k_object_position, out, 3 * sizeof(float));
}

std::uint64_t SimBlips::alloc(std::uint64_t size) {
    if (refuse_alloc) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(game_.game_alloc(size, 16));
}

std::uint64_t SimBlips::create(std::uint64_t manager, std::uint32_t hash, std::uint64_t request) {
    // A call with another manager makes no blip and answers 0.
    if (manager != manager_) {
        return 0;
    }
    SimBlip blip;
    // Ids count up from 0x500 and are not given out again, so the id of a removed blip finds
    // nothing.
    blip.id = next_id_++;
    blip.hash = hash;
    blip.address = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_blip_size, 16));
    const auto object = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_object_size, 16));
    const std::uint64_t table = game_.address(k_sim_blip_request_table);
    // Four floats (16 bytes) go from the request to the object, though position reads back only
    // the first three.
    float place[4] = {};
    game_.peek(request + k_request_kind, &blip.request_kind, sizeof blip.request_kind);
    game_.peek(request + k_request_position, place, sizeof place);
    game_.poke(object, &table, sizeof table);
    game_.poke(object + k_object_position, place, sizeof place);
    game_.poke(blip.address + k_blip_object, &object, sizeof object);
    game_.poke(blip.address + k_blip_id, &blip.id, sizeof blip.id);
    blips_.push_back(blip);
    return blip.address;
}

std::uint64_t SimBlips::by_id(std::uint32_t id) const {
    for (const SimBlip& blip : blips_) {
        if (blip.id == id && !blip.removed) {
            return blip.address;
        }
    }
    return 0;
}

// Unlike by_id this also finds removed blips, so flags and text that arrive after a removal are
// still recorded. The pointer leads into the vector and holds only until the next create.
SimBlip* SimBlips::find(std::uint64_t address) {
    for (SimBlip& blip : blips_) {
        if (blip.address == address) {
            return &blip;
        }
    }
    return nullptr;
}

void SimBlips::flag(std::uint64_t marker, std::uint32_t flag) {
    if (SimBlip* blip = find(marker)) {
        blip->flags.push_back(flag);
    }
}

void SimBlips::set_text(std::uint64_t marker, const char* text) {
    if (SimBlip* blip = find(marker)) {
        blip->text = text;
    }
}

void SimBlips::remove(std::uint64_t marker) {
    if (SimBlip* blip = find(marker)) {
        blip->removed = true;
    }
}

void SimBlips::release_request(std::uint64_t) {
    // The request's address is not compared: the release is credited to the newest blip, so a
    // request has to be released before the next blip is made for the record to be right.
    if (!blips_.empty()) {
        blips_.back().request_released = true;
    }
}

} // namespace quarn::sim
