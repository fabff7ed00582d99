#include "quarn/core/unload.hpp"

#include <utility>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/teardown.hpp"
#include "quarn/game/game_language.hpp"
#include "quarn/game/game_text.hpp"

namespace quarn {

namespace {

void run_unload_hooks(Runtime& runtime, const Ctx& ctx) {
    std::vector<Hook> hooks = std::move(runtime.unload_hooks);
    runtime.unload_hooks.clear();
    for (Hook& hook : hooks) {
        if (!hook) {
            continue;
        }
        // Released right after its call.
        const Result<> result = std::move(hook).call_once(ctx);
        if (!result) {
            rt::log("unload hook failed: {}", error_display(result.error()));
        }
    }
}

// A change made in the last second before unload is still waiting for the autosave, which will
// never run again in this copy: write it now.
void save_dirty_store(Runtime& runtime) {
    auto services = runtime.services.borrow_mut();
    if (!services->store || !services->store->dirty()) {
        return;
    }
    const Result<> saved = services->store->save();
    if (!saved) {
        rt::log("store: {}", error_display(saved.error()));
    }
}

void clear_speech(Runtime& runtime) {
    for (const PendingSpeech& payload : drain_speech_board(runtime)) {
        if (payload.game_subtitle == 1) {
            take_subtitle_off_screen(payload.game_line_id);
        }
    }
    push_empty_speech_frame(runtime);
}

} // namespace

void unload_runtime(Runtime& runtime, std::uint64_t now_ms) {
    {
        auto services = runtime.services.borrow_mut(); // fatal if a handler still holds it
        services->closing = 1;
    }
    run_unload_hooks(runtime, runtime.ctx(now_ms));
    save_dirty_store(runtime);
    close_menus_for_unload(runtime);
    clear_images_movie(runtime);
    clear_speech(runtime);
    release_speech_movie(runtime);
    withdraw_button_prompts(runtime);
    drop_help_text(runtime);
    clear_game_help_line();
    undo_language_writes(runtime.language);
    {
        auto services = runtime.services.borrow();
        rt::withdraw_from_bus(services->bus);
    }
}

} // namespace quarn
