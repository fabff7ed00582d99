/*
 * Stands in for the subtitle functions of the game. Calls arrive at three free functions placed at
 * the game's offsets, which pass them to the active SimSubtitles. A line is made in two steps,
 * `fill` writing the time and text address into the caller's record and `show` reading them back,
 * and its id is then what `remove` takes. Shown lines stay in `lines_` for good, while `report_`
 * gathers text until it is taken.
 */
#include "sim/game/sim_subtitles.hpp"

#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

namespace quarn::sim {

namespace {

// The game's layout, from the documents.
constexpr std::uint64_t k_manager_global = 0xAB7ECA0;
constexpr std::uint64_t k_fn_fill = 0x2A91B50;
constexpr std::uint64_t k_fn_show = 0x1419460;
constexpr std::uint64_t k_fn_remove = 0x116F130;
constexpr std::uint32_t k_kind = 7;
constexpr std::uint32_t k_tag = 0xB5EE7624;
constexpr std::uint32_t k_show_mode = 1;
// The simulation's own record fields.
constexpr std::size_t k_record_time = 0x00;
constexpr std::size_t k_record_text = 0x08;
constexpr std::size_t k_manager_size = 0x100;

// The game functions are called without any object of ours, so the callbacks find theirs here.
// They use it unchecked: one must be active whenever they are called.
SimSubtitles* g_active = nullptr;

QUARN_WINAPI void fn_fill(std::uint8_t* record, std::uint32_t kind, std::uint32_t milliseconds,
                          const char* text, std::uint64_t zero, std::uint32_t tag) {
    g_active->fill(record, kind, milliseconds, text, zero, tag);
}
QUARN_WINAPI std::int32_t fn_show(std::uint64_t manager, const std::uint8_t* record,
                                  std::uint32_t mode) {
    return g_active->show(manager, record, mode);
}
QUARN_WINAPI void fn_remove(std::uint64_t manager, std::uint32_t id, std::uint64_t zero) {
    g_active->remove(manager, id, zero);
}

} // namespace

// The previously active object is remembered in `outer_` and comes back in the destructor, so
// nested objects must be destroyed in the reverse order of their creation.
SimSubtitles::SimSubtitles(SimGame& game) : game_(game), outer_(g_active) {
    g_active = this;
    manager_ = reinterpret_cast<std::uintptr_t>(game.game_alloc(k_manager_size, 16));
    game.write<std::uint64_t>(k_manager_global, manager_);
    game.place_function(k_fn_fill, reinterpret_cast<void*>(&fn_fill));
    game.place_function(k_fn_show, reinterpret_cast<void*>(&fn_show));
    game.place_function(k_fn_remove, reinterpret_cast<void*>(&fn_remove));
}

SimSubtitles::~SimSubtitles() {
    g_active = outer_;
}

SimSubtitles* SimSubtitles::active() {
    return g_active;
}

// Only the global is cleared. `manager_` keeps its value, so a caller that read the address
// earlier can still show and remove lines.
void SimSubtitles::remove_manager() {
    game_.write<std::uint64_t>(k_manager_global, 0);
}

std::size_t SimSubtitles::on_screen() const {
    std::size_t count = 0;
    for (const SimSubtitleLine& line : lines_) {
        count += line.on_screen ? 1 : 0;
    }
    return count;
}

std::vector<std::string> SimSubtitles::take_report() {
    std::vector<std::string> report;
    report.swap(report_);
    return report;
}

void SimSubtitles::fill(std::uint8_t* record, std::uint32_t kind, std::uint32_t milliseconds,
                        const char* text, std::uint64_t zero, std::uint32_t tag) {
    // A mismatch is reported but the record is filled anyway, so a later `show` still has
    // something to read.
    if (kind != k_kind || zero != 0 || tag != k_tag) {
        game_.host().report("a subtitle record filled with another kind or tag");
    }
    std::memcpy(record + k_record_time, &milliseconds, sizeof milliseconds);
    // Only the address is stored: the text has to live until `show` copies it.
    std::memcpy(record + k_record_text, &text, sizeof text);
}

std::int32_t SimSubtitles::show(std::uint64_t manager, const std::uint8_t* record,
                                std::uint32_t mode) {
    if (manager != manager_ || mode != k_show_mode) {
        game_.host().report("a subtitle shown through another manager or mode");
        // 0 is no line's id, as ids start at 1.
        return 0;
    }
    SimSubtitleLine line;
    // Lines are never erased, so id n stays at index n - 1, which `remove` relies on.
    line.id = static_cast<std::int32_t>(lines_.size()) + 1;
    const char* text = nullptr;
    std::memcpy(&line.milliseconds, record + k_record_time, sizeof line.milliseconds);
    std::memcpy(&text, record + k_record_text, sizeof text);
    line.text = text != nullptr ? text : "";
    report_.push_back("subtitle " + std::to_string(line.id) + " shown for " +
                      std::to_string(line.milliseconds) + " ms: \"" + line.text + "\"");
    lines_.push_back(line);
    return line.id;
}

void SimSubtitles::remove(std::uint64_t manager, std::uint32_t id, std::uint64_t zero) {
    // The order matters: id 0 and ids past the end are ruled out before `lines_[id - 1]` is read.
    // A line already taken off is reported too.
    if (manager != manager_ || zero != 0 || id == 0 || id > lines_.size() ||
        !lines_[id - 1].on_screen) {
        game_.host().report("a subtitle taken off that isn't on the screen");
        return;
    }
    lines_[id - 1].on_screen = false;
    report_.push_back("subtitle " + std::to_string(id) + " taken off");
}

} // namespace quarn::sim
