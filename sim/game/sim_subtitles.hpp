// The simulated game's subtitle manager, as far as the library reaches it: the manager object
// behind its global, the function that fills a 96-byte subtitle record, the one that shows a
// filled record and answers the line's id, and the one that takes a line off the screen.
//
//   SimSubtitles subtitles(game);     // the manager in place, the three functions at their offsets
//   ... library shows a line ...
//   EXPECT_EQ(subtitles.lines().at(0).text, "Anna: hello");
//
// The simulation's own choices where the game's are not known: the fill function writes the
// time (u32 at +0x00) and the text's address (+0x08) into the record; the show function copies
// the text and answers the next id from 1 up; taking off an id that is not on the screen is
// reported to the host. One SimSubtitles is active at a time, on an active SimGame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::sim {

class SimGame;

struct SimSubtitleLine {
    std::int32_t id = 0;
    std::string text;
    std::uint32_t milliseconds = 0;
    bool on_screen = true;
};

class SimSubtitles {
public:
    explicit SimSubtitles(SimGame& game);
    ~SimSubtitles();
    SimSubtitles(const SimSubtitles&) = delete;
    SimSubtitles& operator=(const SimSubtitles&) = delete;
    static SimSubtitles* active();

    std::uint64_t manager() const { return manager_; }
    void remove_manager(); // the global reads 0
    const std::vector<SimSubtitleLine>& lines() const { return lines_; }
    std::size_t on_screen() const;
    // Every line shown and taken off since the last take, one line each.
    std::vector<std::string> take_report();

    // What the game functions do (the callbacks land here).
    void fill(std::uint8_t* record, std::uint32_t kind, std::uint32_t milliseconds,
              const char* text, std::uint64_t zero, std::uint32_t tag);
    std::int32_t show(std::uint64_t manager, const std::uint8_t* record, std::uint32_t mode);
    void remove(std::uint64_t manager, std::uint32_t id, std::uint64_t zero);

private:
    SimGame& game_;
    std::uint64_t manager_ = 0;
    std::vector<SimSubtitleLine> lines_;
    std::vector<std::string> report_;
    SimSubtitles* outer_ = nullptr;
};

} // namespace quarn::sim
