// Start-up against the simulated host and game, with the test mod of test_mod_test.cpp.
//
// Golden logs: every folder under testdata/startup/ is one start. Its optional files host.toml
// (the host's configuration text), quarn.toml (beside the game executable) and settings.toml
// (in the mod's folder) are put in place, the library starts from `quarn_early_init`, and the
// log it wrote must equal expected.log line by line, timestamps left out. Inputs that are too
// big or too odd for a readable file (16 MiB, bytes that are not UTF-8) are made by the test
// and named beside the case below.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/core/test_mod_test_support.hpp"
#include "quarn/i18n/languages.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn;
using quarn::sim::Fault;
using quarn::sim::HostFault;
using quarn::sim::SimGame;
using quarn::sim::SimHost;

namespace {

// Relative to the simulated host's folder. The middle part is the package id that the tests expect
// in the services.
constexpr char k_settings_path[] = "mods/quarn-sembla/settings.toml";
// 16962 in decimal, which is how the log prints it in the home thread test.
constexpr std::uint32_t k_game_thread = 0x4242;

std::filesystem::path case_dir(std::string_view name) {
    return std::filesystem::path(QUARN_TESTDATA_DIR) / "startup" / std::string(name);
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    // Binary mode keeps line ends and odd bytes as they are on disk. An absent file gives no
    // value, while an empty file gives an empty string, so a case can tell "no such input" from
    // "empty input".
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Treats `end` as a terminator: "a\nb\n" gives two lines, with no empty one at the end, while a
// blank line in the middle is kept as an empty string. `end` must not be empty, or the loop would
// not advance.
std::vector<std::string> split_lines(std::string_view text, std::string_view end) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t at = text.find(end);
        lines.emplace_back(text.substr(0, at));
        text = at == std::string_view::npos ? std::string_view() : text.substr(at + end.size());
    }
    return lines;
}

// A log line without its "[     0.000] " timestamp; a line without one is kept whole.
std::string without_timestamp(const std::string& line) {
    // Looks for the bracket with its blank, so the two characters skipped are exactly the end of
    // the timestamp.
    const std::size_t close = line.find("] ");
    if (line.starts_with("[") && close != std::string::npos) {
        return line.substr(close + 2);
    }
    return line;
}

// Puts the case's input files in place.
void place_inputs(SimHost& host, std::string_view name) {
    // A file that the case folder lacks is left out and is no failure: its absence is part of what
    // the case tests.
    const std::filesystem::path dir = case_dir(name);
    if (const auto text = read_text(dir / "host.toml")) {
        host.set_config_text(*text);
    }
    if (const auto text = read_text(dir / "quarn.toml")) {
        host.folder().write("quarn.toml", *text);
    }
    if (const auto text = read_text(dir / "settings.toml")) {
        host.folder().write(k_settings_path, *text);
    }
}

// The library ends its log lines with CR LF, while the golden files use a bare LF, hence the
// different `end` in the two calls. A log that does not exist gives no lines.
std::vector<std::string> log_lines(SimHost& host, std::string_view file = "quarn.log") {
    const auto text = host.folder().read(file);
    if (!text) {
        return {};
    }
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(*text, "\r\n")) {
        lines.push_back(without_timestamp(line));
    }
    return lines;
}

void expect_golden_log(SimHost& host, std::string_view name) {
    const auto expected_text = read_text(case_dir(name) / "expected.log");
    // Leaves just this function when it fails; the calling loop goes on with the next case.
    ASSERT_TRUE(expected_text) << "no expected.log for " << name;
    const std::vector<std::string> expected = split_lines(*expected_text, "\n");
    const std::vector<std::string> actual = log_lines(host);
    // Runs to the longer of the two logs, so a missing or a surplus line is reported as "<no
    // line>" on the other side and not overlooked.
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        EXPECT_EQ(i < actual.size() ? actual[i] : "<no line>",
                  i < expected.size() ? expected[i] : "<no line>")
            << name << ", line " << i + 1;
    }
}

// Undoes what a start leaves in the process as a whole. Tests share one process, so without this a
// start would find the state of the one before it.
void reset_process() {
    reset_entry_for_tests();
    reset_startup_for_tests();
    rt::forget_game_imports();
    rt::forget_bus_region_for_tests();
}

class StartupTest : public testing::Test {
protected:
    // The members are built before this body runs, and the destructor's body runs before they go,
    // so both resets happen while the simulated host and game still exist.
    StartupTest() {
        reset_process();
        host_.set_thread_id(k_game_thread);
    }
    ~StartupTest() override { reset_process(); }

    std::vector<std::string> log_lines(std::string_view file = "quarn.log") {
        // The leading `::` is needed: inside the class the plain name means this member, which
        // would hide the free function.
        return ::log_lines(host_, file);
    }

    // Must stay above `game_`, which is built from it: members are made in the order of
    // declaration and destroyed in reverse.
    SimHost host_;
    SimGame game_{host_};
};

// Settings that are made by the test, keyed by case name.
std::string sixteen_mib_settings(std::size_t size) {
    // Builds valid settings of exactly `size` bytes, with the real pairs at the start. The head is
    // 33 bytes and each turn adds 38, as long as 40 are left, so at least 2 bytes remain for the
    // last comment line and the subtraction below cannot wrap. For a size of 100: 33, then 71,
    // then 28 signs and a line end make 100. `size` must be at least 34.
    std::string text = "[keys]\njump = F6\n[mod]\nspeed = 3\n";
    while (text.size() + 40 <= size) {
        text += "# padding padding padding padding pad\n"; // 38 bytes
    }
    text += std::string(size - text.size() - 1, '#');
    text += '\n';
    return text;
}

} // namespace

TEST(StartupGolden, Logs) {
    struct Row {
        const char* name;
        std::function<void(SimHost&)> extra = nullptr;
    };
    // A row without a function takes its inputs wholly from its folder; the others write the input
    // that is too big or too odd, and the folder still supplies `expected.log`.
    const Row rows[] = {
        {"no_files"},
        {"host_text_only"},
        {"warnings"},
        {"bounds_inside"},
        {"bounds_outside"},
        {"disabled"},
        {"keys_overrides"},
        {"mod_subsections"},
        {"settings_16mib",
         [](SimHost& host) {
             // Exactly at the limit, where the next row is one byte above it, so the pair pins
             // down on which side the limit itself falls.
             host.folder().write(k_settings_path, sixteen_mib_settings(rt::k_mod_file_limit));
         }},
        {"settings_over_limit",
         [](SimHost& host) {
             host.folder().write(k_settings_path, sixteen_mib_settings(rt::k_mod_file_limit + 1));
         }},
        {"quarn_toml_over_limit",
         [](SimHost& host) {
             // The two lines in front are 24 bytes, so the file is 65560 bytes long. They would
             // switch the framework off if the file were used, which makes it plain in the log
             // whether it was.
             host.folder().write("quarn.toml",
                                 "[quarn]\nenabled = false\n" + std::string(65536, '#'));
         }},
        {"invalid_utf8",
         [](SimHost& host) {
             host.set_config_text("[quarn]\nprofile_ms = \xFF\n");
             host.folder().write("quarn.toml", "[speech]\nmode = sub\xC3titles\n");
             // The bytes E2 82 begin a three-byte character that is never finished. The literal is
             // split because a hex escape takes as many hex digits as follow: in one piece the "6"
             // would become part of it.
             host.folder().write(k_settings_path, "[keys]\njump = F\xE2\x82"
                                                  "6\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh host and game for each start: files, bus region and all.
        reset_process();
        SimHost host;
        SimGame game(host);
        place_inputs(host, row.name);
        // Comes after the folder's files, so a generated input replaces a file of the same name.
        if (row.extra) {
            row.extra(host);
        }
        quarn_early_init();
        expect_golden_log(host, row.name);
        // Done here and not left to the next turn, because `host` and `game` are destroyed at the
        // end of this one.
        reset_process();
    }
}

TEST_F(StartupTest, RuntimeCarriesWhatStartUpGathered) {
    test_mod::reset();
    // The numbers differ from the defaults (5000, 600 and so on), so a value that was lost on its
    // way to the runtime would show.
    host_.folder().write("quarn.toml", R"([quarn]
model_wait_ms = 100
profile_ms = 250
pad_menu_chord = LB + A
pad_menu_hold_ms = 900
game_language = de
[speech]
mode = bubbles
size = 1.5
)");
    host_.folder().write(k_settings_path, "[keys]\njump = F9\n[mod]\nspeed = 0x10\n"
                                          "[mod.overlay]\nscale = 2.5\n");
    // Settings are read during this call, so both files have to be in place before it.
    quarn_early_init();
    ASSERT_EQ(rt::run_state(), rt::RunState::Running);
    Runtime* runtime = current_runtime();
    // Must stop the test: everything below reads through the pointer.
    ASSERT_NE(runtime, nullptr);

    EXPECT_EQ(runtime->info.id, "test-mod");
    std::vector<std::string> names;
    for (const ActionEntry& action : runtime->actions) {
        names.push_back(action.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"menu", "jump", "dash", "wave", "remember",
                                               "replace_jason_mandy"}));
    // `action_keys` runs parallel to `actions`: index 1 is "jump", 2 is "dash" and 3 is "wave", as
    // in the list of names above.
    ASSERT_EQ(runtime->action_keys.size(), 6u);
    // The function keys have consecutive codes, so F1 plus 8 is F9, the key in settings.toml.
    EXPECT_EQ(runtime->action_keys[1].hotkeys,
              (std::vector<rt::Hotkey>{{0, 0, 0, rt::k_key_f1 + 8}}))
        << "the [keys] override of settings.toml";
    EXPECT_EQ(runtime->action_keys[2].hotkeys.size(), 2u) << "the repeated default is dropped";
    EXPECT_TRUE(runtime->action_keys[3].hotkeys.empty());
    ASSERT_EQ(runtime->menus.size(), 1u);
    // A menu refers to its action by index; 0 is "menu".
    EXPECT_EQ(runtime->menus[0].action, 0u);
    EXPECT_EQ(runtime->start_hooks.size(), 1u);
    EXPECT_EQ(runtime->unload_hooks.size(), 2u);
    EXPECT_EQ(runtime->home_thread_id, 0u) << "started early: no home thread yet";

    EXPECT_EQ(runtime->model_wait_ms, 100u);
    EXPECT_EQ(runtime->profile_ms, 250u);
    // Read through a function and not from the runtime, unlike the hold times next to it.
    EXPECT_EQ(pad_menu_chord(), 0x1100);
    EXPECT_EQ(runtime->pad_menu_hold_ms, 900u);
    EXPECT_EQ(runtime->pad_host_hold_ms, 900u);
    EXPECT_EQ(runtime->language.requested, "de");
    EXPECT_EQ(runtime->speech.mode, 1);
    EXPECT_EQ(runtime->speech.size, 1.5f);

    // The mod read its `[mod]` keys, those of its subsection too, through the registry.
    EXPECT_EQ(test_mod::seen().init_calls, 1);
    // 0x10 from the file, read by the mod as a number. The scale in the next line is seen as text,
    // so it keeps the spelling "2.5".
    EXPECT_EQ(test_mod::seen().speed, 16u);
    EXPECT_EQ(test_mod::seen().overlay_scale, "2.5");
    EXPECT_EQ(rt::SettingsDoc::get(runtime->settings, "mod.overlay.scale"), "2.5");
    {
        // The inner block ends the borrow before the runtime is torn down below.
        auto services = runtime->services.borrow();
        EXPECT_EQ(services->package_id, "quarn-sembla");
        EXPECT_EQ(services->settings.size(), runtime->settings.size());
        // The pairs of settings.toml alone: `keys.jump`, `mod.speed` and `mod.overlay.scale`. What
        // quarn.toml set is not among them.
        ASSERT_EQ(services->saved_settings.size(), 3u);
        EXPECT_EQ(services->saved_settings[0].key, "keys.jump");
        EXPECT_EQ(services->saved_settings[2].key, "mod.overlay.scale");
    }
    EXPECT_EQ(test_mod::seen().start_hook_runs, 0) << "hooks wait for the game world";
    // Destroys the runtime, so the `runtime` pointer must not be used from here on. The count of
    // released menus in the next line rises through this call.
    reset_entry_for_tests();
    EXPECT_EQ(test_mod::seen().menus_released, 1) << "the runtime owns the menu handler";
}

TEST_F(StartupTest, FromTheHookTheFirstCallersThreadIsHome) {
    // No early start came before, so this first call of the hook is what starts the library, and
    // its thread becomes the home thread.
    run_input_hook();
    ASSERT_NE(current_runtime(), nullptr);
    EXPECT_EQ(current_runtime()->home_thread_id, k_game_thread);
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "running actions on thread 16962 (the thread of the first cheat-input "
                        "call)"),
              lines.end());
}

TEST_F(StartupTest, AnUnusableLinkStopsSilently) {
    test_mod::reset();
    // Makes the link unusable for the start alone; it is set back right after. Neither a log file
    // nor a debugger line may appear, although quarn.toml asks for a normal start.
    host_.link().filled = 0;
    host_.folder().write("quarn.toml", "[quarn]\nenabled = true\n");
    quarn_early_init();
    host_.link().filled = 1;
    EXPECT_EQ(rt::run_state(), rt::RunState::Stopped);
    EXPECT_EQ(current_runtime(), nullptr);
    EXPECT_FALSE(host_.folder().exists("quarn.log"));
    EXPECT_TRUE(host_.debug_lines().empty());
    EXPECT_EQ(test_mod::seen().init_calls, 0);
}

TEST_F(StartupTest, DisabledStopsBeforeTheMod) {
    test_mod::reset();
    // No section header is needed, as top-level keys belong to `[quarn]`.
    host_.set_config_text("enabled = false\n");
    quarn_early_init();
    EXPECT_EQ(rt::run_state(), rt::RunState::Stopped);
    EXPECT_EQ(current_runtime(), nullptr);
    EXPECT_EQ(test_mod::seen().init_calls, 0);
    const std::string_view name = "jump";
    // Other code may still call the export after a disabled start, so it must answer with an error
    // code and not rely on a runtime, of which there is none.
    EXPECT_EQ(quarn_queue_action(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()),
              -2);
}

// Which file the log goes to: one mod writes quarn.log; with several each its own file in mods,
// or, when that cannot be made, a name beside the executable that still tells them apart.
TEST_F(StartupTest, LogFileByModSlot) {
    struct Row {
        const char* what;
        // The upper 16 bits are the number of mods and the lower 16 the index of this one, counted
        // from 0. 0x0002'0001 is index 1 of 2, which the banner shows as "mod 2 of 2".
        std::uint32_t slot_word;
        bool own_file_fails;
        const char* file;
        const char* banner_slot;
    };
    // The last two rows show the fallback: the first mod takes the plain quarn.log, while a later
    // one puts its package id into the name, so that two mods refused their own files don't write
    // to the same one.
    const Row rows[] = {
        {"count 0 counts as 1", 0x0000'0000, false, "quarn.log", "(mod 1 of 1)"},
        {"one mod", 0x0001'0000, false, "quarn.log", "(mod 1 of 1)"},
        {"second of two", 0x0002'0001, false, "mods/quarn-sembla.log", "(mod 2 of 2)"},
        {"second of two, own file refused", 0x0002'0001, true, "quarn-quarn-sembla.log",
         "(mod 2 of 2)"},
        {"first of three, own file refused", 0x0003'0000, true, "quarn.log", "(mod 1 of 3)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reset_entry_for_tests();
        // The rows share one host, so the logs of the row before are removed; otherwise an old
        // file could pass for the new one.
        std::filesystem::remove_all(host_.folder().root() / "mods");
        std::filesystem::remove(host_.folder().root() / "quarn.log");
        host_.link().mod_slot = row.slot_word;
        if (row.own_file_fails) {
            // The path is matched with a backslash, the form in which the file is opened, though
            // the tests name files with "/".
            host_.inject(HostFault::CreateFileFails,
                         Fault{.path_contains = "mods\\quarn-sembla.log"});
        }
        quarn_early_init();
        const std::vector<std::string> lines = log_lines(row.file);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(row.banner_slot), std::string::npos) << lines[0];
    }
}

// With several mods the [keys] file is shared, so a name of another mod's action is no warning.
TEST_F(StartupTest, SeveralModsDoNotWarnOfOtherModsActions) {
    // Two mods, of which this is the first, so the log is in its own file under mods and not in
    // quarn.log.
    host_.link().mod_slot = 0x0002'0000;
    host_.folder().write("quarn.toml", "[keys]\nother_mods_action = F3\n");
    quarn_early_init();
    for (const std::string& line : log_lines("mods/quarn-sembla.log")) {
        EXPECT_EQ(line.find("no action has that name"), std::string::npos) << line;
    }
}

TEST_F(StartupTest, WithoutALogFileTheLinesReachTheDebugger) {
    host_.set_config_text("log_file = false\n");
    quarn_early_init();
    EXPECT_FALSE(host_.folder().exists("quarn.log"));
    const std::vector<std::string> debug = host_.debug_lines();
    ASSERT_FALSE(debug.empty());
    // The banner is the first line even without a file, so the debugger's output starts as the log
    // would.
    EXPECT_NE(debug[0].find("Quarn 0.2.27-beta.1 running quarn-sembla 0.3.22"), std::string::npos)
        << debug[0];
}

TEST(StartupExports, MenuPadAndSpeechExports) {
    std::vector<ActionEntry> actions;
    actions.push_back({"jump", {}, ActionHandler::noop()});
    actions.push_back({"menu", {}, ActionHandler::noop()});
    std::vector<MenuRegistration> menus;
    // Without a menu a single entry is left; registering one adds three more.
    EXPECT_EQ(startup_exports(menus, actions, "Sembla", 0x0022, 600).size(), 1u);
    // The 1 is the index of "menu" in `actions`. The box holds a null handler and a deleter that
    // does nothing, since the exports are built without calling the handler.
    menus.push_back({1, MenuBox(nullptr, [](MenuHandler*) {})});
    const std::vector<rt::ExportEntry> exports =
        startup_exports(menus, actions, "Sembla", 0x0022, 600);
    ASSERT_EQ(exports.size(), 4u);
    EXPECT_EQ(exports[0].name, "menu");
    EXPECT_EQ(exports[0].kind, rt::k_export_menu);
    EXPECT_EQ(exports[0].text, "Sembla");
    EXPECT_EQ(exports[1].name, "pad_host");
    EXPECT_EQ(exports[1].text, "4");
    EXPECT_EQ(exports[2].name, "pad_chord");
    EXPECT_EQ(exports[2].kind, rt::k_export_pad_host);
    // The chord mask written out as button names, then the hold time in milliseconds behind a
    // semicolon.
    EXPECT_EQ(exports[2].text, "View + DPadDown;600");
    EXPECT_EQ(exports[3].name, "speech_host");
    EXPECT_EQ(exports[3].kind, rt::k_export_speech_host);
    EXPECT_EQ(exports[3].text, "1");
}

TEST(StartupExports, ModTitle) {
    struct Row {
        const char* package;
        const char* title;
    };
    // The prefix goes, then "-", "_" and blanks part the words, with a run of them counting as
    // one: "quarn__x  y" gives "X Y". When nothing follows the prefix, the id is kept whole. The
    // escaped rows show that first letters beyond ASCII are raised too, Latin and Cyrillic, and a
    // leading digit stays as it is.
    const Row rows[] = {
        {"quarn-sembla", "Sembla"},
        {"quarn_my_cool-mod", "My Cool Mod"},
        {"quarn__x  y", "X Y"},
        {"other-mod", "Other Mod"},
        {"quarn-", "quarn-"},
        {"quarn-\xC3\xA9lan vital", "\xC3\x89lan Vital"},
        {"quarn-\xD0\xB6uk", "\xD0\x96uk"},
        {"quarn-9lives", "9lives"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.package);
        EXPECT_EQ(mod_title(row.package), row.title);
    }
}

// Every prefix of a settings file full of problems gives a clean start: the runtime runs, the
// log ends with the bus line, and nothing crashes or leaks.
TEST_F(StartupTest, EveryPrefixOfTheSettingsStartsCleanly) {
    const auto full = read_text(case_dir("warnings") / "settings.toml");
    ASSERT_TRUE(full);
    const auto toml = read_text(case_dir("warnings") / "quarn.toml");
    ASSERT_TRUE(toml);
    host_.folder().write("quarn.toml", *toml);
    // Includes both ends, the empty file and the complete one. The cuts fall at each byte, so they
    // also land inside keys, values and section headers.
    for (std::size_t length = 0; length <= full->size(); ++length) {
        SCOPED_TRACE(length);
        reset_process();
        host_.folder().write(k_settings_path, full->substr(0, length));
        quarn_early_init();
        ASSERT_EQ(rt::run_state(), rt::RunState::Running);
        const std::vector<std::string> lines = log_lines();
        ASSERT_FALSE(lines.empty());
        // The bus line is the last that a complete start writes, so a start that broke off
        // half-way would end on a different one.
        EXPECT_TRUE(lines.back().starts_with("bus: at ")) << lines.back();
    }
}
