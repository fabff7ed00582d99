#include "quarn/ui/movie_seams.hpp"

#include "quarn/core/runtime.hpp"
#include "quarn/ui/images_movie.hpp"
#include "quarn/ui/movie.hpp"

namespace quarn {

void install_movie_seams(Runtime& runtime) {
    runtime.seams.images_movie = &images_phase;
    runtime.seams.release_movie = &release_movie;
    runtime.seams.clear_images_movie = &clear_images_for_unload;
}

} // namespace quarn
