#include "quarn/ui/button_prompt.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/keys.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/ui/menu_stack.hpp"

namespace quarn {

namespace {

// The PlayStation prompt mod: while it runs, the help line uses PlayStation names.
constexpr std::string_view k_playstation_prompt_mod = "quarn-padrune";
constexpr std::uint64_t k_playstation_check_ms = 2000;
// The help line as the game shows it: at most this many bytes, for an hour.
constexpr std::size_t k_help_text_max = 250;
constexpr std::uint64_t k_help_text_ms = 3'600'000;

constexpr std::uint64_t age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

// The help line is put up through the game's help-text object; how the game shows a text there
// is not known for this build, so showing does nothing and only the clear reaches the game.
void show_help_text(std::string_view text, std::uint64_t milliseconds) {
    (void)text;
    (void)milliseconds;
}

bool attached(const rt::BusAttachment& bus) {
    return bus.state == rt::BusState::Attached && bus.region != nullptr &&
           bus.slot < rt::k_bus_slot_count;
}

std::uint16_t own_owner(const rt::BusAttachment& bus) {
    return attached(bus) ? static_cast<std::uint16_t>(bus.slot + 1) : k_private_board_owner;
}

bool any_key_down(const rt::KeyState& keys) {
    for (std::uint8_t key = 0; key < rt::k_key_count; ++key) {
        if (rt::key_down(keys, key)) {
            return true;
        }
    }
    return false;
}

// The board's button of a registered prompt: its pad button + 1, or none.
std::uint8_t board_button(const ButtonPromptRegistration& prompt) {
    return prompt.button < rt::k_pad_button_count ? static_cast<std::uint8_t>(prompt.button + 1)
                                                  : std::uint8_t{0};
}

// Step 3 of the press phase: the registered prompts this mod holds on the board now.
std::vector<std::size_t> prompts_held(Runtime& runtime, std::vector<LivePrompt>& live,
                                      const rt::BusAttachment& bus, std::uint64_t now) {
    std::erase_if(live, [now](const LivePrompt& p) { return p.expiry_ms <= now; });
    std::vector<PressedItem> items;
    for (const LivePrompt& prompt : live) {
        if (prompt.prompt < runtime.button_prompts.size()) {
            items.push_back({prompt.prompt, board_button(runtime.button_prompts[prompt.prompt])});
        }
    }
    std::vector<PressedItem> hits;
    if (attached(bus)) {
        hits = ButtonPromptBoard::pressed(bus.region, items, own_owner(bus), now)
                   .value_or(std::vector<PressedItem>{});
    } else {
        hits = ButtonPromptBoard::hits(items, private_board(runtime), k_private_board_owner, now);
    }
    std::vector<std::size_t> held;
    for (const PressedItem& hit : hits) {
        if (std::find(held.begin(), held.end(), hit.item) == held.end()) {
            held.push_back(hit.item);
        }
    }
    return held;
}

bool held_contains(const std::vector<std::size_t>& held, std::size_t prompt) {
    return std::find(held.begin(), held.end(), prompt) != held.end();
}

// Step 4: an action bound to prompts runs only while one of them is held.
void drop_unheld_prompt_actions(const Runtime& runtime, const std::vector<std::size_t>& held,
                                std::vector<std::size_t>& presses) {
    std::erase_if(presses, [&](std::size_t action) {
        bool bound = false;
        for (std::size_t p = 0; p < runtime.button_prompts.size(); ++p) {
            if (runtime.button_prompts[p].action != action) {
                continue;
            }
            if (held_contains(held, p)) {
                return false;
            }
            bound = true;
        }
        return bound;
    });
}

// Step 5: each new press of a prompted button runs the first held prompt's action.
void add_prompt_presses(const Runtime& runtime, const std::vector<std::size_t>& held,
                        std::uint16_t newly, std::vector<std::size_t>& presses) {
    std::uint8_t from = 0;
    while (const std::optional<std::uint8_t> button = next_pressed_button(newly, from)) {
        for (const std::size_t p : held) {
            const ButtonPromptRegistration& prompt = runtime.button_prompts[p];
            if (prompt.button != *button) {
                continue;
            }
            const auto action = static_cast<std::size_t>(prompt.action);
            if (std::find(presses.begin(), presses.end(), action) == presses.end()) {
                presses.push_back(action);
            }
            break;
        }
    }
}

// Step 6: the game's controls a held prompt stands for stay off this frame.
void disable_prompt_controls(const Runtime& runtime, const std::vector<std::size_t>& held) {
    for (const std::size_t p : held) {
        for (const std::uint32_t control : runtime.button_prompts[p].controls) {
            CommandArgs args;
            args.push_u64(0);
            args.push_u64(control);
            args.push_u64(offsets::control_hold::k_prompt_disable_flag);
            (void)call_command(offsets::control_hold::k_cmd_disable_control, args, 0);
        }
    }
}

// The live prompts of the board this mod uses; none for a foreign board.
std::vector<LiveBoardPrompt> board_prompts(Runtime& runtime, const rt::BusAttachment& bus,
                                           std::uint64_t now) {
    if (!attached(bus)) {
        return live_button_prompts(private_board(runtime), now);
    }
    ButtonPromptBoard board;
    {
        rt::BusLock lock(bus.region);
        board = read_region_board(*bus.region);
        if (board.blank()) {
            board.initialise();
            write_region_board(*bus.region, board);
        }
    }
    if (!board.ours()) {
        return {};
    }
    return live_button_prompts(board, now);
}

bool playstation_mod_running(rt::BusRegion* region, std::uint64_t now) {
    if (region == nullptr) {
        return false;
    }
    const std::vector<rt::BusModInfo> mods = rt::list_bus_mods(region, now);
    return std::any_of(mods.begin(), mods.end(), [](const rt::BusModInfo& mod) {
        return mod.alive && mod.name == k_playstation_prompt_mod;
    });
}

// Takes the shown text off the game's help line and forgets it.
void clear_shown(ButtonPromptState& prompts) {
    if (prompts.help_text) {
        clear_game_help_line();
        prompts.help_text.reset();
    }
}

} // namespace

ButtonPromptBoard& private_board(Runtime& runtime) {
    UiState& ui = ui_state(runtime);
    if (!ui.private_prompt_board) {
        ui.private_prompt_board = std::make_unique<ButtonPromptBoard>();
        ui.private_prompt_board->initialise();
    }
    return *ui.private_prompt_board;
}

void button_prompt_presses(Runtime& runtime, TickFrame& frame) {
    if (runtime.button_prompts.empty()) {
        return;
    }
    const std::uint64_t now = frame.now_ms;
    // Read before the `Services` are taken: the bus pad word is read under a shared borrow.
    const rt::PadState xinput = rt::read_xinput(runtime.pad_source, now);
    const bool key_down = any_key_down(frame.keys);
    std::vector<std::size_t> held;
    std::uint16_t newly = 0;
    {
        auto services = runtime.services.borrow_mut();
        ButtonPromptState& prompts = services->prompts;
        prompts.last_input.update(rt::controller_active(xinput), key_down);
        const std::uint16_t buttons = xinput.buttons | xinput.bus_buttons;
        newly = buttons & static_cast<std::uint16_t>(~prompts.previous_buttons);
        prompts.previous_buttons = buttons;
        const rt::BusAttachment bus = services->bus;
        const bool captured =
            bus.region != nullptr &&
            now < __atomic_load_n(&bus.region->input_capture_until_ms, __ATOMIC_ACQUIRE);
        if (!captured && services->menu_shown == 0 && !services->text_prompt) {
            held = prompts_held(runtime, prompts.live, bus, now);
        }
    }
    drop_unheld_prompt_actions(runtime, held, frame.presses);
    add_prompt_presses(runtime, held, newly, frame.presses);
    disable_prompt_controls(runtime, held);
}

void prompt_board_phase(Runtime& runtime, TickFrame& frame) {
    const std::uint64_t now = frame.now_ms;
    rt::BusAttachment bus;
    bool check_playstation = false;
    {
        auto services = runtime.services.borrow_mut();
        ButtonPromptState& prompts = services->prompts;
        if (runtime.button_prompts.empty() && !prompts.help_text) {
            return;
        }
        bus = services->bus;
        if (prompts.padrune_checked_ms == 0 ||
            age(now, prompts.padrune_checked_ms) >= k_playstation_check_ms) {
            prompts.padrune_checked_ms = now;
            check_playstation = true;
        }
    }
    const bool playstation = check_playstation && playstation_mod_running(bus.region, now);
    const std::vector<LiveBoardPrompt> live = board_prompts(runtime, bus, now);
    auto services = runtime.services.borrow_mut();
    ButtonPromptState& prompts = services->prompts;
    if (check_playstation) {
        prompts.playstation_names = playstation;
    }
    if (live.empty()) {
        clear_shown(prompts);
        return;
    }
    const auto smallest = std::min_element(
        live.begin(), live.end(),
        [](const LiveBoardPrompt& a, const LiveBoardPrompt& b) { return a.owner < b.owner; });
    if (smallest->owner != own_owner(bus)) {
        // Another mod draws the line: its clear takes ours off, so only forget it here.
        prompts.help_text.reset();
        return;
    }
    const std::string text =
        pad_help_line(live, prompts.last_input.controller_last == 1, prompts.playstation_names);
    if (text.empty()) {
        clear_shown(prompts);
        return;
    }
    if (prompts.help_text == text) {
        return;
    }
    clear_shown(prompts);
    show_help_text(to_c_string(text, k_help_text_max), k_help_text_ms);
    prompts.help_text = text;
}

void withdraw_prompts_for_unload(Runtime& runtime) {
    rt::BusAttachment bus;
    {
        auto services = runtime.services.borrow_mut();
        services->prompts.live.clear();
        bus = services->bus;
    }
    // False for a foreign board, which stays as it is.
    const auto withdraw = [](ButtonPromptBoard& board, std::uint16_t owner) {
        if (board.blank()) {
            board.initialise();
        }
        if (!board.ours()) {
            return false;
        }
        for (PromptEntry& entry : board.entries) {
            if (entry.owner == owner) {
                entry = PromptEntry{};
            }
        }
        return true;
    };
    if (!attached(bus)) {
        withdraw(private_board(runtime), k_private_board_owner);
        return;
    }
    rt::BusLock lock(bus.region);
    ButtonPromptBoard board = read_region_board(*bus.region);
    if (withdraw(board, own_owner(bus))) {
        write_region_board(*bus.region, board);
    }
}

} // namespace quarn
