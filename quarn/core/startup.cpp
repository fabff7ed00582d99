#include "quarn/core/startup.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/clock.hpp"
#include "quarn-rt/config.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/keys.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/pad_chord.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/core/bus_join.hpp"
#include "quarn/core/mod_entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/startup_keys.hpp"
#include "quarn/core/startup_settings.hpp"
#include "quarn/core/ui_entry.hpp"
#include "quarn/core/upkeep.hpp"
#include "quarn/i18n/languages.hpp"

namespace quarn {

namespace {

constinit std::uint16_t g_pad_menu_chord = k_default_pad_menu_chord;

constexpr std::u16string_view k_log_name = u"quarn.log";

// The framework's settings sources: the host text and `quarn.toml` merged, and the `[quarn]` and
// `[speech]` tables read from them.
struct FrameworkSources {
    rt::SettingsDoc merged; // its entries; the warnings went to `warnings`
    std::vector<std::string> warnings;
    FrameworkSettings quarn;
    SpeechSettings speech;
    std::size_t host_text_bytes = 0;
    bool quarn_toml_read = false;
};

FrameworkSources read_framework_sources() {
    FrameworkSources sources;
    const std::string_view host_text = host_config_text(QUARN_LINK.config_text);
    sources.host_text_bytes = host_text.size();
    sources.merged = rt::parse_config(host_text);
    add_parse_warnings(sources.merged, "embedded config", sources.warnings);
    sources.merged.warnings.clear();

    const rt::WidePath toml_path = rt::wide_path(rt::exe_dir(), k_quarn_toml);
    // Any failure, a file over the limit included, counts as not found, without a warning.
    if (const auto bytes = rt::read_file_limited(toml_path.c_str(), k_quarn_toml_limit)) {
        sources.quarn_toml_read = true;
        const rt::SettingsDoc toml = rt::parse_config(rt::utf8_lossy(*bytes));
        add_parse_warnings(toml, k_quarn_toml, sources.warnings);
        sources.merged.merge(toml);
    }

    sources.quarn = read_quarn_table(sources.merged.entries, sources.warnings);
    add_foreign_section_warnings(sources.merged.entries, sources.warnings);
    g_pad_menu_chord = sources.quarn.pad_menu_chord;
    sources.speech = read_speech_table(sources.merged.entries, sources.warnings);
    return sources;
}

// The log file. With several mods each gets its own file in `mods`; when that cannot be created, a
// name beside the executable that still tells the mods apart (index 0 keeps `quarn.log`).
void open_startup_log(bool log_file, ModSlot slot) {
    if (!log_file) {
        rt::open_log(nullptr);
        return;
    }
    const std::u16string dir = rt::exe_dir();
    if (slot.count == 1) {
        std::u16string path = dir;
        path += k_log_name;
        rt::open_log(path.c_str());
        return;
    }
    rt::ensure_dir(rt::wide_path(dir, "mods").c_str());
    const std::string own = std::string("mods\\") + k_package_id + ".log";
    rt::open_log(rt::wide_path(dir, own).c_str());
    if (rt::log_file_open()) {
        return;
    }
    const std::string fallback =
        slot.index != 0 ? std::string("quarn-") + k_package_id + ".log" : std::string("quarn.log");
    rt::open_log(rt::wide_path(dir, fallback).c_str());
}

// The saved settings: the mod's own `settings.toml`, only its `[keys]` and `[mod...]` pairs. A
// missing or unreadable file leaves no trace.
void read_saved_settings(rt::SettingsDoc& merged, std::vector<std::string>& warnings) {
    const auto bytes = rt::read_mod_file(k_package_id, k_settings_file);
    if (!bytes) {
        return;
    }
    const rt::SettingsDoc saved = rt::parse_config(rt::utf8_lossy(*bytes));
    add_parse_warnings(saved, k_settings_file, warnings);
    std::vector<rt::SettingsEntry> kept = accept_saved_settings(saved, warnings);
    if (!kept.empty()) {
        rt::log("config: {} saved setting(s) read from mods\\{}\\{}", kept.size(), k_package_id,
                k_settings_file);
    }
    merged.entries.reserve(merged.entries.size() + kept.size());
    for (rt::SettingsEntry& entry : kept) {
        merged.entries.push_back(std::move(entry));
    }
}

// The mod's line after its initialisation: "mod: " id, version, " by " author, " (" detail ")", ":
// " description, each part only when its text is not empty.
void log_mod_line(const ModInfo& info) {
    const std::string by = info.author.empty() ? std::string() : " by " + info.author;
    const std::string detail = info.detail.empty() ? std::string() : " (" + info.detail + ")";
    rt::log("mod: {} {}{}{}{}{}", info.id, info.version, by, detail,
            info.description.empty() ? "" : ": ", info.description);
}

// The actions and their hotkeys, one line each.
void log_actions(std::span<const ActionEntry> actions,
                 std::span<const std::vector<rt::Hotkey>> bindings) {
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (bindings[i].empty()) {
            rt::log("action `{}` (unbound)", actions[i].name);
            continue;
        }
        std::string keys;
        for (const rt::Hotkey& hotkey : bindings[i]) {
            if (!keys.empty()) {
                keys += ", ";
            }
            rt::hotkey_text(hotkey, keys);
        }
        rt::log("action `{}` on {}", actions[i].name, keys);
    }
}

// What the runtime keeps of start-up.
void fill_runtime(Runtime& runtime, Registry&& registry,
                  std::vector<std::vector<rt::Hotkey>>&& bindings,
                  const FrameworkSources& sources) {
    const FrameworkSettings& settings = sources.quarn;
    runtime.info = std::move(registry.info);
    runtime.actions = std::move(registry.actions);
    runtime.settings = std::move(registry.settings);
    runtime.action_keys.resize(bindings.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        runtime.action_keys[i].hotkeys = std::move(bindings[i]);
    }
    runtime.start_hooks = std::move(registry.start_hooks);
    runtime.unload_hooks = std::move(registry.unload_hooks);
    runtime.menus = std::move(registry.menus);
    runtime.button_prompts = std::move(registry.button_prompts);
    runtime.package_id = k_package_id;
    runtime.language.requested = settings.game_language;
    runtime.model_wait_ms = settings.model_wait_ms;
    runtime.profile_ms = settings.profile_ms;
    runtime.pad_menu_chord = settings.pad_menu_chord;
    runtime.pad_menu_hold_ms = settings.pad_menu_hold_ms;
    runtime.profile_actions = settings.profile_actions ? 1 : 0;
    runtime.pad_menu = settings.pad_menu ? 1 : 0;
    runtime.speech = sources.speech;
    runtime.pad_host_hold_ms = settings.pad_menu_hold_ms;
}

} // namespace

std::vector<rt::ExportEntry> startup_exports(std::span<const MenuRegistration> menus,
                                             std::span<const ActionEntry> actions,
                                             std::string_view title, std::uint16_t chord,
                                             std::uint64_t hold_ms) {
    std::vector<rt::ExportEntry> exports;
    if (!menus.empty()) {
        exports.push_back(
            {actions[menus.front().action].name, rt::k_export_menu, std::string(title)});
        exports.push_back({"pad_host", rt::k_export_pad_host, "4"});
        exports.push_back({"pad_chord", rt::k_export_pad_host,
                           rt::format("{};{}", rt::chord_text(rt::Chord{chord}), hold_ms)});
    }
    exports.push_back({"speech_host", rt::k_export_speech_host, "1"});
    return exports;
}

std::uint16_t pad_menu_chord() {
    return g_pad_menu_chord;
}

void set_pad_menu_chord(std::uint16_t chord) {
    g_pad_menu_chord = chord;
}

void reset_startup_for_tests() {
    g_pad_menu_chord = k_default_pad_menu_chord;
}

ModSlot mod_slot(std::uint32_t word) {
    const std::uint32_t count = word >> 16;
    return {word & 0xFFFF, count == 0 ? 1u : count};
}

std::string mod_title(std::string_view package_id) {
    std::string_view rest = package_id;
    if (rest.starts_with("quarn_") || rest.starts_with("quarn-")) {
        rest.remove_prefix(6);
    }
    std::string title;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const std::size_t end = rest.find_first_of("_- ", pos);
        const std::string_view word =
            rest.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? rest.size() : end + 1;
        if (word.empty()) {
            continue;
        }
        if (!title.empty()) {
            title += ' ';
        }
        std::size_t at = 0;
        const std::optional<char32_t> first = rt::next_code_point(word, at);
        if (first) {
            rt::append_utf8(title, rt::simple_upper(*first));
        } else {
            title += word.substr(0, at);
        }
        title += word.substr(at);
    }
    return title.empty() ? std::string(package_id) : title;
}

StartResult start_runtime(bool from_hook, std::uint32_t home_thread_id) {
    // The link check. Nothing is logged when the link is unusable: there is no log yet.
    if (!rt::link_ready()) {
        return {rt::RunState::Stopped, nullptr};
    }
    // The settings sources.
    FrameworkSources sources = read_framework_sources();
    const FrameworkSettings& settings = sources.quarn;
    std::vector<std::string>& warnings = sources.warnings;

    // The log file, the banner and the config line.
    const ModSlot slot = mod_slot(QUARN_LINK.mod_slot);
    open_startup_log(settings.log_file, slot);
    rt::log("Quarn {} running {} {} (mod {} of {}); game timestamp {:#010x}", k_framework_version,
            k_package_id, k_package_version, slot.index + 1, slot.count, QUARN_LINK.game_timestamp);
    rt::log("config: embedded {} bytes, {} {}", sources.host_text_bytes, k_quarn_toml,
            sources.quarn_toml_read ? "read" : "not found");

    // The language.
    if (const auto line = choose_language(sources.merged.get("quarn.language"))) {
        rt::write_log_line(*line);
    }

    // A disabled mod stops here. The warnings gathered so far are dropped unlogged with everything
    // else.
    if (!settings.enabled) {
        rt::log("quarn.enabled = false: not running any actions");
        return {rt::RunState::Stopped, nullptr};
    }

    // The saved settings.
    const std::size_t framework_entries = sources.merged.entries.size();
    read_saved_settings(sources.merged, warnings);

    // The mod's initialisation. The registry holds the merged settings from here on; the runtime
    // takes them over.
    Registry registry(std::move(sources.merged.entries));
    init_mod(registry);
    log_mod_line(registry.info);
    for (std::string& warning : registry.warnings) {
        warnings.push_back(std::move(warning));
    }

    // The `[keys]` overrides, then the warnings, the actions and the home thread in the log.
    std::vector<std::vector<rt::Hotkey>> bindings =
        apply_key_overrides(registry.actions, registry.settings, slot.count == 1, warnings);
    for (const std::string& warning : warnings) {
        rt::log("config: {}", warning);
    }
    log_actions(registry.actions, bindings);
    if (from_hook) {
        rt::log("running actions on thread {} (the thread of the first cheat-input call)",
                home_thread_id);
    } else {
        rt::log("registered early, before the game's UI loads; actions run on the first "
                "cheat-input call's thread");
    }

    // The exports. This mod registers no commands, so there is no command list to hand on.
    const std::vector<rt::ExportEntry> exports =
        startup_exports(registry.menus, registry.actions, mod_title(k_package_id),
                        settings.pad_menu_chord, settings.pad_menu_hold_ms);

    // The runtime record itself; joining the bus below fills its attachment.
    auto* runtime = new Runtime();
    fill_runtime(*runtime, std::move(registry), std::move(bindings), sources);
    runtime->seams.services_upkeep = &run_services_upkeep;
    runtime->home_thread_id = from_hook ? home_thread_id : 0;
    {
        auto services = runtime->services.borrow_mut();
        services->package_id = k_package_id;
        services->settings = runtime->settings;
        services->saved_settings.assign(runtime->settings.begin() +
                                            static_cast<std::ptrdiff_t>(framework_entries),
                                        runtime->settings.end());
        services->store.emplace(k_package_id);
    }
    // The in-game UI takes the menu registrations.
    init_ui(*runtime);
    // The inter-mod bus: region, slot and published exports.
    join_bus_at_startup(*runtime, k_package_version, exports, rt::now_us() / 1000);
    return {rt::RunState::Running, runtime};
}

} // namespace quarn
