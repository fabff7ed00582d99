// Task copy: reading a ped's task tree (which of its slots 3, 4 and 5 hold which chains of task
// types), cloning the active tasks of one ped into the tree of another, and the text of a
// snapshot for the log.
//
// The game keeps a ped's running behaviour in the task tree of its intelligence record: six task
// slots, each the head of a short chain of typed task nodes. Everything here reads that memory
// through the guarded readers: a pointer taken from game memory is followed only when it is a
// plausible user address aligned to 8, anything else counts as absent. A function read from game
// memory (a node's clone slot, the slot of the object told after a copy) is called only when it
// lies in the game image's code region. Nothing is written to game memory but by the tree's own
// setter. Home thread only, inside the tick or an action.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sembla {

// A chain is read for at most this many nodes.
inline constexpr std::size_t k_task_chain_max = 8;
// The tree word of a ped without a task tree.
inline constexpr std::uint32_t k_no_task_tree = 0xFFFFFFFF;

struct TaskChain {
    std::uint64_t slot = 0;           // 3 to 5
    std::vector<std::uint32_t> types; // along the chain, 1 to 8
    friend bool operator==(const TaskChain&, const TaskChain&) = default;
};

struct TaskSnapshot {
    std::vector<TaskChain> chains; // the slots 3, 4, 5 that hold a task, in that order
    std::uint32_t tree_word = k_no_task_tree;
    friend bool operator==(const TaskSnapshot&, const TaskSnapshot&) = default;
};

// What a copy gave: (slot, task type), in the order 5, 4, 3.
using CopiedTasks = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
// A copy's result: what was given, or one of the texts "no task tree (or an unknown game
// build)", "unknown task tree", "busy" (the one a caller retries), "no task to copy".
using CopyResult = std::expected<CopiedTasks, std::string>;
inline constexpr std::string_view k_copy_busy = "busy";

// The ped's task tree: none on another game build, for an implausible ped, or when the
// intelligence record or the tree pointer is not plausible.
std::optional<std::uint64_t> task_tree_of(std::uint64_t ped);
// The six slot pointers, each 0 when not plausible; all 0 without a tree.
std::array<std::uint64_t, 6> task_slots(std::uint64_t ped);
// Appends the types along the chain from `node`: at most 8 nodes, ending after a node whose
// go-on value is not positive, whose next pointer is itself or is not plausible.
void task_chain_types(std::uint64_t node, std::vector<std::uint32_t>& out);
TaskSnapshot task_snapshot(std::uint64_t ped);
// "[3]114>1 [5]2"; "none" without chains.
std::string task_snapshot_text(const std::vector<TaskChain>& chains);
// The clip value of the first type-1 node along slots 3, 4, 5 that holds one; 0 for none.
std::uint64_t task_clip_of(std::uint64_t ped);
// A chain for slot 3, or any chain holding the type 114, 119 or 123.
bool has_activity(const std::vector<TaskChain>& chains);
// Clones the tasks of `from` in its slots 5, 4, 3 into the tree of `to`.
CopyResult copy_ped_task(std::uint64_t from, std::uint64_t to);
// "[(5, 1), (3, 114)]".
std::string copied_text(const CopiedTasks& copied);

} // namespace sembla
