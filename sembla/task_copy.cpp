/*
 * Turns a ped's address into its task tree and slot pointers, then either describes the chains
 * found there or clones them into another ped's tree. Small helpers make each doubtful game read
 * an optional, the chain walks are built on them, and the public functions combine both. An absent
 * value travels up as nullopt or 0; only the copy turns it into an error text. Nothing is kept
 * between calls, so each function resolves the tree afresh from the ped.
 */
#include "sembla/task_copy.hpp"

#include <algorithm>
#include <optional>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/lookups.hpp"
#include "quarn/game/offsets.hpp"

namespace sembla {

namespace {

namespace intel = quarn::offsets::intelligence;
namespace tree = quarn::offsets::task_tree;
namespace node_at = quarn::offsets::task_node;

// Snapshots, clip lookups and copies look at slots 3 to 5 alone; task_slots also reads 0 to 2,
// which these functions leave aside.
constexpr std::uint64_t k_first_chain_slot = 3;
constexpr std::uint64_t k_last_chain_slot = 5;

using RecordOfIndexFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t game_index);
using SetTaskFn = void(QUARN_WINAPI*)(std::uint64_t tree, std::uint64_t task, std::uint64_t slot);
using CloneFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t node);
using AfterCopyFn = void(QUARN_WINAPI*)(std::uint64_t object);

// The 8 is the alignment asked for: 0x10004 is refused because it leaves 4 over.
bool plausible(std::uint64_t value) {
    return quarn::is_plausible_pointer(value, 8);
}

// The reader for pointers that will be followed. Plain numbers and function addresses go through
// the other checked readers, as they need not be aligned to 8.
std::optional<std::uint64_t> read_pointer(std::uint64_t address) {
    return quarn::read_ptr8_checked(address);
}

// The intelligence record of the ped, when the ped is plausible and its id readable.
std::optional<std::uint64_t> intelligence_of(std::uint64_t ped) {
    if (!plausible(ped)) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> id =
        quarn::read_u32_checked(ped + quarn::offsets::entity::k_game_index);
    const auto fn = quarn::game_function<RecordOfIndexFn>(intel::k_fn_of_index);
    // Both are needed before the call: the id is its argument, and calling a null function would
    // crash.
    if (!id || fn == nullptr) {
        return std::nullopt;
    }
    // The game's own lookup gives this address, yet it is tested like one read from memory,
    // because callers add offsets to it and read there.
    const std::uint64_t record = fn(*id);
    return plausible(record) ? std::optional(record) : std::nullopt;
}

// The word holds more than the type, so it is masked before any comparison: with the 11-bit mask,
// 0x801 reads as type 1.
std::optional<std::uint32_t> node_type(std::uint64_t node) {
    const std::optional<std::uint32_t> raw = quarn::read_u32_checked(node + node_at::k_type);
    return raw ? std::optional(*raw & node_at::k_type_mask) : std::nullopt;
}

// The next node of the chain, or none where the chain ends.
std::optional<std::uint64_t> next_node(std::uint64_t node) {
    // Read as signed, so a value with its top bit set ends the chain just as 0 does.
    const std::optional<std::int32_t> goes_on =
        quarn::read_value_checked<std::int32_t>(node + node_at::k_goes_on);
    if (!goes_on || *goes_on <= 0) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> next = read_pointer(node + node_at::k_next);
    // Catches a node linked to itself. A longer loop, such as two nodes pointing at each other, is
    // not noticed here and is cut by the node limit in the callers' loops.
    if (!next || *next == node) {
        return std::nullopt;
    }
    return next;
}

// The first type-1 node along the chain from `node` (at most 8 nodes).
std::optional<std::uint64_t> first_clip_node(std::uint64_t node) {
    std::optional<std::uint64_t> at = node;
    for (std::size_t i = 0; at && i < k_task_chain_max; ++i) {
        // An unreadable type is nullopt, which compares unequal, so the walk tries the next node;
        // task_chain_types ends at such a node instead.
        if (node_type(*at) == node_at::k_type_clip) {
            return at;
        }
        at = next_node(*at);
    }
    return std::nullopt;
}

bool holds(const std::vector<std::uint32_t>& types, std::uint32_t type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// A function pointer read from game memory is called only inside the image's code.
bool in_game_code(const quarn::CodeRegion& region, std::uint64_t function) {
    // The lower bound is tested first because the unsigned subtraction below would wrap to a huge
    // offset. With a base of 0 there is no region to test against, so every function is refused.
    if (region.image_base == 0 || function < region.image_base) {
        return false;
    }
    const std::uint64_t offset = function - region.image_base;
    // The end is exclusive: a function exactly at code_end is outside.
    return offset >= region.code_start && offset < region.code_end;
}

// The function in slot `op` of the virtual table of `object`, when the table is plausible and
// the function lies in the game's code.
std::optional<std::uint64_t> code_in_vtable(const quarn::CodeRegion& region, std::uint64_t object,
                                            std::uint64_t op) {
    const std::optional<std::uint64_t> vtable = read_pointer(object);
    if (!vtable) {
        return std::nullopt;
    }
    // `op` is a byte offset, not an index: 0x28 is the sixth 8-byte entry. The entry is read as a
    // plain number because code need not be aligned to 8; the code range test takes the place of
    // the pointer test.
    const std::optional<std::uint64_t> function = quarn::read_u64_checked(*vtable + op);
    if (!function || !in_game_code(region, *function)) {
        return std::nullopt;
    }
    return function;
}

// The node slot `j` is copied from.
std::optional<std::uint64_t> source_node(const std::array<std::uint64_t, 6>& slots, std::uint64_t j,
                                         bool prefer_clip) {
    if (slots[j] == 0) {
        return std::nullopt;
    }
    // The fallback to the head matters because the caller decided prefer_clip from an earlier read
    // of the slots, and the chain may no longer hold such a node.
    if (j == k_last_chain_slot && prefer_clip) {
        return first_clip_node(slots[j]).value_or(slots[j]);
    }
    return slots[j];
}

} // namespace

std::optional<std::uint64_t> task_tree_of(std::uint64_t ped) {
    // Tested before anything else, because the offsets and function addresses used from here on
    // hold for the matching game build.
    if (!quarn::game_build_matches()) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> record = intelligence_of(ped);
    if (!record) {
        return std::nullopt;
    }
    return read_pointer(*record + intel::k_task_tree);
}

std::array<std::uint64_t, 6> task_slots(std::uint64_t ped) {
    std::array<std::uint64_t, 6> slots{};
    const std::optional<std::uint64_t> at = task_tree_of(ped);
    if (!at) {
        return slots;
    }
    for (std::size_t j = 0; j < tree::k_slot_count; ++j) {
        // An unreadable or implausible slot becomes 0, the same as an empty one, so callers need a
        // single test.
        slots[j] = read_pointer(*at + tree::k_slots + 8 * j).value_or(0);
    }
    return slots;
}

void task_chain_types(std::uint64_t node, std::vector<std::uint32_t>& out) {
    std::optional<std::uint64_t> at = node;
    for (std::size_t i = 0; at && i < k_task_chain_max; ++i) {
        const std::optional<std::uint32_t> type = node_type(*at);
        // Ends the list at the first unreadable type, so it has no gaps; types already appended
        // stay.
        if (!type) {
            return;
        }
        out.push_back(*type);
        at = next_node(*at);
    }
}

TaskSnapshot task_snapshot(std::uint64_t ped) {
    TaskSnapshot snapshot;
    const std::optional<std::uint64_t> at = task_tree_of(ped);
    if (!at) {
        return snapshot;
    }
    // An unreadable word gives the same value as a ped without a tree.
    snapshot.tree_word = quarn::read_u32_checked(*at + tree::k_word).value_or(k_no_task_tree);
    const std::array<std::uint64_t, 6> slots = task_slots(ped);
    for (std::uint64_t j = k_first_chain_slot; j <= k_last_chain_slot; ++j) {
        if (slots[j] == 0) {
            continue;
        }
        TaskChain chain{j, {}};
        task_chain_types(slots[j], chain.types);
        // A head without a readable type leaves no entry, so each chain in a snapshot has at least
        // one type. has_activity relies on this when it counts slot 3 by its mere presence.
        if (!chain.types.empty()) {
            snapshot.chains.push_back(std::move(chain));
        }
    }
    return snapshot;
}

std::string task_snapshot_text(const std::vector<TaskChain>& chains) {
    if (chains.empty()) {
        return "none";
    }
    std::string text;
    for (const TaskChain& chain : chains) {
        if (!text.empty()) {
            text += ' ';
        }
        text += quarn::rt::format("[{}]", chain.slot);
        for (std::size_t i = 0; i < chain.types.size(); ++i) {
            text += quarn::rt::format(i == 0 ? "{}" : ">{}", chain.types[i]);
        }
    }
    return text;
}

std::uint64_t task_clip_of(std::uint64_t ped) {
    const std::array<std::uint64_t, 6> slots = task_slots(ped);
    for (std::uint64_t j = k_first_chain_slot; j <= k_last_chain_slot; ++j) {
        if (slots[j] == 0) {
            continue;
        }
        const std::optional<std::uint64_t> node = first_clip_node(slots[j]);
        if (!node) {
            continue;
        }
        const std::uint64_t clip = quarn::read_u64_checked(*node + node_at::k_clip).value_or(0);
        // Only the first type-1 node of each chain is asked. A 0 there moves the search on to the
        // next slot, not further along the same chain.
        if (clip != 0) {
            return clip;
        }
    }
    return 0;
}

// Slot 3 counts whatever its types are, so [3]2 is an activity, while [4]2>1 is not, since neither
// type is one of the three listed here.
bool has_activity(const std::vector<TaskChain>& chains) {
    return std::any_of(chains.begin(), chains.end(), [](const TaskChain& chain) {
        return chain.slot == k_first_chain_slot || holds(chain.types, node_at::k_type_scenario) ||
               holds(chain.types, node_at::k_type_activity_b) ||
               holds(chain.types, node_at::k_type_activity_c);
    });
}

// The checks of both trees, the setter and the busy state come before the first clone, so those
// refusals leave the target as it was. After that each slot succeeds or is skipped by itself, and
// the copy fails only when no slot was given.
CopyResult copy_ped_task(std::uint64_t from, std::uint64_t to) {
    std::array<std::uint64_t, 6> slots = task_slots(from);
    std::vector<std::uint32_t> types5;
    if (slots[k_last_chain_slot] != 0) {
        task_chain_types(slots[k_last_chain_slot], types5);
    }
    // Decided from the first 8 nodes of slot 5 and needs both types: 114>9>1 is copied from its
    // type-1 node, 114>9 from the head 114, and 9>1 from the head 9.
    const bool prefer_clip =
        holds(types5, node_at::k_type_scenario) && holds(types5, node_at::k_type_clip);
    const std::optional<std::uint64_t> from_tree = task_tree_of(from);
    const std::optional<std::uint64_t> to_tree = task_tree_of(to);
    if (!from_tree || !to_tree) {
        return std::unexpected("no task tree (or an unknown game build)");
    }
    const std::optional<std::uint64_t> vtable = read_pointer(*to_tree);
    const std::optional<std::uint64_t> setter =
        vtable ? quarn::read_u64_checked(*vtable + tree::k_op_set_task) : std::nullopt;
    // The tree is accepted by the address of its setter, which must be one of two known functions.
    // This is also what justifies calling it below as a SetTaskFn without the code range test that
    // the clone functions get.
    if (!setter || (*setter != quarn::game_address(tree::k_fn_set_task) &&
                    *setter != quarn::game_address(tree::k_fn_set_task_b))) {
        return std::unexpected("unknown task tree");
    }
    // Tested after the trees, so a caller is not told to retry a pair that those checks refuse.
    if (quarn::task_system_busy()) {
        return std::unexpected(std::string(k_copy_busy));
    }
    const std::optional<std::uint64_t> record = intelligence_of(to);
    const quarn::CodeRegion region =
        quarn::choose_code_region(quarn::game_image_base(), QUARN_GAME_TABLE);
    // Reads the slots again, so that the clones come from the pointers as they stand now and not
    // from those read before the checks.
    slots = task_slots(from);
    CopiedTasks copied;
    // The counter is unsigned, but counting down cannot wrap, since the loop ends when it reaches
    // 2.
    for (std::uint64_t j = k_last_chain_slot; j >= k_first_chain_slot; --j) {
        const std::optional<std::uint64_t> node = source_node(slots, j, prefer_clip);
        const std::optional<std::uint32_t> type = node ? node_type(*node) : std::nullopt;
        const std::optional<std::uint64_t> clone_fn =
            node ? code_in_vtable(region, *node, node_at::k_op_clone) : std::nullopt;
        // An empty slot, an unreadable type or a clone function outside the game's code skips this
        // slot and leaves the others their turn.
        if (!type || !clone_fn) {
            continue;
        }
        const std::uint64_t clone = reinterpret_cast<CloneFn>(*clone_fn)(*node);
        const std::optional<std::uint32_t> clone_type =
            plausible(clone) ? node_type(clone) : std::nullopt;
        if (!clone_type) {
            continue;
        }
        // A clone is handed over only when its type equals its source's, so the pair recorded
        // below is true of both nodes.
        if (*clone_type != *type) {
            quarn::rt::log("sembla: task {} copied as {} ; not given", *type, *clone_type);
            continue;
        }
        reinterpret_cast<SetTaskFn> (*setter)(*to_tree, clone, j);
        copied.emplace_back(j, *type);
    }
    if (copied.empty()) {
        return std::unexpected("no task to copy");
    }
    if (record) {
        // The object lies inside the record, so this sum is its address and its first word is the
        // virtual table pointer. It is told once, after the last setter call; when the record or
        // the function is missing the copy still counts as done.
        const std::uint64_t object = *record + intel::k_after_copy;
        if (const std::optional<std::uint64_t> fn =
                code_in_vtable(region, object, intel::k_after_copy_op)) {
            reinterpret_cast<AfterCopyFn> (*fn)(object);
        }
    }
    return copied;
}

std::string copied_text(const CopiedTasks& copied) {
    std::string text = "[";
    for (std::size_t i = 0; i < copied.size(); ++i) {
        text += quarn::rt::format(i == 0 ? "({}, {})" : ", ({}, {})", copied[i].first,
                                  copied[i].second);
    }
    return text + "]";
}

} // namespace sembla
