// The simulated game's cameras, clock, shape tests and cutscene records, answering as the game
// does.
//
//   SimCameras cameras(game);             // every function and command at its image offset
//   cameras.set_game_camera({1, 2, 3}, {0, 0, 0}, 60);
//   cameras.set_clock(13, 30);
//
// Cameras: the camera manager (from the manager function) holds its render state at +0x258: 2
// while the game's own camera renders, 1 while a scripted one does. The creation body at image
// + 0x5A734CF is code that ends in the game's epilogue (entered past its prologue) and answers
// the next free id in eax; the upper half of rax is noise, as the game leaves it. Ids are held by
// the manager until the drop function lets them go; the camera commands work on the scripted
// cameras, which the destroy command removes (answering 1 for the camera that rendered).
// Creating and dropping ids must happen under the camera lock (image + 0xAAD44E0); every taking
// and release of a lock word through the game's two lock functions is counted, and a creation
// or drop without the lock, a release of a free lock and a lock still held at the end are
// reported to the host.
//
// Clock: hours and minutes. Shape tests: the start command answers a new id (or 0 when
// refused) and records what it saw; the read command checks its four buffers arrived zeroed,
// answers the planned result once per id (an unknown id answers status 0) and reports a test
// never read at the end.
//
// Cutscenes: three slot pointers, each to a page-backed record (u32 state at +0x258, flag byte
// at +0x25E) that can be freed (decommitted); the scene container (group count at +0x08, group
// array at +0x10, room for 66 groups of 272 bytes) with page-backed objects (record pointer at
// +0x08, whose byte +0x158 holds the flags; u32 type at +0x43C). Its lock (image + 0x8003018)
// is taken with a zeroed 64-bit token; reads of the container are not watched, only counted
// through the lock.
//
// Commands with an argument or result count other than the game's are reported. One SimCameras
// is active at a time, on an active SimGame. It places the game's lock-word functions (shared
// with the outfit records); made after a SimOutfits, it takes them over.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sim/game/sim_entities.hpp"

namespace quarn::sim {

class SimGame;
struct SimCommandContext;

inline constexpr std::uint64_t k_sim_camera_lock = 0xAAD44E0;
inline constexpr std::uint64_t k_sim_container_lock = 0x8003018;
inline constexpr std::uint32_t k_sim_container_groups = 66; // room for one group over the limit

struct SimCamera {
    SimPosition position{};
    SimPosition rotation{};
    float fov = 0;
    bool active = false;
    std::uint64_t rotation_order = 0;
};

// What one creation saw.
struct SimCameraCreation {
    std::uint64_t manager;
    std::uint64_t kind;
    bool under_lock;
};

struct SimShapeTest {
    SimPosition start{};
    SimPosition end{};
    std::uint64_t flags = 0;
    std::uint64_t ignored[2] = {0, 0};
    std::uint64_t last = 0;
};

// The planned answer of the shape-test read.
struct SimProbeAnswer {
    std::uint32_t status = 2;
    std::uint32_t hit = 0;
    SimPosition position{};
    SimPosition normal{};
    std::uint64_t handle[2] = {0, 0};
};

class SimCameras {
public:
    explicit SimCameras(SimGame& game);
    ~SimCameras();
    SimCameras(const SimCameras&) = delete;
    SimCameras& operator=(const SimCameras&) = delete;
    static SimCameras* active();

    // --- The camera manager and the game's own camera ---
    std::uint64_t manager() const { return manager_; }
    // What the manager function answers: the manager, 0 (none), or any other value.
    void set_manager_answer(std::uint64_t value) { manager_answer_ = value; }
    void remove_manager() { manager_answer_ = 0; }
    std::uint32_t render_state() const;
    void set_render_state(std::uint32_t state);
    void set_game_camera(SimPosition position, SimPosition rotation, float fov);
    std::uint64_t rotation_order_asked() const { return rotation_order_asked_; }

    // --- Scripted cameras ---
    std::optional<SimCamera> camera(std::int32_t id) const;
    std::size_t camera_count() const { return cameras_.size(); }
    bool id_held(std::int32_t id) const { return ids_.count(id) != 0; }
    // The camera that renders: -1 while the game's own does.
    std::int32_t rendering() const { return rendering_; }
    const std::vector<SimCameraCreation>& creations() const { return creations_; }
    const std::vector<std::int32_t>& dropped() const { return dropped_; }
    bool refuse_creation = false; // the creation body answers -1
    // A camera made from here on is not one the camera commands know (a game that lost it).
    bool lose_new_cameras = false;
    int camera_lock_takings() const { return camera_lock_takings_; }
    int camera_lock_releases() const { return camera_lock_releases_; }

    // --- Clock ---
    void set_clock(std::uint32_t hours, std::uint32_t minutes);

    // --- Shape tests ---
    void set_probe_answer(const SimProbeAnswer& answer) { probe_answer_ = answer; }
    bool refuse_probe = false; // the start command answers 0
    const std::vector<SimShapeTest>& probes() const { return probes_; }
    std::size_t probes_pending() const { return pending_probes_.size(); }

    // --- Cutscene slots ---
    // Slot `index` (0..2) points at a fresh record with this state and flag byte.
    void set_slot(int index, std::uint32_t state, std::uint8_t flags);
    void set_slot_pointer(int index, std::uint64_t value);
    std::uint64_t slot_record(int index) const { return slot_records_[index]; }
    void free_slot(int index); // its record's page is decommitted

    // --- The scene container ---
    // Puts an object of this type, whose state record holds `flags`, into the next entry.
    std::uint64_t add_scene_object(std::uint32_t type, std::uint8_t flags);
    void set_object_record(std::uint64_t object, std::uint64_t value);
    void free_object(std::uint64_t object); // its page is decommitted
    void set_group_count(std::uint32_t count);
    void set_container_pointer(std::uint64_t value);
    std::uint64_t container() const { return container_; }
    std::uint64_t groups() const { return groups_; }
    int container_lock_takings() const { return container_lock_takings_; }
    int container_lock_releases() const { return container_lock_releases_; }

    // What the game callbacks do.
    std::uint64_t manager_answer() const { return manager_answer_; }
    std::uint64_t create(std::uint64_t manager, std::uint64_t kind);
    void drop(std::uint64_t manager, std::int32_t id);
    void lock(std::uint64_t word);
    void unlock(std::uint64_t word);
    void container_lock(const std::uint64_t* token, std::uint64_t word);
    void container_unlock(std::uint64_t word);
    void render_scripted(std::uint64_t manager, std::uint64_t zero, std::uint64_t one);
    void give_view_back(std::uint64_t manager, std::uint64_t zero, std::uint64_t one);
    // `name` the command, for reports; false (and reported) when the counts are not the game's.
    bool expect(const SimCommandContext* c, std::uint32_t args, std::uint32_t results,
                const char* name);
    void command_exists(SimCommandContext* c);
    void command_set_position(SimCommandContext* c);
    void command_set_rotation(SimCommandContext* c);
    void command_set_fov(SimCommandContext* c);
    void command_activate(SimCommandContext* c);
    void command_destroy(SimCommandContext* c);
    void command_camera_position(SimCommandContext* c);
    void command_camera_rotation(SimCommandContext* c);
    void command_camera_fov(SimCommandContext* c);
    void command_hours(SimCommandContext* c);
    void command_minutes(SimCommandContext* c);
    void command_probe_start(SimCommandContext* c);
    void command_probe_read(SimCommandContext* c);

private:
    std::uint64_t page();
    void check_manager(std::uint64_t manager, const char* what);
    void write_code_body();

    SimGame& game_;
    std::uint64_t manager_ = 0;
    std::uint64_t manager_answer_ = 0;
    SimPosition game_position_{};
    SimPosition game_rotation_{};
    float game_fov_ = 0;
    std::uint64_t rotation_order_asked_ = 0;
    std::map<std::int32_t, SimCamera> cameras_;
    std::set<std::int32_t> ids_;
    std::int32_t active_ = -1;
    std::int32_t rendering_ = -1;
    std::vector<SimCameraCreation> creations_;
    std::vector<std::int32_t> dropped_;
    int camera_lock_depth_ = 0;
    int camera_lock_takings_ = 0;
    int camera_lock_releases_ = 0;
    std::map<std::uint64_t, int> other_locks_; // lock words other than the camera lock
    std::uint32_t hours_ = 0;
    std::uint32_t minutes_ = 0;
    SimProbeAnswer probe_answer_{};
    std::vector<SimShapeTest> probes_;
    std::set<std::uint32_t> pending_probes_;
    std::uint32_t next_probe_ = 1;
    std::array<std::uint64_t, 3> slot_records_{};
    std::uint64_t container_ = 0;
    std::uint64_t groups_ = 0;
    std::uint32_t objects_ = 0;
    int container_lock_depth_ = 0;
    int container_lock_takings_ = 0;
    int container_lock_releases_ = 0;
    SimCameras* outer_ = nullptr;
};

} // namespace quarn::sim
