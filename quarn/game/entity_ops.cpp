/*
 * Finds, creates, moves, turns and removes entities in the running game by calling the game's own
 * functions and reading its memory through checked reads. An address is paired with a generation,
 * and the pair is compared with the game's pools before an operation touches the entity. Ped
 * creation runs from the model checks through filling a record, the game's create call and
 * clean-up to an entry in a process-wide spawned list. Removal consults that list: a listed ped
 * skips the mission tests, and an object that isn't listed is refused. Searches by radius step
 * through one pool and then sort the hits by distance.
 */
#include "quarn/game/entity_ops.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/sys.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/markers.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/streaming.hpp"

namespace quarn {

namespace {

// The game's layout is in quarn/game/offsets.hpp.
// Ours: more than the host's 16, so the block keeps the host pointer before it.
constexpr std::size_t k_creation_record_alignment = 64;
// Teleport.
constexpr float k_teleport_above_ground = 10.0f;
// Used by the teleport when the ground function is absent or answers 0 or a non-finite height.
constexpr float k_teleport_unknown_ground = 1000.0f;

constexpr float k_pi = 3.14159265358979f;
constexpr float k_two_pi = 6.28318530717959f;

using RecordFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t game_index);
using VehicleByIdFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t id);
using FillRecordFn = void(QUARN_WINAPI*)(void* record, const std::uint32_t* index,
                                         const float* matrix);
using CreatePedFn = std::uint64_t(QUARN_WINAPI*)(void* record);
using AfterCreateFn = void(QUARN_WINAPI*)(std::uint64_t ped, std::uint64_t, std::uint64_t);
using ReleaseWordFn = void(QUARN_WINAPI*)(std::uint64_t word, std::uint64_t* at);
using ObjectOpFn = void(QUARN_WINAPI*)(std::uint64_t object);
using EntityTestFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t entity);
using IndexTestFn = std::uint8_t(QUARN_WINAPI*)(std::uint32_t game_index);
using DeleteFn = void(QUARN_WINAPI*)(std::uint64_t entity, std::uint64_t zero);
using PedMayGoFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t ped, std::uint64_t, std::uint64_t,
                                               std::uint64_t, std::uint64_t, std::uint64_t,
                                               std::uint64_t);
using AddressFn = void(QUARN_WINAPI*)(std::uint64_t address);
using SetPositionFn = void(QUARN_WINAPI*)(std::uint64_t entity, const float* position, std::uint8_t,
                                          std::uint8_t, std::uint8_t);
using SetHeadingFn = void(QUARN_WINAPI*)(std::uint64_t entity, float heading);
using TurnFn = void(QUARN_WINAPI*)(std::uint64_t entity, float heading, float unchanged);
using GroundFn = float(QUARN_WINAPI*)(float x, float y);
using RequestPositionFn = void(QUARN_WINAPI*)(const float* position);
using GroundProbeFn = std::uint8_t(QUARN_WINAPI*)(const float* from, float* out_height,
                                                  void* scratch);

// One NaN or infinite coordinate makes the whole position unusable, so creating and moving refuse
// it before they look at the entity or the model.
bool finite(Vec3 p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The game's record and index tests take this number rather than the entity's address. Empty when
// the entity's memory can't be read.
std::optional<std::uint32_t> game_index_of(std::uint64_t entity) {
    return read_u32_checked(entity + offsets::entity::k_game_index);
}

// The entity's operation at `slot` of its function table, when table and slot are readable.
std::uint64_t entity_operation(std::uint64_t entity, std::uint64_t slot) {
    // The table's address is the first eight bytes of the entity, and `slot` is a byte offset into
    // the table, not an entry number. A failing read and an implausible target both give 0, so
    // callers have one value to test before they call.
    const std::optional<std::uint64_t> table = read_ptr8_checked(entity);
    if (!table) {
        return 0;
    }
    const std::optional<std::uint64_t> op = read_u64_checked(*table + slot);
    return op && is_user_address(*op) ? *op : 0;
}

// Doesn't check that the entity is alive, so callers must do that first. False means the operation
// wasn't found and nothing was called.
bool call_set_position(std::uint64_t entity, Vec3 position) {
    const std::uint64_t op = entity_operation(entity, offsets::entity::k_op_set_position);
    if (op == 0) {
        return false;
    }
    const float at[4] = {position.x, position.y, position.z, 0.0f};
    reinterpret_cast<SetPositionFn>(op)(entity, at, offsets::entity::k_set_position_flag,
                                        offsets::entity::k_set_position_flag,
                                        offsets::entity::k_set_position_flag);
    return true;
}

template <std::size_t N>
bool is_known(std::uint64_t op, const std::array<std::uint64_t, N>& offsets) {
    // The list holds offsets in the game image, so each is turned into a run-time address before
    // comparing. Zero is ruled out first: an offset that can't be resolved may also give 0 and
    // would then match a failed lookup.
    return op != 0 && std::any_of(offsets.begin(), offsets.end(),
                                  [&](std::uint64_t offset) { return game_address(offset) == op; });
}

// Another ped may later occupy the same address, so being alive isn't enough: the generation must
// still be the one the caller saw.
bool ped_live(std::uint64_t ped, std::uint32_t generation) {
    const EntityHandle h = entity_handle(PoolIndex::Peds, ped);
    return h.alive && h.generation == generation;
}

// The empty reference is a successful answer, not an error; callers recognise it with absent().
PedRef no_vehicle() {
    return PedRef{};
}

// A vehicle travels in a PedRef here, with the inner reference marked as kind Vehicle. The game's
// lookups give only an address, so the generation is read from the pool at this point.
PedRef vehicle_ref(std::uint64_t address) {
    const EntityHandle h = entity_handle(PoolIndex::Vehicles, address);
    if (!h.alive) {
        return no_vehicle();
    }
    return {address, {address, h.generation, EntityKind::Vehicle}, h.generation};
}

// Follows the ped's index to a seat record, from there to a link, and from the link's vehicle id
// to an address through the game's lookup. A failure at any step gives 0, which makes vehicle_of
// try the other record.
std::uint64_t vehicle_by_seat(std::uint32_t index) {
    const auto fn = game_function<RecordFn>(offsets::ped::k_fn_seat_record);
    const std::uint64_t record = fn == nullptr ? 0 : fn(index);
    if (record == 0) {
        return 0;
    }
    const std::optional<std::uint64_t> link =
        read_ptr_checked(record + offsets::ped::k_seat_record_link);
    if (!link) {
        return 0;
    }
    const std::optional<std::uint8_t> flags =
        read_value_checked<std::uint8_t>(*link + offsets::ped::k_seat_link_flags);
    const std::optional<std::uint32_t> id =
        read_u32_checked(*link + offsets::ped::k_seat_link_vehicle_id);
    const auto by_id = game_function<VehicleByIdFn>(offsets::vehicle::k_fn_by_id);
    // The id counts only while the in-vehicle bit is set. With the bit clear the answer is 0 even
    // if an id was read.
    if (!flags || (*flags & offsets::ped::k_seat_link_in_vehicle) == 0 || !id || by_id == nullptr) {
        return 0;
    }
    return by_id(*id);
}

// The second source for vehicle_of. This record holds the vehicle's address itself, packed in a
// word, instead of an id.
std::uint64_t vehicle_by_record(std::uint32_t index) {
    const auto fn = game_function<RecordFn>(offsets::ped::k_fn_vehicle_record);
    const std::uint64_t record = fn == nullptr ? 0 : fn(index);
    if (record == 0) {
        return 0;
    }
    const std::optional<std::uint8_t> flags =
        read_value_checked<std::uint8_t>(record + offsets::ped::k_vehicle_record_flags);
    if (!flags || (*flags & offsets::ped::k_vehicle_record_in_vehicle) == 0) {
        return 0;
    }
    const std::optional<std::uint64_t> word =
        read_u64_checked(record + offsets::ped::k_vehicle_record_vehicle);
    // The mask strips the bits that don't belong to the address. What is left comes straight from
    // memory and not from a game lookup, so it is accepted only if the vehicle pool knows it as
    // alive.
    const std::uint64_t vehicle = word ? (*word & offsets::ped::k_vehicle_address_mask) : 0;
    return vehicle != 0 && entity_handle(PoolIndex::Vehicles, vehicle).alive ? vehicle : 0;
}

// Frees what the game keeps behind a filled ped creation record.
void clean_ped_record(std::uint8_t* record) {
    // The record is a plain byte array, so its words are copied out with memcpy instead of being
    // read through a cast pointer.
    std::uint64_t word;
    std::memcpy(&word, record + offsets::creation_record::k_word_130, 8);
    if (word != 0) {
        if (const auto fn =
                game_function<ReleaseWordFn>(offsets::creation_record::k_fn_release_word)) {
            auto* at =
                reinterpret_cast<std::uint64_t*>(record + offsets::creation_record::k_word_130);
            fn(word, at);
        }
        // Cleared after the release, so the record no longer carries a word that has been given
        // back.
        std::memset(record + offsets::creation_record::k_word_130, 0, 8);
    }
    std::uint64_t object;
    std::memcpy(&object, record + offsets::creation_record::k_object_110, 8);
    // This field is released through the object's own function table. The value must look like a
    // pointer before anything is read through it, and the table lookup can still answer 0, in
    // which case nothing is called.
    if (is_plausible_pointer(object, 8)) {
        const std::uint64_t op =
            entity_operation(object, offsets::creation_record::k_object_release_op);
        if (op != 0) {
            reinterpret_cast<ObjectOpFn>(op)(object);
        }
    }
}

void set_field(std::uint8_t* record, const offsets::creation_record::Field& f) {
    // With a value of 0x1234 and a width of 1, only 0x34 is written and the neighbouring byte
    // stays as it was. The width must not exceed the size of the value.
    std::memcpy(record + f.offset, &f.value, f.width); // little-endian: the low bytes
}

// The process-wide spawned list, made on first use (no global constructors run).
struct SpawnedPair {
    // An entity is matched on both members together. The pool isn't stored, so a liveness check
    // has to try each pool that may hold it.
    std::uint64_t address;
    std::uint32_t generation;
};
struct SpawnedList {
    // Passed by address to the host's lock and unlock functions, so the list must stay where it is
    // while in use.
    std::uint64_t lock_word = 0;
    std::vector<SpawnedPair> pairs;
};
// The list is never freed here, which keeps the lock word's address good for the rest of the
// process.
constinit SpawnedList* g_spawned = nullptr;

// Holds the list's lock for as long as the object exists. Don't call another spawned-list function
// while one is alive, because it would take the same lock word again.
class SpawnedLock {
public:
    SpawnedLock() {
        if (g_spawned == nullptr) {
            g_spawned = new SpawnedList();
        }
        if (const auto lock = rt::cell_function<rt::LockFn>(QUARN_LINK.lock)) {
            lock(&g_spawned->lock_word);
        }
    }
    ~SpawnedLock() {
        if (const auto unlock = rt::cell_function<rt::LockFn>(QUARN_LINK.unlock)) {
            unlock(&g_spawned->lock_word);
        }
    }
    // The reference may be used only while this guard lives; after that another thread may change
    // the vector.
    std::vector<SpawnedPair>& pairs() { return g_spawned->pairs; }
};

// A pair counts only if one of the two pools has the address alive with the same generation. An
// address reused by a newer entity therefore counts as dead.
bool live_ped_or_object(const SpawnedPair& p) {
    for (const PoolIndex pool : {PoolIndex::Peds, PoolIndex::Objects}) {
        const EntityHandle h = entity_handle(pool, p.address);
        if (h.alive && h.generation == p.generation) {
            return true;
        }
    }
    return false;
}

std::uint32_t total_order_key(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

Result<> remove_vehicle(const EntityRef& vehicle) {
    const auto needed = game_function<EntityTestFn>(offsets::vehicle::k_fn_needed_by_mission);
    const auto vehicle_needed = game_function<IndexTestFn>(offsets::vehicle::k_fn_needed);
    const std::optional<std::uint32_t> index = game_index_of(vehicle.address);
    if (needed == nullptr || vehicle_needed == nullptr || !index) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    // One test takes the address and the other the game index; a yes from either keeps the
    // vehicle. The spawned list plays no part for vehicles.
    if (needed(vehicle.address) != 0 || vehicle_needed(*index) != 0) {
        return std::unexpected(FrameworkError::refused("a mission or the player needs it"));
    }
    game_function<DeleteFn>(offsets::vehicle::k_fn_delete)(vehicle.address, 0);
    return {};
}

Result<> remove_ped(const EntityRef& ped) {
    // Tested before the spawned list, so the player's ped is refused even if it was registered
    // there.
    if (ped.address == player_ped_address()) {
        return std::unexpected(FrameworkError::refused("the player can't be removed"));
    }
    // Looked up before the ped is taken off the list: if the function can't be found, the ped
    // stays registered and can be removed later.
    const auto remove = game_function<DeleteFn>(offsets::ped::k_fn_delete);
    if (remove == nullptr) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    // This asks and unregisters in one step under one lock. Success means the ped was spawned
    // here, so the population and mission tests below are skipped.
    if (unregister_spawned(ped.address, ped.generation)) {
        remove(ped.address, 0);
        return {};
    }
    const std::optional<std::uint32_t> word =
        read_u32_checked(ped.address + offsets::ped::k_population_word);
    // Shifts the population field down to bit 0 and masks off its neighbours. An unreadable word
    // counts as population 0.
    const std::uint32_t population =
        word ? (*word >> offsets::ped::k_population_shift) & offsets::ped::k_population_mask : 0;
    const auto needed = game_function<EntityTestFn>(offsets::vehicle::k_fn_needed_by_mission);
    const auto may_go = game_function<PedMayGoFn>(offsets::ped::k_fn_may_go);
    // The conditions run left to right, so the game's own tests are called only for a ped whose
    // population lies in the range, both ends included.
    if (population >= offsets::ped::k_population_min &&
        population <= offsets::ped::k_population_max && needed(ped.address) == 0 &&
        may_go(ped.address, 0, 0, 0, 0, 0, 0) != 0) {
        remove(ped.address, 0);
        return {};
    }
    return std::unexpected(FrameworkError::refused("a mission or the player needs it"));
}

} // namespace

// Reads the game's global on each call instead of keeping a copy, so the answer follows a change
// of the player's ped. Gives 0 when the global can't be located or read.
std::uint64_t player_ped_address() {
    const std::uint64_t global = game_address(offsets::player::k_ped);
    return global == 0 ? 0 : read_u64_checked(global).value_or(0);
}

std::optional<PedRef> player_ped() {
    const std::uint64_t address = player_ped_address();
    if (address == 0) {
        return std::nullopt;
    }
    return live_ped(address);
}

// An error means the ped itself is gone or unreadable; being on foot is a success with an empty
// reference. The seat record is asked first, and the vehicle record only when it gives nothing.
Result<PedRef> vehicle_of(std::uint64_t ped, std::uint32_t generation) {
    if (!ped_live(ped, generation)) {
        return std::unexpected(FrameworkError::entity_gone(ped));
    }
    const std::optional<std::uint32_t> index = game_index_of(ped);
    if (!index) {
        return std::unexpected(FrameworkError::entity_gone(ped));
    }
    std::uint64_t vehicle = vehicle_by_seat(*index);
    if (vehicle == 0) {
        vehicle = vehicle_by_record(*index);
    }
    // An address the vehicle pool doesn't report as alive also ends up as no vehicle, through
    // vehicle_ref.
    return vehicle == 0 ? no_vehicle() : vehicle_ref(vehicle);
}

namespace {

// The model checks creation shares: finite input, a model of `kind`, loaded.
Result<ModelInfo> creatable_model(GameStateCell state, std::uint64_t now, std::uint64_t model,
                                  Vec3 position, float heading, std::uint8_t kind) {
    // The checks without side effects come first and loading comes last, so bad input or a wrong
    // kind never causes a model request.
    if (!finite(position) || !std::isfinite(heading)) {
        return std::unexpected(
            FrameworkError::invalid_argument("position and heading must be finite"));
    }
    const Result<ModelInfo> info = lookup_model(model);
    if (!info) {
        return info;
    }
    if (info->kind != kind) {
        return std::unexpected(FrameworkError(ErrorKind::WrongModelKind));
    }
    // Once this succeeds the model is held for the caller. Whoever gets a ModelInfo back must
    // therefore call release_model when done.
    const Result<> loaded = ensure_model_loaded(state, now, model, info->index);
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    return info;
}

} // namespace

Result<PedRef> create_ped(GameStateCell state, std::uint64_t now, std::uint64_t model,
                          Vec3 position, float heading) {
    const Result<ModelInfo> info =
        creatable_model(state, now, model, position, heading, offsets::model_info::k_kind_ped);
    if (!info) {
        return std::unexpected(info.error());
    }
    const auto fill = game_function<FillRecordFn>(offsets::ped::k_fn_fill_creation);
    const auto create = game_function<CreatePedFn>(offsets::ped::k_fn_create);
    const auto after = game_function<AfterCreateFn>(offsets::ped::k_fn_after_create);
    // Starts zeroed, so fields that neither the fill function nor the field list writes are 0. It
    // lives on the stack, so only what the game attached to it needs releasing.
    alignas(16) std::array<std::uint8_t, offsets::creation_record::k_size> record{};
    const float c = std::cos(heading);
    const float s = std::sin(heading);
    // Four rows of four: the two horizontal axes, the up axis, then the position. Heading 0 gives
    // unturned axes; a quarter turn makes the first row (0, 1, 0) and the second (-1, 0, 0), which
    // is counterclockwise seen from above.
    const float matrix[16] = {c, s, 0, 0, -s,         c,          0,          0,
                              0, 0, 1, 0, position.x, position.y, position.z, 0};
    const std::uint32_t index = info->index;
    fill(record.data(), &index, matrix);
    // These fixed values go in after the fill call, which could otherwise overwrite them, and
    // before the create call reads the record.
    for (const offsets::creation_record::Field& f : offsets::creation_record::k_ped_fields) {
        set_field(record.data(), f);
    }
    const std::uint64_t ped = create(record.data());
    if (ped != 0) {
        after(ped, 0, 0);
    }
    // Clean-up and model release run whether or not a ped came back, so a refused creation leaves
    // neither the record's contents nor the model request behind.
    clean_ped_record(record.data());
    release_model(state, model);
    // The game returns only an address. The pool supplies the generation, and a ped that isn't
    // alive there is reported as refused and never registered.
    const EntityHandle h = ped == 0 ? EntityHandle{} : entity_handle(PoolIndex::Peds, ped);
    if (!h.alive) {
        return std::unexpected(FrameworkError::refused("ped creation"));
    }
    // From here on remove_entity treats the ped as spawned here and deletes it without the mission
    // tests.
    register_spawned(ped, h.generation);
    record_spawn(state, now, ped, h.generation, model);
    rt::log("spawned ped {} at ({:.1}, {:.1}, {:.1})", format_model_hash(model), position.x,
            position.y, position.z);
    return PedRef::make(ped, h.generation);
}

// No path returns a vehicle. The shared checks still run, so a bad position or a wrong model gets
// its own error, and only a request that passes them ends as unsupported.
Result<EntityRef> create_vehicle(GameStateCell state, std::uint64_t now, std::uint64_t model,
                                 Vec3 position, float heading) {
    const Result<ModelInfo> info =
        creatable_model(state, now, model, position, heading, offsets::model_info::k_kind_vehicle);
    if (!info) {
        return std::unexpected(info.error());
    }
    // The model was made loaded for nothing: give the automatic request back.
    release_model(state, model);
    return std::unexpected(FrameworkError::unsupported("creating vehicles"));
}

Result<> remove_entity(const EntityRef& entity) {
    // Checked once here for all kinds; the helpers for vehicles and peds rely on it and don't test
    // again.
    if (!entity.is_live()) {
        return std::unexpected(FrameworkError::entity_gone(entity.address));
    }
    switch (entity.kind) {
    case EntityKind::Vehicle:
        return remove_vehicle(entity);
    case EntityKind::Object:
        // Being on the list is the permission to delete, and asking for it also takes the object
        // off the list, so a second call with the same reference is refused.
        if (!unregister_spawned(entity.address, entity.generation)) {
            return std::unexpected(
                FrameworkError::refused("only objects this mod spawned can be removed"));
        }
        if (const auto fn = game_function<ObjectOpFn>(offsets::object::k_fn_delete)) {
            fn(entity.address);
        }
        return {};
    case EntityKind::Building:
        return std::unexpected(FrameworkError::unsupported("removing buildings"));
    case EntityKind::Ped:
        return remove_ped(entity);
    // A reference without a kind can't be matched to a pool, so it gets the same error as an
    // entity that is gone.
    case EntityKind::None:
        break;
    }
    return std::unexpected(FrameworkError::entity_gone(entity.address));
}

// Brings an angle into the range above -pi up to and including pi. fmod keeps the sign and leaves
// less than one full turn, so a single correction is enough: 4.0 becomes about -2.283, 7.0 becomes
// about 0.717, and -pi itself becomes pi. Callers reject infinity first, because fmod would turn
// it into NaN.
float wrap_heading(float heading) {
    float h = std::fmod(heading, k_two_pi);
    if (h <= -k_pi) {
        h += k_two_pi;
    } else if (h > k_pi) {
        h -= k_two_pi;
    }
    return h;
}

Result<> set_ped_position(std::uint64_t ped, std::uint32_t generation, Vec3 position) {
    if (!finite(position)) {
        return std::unexpected(FrameworkError::invalid_argument("position must be finite"));
    }
    if (!ped_live(ped, generation)) {
        return std::unexpected(FrameworkError::entity_gone(ped));
    }
    // A missing operation is reported like a dead ped: the ped's function table or its entry
    // couldn't be read or didn't hold a usable address.
    if (!call_set_position(ped, position)) {
        return std::unexpected(FrameworkError::entity_gone(ped));
    }
    return {};
}

Result<> set_ped_heading(std::uint64_t ped, std::uint32_t generation, float heading) {
    if (!std::isfinite(heading)) {
        return std::unexpected(FrameworkError::invalid_argument("heading must be finite"));
    }
    if (!ped_live(ped, generation)) {
        return std::unexpected(FrameworkError::entity_gone(ped));
    }
    const std::uint64_t op = entity_operation(ped, offsets::entity::k_op_set_heading);
    if (op == 0) {
        return std::unexpected(FrameworkError::entity_gone(ped));
    }
    // The game gets the wrapped angle, so callers may pass any finite heading.
    reinterpret_cast<SetHeadingFn>(op)(ped, wrap_heading(heading));
    return {};
}

Result<> move_entity(const EntityRef& entity, Vec3 position) {
    if (!finite(position)) {
        return std::unexpected(FrameworkError::invalid_argument("position must be finite"));
    }
    if (!entity.is_live()) {
        return std::unexpected(FrameworkError::entity_gone(entity.address));
    }
    // Entities other than peds reach this point too, and their tables may hold a different
    // function in this slot. Only the listed ones are called with this signature; the rest are
    // refused as unsupported.
    if (!is_known(entity_operation(entity.address, offsets::entity::k_op_set_position),
                  offsets::entity::k_known_set_position)) {
        return std::unexpected(FrameworkError::unsupported("moving this kind of entity"));
    }
    // The result needs no test, since is_known has already ruled out a missing operation.
    call_set_position(entity.address, position);
    return {};
}

Result<> turn_entity(const EntityRef& entity, float heading) {
    if (!std::isfinite(heading)) {
        return std::unexpected(FrameworkError::invalid_argument("heading must be finite"));
    }
    if (!entity.is_live()) {
        return std::unexpected(FrameworkError::entity_gone(entity.address));
    }
    const std::uint64_t op = entity_operation(entity.address, offsets::entity::k_op_set_heading);
    if (!is_known(op, offsets::entity::k_known_set_heading)) {
        return std::unexpected(FrameworkError::unsupported("turning this kind of entity"));
    }
    // This function takes the angle twice, wrapped and as the caller gave it: a heading of 4.0 is
    // passed as about -2.283 and 4.0.
    reinterpret_cast<TurnFn>(op)(entity.address, wrap_heading(heading), heading);
    return {};
}

// Straight-line distance between the two positions, height included. If neither can be read, the
// error for `a` is the one returned.
Result<float> entity_distance(const EntityRef& a, const EntityRef& b) {
    const Result<Vec3> pa = a.position();
    if (!pa) {
        return std::unexpected(pa.error());
    }
    const Result<Vec3> pb = b.position();
    if (!pb) {
        return std::unexpected(pb.error());
    }
    const float dx = pa->x - pb->x, dy = pa->y - pb->y, dz = pa->z - pb->z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void register_spawned(std::uint64_t address, std::uint32_t generation) {
    SpawnedLock lock;
    std::vector<SpawnedPair>& pairs = lock.pairs();
    // Drops pairs whose entity has since died, so the list doesn't keep growing when the game
    // removes spawned peds itself. The new pair is added after this pass and first tested at the
    // next registration.
    std::erase_if(pairs, [](const SpawnedPair& p) { return !live_ped_or_object(p); });
    // Duplicates aren't looked for: a pair registered twice has to be unregistered twice.
    pairs.push_back({address, generation});
}

bool unregister_spawned(std::uint64_t address, std::uint32_t generation) {
    SpawnedLock lock;
    std::vector<SpawnedPair>& pairs = lock.pairs();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].address == address && pairs[i].generation == generation) {
            // The last pair fills the gap, which avoids shifting the others. The list's order
            // carries no meaning, so this changes nothing for callers.
            pairs[i] = pairs.back();
            pairs.pop_back();
            return true;
        }
    }
    return false;
}

// Only looks the pair up and doesn't ask the pools, so a dead entity still counts until a later
// registration prunes it.
bool is_spawned(std::uint64_t address, std::uint32_t generation) {
    SpawnedLock lock;
    return std::any_of(lock.pairs().begin(), lock.pairs().end(), [&](const SpawnedPair& p) {
        return p.address == address && p.generation == generation;
    });
}

// The entities themselves stay in the world. Afterwards their peds fall under the ordinary mission
// tests, and their objects can no longer be removed through remove_entity.
void forget_spawned() {
    SpawnedLock lock;
    lock.pairs() = {};
}

void record_spawn(GameStateCell state, std::uint64_t now, std::uint64_t entity,
                  std::uint32_t generation, std::uint64_t model) {
    ModelOutfitKeyFn key_of = nullptr;
    {
        // The shared borrow ends with this block. None is held while the callback runs or when the
        // mutable borrow is taken further down.
        auto held = state.borrow();
        key_of = held->model_outfit_key;
    }
    const std::optional<OutfitKey> key = key_of == nullptr ? std::nullopt : key_of(model, false, 0);
    // Without a callback, or when it has no key for the model, the spawn just isn't recorded; the
    // caller isn't told and the ped stays.
    if (!key) {
        return;
    }
    auto held = state.borrow_mut();
    held->spawn_records.push_back({*key, entity, now, generation});
}

// The block belongs to the caller and goes back through release_creation_record, which frees it
// with the same alignment. It is zeroed, so the pointers tested there start out as nothing to
// free.
void* alloc_creation_record() {
    void* record = rt::heap_alloc(offsets::creation_record::k_size, k_creation_record_alignment);
    std::memset(record, 0, offsets::creation_record::k_size);
    return record;
}

void release_creation_record(void* block) {
    if (block == nullptr) {
        return;
    }
    auto* record = static_cast<std::uint8_t*>(block);
    // Offsets are in bytes from the start of the record, and memcpy lets these helpers write into
    // raw memory at any alignment.
    const auto put64 = [&](std::uint64_t offset, std::uint64_t value) {
        std::memcpy(record + offset, &value, 8);
    };
    const auto put32 = [&](std::uint64_t offset, std::uint32_t value) {
        std::memcpy(record + offset, &value, 4);
    };
    const auto get64 = [&](std::uint64_t offset) {
        std::uint64_t value;
        std::memcpy(&value, record + offset, 8);
        return value;
    };
    const auto free_game_block =
        game_function<AddressFn>(offsets::creation_record::k_fn_free_game_block);
    // Stored before the part at 280 is released; the word at 158 below is likewise set before the
    // steps that follow it. Keep this order when changing the sequence.
    put64(offsets::creation_record::k_release_word_350,
          offsets::creation_record::k_release_word_350_value);
    if (const auto fn = game_function<AddressFn>(offsets::creation_record::k_fn_release_part_280)) {
        // Takes the address of a part inside the record, whereas the release for 130 below is
        // handed the value stored there.
        fn(reinterpret_cast<std::uintptr_t>(record + offsets::creation_record::k_release_part_280));
    }
    put64(offsets::creation_record::k_release_word_158,
          offsets::creation_record::k_release_word_158_value);
    put32(offsets::creation_record::k_release_word_144, 0);
    if (get64(offsets::creation_record::k_release_pointer_148) != 0 && free_game_block != nullptr) {
        free_game_block(get64(offsets::creation_record::k_release_pointer_148));
    }
    put32(offsets::creation_record::k_release_word_140, 0);
    // Cleared once its block has been freed, so no later step finds a pointer to freed memory.
    put64(offsets::creation_record::k_release_pointer_148, 0);
    if (const auto fn = game_function<AddressFn>(offsets::creation_record::k_fn_release_130)) {
        fn(get64(offsets::creation_record::k_word_130));
    }
    put32(offsets::creation_record::k_release_word_cc, 0);
    if (get64(offsets::creation_record::k_release_pointer_d0) != 0 && free_game_block != nullptr) {
        free_game_block(get64(offsets::creation_record::k_release_pointer_d0));
    }
    // Has to come last, because the steps above still read and write the record.
    rt::heap_free(block, k_creation_record_alignment);
}

// Takes the pool's live items once, so entities that appear later aren't part of the scan. The
// exclude list is copied and needn't outlive the constructor. The cast relies on PoolIndex and
// EntityKind using the same numbers.
RadiusScan::RadiusScan(PoolIndex pool, Vec3 centre, float radius,
                       std::span<const std::uint64_t> exclude)
    : items_(Pool::live_items(pool)), kind_(static_cast<EntityKind>(pool)), centre_(centre),
      radius_(radius), exclude_(exclude.begin(), exclude.end()) {}

// Each call continues where the last one stopped and returns the next hit in pool order, not the
// nearest. An empty result means the items are used up.
std::optional<RadiusHit> RadiusScan::next() {
    while (at_ < items_.size()) {
        const std::uint64_t item = items_[at_++];
        if (std::find(exclude_.begin(), exclude_.end(), item) != exclude_.end()) {
            continue;
        }
        // An item may have died since the list was taken, so it is checked again and its current
        // generation goes into the hit.
        const EntityHandle h = entity_handle(kind_, item);
        if (!h.alive) {
            continue;
        }
        const EntityRef entity{item, h.generation, kind_};
        const Result<Vec3> p = entity.position();
        if (!p) {
            continue;
        }
        const float dx = p->x - centre_.x, dy = p->y - centre_.y, dz = p->z - centre_.z;
        const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The edge counts as inside: an entity 3 and 4 units away on two axes is at distance 5 and
        // is found with radius 5. A NaN distance fails the comparison and is skipped.
        if (distance <= radius_) {
            return RadiusHit{distance, entity};
        }
    }
    return std::nullopt;
}

std::vector<RadiusHit> entities_within(PoolIndex pool, Vec3 centre, float radius,
                                       std::span<const std::uint64_t> exclude) {
    std::vector<RadiusHit> hits;
    RadiusScan scan(pool, centre, radius, exclude);
    // Draws hits from the one scan object until none is left, which works because the scan
    // remembers its place.
    while (std::optional<RadiusHit> hit = nearest_in_radius(scan)) {
        hits.push_back(*hit);
    }
    // Stable, so entities at equal distance keep the order in which they were found.
    std::stable_sort(hits.begin(), hits.end(), [](const RadiusHit& a, const RadiusHit& b) {
        return total_order_key(a.distance) < total_order_key(b.distance);
    });
    return hits;
}

Result<std::vector<EntityRef>> entities_near(PoolIndex pool, Vec3 centre, float radius) {
    // Zero is allowed and finds only entities exactly at the centre. A negative radius is an error
    // here, while entities_within would just find nothing.
    if (radius < 0) {
        return std::unexpected(FrameworkError::invalid_argument("the radius must be >= 0"));
    }
    std::vector<EntityRef> refs;
    for (const RadiusHit& hit : entities_within(pool, centre, radius, {})) {
        refs.push_back(hit.entity);
    }
    return refs;
}

Result<std::vector<PedRef>> peds_near(Vec3 centre, float radius) {
    const Result<std::vector<EntityRef>> near = entities_near(PoolIndex::Peds, centre, radius);
    if (!near) {
        return std::unexpected(near.error());
    }
    const std::uint64_t player = player_ped_address();
    std::vector<PedRef> peds;
    for (const EntityRef& e : *near) {
        // The player is filtered out after the search, which leaves the others in order of
        // distance. When the player's address is 0, nobody is dropped for it.
        if (e.kind == EntityKind::Ped && e.address != player) {
            peds.push_back(PedRef::make(e.address, e.generation));
        }
    }
    return peds;
}

Result<std::vector<PedRef>> peds_near_player(float radius) {
    const std::optional<PedRef> player = player_ped();
    if (!player) {
        return std::unexpected(FrameworkError::entity_gone(player_ped_address()));
    }
    // Needed to know whether a second address must be excluded. An error here ends the search, but
    // being on foot doesn't.
    const Result<PedRef> vehicle = vehicle_of(player->address, player->generation);
    if (!vehicle) {
        return std::unexpected(vehicle.error());
    }
    const Result<Vec3> centre = ped_position(player->address, player->generation);
    if (!centre) {
        return std::unexpected(centre.error());
    }
    // Both addresses are always stored, but the span passed below covers only the first when the
    // player is on foot, so an absent vehicle's address is never compared.
    const std::uint64_t exclude[2] = {player->address, vehicle->address};
    std::vector<PedRef> peds;
    for (const RadiusHit& hit :
         entities_within(PoolIndex::Peds, *centre, radius,
                         std::span<const std::uint64_t>(exclude, vehicle->absent() ? 1 : 2))) {
        peds.push_back(PedRef::make(hit.entity.address, hit.entity.generation));
    }
    return peds;
}

// In pool order and with the player included. live_ped adds the generation, and an item it doesn't
// accept is left out.
std::vector<PedRef> all_peds() {
    std::vector<PedRef> peds;
    for (const std::uint64_t item : Pool::live_items(PoolIndex::Peds)) {
        if (const std::optional<PedRef> ped = live_ped(item)) {
            peds.push_back(*ped);
        }
    }
    return peds;
}

Result<> teleport_to_waypoint(GameStateCell state, std::uint64_t now, const PedRef& ped) {
    if (!ped_live(ped.address, ped.generation)) {
        return std::unexpected(FrameworkError::entity_gone(ped.address));
    }
    const std::optional<WaypointPosition> waypoint = waypoint_position();
    if (!waypoint) {
        return std::unexpected(FrameworkError(ErrorKind::NotFound));
    }
    const Result<PedRef> vehicle = vehicle_of(ped.address, ped.generation);
    if (!vehicle) {
        return std::unexpected(vehicle.error());
    }
    // Only the ped would be moved, so a ped in a vehicle is turned away before anything has
    // changed.
    if (!vehicle->absent()) {
        return std::unexpected(FrameworkError::refused("get out of the vehicle first"));
    }
    const auto ground = game_function<GroundFn>(offsets::world::k_fn_ground_height);
    const float g = ground == nullptr ? 0.0f : ground(waypoint->x, waypoint->y);
    // A ground height of 0 is taken as unknown. Ground at 35 puts the ped at 45, while 0, NaN or a
    // missing function puts it at 1000.
    const float z =
        std::isfinite(g) && g != 0.0f ? g + k_teleport_above_ground : k_teleport_unknown_ground;
    if (!call_set_position(ped.address, {waypoint->x, waypoint->y, z})) {
        return std::unexpected(FrameworkError::entity_gone(ped.address));
    }
    {
        // Written only after the move succeeded, so a failed teleport leaves an earlier settle
        // entry untouched. It keeps the ped's generation and the chosen height with the start
        // time, and the borrow ends before logging.
        auto held = state.borrow_mut();
        held->teleport_settle = {1, ped.address, now, ped.generation, waypoint->x, waypoint->y, z};
    }
    rt::log("teleport: to the waypoint at ({:.1}, {:.1}), waiting at height {:.1}", waypoint->x,
            waypoint->y, z);
    return {};
}

void request_world_at(Vec3 position) {
    const float at[4] = {position.x, position.y, position.z, 0.0f};
    // Does nothing when the function can't be found, and the caller gets no sign of it.
    if (const auto fn = game_function<RequestPositionFn>(offsets::world::k_fn_request_position)) {
        fn(at);
    }
}

std::optional<float> probe_ground(Vec3 from) {
    const auto probe = game_function<GroundProbeFn>(offsets::world::k_fn_ground_probe);
    if (probe == nullptr) {
        return std::nullopt;
    }
    const float at[4] = {from.x, from.y, from.z, 0.0f};
    float height = 0.0f;
    // Working space for the probe, zeroed for each call so nothing carries over from an earlier
    // one.
    alignas(16) std::array<std::uint8_t, offsets::world::k_ground_probe_scratch_size> scratch{};
    // The probe's return value says whether `height` was set. A height of 0 is therefore a valid
    // answer here, unlike in teleport_to_waypoint, where 0 stands for unknown ground.
    if (probe(at, &height, scratch.data()) == 0 || !std::isfinite(height)) {
        return std::nullopt;
    }
    return height;
}

} // namespace quarn
