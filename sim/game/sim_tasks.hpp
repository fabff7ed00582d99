// The simulated game's task system, faces and speech records: what the mod's task copy and the
// stand-ins' face and speech hand-over read and call.
//
//   SimTasks tasks(game);                    // the code signatures, the functions, the record
//   tasks.give_tree(ped);                    // an intelligence record with an empty task tree
//   tasks.set_chain(ped, 3, {114, 1});       // slot 3: a node of type 114, then one of type 1
//
// Code: the twelve task-feature signatures and the two of the face hand-over are written at
// their image offsets as working code. Where the library calls the function at a signature (the
// intelligence record at 0x4DA10F0, the tree setter at 0x481720, the slot clearing at 0x1121D40,
// the face object at 0x51DC340, the clip player at 0x3990A80), the signature's bytes are the
// function's first instructions, and the code after them undoes what they did and jumps to a
// recording stub (`k_sim_body_*`), so a test sees every call there with the caller's arguments.
// The other setter (0x1121D90), the speech functions and the nodes' clone and the object-after-copy
// slot are plain recording stubs.
//
// Records (game heap): an intelligence record of 0x700 bytes per ped, its game index (+0x9C of
// the ped) its key; the task tree at +0x650 (virtual table with the setter at +0x40, the tree
// word at +0x10, six slots at +0x20); the object at +0x640 whose virtual table's sixth slot
// counts its calls. Task nodes of 0x4D0 bytes: virtual table at +0 (clone at +0x20), next node at
// +0x20, go-on value at +0x68 (1 while the chain goes on), type at +0xD0, clip at +0x4C0. A clone
// is a new node of the source's type (or the type `set_clone_type` gave it), alone in its chain.
// The setter stores its task in the tree's slot. With `auto_trees` the intelligence function
// gives every game index it does not know an empty tree (peds the library creates); without it
// such an index has no record (0).
//
// Face objects (0x500 bytes): the current clip at +0x420, a clip being a block whose first word
// is a plausible pointer; the clip player makes the clip the object's current one. Speech records
// (0x600 bytes) by game index: the current line at +0x100; a line (0x300 bytes) has its state at
// +0x214 and its flags byte at +0x2AC; sharing a line stores it in the slot given, the start
// function sets bit 0 of the talking byte at +0x588.
//
// One SimTasks is active at a time, on an active SimGame.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace quarn::sim {

class SimGame;

inline constexpr std::uint64_t k_sim_fn_intelligence = 0x4DA10F0;
inline constexpr std::uint64_t k_sim_fn_set_task = 0x481720;
inline constexpr std::uint64_t k_sim_fn_set_task_b = 0x1121D90;
inline constexpr std::uint64_t k_sim_fn_clear_slot = 0x1121D40;
inline constexpr std::uint64_t k_sim_task_system = 0x7455E68;
inline constexpr std::uint64_t k_sim_fn_face_object = 0x51DC340;
inline constexpr std::uint64_t k_sim_fn_play_clip = 0x3990A80;
inline constexpr std::uint64_t k_sim_fn_speech_record = 0x50BCCA0;
inline constexpr std::uint64_t k_sim_fn_share_line = 0x322280;
inline constexpr std::uint64_t k_sim_fn_speech_mode = 0x200CF0;
inline constexpr std::uint64_t k_sim_fn_speech_start = 0x50BE200;
// The recording stubs behind the signed functions, and the plain ones of the records.
inline constexpr std::uint64_t k_sim_body_intelligence = 0x5E00000;
inline constexpr std::uint64_t k_sim_body_set_task = 0x5E00040;
inline constexpr std::uint64_t k_sim_body_clear_slot = 0x5E00080;
inline constexpr std::uint64_t k_sim_body_face_object = 0x5E000C0;
inline constexpr std::uint64_t k_sim_body_play_clip = 0x5E00100;
inline constexpr std::uint64_t k_sim_fn_clone = 0x5E00140;
inline constexpr std::uint64_t k_sim_fn_after_copy = 0x5E00180;
// A function outside the image's code region (the built-in region ends at 0x5F40966).
inline constexpr std::uint64_t k_sim_fn_outside_code = 0x6000000;

class SimTasks {
public:
    explicit SimTasks(SimGame& game);
    ~SimTasks();
    SimTasks(const SimTasks&) = delete;
    SimTasks& operator=(const SimTasks&) = delete;
    static SimTasks* active();

    bool auto_trees = false;

    // The task system's busy flag.
    void set_busy(bool busy);
    // An intelligence record with an empty tree for the ped (kept when it has one); the tree's
    // setter is the function at `setter_offset`. Answers the tree.
    std::uint64_t give_tree(std::uint64_t ped, std::uint64_t setter_offset = k_sim_fn_set_task);
    std::uint64_t record_of(std::uint64_t ped) const;
    std::uint64_t tree_of(std::uint64_t ped) const;
    // A chain of new nodes of these types into the tree's slot (the ped gets a tree first);
    // answers the head. An empty list empties the slot.
    std::uint64_t set_chain(std::uint64_t ped, std::size_t slot,
                            const std::vector<std::uint32_t>& types);
    std::uint64_t slot(std::uint64_t ped, std::size_t slot) const;
    // The types along the chain from the slot (as the game links it: at most 16 nodes).
    std::vector<std::uint32_t> chain(std::uint64_t ped, std::size_t slot) const;
    std::uint64_t make_node(std::uint32_t type);
    void link(std::uint64_t node, std::uint64_t next);
    void set_clip(std::uint64_t node, std::uint64_t clip);
    void set_clone_type(std::uint64_t node, std::uint32_t type);
    // The node's virtual table's clone slot gets this function instead.
    void set_clone_function(std::uint64_t node, std::uint64_t function);
    int after_copy_calls() const { return after_copy_calls_; }

    // A face object for the ped; its current clip (0 for none).
    std::uint64_t give_face(std::uint64_t ped);
    // A new clip block made the ped's current clip; answers it.
    std::uint64_t play_new_clip(std::uint64_t ped);
    std::uint64_t face_clip(std::uint64_t ped) const;
    // A speech record for the ped; a line of `state` (playing or not) made its current one.
    std::uint64_t give_speech(std::uint64_t ped);
    std::uint64_t set_line(std::uint64_t ped, std::uint32_t state, bool playing);
    std::uint64_t line_of(std::uint64_t ped) const;

    // What the game callbacks do.
    std::uint64_t intelligence(std::uint32_t game_index);
    void set_task(std::uint64_t tree, std::uint64_t task, std::uint64_t slot);
    std::uint64_t clone(std::uint64_t node);
    void after_copy() { ++after_copy_calls_; }
    std::uint64_t face_object(std::uint32_t game_index) const;
    void play_clip(std::uint64_t face, std::uint64_t clip);
    std::uint64_t speech_record(std::uint32_t game_index) const;

private:
    std::uint32_t index_of(std::uint64_t ped) const;
    std::uint64_t new_tree(std::uint64_t setter_offset);
    std::uint64_t node_vtable(std::uint64_t clone_function);

    SimGame& game_;
    std::uint64_t system_record_ = 0;
    std::uint64_t after_copy_vtable_ = 0;
    std::map<std::uint64_t, std::uint64_t> tree_vtables_; // by setter offset
    std::map<std::uint64_t, std::uint64_t> node_vtables_; // by clone function
    std::map<std::uint32_t, std::uint64_t> records_;      // by game index
    std::map<std::uint64_t, std::uint32_t> clone_types_;  // by node
    std::map<std::uint32_t, std::uint64_t> faces_;        // by game index
    std::map<std::uint32_t, std::uint64_t> speech_;       // by game index
    int after_copy_calls_ = 0;
    SimTasks* outer_ = nullptr;
};

} // namespace quarn::sim
