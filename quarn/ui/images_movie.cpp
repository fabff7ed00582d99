/*
 * Turns the image list into one text and passes it to a movie when it differs from the last text
 * taken. The movie goes from unloaded to loaded to ready, and each frame's call resumes where the
 * previous one had to stop; cant_show ends this for good. last_text changes only after the movie
 * has answered, so a text that had to wait is offered again.
 */
#include "quarn/ui/images_movie.hpp"

#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/ui/menu_movie_contract.hpp"
#include "quarn/ui/menu_stack.hpp"

namespace quarn {

namespace {

void cant_show(ImagesState& state, std::string_view why) {
    rt::log("images: can't be shown: {}", why);
    state.cant_show = true;
}

} // namespace

std::string images_text(std::span<const ImageEntry> images) {
    std::string text;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ImageEntry& image = images[i];
        if (i != 0) {
            text += '\n';
        }
        text += without_line_breaks(image.url);
        text += rt::format("\t{}\t{}\t{}\t{}", image.x, image.y, image.width, image.height);
    }
    return text;
}

void update_images_movie(ImagesState& state, std::string_view text) {
    // last_text starts empty, so an empty list returns here and loads nothing.
    if (text == state.last_text || state.cant_show) {
        return;
    }
    MovieSlot& slot = state.slot;
    if (!slot.loaded()) {
        auto loaded = load_menu_movie(images_movie_name(state.mod_index),
                                      images_movie_id_offset(state.mod_index));
        if (!loaded) {
            cant_show(state, loaded.error());
            return;
        }
        slot = std::move(*loaded);
    }
    if (!slot.ready) {
        if (!movie_loaded(slot)) {
            return; // the game is still loading it: next frame
        }
        if (const auto made = movie_ready(slot); !made) {
            cant_show(state, made.error());
            return;
        }
    }
    const MovieArg args[] = {MovieArg::str(text)};
    const InvokeAnswer answer = invoke_movie(slot.movie, slot.store, k_images_path, args);
    if (answer == InvokeAnswer::NotLoaded) {
        return; // sent again next frame
    }
    if (answer == InvokeAnswer::Failed) {
        rt::log("images: the movie didn't take the update");
    }
    // Also reached after a refusal, so a refused text is not sent and logged again every frame.
    state.last_text = std::string(text);
}

void images_phase(Runtime& runtime, TickFrame&) {
    std::string text;
    {
        const auto services = runtime.services.borrow();
        // Built inside the block so that the borrow has ended before the movie is updated.
        text = images_text(services->images);
    }
    update_images_movie(ui_state(runtime).images, text);
}

void clear_images_for_unload(Runtime& runtime) {
    update_images_movie(ui_state(runtime).images, {});
}

} // namespace quarn
