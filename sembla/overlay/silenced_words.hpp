// Silencing a geometry's meshlets by clearing the count bits of its meshlet-data descriptor's
// word (descriptor + 8), and putting them back: the rule of the `silence_abs` action and of the
// unload.
//
// The save list keeps each descriptor once per run, with the word found and the word written. A
// word is written only where it reads and is writable; the put-back goes newest first and writes
// a saved word back only while the descriptor still holds what was written (and is writable), so
// a freed or rewritten descriptor is left as it is now. Home thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sembla/overlay/vehicle_state.hpp"

namespace sembla {

enum class SilenceOutcome : std::uint8_t {
    Silenced,     // saved and written
    AlreadySaved, // the list holds this descriptor: nothing written
    Unreadable,   // nothing written
    NotWritable,  // nothing written
};

// Clears the low 15 bits of the word at `descriptor` + 8 and appends the pair to `saves`.
SilenceOutcome silence_descriptor(std::vector<SavedPointer>& saves, std::uint64_t descriptor);

// Every saved word back by the rule above, newest first; the list emptied either way. Answers
// how many were written.
std::size_t put_back_silenced_words(std::vector<SavedPointer>& saves);

} // namespace sembla
