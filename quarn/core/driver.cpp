// `Runtime::tick`: the per-frame driver. The phases run in one fixed order that other modules
// rely on (presses are collected before the home-thread gate, jobs and events run before
// actions); the numbers in the comments are the phase numbers the seams name.
#include <algorithm>
#include <atomic>
#include <utility>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/clock.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/sys.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/game_language.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/outfits.hpp"

namespace quarn {

namespace {

// The home thread counts as alive while it called this recently.
constexpr std::uint64_t k_home_alive_ms = 500;
// A press queued on another thread is still run when at most this old.
constexpr std::uint64_t k_queued_press_max_age_ms = 2000;
// Side threads named in the log at most; later ones queue silently.
constexpr std::size_t k_max_reported_threads = 8;
// Home-thread changes logged at most; later ones are only counted.
constexpr std::uint32_t k_logged_home_switches = 5;

constexpr std::uint64_t age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

bool contains(const std::vector<std::size_t>& list, std::size_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void add_press(std::vector<std::size_t>& presses, std::size_t index) {
    if (!contains(presses, index)) {
        presses.push_back(index);
    }
}

void run_seam(PhaseFn phase, Runtime& runtime, TickFrame& frame) {
    if (phase != nullptr) {
        phase(runtime, frame);
    }
}

bool in_foreground(void*) {
    return rt::game_in_foreground();
}

std::int16_t async_key_state(void*, int vk) {
    const rt::Win32Api* api = rt::win32_api();
    return api == nullptr ? std::int16_t{0} : api->GetAsyncKeyState(vk);
}

bool read_game(void*, std::uint64_t image_offset, void* out, std::size_t size) {
    const std::uint64_t address = game_address(image_offset);
    return address != 0 &&
           read_bytes_checked(address, std::span<std::byte>(static_cast<std::byte*>(out), size));
}

// Another mod may write the word at any time: read it whole.
std::uint64_t bus_pad_word(void* context) {
    const auto services = static_cast<ServicesCell*>(context)->borrow();
    rt::BusRegion* region = services->bus.region;
    if (region == nullptr) {
        return 0;
    }
    return std::atomic_ref<std::uint64_t>(region->pad_word).load(std::memory_order_acquire);
}

bool profiling(Runtime& runtime) {
    return runtime.services.borrow()->profile.profile_actions != 0;
}

// Phase 1.
void beat_heartbeat(Runtime& runtime, std::uint64_t now) {
    const auto held = runtime.services.borrow();
    if (held->bus.state == rt::BusState::Attached && held->bus.slot >= rt::k_bus_slot_count) {
        rt::fatal_error("bus slot index out of range");
    }
    rt::beat_bus_heartbeat(held->bus, now);
}

// After phase 3: no hotkey runs while a text prompt shows or waits to be shown, so typing into
// it never fires an action (the edge detection above still ran, so a key held meanwhile does
// not fire once the prompt is gone).
void drop_hotkeys_while_prompting(Runtime& runtime, TickFrame& frame) {
    if (frame.presses.empty()) {
        return;
    }
    const auto held = runtime.services.borrow();
    if (held->prompt_active != 0 || held->text_prompt) {
        frame.presses.clear();
    }
}

// Phase 5: the names queued by the export and by other mods become presses.
void drain_pending_actions(Runtime& runtime, TickFrame& frame) {
    if (!rt::pending_actions_waiting()) {
        return; // nothing queued: no lock taken
    }
    for (const std::string& name : rt::take_pending_actions()) {
        if (const auto index = runtime.find_action(name)) {
            add_press(frame.presses, *index);
        } else {
            rt::log("no action `{}` to run", name);
        }
    }
}

// Phase 8: while attached to a bus with a slot below 64.
void update_claims(Runtime& runtime, const TickFrame& frame) {
    rt::BusAttachment bus;
    {
        const auto held = runtime.services.borrow();
        bus = held->bus;
    }
    if (bus.state != rt::BusState::Attached || bus.region == nullptr ||
        bus.slot >= rt::k_key_claim_slots) {
        return;
    }
    rt::update_key_claims(bus.region->key_claims, bus.slot, runtime.action_keys, frame.presses,
                          frame.keys, frame.now_ms);
}

// Phase 9: false ends the call (its presses are queued for the home thread).
bool pass_home_gate(Runtime& runtime, TickFrame& frame) {
    const std::uint64_t now = frame.now_ms;
    const std::uint32_t thread = rt::current_thread_id();
    const std::uint32_t switches_before = runtime.home_switch_count;
    // Thread id 0 is "no home thread yet" (an early start): the first caller takes the place.
    if (thread != runtime.home_thread_id) {
        if (runtime.home_thread_id != 0 && age(now, runtime.last_home_call) <= k_home_alive_ms) {
            for (const std::size_t index : frame.presses) {
                const bool queued =
                    std::any_of(runtime.queued_presses.begin(), runtime.queued_presses.end(),
                                [index](const QueuedPress& p) { return p.action == index; });
                if (!queued) {
                    runtime.queued_presses.push_back({index, now});
                }
            }
            auto& reported = runtime.reported_threads;
            if (std::find(reported.begin(), reported.end(), thread) == reported.end() &&
                reported.size() < k_max_reported_threads) {
                reported.push_back(thread);
                rt::log("the cheat-input handler also ran on thread {}; presses seen there are "
                        "queued for the home thread",
                        thread);
            }
            return false;
        }
        runtime.home_thread_id = thread;
        ++runtime.home_switch_count;
    }
    runtime.last_home_call = now;
    std::vector<std::size_t> presses;
    std::uint64_t dropped = 0;
    for (const QueuedPress& press : runtime.queued_presses) {
        if (age(now, press.seen_ms) <= k_queued_press_max_age_ms) {
            add_press(presses, press.action);
        } else {
            ++dropped;
        }
    }
    runtime.queued_presses.clear();
    for (const std::size_t index : frame.presses) {
        add_press(presses, index);
    }
    frame.presses = std::move(presses);
    if (runtime.home_switch_count != switches_before &&
        runtime.home_switch_count <= k_logged_home_switches) {
        rt::log("actions now run on thread {} (the previous one stopped calling)", thread);
    }
    if (dropped != 0) {
        rt::log("dropped {} hotkey press(es) queued on another thread for over {} ms", dropped,
                k_queued_press_max_age_ms);
    }
    return true;
}

// Phase 12: once the player ped exists; every hook runs once, failing or not.
void run_start_hooks(Runtime& runtime, std::uint64_t now) {
    if (runtime.start_hooks.empty() || player_ped_address() == 0) {
        return;
    }
    std::vector<Hook> hooks = std::exchange(runtime.start_hooks, {});
    const Ctx ctx = runtime.ctx(now);
    for (Hook& hook : hooks) {
        const Result<> result = std::move(hook).call_once(ctx);
        if (!result) {
            rt::log("start hook failed: {}", error_display(result.error()));
        }
    }
}

// Phase 13: jobs (the schedule's, then the live outfit jobs), then events; timed together as
// "timers".
void run_timers(Runtime& runtime, std::uint64_t now) {
    const bool timed = profiling(runtime);
    const std::uint64_t start = timed ? rt::now_us() : 0;
    run_due_jobs(runtime.services, runtime.ctx(now), now);
    run_due_outfit_jobs(runtime.services.game(), now);
    runtime.dispatch_events(now);
    if (timed) {
        const std::uint64_t took = elapsed_us(start, rt::now_us());
        runtime.services.borrow_mut()->profile.add_sample("timers", took);
    }
}

bool menu_is_open(const Runtime& runtime, std::size_t menu) {
    return runtime.seams.menu_is_open != nullptr && runtime.seams.menu_is_open(runtime, menu);
}

void toggle_menu(Runtime& runtime, std::size_t menu, std::uint64_t now) {
    if (runtime.seams.open_menu != nullptr) {
        runtime.seams.open_menu(runtime, menu, now);
    }
}

bool any_menu_open(const Runtime& runtime) {
    for (std::size_t m = 0; m < runtime.menus.size(); ++m) {
        if (menu_is_open(runtime, m)) {
            return true;
        }
    }
    return false;
}

// Phase 14: the waiting actions first, then this call's presses.
void run_actions(Runtime& runtime, const TickFrame& frame) {
    const std::uint64_t now = frame.now_ms;
    if (!runtime.waiting_actions.empty()) {
        for (const WaitingAction& waiting : std::exchange(runtime.waiting_actions, {})) {
            runtime.run_action(waiting.action, waiting.first_request_ms, now);
        }
    }
    for (const std::size_t index : frame.presses) {
        const auto opener =
            std::find_if(runtime.menus.begin(), runtime.menus.end(),
                         [index](const MenuRegistration& m) { return m.action == index; });
        if (opener != runtime.menus.end()) {
            toggle_menu(runtime, static_cast<std::size_t>(opener - runtime.menus.begin()), now);
            continue;
        }
        if (any_menu_open(runtime)) {
            continue; // a menu takes the keys: the press is gone, not delayed
        }
        const auto& waiting = runtime.waiting_actions;
        if (std::any_of(waiting.begin(), waiting.end(),
                        [index](const WaitingAction& w) { return w.action == index; })) {
            continue; // already waiting for its model
        }
        runtime.run_action(index, now, now);
    }
}

// Phase 15.
void open_requested_menu(Runtime& runtime, std::uint64_t now) {
    std::uint8_t requested = 0;
    {
        auto held = runtime.services.borrow_mut();
        requested = std::exchange(held->open_first_menu, std::uint8_t{0});
    }
    if (requested == 1 && !runtime.menus.empty() && !menu_is_open(runtime, 0)) {
        toggle_menu(runtime, 0, now);
    }
}

void run_speech(Runtime& runtime, TickFrame& frame) {
    if (runtime.seams.speech == nullptr) {
        return;
    }
    const bool timed = profiling(runtime);
    const std::uint64_t start = timed ? rt::now_us() : 0;
    runtime.seams.speech(runtime, frame);
    if (timed) {
        const std::uint64_t took = elapsed_us(start, rt::now_us());
        runtime.services.borrow_mut()->profile.add_sample("speech", took);
    }
}

} // namespace

rt::KeyStateSource game_key_source() {
    return rt::KeyStateSource{nullptr, in_foreground, async_key_state, read_game};
}

rt::PadSource game_pad_source(ServicesCell& services) {
    return rt::PadSource{&services, in_foreground, read_game, bus_pad_word};
}

void Runtime::tick(std::uint64_t now_ms) {
    ++tick_count;
    last_tick_ms = now_ms;
    TickFrame frame;
    frame.now_ms = now_ms;

    beat_heartbeat(*this, now_ms);                                      // 1
    frame.keys = rt::read_key_state(key_source);                        // 2
    rt::detect_presses(action_keys, frame.keys, now_ms, frame.presses); // 3
    drop_hotkeys_while_prompting(*this, frame);
    run_seam(seams.button_prompt_presses, *this, frame); // 4
    drain_pending_actions(*this, frame);                 // 5
    run_seam(seams.menu_input, *this, frame);            // 6
    run_seam(seams.chord_host_hold, *this, frame);       // 7
    update_claims(*this, frame);                         // 8
    if (!pass_home_gate(*this, frame)) {                 // 9
        return;
    }
    run_seam(seams.services_upkeep, *this, frame); // 10
    run_language_switch(language, now_ms);         // 11
    run_start_hooks(*this, now_ms);                // 12
    run_timers(*this, now_ms);                     // 13
    run_actions(*this, frame);                     // 14
    open_requested_menu(*this, now_ms);            // 15
    if (pad_menu != 0) {
        run_seam(seams.pad_menu, *this, frame); // 16
    }
    run_seam(seams.text_prompt, *this, frame);     // 17
    run_seam(seams.menu_frame, *this, frame);      // 18
    run_seam(seams.prompt_board, *this, frame);    // 19
    run_seam(seams.images_movie, *this, frame);    // 20
    run_speech(*this, frame);                      // 21
    services.borrow_mut()->profile.report(now_ms); // 22
}

} // namespace quarn
