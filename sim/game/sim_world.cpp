/*
 * Builds a small populated world in the simulated game's memory and records what a library does to
 * it. The constructor adds the models, places functions and global objects, and spawns the peds
 * last. The placed functions get no pointer to their world, so they find it through one global
 * that the constructor sets and the destructor puts back. Calls to advance move streaming and the
 * clock on, while the reports combine live game memory with the recorded notifications and blips.
 */
#include "sim/game/sim_world.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_command_context.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_pool.hpp"

namespace quarn::sim {

namespace {

constexpr std::uint32_t k_world_outfit_slots = 16;
constexpr std::uint8_t k_ped_kind = 6;
constexpr std::uint8_t k_vehicle_kind = 5;
// Commands and functions of the player poll, answering "nothing" (0).
constexpr std::uint64_t k_quiet_functions[] = {
    0x4BCCC30, // command: the ped's state
    0x3E85E00, // command: its interior
    0x4A82950, // command: the weapon it holds
    0x4A89230, // command: whether it is armed
    0xD01E10,  // the player record of a game index
    // What the mod's tick reaches: the skeleton of an entity (none: SimDrawables places its
    // own when the player wears the fixture), the damage record of a game index and the setter
    // of one damage factor (kept invincible), the weapon-slot record of a game index.
    0x4E258A0,
    0x4EDA820,
    0x4BE3640,
    0x531DDB0,
    // The waypoint teleport's ground height, world request and ground probe; the ped hold
    // command; what the city teleport calls afterwards.
    0x4E78810,
    0x446BD00,
    0x19AFE80,
    k_sim_cmd_hold,
    k_sim_fn_after_city_teleport,
    // The ped task commands the stand-ins give: hold and park.
    0x44C84E0,
    0x44CA840,
    // The settings file's cheats and outfit inspection: the wanted level's reset and setter, the
    // unstick command, the take-off-item command (also strip_hash's).
    0x582F080,
    0x2367480,
    0x44BD540,
    0x3E8F1D0,
};
constexpr std::size_t k_waypoint_object_size = 0x40;
constexpr std::uint64_t k_waypoint_flag = 0x2E;
constexpr std::uint64_t k_waypoint_x = 0x14;
constexpr std::size_t k_notification_object_size = 0x100;
constexpr std::size_t k_notification_text_max = 1024;

SimWorld* g_active = nullptr;

QUARN_WINAPI void sim_notify(std::uint64_t, const char* text) {
    if (g_active != nullptr) {
        g_active->notify(text);
    }
}

QUARN_WINAPI void sim_set_waypoint(std::uint64_t, const float* place, std::uint32_t,
                                   std::uint64_t) {
    // Only x and y are used; the object, the height and the last two arguments have no effect
    // here.
    if (g_active != nullptr && place != nullptr) {
        g_active->set_waypoint(place[0], place[1]);
    }
}

QUARN_WINAPI std::uint32_t sim_game_clock() {
    // A world's clock starts at 1, so until the counter wraps an answer of 0 means that no world
    // is active.
    return g_active != nullptr ? g_active->game_clock() : 0;
}

} // namespace

SimWorld* SimWorld::active() {
    return g_active;
}

SimWorld::SimWorld(SimGame& game, std::uint32_t pool_items)
    : game_(game), models_(game), entities_(game, pool_items), outfits_(game, k_world_outfit_slots),
      cameras_(game), tasks_(game), blips_(game) {
    tasks_.auto_trees = true;
    // The models have to be added before any ped is placed, because place_ped looks up the model's
    // info in models_.
    for (const std::uint64_t ped :
         {k_sim_jason, k_sim_lucia, k_sim_mandy, k_sim_vickie, k_sim_walker, k_sim_jogger}) {
        models_.add(ped, k_ped_kind, true);
    }
    models_.add(k_sim_car, k_vehicle_kind, true);
    for (const std::uint64_t offset : k_quiet_functions) {
        game.place_function(offset, nullptr, 0);
    }
    const std::uint64_t object =
        reinterpret_cast<std::uintptr_t>(game.game_alloc(k_notification_object_size, 16));
    game.write<std::uint64_t>(k_sim_notification_object, object);
    game.place_function(k_sim_fn_notify, reinterpret_cast<void*>(&sim_notify));
    game.place_function(k_sim_fn_help);
    game.place_function(k_sim_fn_game_clock, reinterpret_cast<void*>(&sim_game_clock));
    // The global gets the address of this block, so the library reads the very bytes that
    // set_waypoint changes. Clearing them leaves the flag at +0x2E at 0, which means no waypoint
    // is set.
    waypoint_ = static_cast<std::uint8_t*>(game.game_alloc(k_waypoint_object_size, 16));
    std::memset(waypoint_, 0, k_waypoint_object_size);
    game.write<std::uint64_t>(k_sim_waypoint_object, reinterpret_cast<std::uintptr_t>(waypoint_));
    game.place_function(k_sim_fn_set_waypoint, reinterpret_cast<void*>(&sim_set_waypoint));
    // The world active so far is remembered, so a world made inside another one takes over the
    // placed callbacks only for its own lifetime.
    outer_ = g_active;
    g_active = this;

    player_ = make_player();
    outfits_.set_worn(player_.address, k_sim_player_items);
    // Seen from the player at (100, 200), these peds stand 5 m, 20 m and about 18 m away (15 and
    // 10 along the axes for the last). Their order matters: peds_[0] gets the task chain below.
    peds_.push_back(place_ped(k_sim_mandy, {105, 200, 30}, 1.0f));
    peds_.push_back(place_ped(k_sim_mandy, {100, 220, 30}, -2.0f));
    peds_.push_back(place_ped(k_sim_lucia, {85, 190, 30}, 0.5f));
    tasks_.set_chain(peds_[0].address, 5, {2, 1});
}

// Nested worlds must end in the reverse order of their making; otherwise g_active would point at a
// world that is already gone.
SimWorld::~SimWorld() {
    g_active = outer_;
}

SimEntity SimWorld::make_player() {
    const SimEntity player = place_ped(k_sim_jason, {100, 200, 30}, 0.0f);
    entities_.set_player(player);
    return player;
}

// The spawn itself takes no model. The info pointer is set afterwards, and the model must already
// be known to models_.
SimEntity SimWorld::place_ped(std::uint64_t model, SimPosition position, float heading) {
    const SimEntity ped = entities_.spawn_ped(position, heading);
    entities_.set_model_info(ped, models_.info_of(model));
    return ped;
}

// Call this once per frame. From the starting value 1, three calls leave the clock at 4.
void SimWorld::advance() {
    models_.advance();
    outfits_.advance();
    ++game_clock_;
}

// Follows the game's own pointers instead of using player_: the player global leads to the ped,
// its info pointer is at +0x20 and the model hash at info +0x60. A player ped or model that the
// library swaps in therefore shows up here. Without a live ped the result is 0.
std::uint64_t SimWorld::player_model() const {
    const std::uint64_t ped = game_.read<std::uint64_t>(k_sim_player_ped);
    if (ped == 0 || !entities_.alive(ped)) {
        return 0;
    }
    // Both values start at 0, so a peek that fills in nothing leads to model 0 and not to a
    // leftover value.
    std::uint64_t info = 0;
    game_.peek(ped + 0x20, &info, sizeof info);
    std::uint64_t model = 0;
    if (info != 0) {
        game_.peek(info + 0x60, &model, sizeof model);
    }
    return model;
}

std::string SimWorld::report(std::string_view label) const {
    char line[256];
    // The label is printed with an explicit length because a string_view need not end in NUL. The
    // rest of the line takes at most 97 characters, so labels of up to 158 fit the buffer; a
    // longer one can cost the line its end, including the newline.
    std::snprintf(line, sizeof line,
                  "%.*s: player 0x%016" PRIx64 " jason=%" PRIu32 " lucia=%" PRIu32 " mandy=%" PRIu32
                  " vickie=%" PRIu32 "\n",
                  static_cast<int>(label.size()), label.data(), player_model(),
                  models_.table_index(k_sim_jason), models_.table_index(k_sim_lucia),
                  models_.table_index(k_sim_mandy), models_.table_index(k_sim_vickie));
    std::string out = line;
    for (const std::string& text : notifications_) {
        out += "notify: " + text + "\n";
    }
    for (const SimBlip& blip : blips_.blips()) {
        out += "blip: \"" + blip.text + (blip.removed ? "\" removed\n" : "\" shown\n");
    }
    return out;
}

std::string SimWorld::ped_report() {
    std::string out;
    // Pool 0 holds the peds. Free slots can lie between used ones, so the loop visits every slot
    // and skips those not alive.
    SimPool& peds = entities_.pool(0);
    for (std::uint32_t slot = 0; slot < peds.item_count(); ++slot) {
        if (!peds.alive(slot)) {
            continue;
        }
        const std::uint64_t ped = peds.item_address(slot);
        std::uint64_t info = 0;
        game_.peek(ped + 0x20, &info, sizeof info);
        std::uint64_t model = 0;
        if (info != 0) {
            game_.peek(info + 0x60, &model, sizeof model);
        }
        const SimPosition at = entities_.position(ped);
        char line[256];
        std::snprintf(line, sizeof line,
                      "ped 0x%016" PRIx64 " at (%.2f, %.2f, %.2f) heading %.4f opacity %u items [",
                      model, at.x, at.y, at.z, entities_.heading(ped), entities_.opacity(ped));
        out += line;
        // The gap is empty before the first item and a space afterwards. An item with hash
        // 0x1A2B3C4D and collection 0x44E21C90 prints as "1a2b3c4d:44e21c90".
        const char* gap = "";
        for (const SimItem& item : outfits_.worn(ped)) {
            std::snprintf(line, sizeof line, "%s%08" PRIx32 ":%08" PRIx32, gap, item.hash,
                          item.collection);
            out += line;
            gap = " ";
        }
        out += "]\n";
    }
    return out;
}

void SimWorld::set_waypoint(float x, float y) {
    const float xy[2] = {x, y};
    waypoint_[k_waypoint_flag] = 1;
    // Copies eight bytes, so x lands at +0x14 and y at +0x18.
    std::memcpy(waypoint_ + k_waypoint_x, xy, sizeof xy);
}

// Keeps at most 1024 characters, so a text of 1500 loses its last 476. A null text still adds an
// empty entry, which keeps one entry per call.
void SimWorld::notify(const char* text) {
    std::string copy;
    for (std::size_t i = 0; text != nullptr && text[i] != '\0' && i < k_notification_text_max;
         ++i) {
        copy += text[i];
    }
    notifications_.push_back(copy);
}

} // namespace quarn::sim
