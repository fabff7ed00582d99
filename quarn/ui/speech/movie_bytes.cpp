#include "quarn/ui/speech/movie_bytes.hpp"

#include <cstddef>

namespace quarn {

namespace movie_data {
// Defined in the source the build generates from assets/movies (embed_movie.cmake).
extern const unsigned char k_speech_movie[];
extern const std::size_t k_speech_movie_size;
} // namespace movie_data

std::span<const std::uint8_t> speech_movie_bytes() {
    return {movie_data::k_speech_movie, movie_data::k_speech_movie_size};
}

} // namespace quarn
