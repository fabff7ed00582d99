// The one way the mesh upkeep writes into game memory, and the records of the words it changed.
//
// Every write of the upkeep (borrowed part entries and slots, palette copies, held detail
// levels, and every put-back of them) goes through `upkeep_write`: `is_writable` over the whole
// range first (a page the game made read-only is skipped, never faulted on), then the bytes. A
// test or a diagnostic may watch the writes through one observer, called before each write that
// passes the test.
//
// A game word is recorded once, with the value it held before the upkeep first wrote it; a
// later write of the same word only updates the value kept as written. The undo puts a word back
// only while it still holds the value written, newest record first. Home thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sembla/overlay/soldier_records.hpp"

namespace sembla {

// Called before each write that is made, with its address and length.
using UpkeepWriteObserver = void (*)(void* owner, std::uint64_t address, std::size_t size);
// Installs (or, with null, removes) the observer.
void set_upkeep_write_observer(UpkeepWriteObserver observer, void* owner);

// Writes `bytes` when the whole range is writable; false (nothing written) otherwise.
bool upkeep_write(std::uint64_t address, std::span<const std::byte> bytes);
bool upkeep_write_u64(std::uint64_t address, std::uint64_t value);
// Writes `saved` over the word at `address` when it reads `written` and is writable.
bool put_word_back(std::uint64_t address, std::uint64_t written, std::uint64_t saved);

// Writes `value` at base + offset (when the word reads and is writable) and records it: a new
// record with the value before, or the existing record of (base, offset) with its written value
// updated. False when nothing was written.
bool write_offset_word(std::vector<OffsetWordRestore>& records, std::uint64_t base,
                       std::uint64_t offset, std::uint64_t value);
// The same for a word known by its address.
bool write_word(std::vector<WordRestore>& records, std::uint64_t address, std::uint64_t value);
// The record of (base, offset), when there is one.
const OffsetWordRestore* find_offset_word(std::span<const OffsetWordRestore> records,
                                          std::uint64_t base, std::uint64_t offset);

// Put back, newest first, every recorded word still holding what was written, and empty the
// list; each answers how many it put back.
std::size_t undo_offset_words(std::vector<OffsetWordRestore>& records);
std::size_t undo_words(std::vector<WordRestore>& records);
// Puts back each saved 16-bit index of the patch, newest first, where the index still holds the
// value written (the drawable readers' checked write-back).
std::size_t undo_shader_index_patch(const ShaderIndexPatch& patch);
// Puts the palette copy's saved values back only when every value still holds what the upkeep
// wrote there (otherwise the game has reused the memory and nothing is written).
bool undo_palette_copy(const PaletteCopyRestore& copy);
// Puts the held entry's four words (+0, +8, +24, +32) back only while all four still hold what
// the hold wrote (its drawable at +0 and +24, its group at +8 and +32).
bool undo_hd_hold(const HdHoldRecord& hold);

} // namespace sembla
