#include "sembla/settings_poll.hpp"

namespace sembla {

std::uint64_t settings_fnv1a(std::string_view bytes) {
    std::uint64_t hash = k_fnv1a_offset_basis;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * k_fnv1a_prime;
    }
    return hash;
}

} // namespace sembla
