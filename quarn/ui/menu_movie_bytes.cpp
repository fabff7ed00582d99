#include "quarn/ui/menu_movie_bytes.hpp"

#include <cstddef>

namespace quarn {

namespace movie_data {
// Defined in the source the build generates from assets/movies (embed_movie.cmake).
extern const unsigned char k_menu_movie[];
extern const std::size_t k_menu_movie_size;
} // namespace movie_data

std::span<const std::uint8_t> menu_movie_bytes() {
    return {movie_data::k_menu_movie, movie_data::k_menu_movie_size};
}

} // namespace quarn
