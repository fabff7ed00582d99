// The installers' message: one process-wide text holding the last note or error of an in-game
// mesh install, which the mod shows to the player.
//
// Cleared at the start of each install and set with every note or error, which also goes to the
// log as "native_mesh: " and the text. The text lives in a fixed buffer of the library's (no
// heap block is made or freed under the lock) and is guarded by a lock word taken through the
// host's lock cells for the replace and the copy only. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

// Bytes of the message kept; a longer text is cut (possibly inside a character).
inline constexpr std::size_t k_native_mesh_message_max = 511;

// Logs "native_mesh: <text>" and makes `text` the message.
void set_native_mesh_message(std::string_view text);
// Empties the message without logging.
void clear_native_mesh_message();
// A copy of the message.
std::string last_native_mesh_message();

} // namespace quarn
