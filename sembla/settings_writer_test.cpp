// The remember writer: its text edit before and after, and the file it writes (or refuses to
// write), with the poll's hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sembla/mod_settings.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/settings_poll.hpp"
#include "sembla/settings_writer.hpp"

using namespace sembla;
using quarn::sim::Fault;
using quarn::sim::HostFault;

namespace {

constexpr char k_own[] = "mods/quarn_sembla.toml";
constexpr char k_sibling[] = "mods/quarn_tandrel.toml";

// `after` is compared byte for byte with the whole output, so a row also pins the line ends and
// blank lines around the edit.
struct EditRow {
    const char* name;
    const char* before;
    bool remember;
    const char* after;
};

// Each row takes one path through the edit: replace, insert or append. In "blank lines before
// [keys]" the last content of `[mod]` is line index 1, so the new line goes in at index 2 and both
// blank lines stay between it and `[keys]`.
const EditRow k_edits[] = {
    {"no file", "", true, "[mod]\nremember = true\n"},
    {"no [mod] section, last line not blank", "[keys]\nmenu = F7", false,
     "[keys]\nmenu = F7\n\n[mod]\nremember = false\n"},
    {"no [mod] section, last line blank", "[keys]\nmenu = F7\n  \n", true,
     "[keys]\nmenu = F7\n  \n[mod]\nremember = true\n"},
    {"capitals, yes and odd spacing",
     "# mine\n[mod]\n  scale=2   # big\n   REMEMBER\t =  yes  \nto = vickie\n", false,
     "# mine\n[mod]\n  scale=2   # big\nremember = false\nto = vickie\n"},
    {"blank lines before [keys]", "[mod]\nenabled = true\n\n\n[keys]\nmenu = F7\n", true,
     "[mod]\nenabled = true\nremember = true\n\n\n[keys]\nmenu = F7\n"},
    {"an empty [mod] section", "[ Mod ]\n\n[keys]\n", true, "[ Mod ]\nremember = true\n\n[keys]\n"},
    {"CR LF line ends", "[mod]\r\nenabled = true\r\n", false,
     "[mod]\nenabled = true\nremember = false\n"},
    {"a commented-out remember line", "[mod]\nenabled = true\n# remember = false\n\n", true,
     "[mod]\nenabled = true\n# remember = false\nremember = true\n\n"},
    {"two remember lines: the last one, which the reader honours",
     "[mod]\nremember = false\nto = vickie\n[mod]\nRemember=off\n", true,
     "[mod]\nremember = false\nto = vickie\n[mod]\nremember = true\n"},
    {"remember in another section is not touched", "[keys]\nremember = F3\n[mod]\nto = vickie\n",
     false, "[keys]\nremember = F3\n[mod]\nto = vickie\nremember = false\n"},
    {"the last [mod] section takes the new line", "[mod]\nscale = 2\n[keys]\n[mod]\nto = x\n", true,
     "[mod]\nscale = 2\n[keys]\n[mod]\nto = x\nremember = true\n"},
    {"a byte-order mark stays in front", "\xEF\xBB\xBF[mod]\nenabled = true\n", true,
     "\xEF\xBB\xBF[mod]\nenabled = true\nremember = true\n"},
    {"a lone CR inside a line is kept", "[mod]\nto = a\rb", true,
     "[mod]\nto = a\rb\nremember = true\n"},
    {"a header that does not close is no header", "[mod\nx = 1", true,
     "[mod\nx = 1\n\n[mod]\nremember = true\n"},
};

} // namespace

TEST(RememberLine, EditsOnlyTheRememberLine) {
    for (const EditRow& row : k_edits) {
        SCOPED_TRACE(row.name);
        const std::string after = with_remember_line(row.before, row.remember);
        EXPECT_EQ(after, row.after);
        // What the reader makes of it: the new value, and nothing else of the section changed.
        const ModSettings read = parse_mod_settings(after);
        EXPECT_EQ(read.get_bool("remember"), row.remember);
        // Fails if a second save inserted another line or added a blank one instead of finding the
        // line the first save left.
        EXPECT_EQ(with_remember_line(after, row.remember), after) << "a second save is the same";
    }
}

namespace {

// Runs the real writer through `write`, while `own` looks at the file directly in the host's
// folder, so a test can tell a refused write from one that changed the file.
class RememberFile : public sembla::testing::ModWorldTest {
protected:
    RememberFile() { host.folder().make_dir("mods"); }
    quarn::Result<> write(bool remember) {
        return set_remember_in_file(*state.borrow_mut(), remember);
    }
    std::optional<std::string> own() { return host.folder().read(k_own); }
    std::uint64_t hash() const { return state.borrow()->settings_hash; }
    // Puts the state where a poll of `text` would leave the hash, without applying anything.
    // Whether this matches the text the writer starts from decides if the writer records its own
    // hash.
    void seen_by_poll(const std::string& text) {
        state.borrow_mut()->settings_hash = settings_fnv1a(text);
    }
    // The message is spelled out again because the writer's constant sits in its unnamed
    // namespace; a change there must be made here too.
    static std::string refused() {
        return quarn::error_display(
            quarn::FrameworkError::invalid_argument("could not write mods/quarn_sembla.toml"));
    }
};

} // namespace

// With neither file there, the writer has no start bytes and records its hash without comparing it
// to the one stored before.
TEST_F(RememberFile, NoFileMakesOneAndItsWriteIsNotAppliedBack) {
    ASSERT_TRUE(write(false));
    EXPECT_EQ(own(), "[mod]\nremember = false\n");
    EXPECT_FALSE(state.borrow()->remember);
    EXPECT_EQ(hash(), settings_fnv1a("[mod]\nremember = false\n"));
}

TEST_F(RememberFile, TheSiblingsLinesStartTheOwnFile) {
    const std::string sibling = "[mod]\nrules = jason -> vickie\n";
    host.folder().write(k_sibling, sibling);
    // Makes the sibling's text the one the poll has applied, without which the hash check after
    // the write would fail.
    seen_by_poll(sibling);
    ASSERT_TRUE(write(true));
    EXPECT_EQ(own(), sibling + "remember = true\n");
    EXPECT_EQ(host.folder().read(k_sibling), sibling) << "the sibling's file is only read";
    EXPECT_EQ(hash(), settings_fnv1a(*own()));

    // From now on the own file is the one: the sibling's is not read again.
    host.folder().write(k_sibling, "[mod]\nrules = lucia -> mandy\n");
    ASSERT_TRUE(write(false));
    EXPECT_EQ(own(), sibling + "remember = false\n");
}

TEST_F(RememberFile, AnOwnFileItCannotReadIsLeftAsItIs) {
    struct Case {
        const char* name;
        std::string bytes;
        bool locked;
    };
    // The second text has 6 + 65536 = 65542 bytes and is refused on reading. The last has 6 +
    // 65520 = 65526 and can be read, but an LF after the long line, the 15 characters of "remember
    // = true" and its LF bring it to 65543, so it is refused before writing.
    const Case cases[] = {
        {"locked", "[mod]\nrules = jason -> vickie\n", true},
        {"over 65,536 bytes", "[mod]\n" + std::string(65536, '#'), false},
        {"not UTF-8", "[mod]\nto = \xFF\xFE.glb\n", false},
        {"would grow over 65,536 bytes", "[mod]\n" + std::string(65520, '#'), false},
    };
    // A usable sibling is there in each case, so a writer that wrongly fell back to it would
    // replace the own file and fail the comparison of bytes below.
    host.folder().write(k_sibling, "[mod]\nto = lucia\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.folder().write(k_own, c.bytes);
        seen_by_poll("an older text");
        if (c.locked) {
            host.inject(HostFault::CreateFileFails, Fault{.path_contains = "quarn_sembla.toml"});
        }
        const quarn::Result<> answer = write(true);
        ASSERT_FALSE(answer);
        EXPECT_EQ(quarn::error_display(answer.error()), refused());
        EXPECT_EQ(own(), c.bytes);
        EXPECT_TRUE(state.borrow()->remember) << "set first, whatever happens later";
        EXPECT_EQ(hash(), settings_fnv1a("an older text"));
    }
}

TEST_F(RememberFile, AFailedWriteKeepsTheOldFile) {
    const std::string old = "[mod]\nrules = jason -> vickie\nremember = true\n";
    host.folder().write(k_own, old);
    seen_by_poll(old);
    // The atomic write goes through a ".tmp" file, so the fault strikes there and the own file is
    // not yet touched.
    host.inject(HostFault::WriteFails, Fault{.path_contains = ".tmp"});
    const quarn::Result<> answer = write(false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(quarn::error_display(answer.error()), refused());
    EXPECT_EQ(own(), old);
    EXPECT_FALSE(host.folder().exists("mods/quarn_sembla.toml.tmp"));
    // The hash is recorded only after a successful write, so the old text still counts as seen.
    EXPECT_EQ(hash(), settings_fnv1a(old));
    EXPECT_FALSE(state.borrow()->remember);
}

TEST_F(RememberFile, AnEditThePollHasNotSeenIsAppliedByTheNextPoll) {
    const std::string applied = "[mod]\nscale = 2\n";
    const std::string edited = "[mod]\nenabled = true\nscale = 3\n";
    host.folder().write(k_own, edited);
    // The stored hash belongs to `applied` while the file holds `edited`, as when a player saves
    // between two polls.
    seen_by_poll(applied);
    ASSERT_TRUE(write(true));
    EXPECT_EQ(own(), edited + "remember = true\n");
    EXPECT_EQ(hash(), settings_fnv1a(applied)) << "left for the poll, which now sees a change";

    // Lets the timer run out in the next step instead of waiting for the poll interval.
    state.borrow_mut()->settings_poll_timer = 0;
    settings_poll_step(*state.borrow_mut(), ctx());
    EXPECT_EQ(state.borrow()->glb_options.scale, 3.0f) << "the edit is applied";
    EXPECT_EQ(hash(), settings_fnv1a(*own()));
    EXPECT_EQ(world.notifications(), std::vector<std::string>{"Sembla: applied!"});
}

// The text holds the traps together: a byte-order mark, CR LF ends, a commented-out pair, a
// `remember` in `[keys]` and a second `[mod]` without one. Uncut, the pair to replace is
// `REMEMBER=yes` in the first `[mod]`, although a later `[mod]` follows.
TEST(RememberLine, EveryCutAndDamagedTextStillReadsTheNewValue) {
    const std::string text = "\xEF\xBB\xBF# mine\r\n[mod]\r\nenabled = true\r\n# remember = off\r\n"
                             "REMEMBER=yes\r\n\r\n[keys]\r\nremember = F3\r\n[mod]\r\nto = a\r\n";
    const auto reads_back = [](const std::string& cut, bool value) {
        return parse_mod_settings(with_remember_line(cut, value)).get_bool("remember") == value;
    };
    // Goes from the empty text to the whole one, so cuts also fall inside the byte-order mark,
    // headers and CR LF pairs. Even lengths ask for true and odd ones for false, so a fixed answer
    // cannot pass.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(reads_back(text.substr(0, length), length % 2 == 0));
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        // The characters are those the line and section parsing turns on, plus a plain letter.
        // With `x` over the last `]`, for example, "[modx" is no header and stays part of
        // `[keys]`, and the pair in the first `[mod]` must still be found.
        for (const char c : {'\n', '\r', '[', ']', '=', '#', ' ', 'x'}) {
            std::string damaged = text;
            damaged[at] = c;
            SCOPED_TRACE(damaged);
            EXPECT_TRUE(reads_back(damaged, at % 2 == 0));
        }
    }
}
