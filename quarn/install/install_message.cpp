#include "quarn/install/install_message.hpp"

#include <cstdint>
#include <cstring>

#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"

namespace quarn {

namespace {

struct Message {
    std::uint64_t lock_word = 0;
    std::size_t length = 0;
    char text[k_native_mesh_message_max] = {};
};

constinit Message g_message;

// Runs `body` under the message's lock word. Without the host's lock cells there is no other
// thread to keep out (the library is not running inside a host).
template <class Body>
void locked(Body body) {
    const auto lock = rt::cell_function<rt::LockFn>(QUARN_LINK.lock);
    const auto unlock = rt::cell_function<rt::LockFn>(QUARN_LINK.unlock);
    const bool held = lock != nullptr && unlock != nullptr;
    if (held) {
        lock(&g_message.lock_word);
    }
    body();
    if (held) {
        unlock(&g_message.lock_word);
    }
}

void replace(std::string_view text) {
    const std::size_t length =
        text.size() < k_native_mesh_message_max ? text.size() : k_native_mesh_message_max;
    locked([&] {
        if (length != 0) {
            std::memcpy(g_message.text, text.data(), length);
        }
        g_message.length = length;
    });
}

} // namespace

void set_native_mesh_message(std::string_view text) {
    rt::log("native_mesh: {}", text);
    replace(text);
}

void clear_native_mesh_message() {
    replace({});
}

std::string last_native_mesh_message() {
    char copy[k_native_mesh_message_max];
    std::size_t length = 0;
    locked([&] {
        length = g_message.length;
        std::memcpy(copy, g_message.text, length);
    });
    return std::string(copy, length);
}

} // namespace quarn
