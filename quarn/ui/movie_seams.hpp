// The runtime's seams that the movie bridge and the images layer fill: the driver's images
// phase, the movie release the services upkeep calls, and unload's images step.
#pragma once

namespace quarn {

struct Runtime;

void install_movie_seams(Runtime& runtime);

} // namespace quarn
