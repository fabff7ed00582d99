// Writing the mod's settings file, for its one purpose: switching the `remember` key of the
// `[mod]` section (whether the saved swap comes back at the next start) on or off, with every
// other line kept byte for byte.
//
// The player's file is never lost or cut: the writer works from `quarn_sembla.toml` alone (from
// the sibling's `quarn_tandrel.toml` only while the own file does not exist), refuses a file it
// cannot read whole as text, and replaces the file atomically, so a failed write leaves the old
// file. The hash of what it wrote is recorded as seen by the settings poll only when the poll had
// applied the text the writer started from; an edit the poll has not seen yet is thus applied by
// the next poll, with the new `remember` line in it.
//
// Safe on untrusted input: any text gives its lines back unchanged but one. Home thread only.
#pragma once

#include <string>
#include <string_view>

#include "quarn/error.hpp"

namespace sembla {

struct ModState;

// The line the writer puts in, always in this form.
inline constexpr std::string_view k_remember_on_line = "remember = true";
inline constexpr std::string_view k_remember_off_line = "remember = false";

// `text` with its `remember` line set to `remember`: the last `remember` pair of the `[mod]`
// sections replaced; without one, the line inserted after the last non-empty line of the last
// `[mod]` section (or its header); without a `[mod]` section, an empty line (unless the text
// ends in one), "[mod]" and the line appended. Lines joined with LF (a CR before an LF dropped)
// and ended by one LF; a leading byte-order mark is kept.
std::string with_remember_line(std::string_view text, bool remember);

// Sets `ModState::remember` (first, whatever happens later), then rewrites `quarn_sembla.toml`
// with the new line. `InvalidArgument` "could not write mods/quarn_sembla.toml" when the mods
// folder is unknown, the own file exists but cannot be read, is over 65,536 bytes or is not UTF-8
// (the file is left as it is), the new text would be over that limit, or the write fails (the
// old file stays).
quarn::Result<> set_remember_in_file(ModState& state, bool remember);

} // namespace sembla
