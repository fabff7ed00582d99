// Test support for the menu frame suites: a running runtime (the driver's fixture) with two
// actions and one menu whose handler records what it is asked, a recording double behind the
// menu-movie seam, a bus region of the test's own, the game's controller slot to press pad
// buttons on, and the hold-back seam counting its calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quarn-rt/bus_layout.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn-rt/pad_gameinput.hpp"
#include "quarn-rt/pad_xinput.hpp"
#include "quarn/core/driver_test_support.hpp"
#include "quarn/ui/menu.hpp"
#include "quarn/ui/menu_stack.hpp"

namespace quarn::testing {

// What the recording menu and movie append to, in call order.
inline std::vector<std::string> g_menu_trace;
inline int g_hold_backs = 0;

inline std::string event_text(const MenuEvent& event) {
    static const char* const names[] = {"Activated", "Toggled",    "FilterChanged", "Highlighted",
                                        "Adjusted",  "PageClosed", "MenuClosed"};
    std::string text = names[static_cast<int>(event.kind)];
    switch (event.kind) {
    case MenuEventKind::Activated:
    case MenuEventKind::Highlighted:
        text += " " + std::to_string(event.row);
        break;
    case MenuEventKind::Toggled:
        text += " " + std::to_string(event.row) + (event.flag ? " on" : " off");
        break;
    case MenuEventKind::FilterChanged:
        text += " \"" + event.text + "\"";
        break;
    default:
        break;
    }
    return text;
}

// A handler that records its calls as "open", "event <event>", "close" and "frame" (the last
// only when `record_frames`). Its root page and its answers are the test's to set.
class RecordingMenu final : public MenuHandler {
public:
    struct Script {
        std::function<Result<MenuPage>()> open;
        std::function<Result<>(PageStack&, const MenuEvent&)> on_event;
        bool record_frames = false;
    };
    explicit RecordingMenu(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Result<MenuPage> open(const Ctx&) override {
        g_menu_trace.push_back("open");
        return script_->open();
    }
    Result<> on_event(const Ctx&, PageStack& pages, const MenuEvent& event) override {
        g_menu_trace.push_back("event " + event_text(event));
        return script_->on_event ? script_->on_event(pages, event) : Result<>{};
    }
    void on_close(const Ctx&) override { g_menu_trace.push_back("close"); }
    void on_frame(const Ctx&, PageStack&) override {
        if (script_->record_frames) {
            g_menu_trace.push_back("frame");
        }
    }

private:
    std::shared_ptr<Script> script_;
};

// A page of `n` action rows "row 0", "row 1", ...
inline MenuPage rows_page(std::string title, std::size_t n, std::uint32_t page_id = 1) {
    MenuPage page;
    page.title = std::move(title);
    page.page_id = page_id;
    for (std::size_t i = 0; i < n; ++i) {
        page.rows.push_back(
            {"row " + std::to_string(i), "", "help " + std::to_string(i), RowKind::Action});
    }
    return page;
}

// The movie double: records "load", "ready", "show <title> <highlighted>" and "hide", and
// answers as the test says.
struct MovieScript {
    std::vector<std::string> calls;
    std::vector<PageView> shown;
    std::optional<std::string> load_error;
    std::optional<std::string> ready_error;
    int loading_frames = 0; // make_ready answers "not yet" this many times
    MovieAnswer answer = MovieAnswer::Done;
};

class RecordingMovie final : public MenuMovie {
public:
    explicit RecordingMovie(std::shared_ptr<MovieScript> script) : script_(std::move(script)) {}
    bool loaded() const override { return loaded_; }
    std::expected<void, std::string> load() override {
        script_->calls.push_back("load");
        if (script_->load_error) {
            return std::unexpected(*script_->load_error);
        }
        loaded_ = true;
        return {};
    }
    bool ready() const override { return ready_; }
    std::expected<bool, std::string> make_ready() override {
        script_->calls.push_back("ready");
        if (script_->ready_error) {
            return std::unexpected(*script_->ready_error);
        }
        if (script_->loading_frames > 0) {
            --script_->loading_frames;
            return false;
        }
        ready_ = true;
        return true;
    }
    MovieAnswer show(const PageView& view) override {
        script_->calls.push_back("show " + view.title + " " +
                                 std::to_string(view.highlighted.value_or(99)));
        script_->shown.push_back(view);
        return script_->answer;
    }
    MovieAnswer hide() override {
        script_->calls.push_back("hide");
        return script_->answer;
    }

private:
    std::shared_ptr<MovieScript> script_;
    bool loaded_ = false;
    bool ready_ = false;
};

// The game's controller slots, as the game build lays them out (stated here again, not taken
// from the library): four records of 1200 bytes; a live one carries the class pointer, a 1 at
// 0x28 and its button bits at 0x4a8.
inline constexpr std::uint64_t k_pad_slots = 0x9ab1ce0;
inline constexpr std::uint64_t k_pad_class = 0x65f1cc0;
inline constexpr std::uint64_t k_pad_live = 0x28;
inline constexpr std::uint64_t k_pad_buttons = 0x4a8;

// The game's bit number of each XInput button bit.
inline std::uint32_t game_pad_bits(std::uint16_t xinput) {
    struct Pair {
        std::uint16_t xinput;
        int bit;
    };
    static const Pair pairs[] = {{0x0100, 2},  {0x0200, 3},  {0x8000, 4},  {0x2000, 5},
                                 {0x1000, 6},  {0x4000, 7},  {0x0020, 8},  {0x0040, 9},
                                 {0x0080, 10}, {0x0010, 11}, {0x0001, 12}, {0x0008, 13},
                                 {0x0002, 14}, {0x0004, 15}};
    std::uint32_t bits = 0;
    for (const Pair& p : pairs) {
        if ((xinput & p.xinput) != 0) {
            bits |= 1u << p.bit;
        }
    }
    return bits;
}

// The runtime of the driver's fixture with actions `jump` (F5, 0) and `menu` (F8, 1) and the
// recording menu; its clock moves in 16 ms frames.
class MenuFrameTest : public DriverTest {
protected:
    static constexpr std::uint64_t k_frame_ms = 16;

    MenuFrameTest() {
        g_menu_trace.clear();
        g_hold_backs = 0;
        rt::forget_game_input_for_tests();
        rt::forget_xinput_for_tests();
        script->open = [this]() -> Result<MenuPage> { return root; };
        Registry registry({});
        registry.register_action("jump", {key(rt::k_key_f5)}, recording_action("jump"));
        registry.register_menu(box_menu_handler<RecordingMenu>(script));
        adopt(std::move(registry));
        make_ui_state(*runtime);
        ui().hold_back_game_controls = [](Runtime&) { ++g_hold_backs; };
        ui().menus[0].movie = std::make_unique<RecordingMovie>(movie);
        std::memset(region.get(), 0, sizeof(rt::BusRegion));
        auto services = runtime->services.borrow_mut();
        services->bus = rt::BusAttachment{rt::BusState::Attached, 0, region.get(), 1};
        pad_off();
    }
    ~MenuFrameTest() override {
        reset_entry_for_tests(); // the runtime goes before the region it points at
        rt::forget_game_input_for_tests();
        rt::forget_xinput_for_tests();
        g_menu_trace.clear();
    }

    UiState& ui() { return ui_state(*runtime); }
    MenuStack& menu() { return ui().menus[0]; }

    // One driver call on the home thread, `k_frame_ms` after the last.
    void frame() {
        host.advance_ms(k_frame_ms);
        tick_on(k_home_thread);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            frame();
        }
    }
    // Holds `k` for one frame, then lets go for four (past the 50 ms in which a new press of
    // the same key would be a bounce).
    void tap(std::uint8_t k) {
        keys.hold(k);
        frame();
        keys.release_all();
        frames(4);
    }
    void open_with_f8() { tap(rt::k_key_f8); }

    // The game's controller slot 0 holding `buttons` (XInput bits).
    void pad(std::uint16_t buttons) {
        game.write<std::uint64_t>(k_pad_slots, game.address(k_pad_class));
        game.write<std::uint8_t>(k_pad_slots + k_pad_live, 1);
        game.write<std::uint32_t>(k_pad_slots + k_pad_buttons, game_pad_bits(buttons));
    }
    void pad_off() { game.write<std::uint64_t>(k_pad_slots, 0); }

    std::uint64_t capture_word() const { return region->input_capture_until_ms; }

    std::vector<std::string> trace_from(std::size_t from) const {
        return {g_menu_trace.begin() + static_cast<std::ptrdiff_t>(from), g_menu_trace.end()};
    }

    std::shared_ptr<RecordingMenu::Script> script = std::make_shared<RecordingMenu::Script>();
    MenuPage root = rows_page("Root", 3);
    std::shared_ptr<MovieScript> movie = std::make_shared<MovieScript>();
    std::unique_ptr<rt::BusRegion> region = std::make_unique<rt::BusRegion>();
};

} // namespace quarn::testing
