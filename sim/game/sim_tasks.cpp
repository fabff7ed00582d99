/*
 * Simulates task trees, face clips and speech records for peds, keyed by the game index read from
 * the ped. The constructor writes short machine code at several of the game's function offsets;
 * each piece starts with the bytes of a signature and jumps on to a stub, and the stubs pass calls
 * to the active SimTasks. Tests prepare state through the methods that take a ped, and the calls
 * coming through the stubs read and change the same records. Trees and nodes carry vtables of
 * their own, so indirect calls through them reach the stubs as well.
 */
#include "sim/game/sim_tasks.hpp"

#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"

namespace quarn::sim {

namespace {

// Layouts of the records, as the documents give them.
constexpr std::uint64_t k_game_index = 0x9C;
constexpr std::size_t k_record_size = 0x700;
constexpr std::uint64_t k_record_after_copy = 0x640;
constexpr std::uint64_t k_record_tree = 0x650;
constexpr std::size_t k_tree_size = 0x80;
constexpr std::uint64_t k_tree_word = 0x10;
constexpr std::uint64_t k_tree_slots = 0x20;
constexpr std::uint64_t k_tree_op_set = 0x40;
constexpr std::size_t k_vtable_size = 0x100;
constexpr std::size_t k_node_size = 0x4D0;
constexpr std::uint64_t k_node_op_clone = 0x20;
constexpr std::uint64_t k_node_next = 0x20;
constexpr std::uint64_t k_node_goes_on = 0x68;
constexpr std::uint64_t k_node_type = 0xD0;
constexpr std::uint64_t k_node_clip = 0x4C0;
constexpr std::uint64_t k_after_copy_op = 0x28;
constexpr std::size_t k_system_size = 0x500;
constexpr std::uint64_t k_system_busy = 0x480;
constexpr std::size_t k_face_size = 0x500;
constexpr std::uint64_t k_face_clip = 0x420;
constexpr std::size_t k_clip_size = 0x40;
constexpr std::size_t k_speech_size = 0x600;
constexpr std::uint64_t k_speech_line = 0x100;
constexpr std::uint64_t k_speech_talking = 0x588;
constexpr std::size_t k_line_size = 0x300;
constexpr std::uint64_t k_line_state = 0x214;
constexpr std::uint64_t k_line_flags = 0x2AC;
constexpr std::uint32_t k_tree_word_value = 0x2A;
// Bounds the walk in `chain`, so a list linked back to itself still ends.
constexpr std::size_t k_chain_read_max = 16;

// Code bytes and the image offset they are written to.
struct Signature {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};

// The measured build's code at the task features' signatures, where nothing of ours is called.
const std::vector<Signature>& plain_signatures() {
    static const std::vector<Signature> code = {
        {0x4F3EA40,
         {0x44, 0x8b, 0x41, 0x10, 0x41, 0x83, 0xf8, 0xff, 0x0f, 0x85, 0x12, 0x00, 0x00, 0x00, 0x31,
          0xc0}},
        {0x1416270,
         {0x56, 0x57, 0x48, 0x83, 0xec, 0x38, 0xc5, 0xf8, 0x29, 0x74, 0x24, 0x20, 0xc5, 0xfa, 0x10,
          0x1d}},
        {0x1416500,
         {0x41, 0x57, 0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec, 0x20, 0x01, 0x00, 0x00, 0xc5,
          0xf8}},
        {0x44DF63A, {0x48, 0x8b, 0x0d, 0x27, 0x70, 0x67, 0x06}},
        {0x4C030,
         {0x41, 0x57, 0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x83, 0xec, 0x20, 0x48, 0x89, 0xd7, 0x48,
          0x2b}},
        {0x79F3D0,
         {0x39, 0x91, 0x00, 0x01, 0x00, 0x00, 0x75, 0x01, 0xc3, 0x89, 0x91, 0x00, 0x01, 0x00, 0x00,
          0x48}},
        {0xE0A0A0, {0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec, 0x38, 0x02, 0x00, 0x00}},
        {0x50975B0,
         {0x56, 0x57, 0x48, 0x83, 0xec, 0x28, 0x48, 0x89, 0xce, 0xe8, 0xc2, 0x00, 0x00, 0x00, 0x48,
          0x85}},
        {0x50E1520,
         {0x89, 0xc8, 0x25, 0x00, 0x00, 0x3e, 0x00, 0x3d, 0x00, 0x00, 0x06, 0x00, 0x75, 0x3a, 0x81,
          0xe1}},
    };
    return code;
}

// The stubs are called without a SimTasks, so they look here. With none active, those that answer
// an address answer 0 and those that go through this pointer otherwise do nothing.
SimTasks* g_active = nullptr;

QUARN_WINAPI std::uint64_t sim_intelligence(std::uint32_t game_index) {
    return g_active != nullptr ? g_active->intelligence(game_index) : 0;
}
QUARN_WINAPI void sim_set_task(std::uint64_t tree, std::uint64_t task, std::uint64_t slot) {
    if (g_active != nullptr) {
        g_active->set_task(tree, task, slot);
    }
}
QUARN_WINAPI std::uint64_t sim_clone(std::uint64_t node) {
    return g_active != nullptr ? g_active->clone(node) : 0;
}
QUARN_WINAPI void sim_after_copy(std::uint64_t) {
    if (g_active != nullptr) {
        g_active->after_copy();
    }
}
QUARN_WINAPI std::uint64_t sim_face_object(std::uint32_t game_index) {
    return g_active != nullptr ? g_active->face_object(game_index) : 0;
}
QUARN_WINAPI void sim_play_clip(std::uint64_t face, std::uint64_t clip, std::uint64_t) {
    if (g_active != nullptr) {
        g_active->play_clip(face, clip);
    }
}
QUARN_WINAPI std::uint64_t sim_speech_record(std::uint32_t game_index) {
    return g_active != nullptr ? g_active->speech_record(game_index) : 0;
}
// Works on the two addresses alone and needs no active SimTasks: the line's address is stored in
// the word at `slot`, with no count of its users kept.
QUARN_WINAPI void sim_share_line(std::uint64_t slot, std::uint64_t line) {
    std::memcpy(reinterpret_cast<void*>(slot), &line, sizeof line);
}
QUARN_WINAPI void sim_speech_start(std::uint64_t record) {
    // Only bit 0 is set; the other bits of the byte keep their values.
    auto* talking = reinterpret_cast<std::uint8_t*>(record + k_speech_talking);
    *talking |= 1;
}

// These helpers copy bytes because the records are raw memory with no C++ object of the word's
// type behind the address. The addresses are absolute, not image offsets, and must be readable or
// writable.
void put_u64(std::uint64_t address, std::uint64_t value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}
std::uint64_t get_u64(std::uint64_t address) {
    std::uint64_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}
void put_u32(std::uint64_t address, std::uint32_t value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}
std::uint32_t get_u32(std::uint64_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

// A jmp rel32 at `at` (an image offset) to `target`.
void put_jump(std::vector<std::uint8_t>& code, std::size_t at, std::uint64_t from_offset,
              std::uint64_t target) {
    // The code grows only when the jump doesn't fit, and the gap is filled with 0xCC, the int3
    // instruction, so running into it stops instead of sliding on. A jump placed inside existing
    // code overwrites 5 bytes.
    if (code.size() < at + 5) {
        code.resize(at + 5, 0xCC);
    }
    code[at] = 0xE9;
    // The displacement counts from the end of the 5-byte jump: one at 0x14 is measured from
    // `from_offset` + 0x19. Both ends are image offsets, so the load address cancels out, but they
    // must lie within 2 GB of each other.
    const auto rel = static_cast<std::int32_t>(static_cast<std::int64_t>(target) -
                                               static_cast<std::int64_t>(from_offset + at + 5));
    std::memcpy(code.data() + at + 1, &rel, 4);
}

void append(std::vector<std::uint8_t>& code, std::initializer_list<std::uint8_t> bytes) {
    code.insert(code.end(), bytes);
}

// The intelligence function: its signature (mov eax, ecx; and eax, ..; cmp eax, ..; jne +0x3a;
// and ecx, imm32), the immediate all ones, then on both paths a jump to the recording stub.
void write_intelligence(SimGame& game) {
    std::vector<std::uint8_t> code = {0x89, 0xc8, 0x25, 0x00, 0x00, 0x3e, 0x00, 0x3d,
                                      0x00, 0x00, 0x06, 0x00, 0x75, 0x3a, 0x81, 0xe1};
    // Completes the `and ecx, imm32` begun by the last two bytes above. All ones leave the game
    // index in ecx as it came, so both paths give the stub the same argument.
    append(code, {0xFF, 0xFF, 0xFF, 0xFF});
    // This jump must be placed before the one at 0x48, because it goes at the current end of the
    // code, 0x14. The `jne` ends at 0x0E, and 0x0E + 0x3A = 0x48 is where its path continues.
    put_jump(code, code.size(), k_sim_fn_intelligence, k_sim_body_intelligence);
    put_jump(code, 0x48, k_sim_fn_intelligence, k_sim_body_intelligence);
    game.write_code(k_sim_fn_intelligence, code);
}

// The setter: push r14, rsi, rdi, rbx; sub rsp, 0x118; lea r14, [rsp + 0x20]; then all undone.
void write_setter(SimGame& game) {
    std::vector<std::uint8_t> code = {0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec,
                                      0x18, 0x01, 0x00, 0x00, 0x4c, 0x8d, 0x74, 0x24};
    // The first byte, 0x20, is the displacement that finishes the `lea`. The rest frees the stack
    // and pops the registers in reverse, so at the jump the stack is as the caller left it, rcx,
    // rdx and r8 are untouched, and the stub returns straight to the caller.
    append(code, {0x20, 0x48, 0x81, 0xC4, 0x18, 0x01, 0x00, 0x00, 0x5B, 0x5F, 0x5E, 0x41, 0x5E});
    put_jump(code, code.size(), k_sim_fn_set_task, k_sim_body_set_task);
    game.write_code(k_sim_fn_set_task, code);
}

// The slot clearing: returns at once for an empty slot, else mov rax, [rcx]; mov r8d, edx.
void write_clear_slot(SimGame& game) {
    // The test reads the word at rcx + 8 * slot + 0x20, the same place as `k_tree_slots`: for slot
    // 2 that is +0x30. Moving the slots in the tree means changing this byte too.
    std::vector<std::uint8_t> code = {0x89, 0xd0, 0x48, 0x83, 0x7c, 0xc1, 0x20, 0x00,
                                      0x75, 0x01, 0xc3, 0x48, 0x8b, 0x01, 0x41, 0x89};
    // Last byte of `mov r8d, edx`, whose first two end the list above.
    append(code, {0xD0});
    put_jump(code, code.size(), k_sim_fn_clear_slot, k_sim_body_clear_slot);
    game.write_code(k_sim_fn_clear_slot, code);
}

// The face object: sub rsp, 0x28; and rcx, -16; je +0x10; mov ecx, [rcx + 0x9C]; then the stack
// back and on to the stub with the game index; a null ped answers 0.
void write_face_object(SimGame& game) {
    // The mask clears the low four bits of the ped address before the zero test, so any value
    // below 16 is treated like null.
    std::vector<std::uint8_t> code = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x83, 0xE1, 0xF0,
                                      0x74, 0x10, 0x8B, 0x89, 0x9C, 0x00, 0x00, 0x00};
    append(code, {0x48, 0x83, 0xC4, 0x28});
    put_jump(code, code.size(), k_sim_fn_face_object, k_sim_body_face_object);
    // The `je` ends at 0x0A and skips 0x10 bytes, to 0x1A. The jump ends at 0x19, so one filler
    // byte puts the null path exactly there; changing the length of the code before it means
    // changing the `je` too.
    code.resize(0x1A, 0xCC);
    append(code, {0x48, 0x83, 0xC4, 0x28, 0x31, 0xC0, 0xC3});
    game.write_code(k_sim_fn_face_object, code);
}

// The clip player: push rsi, rdi, rbp, rbx; sub rsp, 0x98; test rdx, rdx; je (no clip: return).
void write_play_clip(SimGame& game) {
    std::vector<std::uint8_t> code = {0x56, 0x57, 0x55, 0x53, 0x48, 0x81, 0xEC, 0x98,
                                      0x00, 0x00, 0x00, 0x48, 0x85, 0xD2, 0x0F, 0x84};
    // The distance counts from the end of the `je` at 0x14, and 0x14 + 0x14 = 0x28.
    append(code, {0x14, 0x00, 0x00, 0x00}); // to 0x28
    append(code, {0x48, 0x81, 0xC4, 0x98, 0x00, 0x00, 0x00, 0x5B, 0x5D, 0x5F, 0x5E});
    put_jump(code, code.size(), k_sim_fn_play_clip, k_sim_body_play_clip);
    // The jump ends at 0x24, and four filler bytes bring the path without a clip to 0x28. That
    // path undoes the pushes itself and answers 0 without reaching the stub.
    code.resize(0x28, 0xCC);
    append(code,
           {0x48, 0x81, 0xC4, 0x98, 0x00, 0x00, 0x00, 0x5B, 0x5D, 0x5F, 0x5E, 0x31, 0xC0, 0xC3});
    game.write_code(k_sim_fn_play_clip, code);
}

} // namespace

SimTasks* SimTasks::active() {
    return g_active;
}

// The stubs go to the body offsets and the written code to the function offsets, so a call runs
// through the signature bytes first. The second setter has no such code: its offset leads directly
// to the same stub as the first.
SimTasks::SimTasks(SimGame& game) : game_(game) {
    for (const Signature& s : plain_signatures()) {
        game.write_code(s.offset, s.bytes);
    }
    game.place_function(k_sim_body_intelligence, reinterpret_cast<void*>(&sim_intelligence));
    game.place_function(k_sim_body_set_task, reinterpret_cast<void*>(&sim_set_task));
    game.place_function(k_sim_fn_set_task_b, reinterpret_cast<void*>(&sim_set_task));
    // Placed without a handler of ours: a call for a filled slot gets here, but nothing in this
    // class empties the slot in answer.
    game.place_function(k_sim_body_clear_slot);
    game.place_function(k_sim_body_face_object, reinterpret_cast<void*>(&sim_face_object));
    game.place_function(k_sim_body_play_clip, reinterpret_cast<void*>(&sim_play_clip));
    game.place_function(k_sim_fn_clone, reinterpret_cast<void*>(&sim_clone));
    game.place_function(k_sim_fn_after_copy, reinterpret_cast<void*>(&sim_after_copy));
    game.place_function(k_sim_fn_speech_record, reinterpret_cast<void*>(&sim_speech_record));
    game.place_function(k_sim_fn_share_line, reinterpret_cast<void*>(&sim_share_line));
    game.place_function(k_sim_fn_speech_mode);
    game.place_function(k_sim_fn_speech_start, reinterpret_cast<void*>(&sim_speech_start));
    write_intelligence(game);
    write_setter(game);
    write_clear_slot(game);
    write_face_object(game);
    write_play_clip(game);
    system_record_ = reinterpret_cast<std::uintptr_t>(game.game_alloc(k_system_size, 16));
    game.write<std::uint64_t>(k_sim_task_system, system_record_);
    after_copy_vtable_ = reinterpret_cast<std::uintptr_t>(game.game_alloc(k_vtable_size, 16));
    // Each record made by `new_tree` holds this table's address at +0x640, and the entry at +0x28
    // leads to `sim_after_copy`.
    put_u64(after_copy_vtable_ + k_after_copy_op, game.address(k_sim_fn_after_copy));
    // The object active before is restored by the destructor, so nested objects have to end in
    // reverse order.
    outer_ = g_active;
    g_active = this;
}

SimTasks::~SimTasks() {
    g_active = outer_;
}

void SimTasks::set_busy(bool busy) {
    *reinterpret_cast<std::uint8_t*>(system_record_ + k_system_busy) = busy ? 1 : 0;
}

// The key of all the per-ped maps. Peds with the same game index share their records, and changing
// the index of a ped cuts it off from what it was given.
std::uint32_t SimTasks::index_of(std::uint64_t ped) const {
    return get_u32(ped + k_game_index);
}

// Makes a record with its tree but doesn't enter it in `records_`; the callers do that. One vtable
// is built per setter offset and shared by every tree that uses it, so a word changed in it
// affects them all.
std::uint64_t SimTasks::new_tree(std::uint64_t setter_offset) {
    std::uint64_t& vtable = tree_vtables_[setter_offset];
    if (vtable == 0) {
        vtable = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_vtable_size, 16));
        put_u64(vtable + k_tree_op_set, game_.address(setter_offset));
    }
    const std::uint64_t record =
        reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_record_size, 16));
    const std::uint64_t tree = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_tree_size, 16));
    put_u64(tree, vtable);
    put_u32(tree + k_tree_word, k_tree_word_value);
    put_u64(record + k_record_tree, tree);
    put_u64(record + k_record_after_copy, after_copy_vtable_);
    return record;
}

std::uint64_t SimTasks::give_tree(std::uint64_t ped, std::uint64_t setter_offset) {
    std::uint64_t& record = records_[index_of(ped)];
    // A ped that already has a record keeps it, and `setter_offset` is then ignored: the setter is
    // settled by whichever call makes the record, including `intelligence`.
    if (record == 0) {
        record = new_tree(setter_offset);
    }
    return get_u64(record + k_record_tree);
}

std::uint64_t SimTasks::record_of(std::uint64_t ped) const {
    // Looked up with `find`, as `[]` would add an entry of 0 that `intelligence` would then answer
    // as a known record.
    const auto it = records_.find(index_of(ped));
    return it == records_.end() ? 0 : it->second;
}

std::uint64_t SimTasks::tree_of(std::uint64_t ped) const {
    const std::uint64_t record = record_of(ped);
    return record == 0 ? 0 : get_u64(record + k_record_tree);
}

// `clone_function` is an absolute address, not an image offset. Nodes with the same function share
// one vtable, which is why giving a node another function swaps its table instead of editing it.
std::uint64_t SimTasks::node_vtable(std::uint64_t clone_function) {
    std::uint64_t& vtable = node_vtables_[clone_function];
    if (vtable == 0) {
        vtable = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_vtable_size, 16));
        put_u64(vtable + k_node_op_clone, clone_function);
    }
    return vtable;
}

std::uint64_t SimTasks::make_node(std::uint32_t type) {
    const std::uint64_t node = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_node_size, 16));
    put_u64(node, node_vtable(game_.address(k_sim_fn_clone)));
    put_u32(node + k_node_type, type);
    return node;
}

// Both words are kept in step: `chain` follows the address only while the word at +0x68 is
// positive.
void SimTasks::link(std::uint64_t node, std::uint64_t next) {
    put_u64(node + k_node_next, next);
    put_u32(node + k_node_goes_on, next != 0 ? 1 : 0);
}

void SimTasks::set_clip(std::uint64_t node, std::uint64_t clip) {
    put_u64(node + k_node_clip, clip);
}

void SimTasks::set_clone_type(std::uint64_t node, std::uint32_t type) {
    // Concerns only the copies that `clone` makes of this node; the type in the node itself stays.
    clone_types_[node] = type;
}

void SimTasks::set_clone_function(std::uint64_t node, std::uint64_t function) {
    put_u64(node, node_vtable(function));
}

std::uint64_t SimTasks::set_chain(std::uint64_t ped, std::size_t slot,
                                  const std::vector<std::uint32_t>& types) {
    const std::uint64_t tree = give_tree(ped);
    std::uint64_t head = 0;
    // Built from the tail, as each node needs the address of the next. For types {4, 9} the node
    // of type 9 is made first and linked to 0, then the one of type 4 is linked to it and becomes
    // the head. An empty list leaves the head 0 and so clears the slot.
    for (auto it = types.rbegin(); it != types.rend(); ++it) {
        const std::uint64_t node = make_node(*it);
        link(node, head);
        head = node;
    }
    put_u64(tree + k_tree_slots + 8 * slot, head);
    return head;
}

std::uint64_t SimTasks::slot(std::uint64_t ped, std::size_t slot) const {
    const std::uint64_t tree = tree_of(ped);
    return tree == 0 ? 0 : get_u64(tree + k_tree_slots + 8 * slot);
}

std::vector<std::uint32_t> SimTasks::chain(std::uint64_t ped, std::size_t at) const {
    std::vector<std::uint32_t> types;
    for (std::uint64_t node = slot(ped, at); node != 0 && types.size() < k_chain_read_max;) {
        types.push_back(get_u32(node + k_node_type));
        // Read as signed, so a negative word ends the chain just as 0 does, even if the next
        // address is still set.
        if (static_cast<std::int32_t>(get_u32(node + k_node_goes_on)) <= 0) {
            break;
        }
        node = get_u64(node + k_node_next);
    }
    return types;
}

std::uint64_t SimTasks::intelligence(std::uint32_t game_index) {
    const auto it = records_.find(game_index);
    if (it != records_.end()) {
        return it->second;
    }
    // With `auto_trees` off an unknown index answers 0. With it on the record is made at the first
    // question and kept, so later calls and `give_tree` find the same one.
    if (!auto_trees) {
        return 0;
    }
    const std::uint64_t record = new_tree(k_sim_fn_set_task);
    records_[game_index] = record;
    return record;
}

void SimTasks::set_task(std::uint64_t tree, std::uint64_t task, std::uint64_t at) {
    // Slots 0 to 5 take a task, slot 5 being at +0x48, and a call with any other number is dropped
    // silently. The address is stored as given, without a copy, and a task of 0 empties the slot.
    if (at < 6) {
        put_u64(tree + k_tree_slots + 8 * at, task);
    }
}

std::uint64_t SimTasks::clone(std::uint64_t node) {
    const auto it = clone_types_.find(node);
    const std::uint32_t type = it != clone_types_.end() ? it->second : get_u32(node + k_node_type);
    // The copy takes the type, replaced if `set_clone_type` was used, and the clip, but not the
    // link to the next node. It also gets the standard clone function, even when the original was
    // given another.
    const std::uint64_t copy = make_node(type);
    set_clip(copy, get_u64(node + k_node_clip));
    return copy;
}

std::uint64_t SimTasks::give_face(std::uint64_t ped) {
    std::uint64_t& face = faces_[index_of(ped)];
    if (face == 0) {
        face = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_face_size, 16));
    }
    return face;
}

std::uint64_t SimTasks::play_new_clip(std::uint64_t ped) {
    const std::uint64_t clip = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_clip_size, 16));
    // The clip's first word holds its own address, so code that follows it lands in readable
    // memory.
    put_u64(clip, clip); // a plausible first word
    // Written directly into the face, making the face if needed; the clip player's stub isn't
    // involved.
    put_u64(give_face(ped) + k_face_clip, clip);
    return clip;
}

std::uint64_t SimTasks::face_clip(std::uint64_t ped) const {
    const auto it = faces_.find(index_of(ped));
    return it == faces_.end() ? 0 : get_u64(it->second + k_face_clip);
}

// Unlike `intelligence` this never makes anything: a ped without `give_face` or `play_new_clip`
// behind it answers 0.
std::uint64_t SimTasks::face_object(std::uint32_t game_index) const {
    const auto it = faces_.find(game_index);
    return it == faces_.end() ? 0 : it->second;
}

void SimTasks::play_clip(std::uint64_t face, std::uint64_t clip) {
    put_u64(face + k_face_clip, clip);
}

std::uint64_t SimTasks::give_speech(std::uint64_t ped) {
    std::uint64_t& record = speech_[index_of(ped)];
    if (record == 0) {
        record = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_speech_size, 16));
    }
    return record;
}

std::uint64_t SimTasks::set_line(std::uint64_t ped, std::uint32_t state, bool playing) {
    // Every call makes a new line and points the ped's speech record at it. An earlier line keeps
    // its state, so an address taken before still reads as it did.
    const std::uint64_t line = reinterpret_cast<std::uintptr_t>(game_.game_alloc(k_line_size, 16));
    put_u32(line + k_line_state, state);
    *reinterpret_cast<std::uint8_t*>(line + k_line_flags) = playing ? 0x80 : 0;
    put_u64(give_speech(ped) + k_speech_line, line);
    return line;
}

std::uint64_t SimTasks::line_of(std::uint64_t ped) const {
    // 0 means that the ped has no speech record; reading the line doesn't make one.
    const auto it = speech_.find(index_of(ped));
    return it == speech_.end() ? 0 : get_u64(it->second + k_speech_line);
}

std::uint64_t SimTasks::speech_record(std::uint32_t game_index) const {
    const auto it = speech_.find(game_index);
    return it == speech_.end() ? 0 : it->second;
}

} // namespace quarn::sim
