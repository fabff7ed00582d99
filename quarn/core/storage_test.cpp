/*
 * Tests the path checks, the store's text format and the store itself against a simulated host,
 * whose folder holds the files and which can be told to fail. `StoreTest` covers reading and
 * changes in memory; `StoreSaveTest` adds a simulated game, whose faults make saves fail, and
 * reads back the log lines. Times are plain numbers passed to `set` and `autosave`, so no test has
 * to wait. A store reads its file once, so a test builds a new `KeyValueStore` to see a file
 * changed from outside.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/storage.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn;
using quarn::sim::Fault;
using quarn::sim::HostFault;
using quarn::sim::SimHost;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct StoreTest : testing::Test {
    SimHost host;
    // This body runs after `host` is built and the destructor's before it goes, so
    // `forget_game_imports` is called on both sides of a test while its host exists.
    StoreTest() { rt::forget_game_imports(); }
    ~StoreTest() override { rt::forget_game_imports(); }
    void write_store(std::string_view text) { host.folder().write("mods/m/store.txt", text); }
};

} // namespace

TEST(CheckModPath, AcceptsRelativePathsAndNormalisesSeparators) {
    struct Row {
        std::string_view text;
        std::string_view result; // empty: refused
    };
    // Named strings, as the rows hold only views and need them to live through the loop. 200 bytes
    // is the last length taken, 201 the first refused.
    const std::string longest(200, 'a');
    const std::string too_long(201, 'a');
    // The row with a NUL gives its length, 5, as a view made from the bare literal would end at
    // the NUL and test just `nul`. The U+00A0 row stands just past the refused range, whose last
    // code point is U+009F.
    const Row rows[] = {
        {"settings.toml", "settings.toml"},
        {"presets/a\\b/c.txt", "presets\\a\\b\\c.txt"},
        {longest, longest},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {".hidden", ".hidden"},
        {"", ""},
        {too_long, ""},
        {"/abs.txt", ""},
        {"\\abs.txt", ""},
        {"a//b", ""},
        {"a\\\\b", ""},
        {"a/", ""},
        {"a/../b", ""},
        {"..", ""},
        {"./a", ""},
        {"a/.", ""},
        {"C:\\x", ""},
        {"C:x", ""},
        {"what?.txt", ""},
        {"a*b", ""},
        {"a\"b", ""},
        {"a<b", ""},
        {"a>b", ""},
        {"a|b", ""},
        {"name.", ""},
        {"name ", ""},
        {"dir./x", ""},
        {"tab\there", ""},
        {std::string_view("nul\0x", 5), ""},
        {"del\x7F", ""},
        {"c1\xC2\x85", ""},             // U+0085
        {"c1\xC2\x9F", ""},             // U+009F
        {"ok\xC2\xA0x", "ok\xC2\xA0x"}, // U+00A0 is allowed
        {"bad\xFF", ""},                // not UTF-8
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        const Result<std::string> checked = check_mod_path(row.text);
        if (row.result.empty()) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(),
                      FrameworkError::invalid_argument(
                          "a path inside the mod's folder (no `..`, drive or leading slash)"));
        } else {
            ASSERT_TRUE(checked);
            EXPECT_EQ(*checked, row.result);
        }
    }
}

TEST(CheckPackageName, OneFolderNameOnly) {
    EXPECT_EQ(check_package_name("quarn_sembla").value(), "quarn_sembla");
    const FrameworkError package_error =
        FrameworkError::invalid_argument("a mod's package name (one folder name)");
    // `a/b` and `a\b` are good paths and fail only for having two components; the others fail in
    // `check_mod_path`. All must give the package name error, not the path one.
    for (std::string_view bad : {"a/b", "a\\b", "", "..", "x:"}) {
        SCOPED_TRACE(bad);
        const Result<std::string> checked = check_package_name(bad);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), package_error);
    }
}

TEST(StoreEscapes, ControlCharactersAndBackslashRoundTrip) {
    const std::string value = "a\tb\nc\rd\\e";
    EXPECT_EQ(escape_store_text(value), "a\\tb\\nc\\rd\\\\e");
    EXPECT_EQ(unescape_store_text(escape_store_text(value)), value);
    // The input is two backslashes and an `n`: the pair gives one backslash and the `n` stays a
    // letter. A reader that looked at the second backslash again would give a line feed.
    EXPECT_EQ(unescape_store_text("\\\\n"), "\\n");
    // An unknown letter, a backslash at the end with and without text before it, and a capital
    // `N`, as escapes are case-sensitive.
    for (std::string_view bad : {"\\x", "end\\", "\\", "\\N"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(unescape_store_text(bad));
    }
    EXPECT_EQ(store_file_text({}), "# Quarn store 1\n");
    // An empty value still gets its TAB, without which the reader would count the line as
    // unreadable.
    EXPECT_EQ(store_file_text({{"k", "v\t1"}, {"a\nb", ""}}),
              "# Quarn store 1\nk\tv\\t1\na\\nb\t\n");
}

TEST_F(StoreTest, LoadTakesReadableLinesAndDropsTheRest) {
    write_store("# Quarn store 1\n"
                "alpha\tone\r\n"
                "beta\ttwo\r\r\r\n"
                "key\n"             // no TAB
                "bad\tescape \\x\n" // unknown escape
                "\tno key\n"        // empty key
                "alpha\tuno\n"      // later value wins, first position stays
                "\n"
                "# comment\tline\n"
                " spaced \t value with\traw tab\n"
                "esc\\tkey\tline\\none\n"
                "bytes\tx\xFFy\n"
                "last\tno newline");
    KeyValueStore store("m");
    // `alpha` keeps its first place with the later value. Only the first TAB splits a line, so the
    // value of ` spaced ` keeps its raw one, and blanks round keys and values stay. The byte 0xFF
    // is read as U+FFFD, EF BF BD in UTF-8.
    const Pairs expected = {
        {"alpha", "uno"},
        {"beta", "two"},
        {" spaced ", " value with\traw tab"},
        {"esc\tkey", "line\none"},
        {"bytes", "x\xEF\xBF\xBDy"},
        {"last", "no newline"},
    };
    EXPECT_EQ(store.entries(), expected);
    EXPECT_FALSE(store.dirty()) << "loading is not a change";
}

// Each block builds its own store, because a store that has loaded, even from a missing file, does
// not read again.
TEST_F(StoreTest, MissingUnreadableOrOversizedFileGivesAnEmptyStore) {
    {
        KeyValueStore store("m");
        EXPECT_FALSE(store.get("x"));
        EXPECT_TRUE(store.loaded());
        EXPECT_TRUE(store.entries().empty());
    }
    // A good pair is in the file, so an empty store can only come from the failed read.
    write_store("# Quarn store 1\nx\t1\n");
    host.inject(HostFault::ReadFails);
    {
        KeyValueStore store("m");
        EXPECT_TRUE(store.entries().empty());
    }
    write_store(std::string(16 * 1024 * 1024 + 1, 'a'));
    {
        KeyValueStore store("m");
        EXPECT_TRUE(store.entries().empty());
    }
}

TEST_F(StoreTest, LoadRunsOnceOnFirstUse) {
    write_store("# Quarn store 1\nx\t1\n");
    KeyValueStore store("m");
    EXPECT_FALSE(store.loaded());
    EXPECT_EQ(store.get("x"), "1");
    write_store("# Quarn store 1\nx\t2\n");
    EXPECT_EQ(store.get("x"), "1") << "the file is read only once";
}

TEST_F(StoreTest, SetReplacesInPlaceAndAlwaysMarksTheChange) {
    write_store("# Quarn store 1\na\t1\nb\t2\n");
    KeyValueStore store("m");
    ASSERT_TRUE(store.set("a", "1", 100));
    EXPECT_EQ(store.last_change(), 100u) << "the same value still counts as a change";
    ASSERT_TRUE(store.set_string("c", "3", 150));
    ASSERT_TRUE(store.set("a", "one", 200));
    // `a` was set after `c` was added and still stands first, as a replaced pair keeps its place.
    EXPECT_EQ(store.entries(), (Pairs{{"a", "one"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_EQ(store.last_change(), 200u);
    EXPECT_EQ(store.get("A"), std::nullopt) << "keys compare byte for byte";
}

TEST_F(StoreTest, SetRefusesKeysTheFileCannotHold) {
    KeyValueStore store("m");
    for (std::string_view key : {"", "#", "#comment"}) {
        SCOPED_TRACE(key);
        const Result<> set = store.set(key, "v", 10);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().kind, ErrorKind::InvalidArgument);
    }
    EXPECT_FALSE(store.dirty());
    EXPECT_TRUE(store.set("a#", "v", 10)) << "only a leading # starts a comment line";
}

TEST_F(StoreTest, RemoveMarksTheChangeOnlyWhenSomethingWent) {
    write_store("# Quarn store 1\na\t1\nb\t2\n");
    KeyValueStore store("m");
    store.remove("missing", 50);
    EXPECT_FALSE(store.dirty());
    store.remove("a", 60);
    EXPECT_EQ(store.last_change(), 60u);
    EXPECT_EQ(store.entries(), (Pairs{{"b", "2"}}));
}

TEST_F(StoreTest, BooleansReadLikeSettings) {
    write_store("# Quarn store 1\nyes\tYES\non\t on \nzero\t0\nodd\ty\n");
    KeyValueStore store("m");
    EXPECT_EQ(store.get_bool("yes"), true);
    EXPECT_EQ(store.get_bool("on"), true);
    EXPECT_EQ(store.get_bool("zero"), false);
    // An empty optional is not equal to `false`, so this tells an odd text from a real `0`.
    EXPECT_EQ(store.get_bool("odd"), std::nullopt);
    EXPECT_EQ(store.get_bool("missing"), std::nullopt);
    ASSERT_TRUE(store.set_bool("flag", true, 1));
    EXPECT_EQ(store.get("flag"), "true");
    ASSERT_TRUE(store.set_bool("flag", false, 2));
    EXPECT_EQ(store.get("flag"), "false");
}

// Every prefix of a store file, and every byte of it changed, loads without harm.
TEST_F(StoreTest, TruncatedAndCorruptedFilesLoadCleanly) {
    const std::string file = "# Quarn store 1\r\nswap.model\t0x00000000DEADBEEF\n"
                             "path\tC:\\\\mods\\\\x\\tq\nmulti\tline\\nvalue\r\n";
    // `n` runs from the empty file to the whole one. At 27 the text ends after `swap.model`, with
    // no TAB yet, so that line is dropped.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        SCOPED_TRACE(n);
        write_store(file.substr(0, n));
        KeyValueStore store("m");
        for (const auto& [key, value] : store.entries()) {
            EXPECT_FALSE(key.empty());
        }
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        // Besides the NUL, these bytes hit the format where it is decided: separator, line end,
        // escape and comment mark, then 0xFF, which is never valid UTF-8, and 0xC3, which opens a
        // two-byte sequence that has no second byte here.
        for (const char byte : {'\0', '\t', '\n', '\\', '#', '\xFF', '\xC3'}) {
            std::string bad = file;
            bad[i] = byte;
            write_store(bad);
            KeyValueStore store("m");
            for (const auto& [key, value] : store.entries()) {
                EXPECT_FALSE(key.empty()) << i;
            }
        }
    }
}

TEST_F(StoreTest, ReadPackageFileChecksNamesAndReadsLossily) {
    host.folder().write("mods/other/presets/a.txt", "hi\xFF");
    EXPECT_EQ(read_package_file("other", "presets/a.txt").value(), "hi\xEF\xBF\xBD");
    EXPECT_EQ(read_package_file("other", "presets/none.txt").error().kind, ErrorKind::NotFound);
    // Compared whole, as a bad path gives the same kind with another message.
    EXPECT_EQ(read_package_file("a/b", "x.txt").error(),
              FrameworkError::invalid_argument("a mod's package name (one folder name)"));
    EXPECT_EQ(read_package_file("other", "../x.txt").error().kind, ErrorKind::InvalidArgument);
}

namespace {

// The store against the simulated game's file imports, with the log's debugger copy captured.
struct StoreSaveTest : testing::Test {
    SimHost host;
    // Built from `host`, so it must be declared after it: members are built in this order and
    // destroyed in reverse.
    quarn::sim::SimGame game{host};
    StoreSaveTest() {
        rt::reset_entry_state_for_tests();
        rt::reset_log_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        host.folder().make_dir("mods"); // the game's mods folder; the mod's own is made on save
    }
    ~StoreSaveTest() override {
        rt::forget_game_imports();
        rt::reset_entry_state_for_tests();
        rt::reset_log_for_tests();
    }
    std::optional<std::string> file() { return host.folder().read("mods/m/store.txt"); }
    std::vector<std::string> store_lines() {
        std::vector<std::string> lines;
        for (const std::string& line : host.debug_lines()) {
            if (line.find("] store: ") != std::string::npos) {
                // Cuts the log prefix: the 2 steps over the bracket and blank, so `...] store: x`
                // gives `store: x`.
                lines.push_back(line.substr(line.find("] store: ") + 2));
            }
        }
        return lines;
    }
};

} // namespace

TEST_F(StoreSaveTest, SaveMakesTheFolderAndWritesEscapedPairs) {
    KeyValueStore store("m");
    ASSERT_TRUE(store.set("swap.model", "0x00000000DEADBEEF", 10));
    ASSERT_TRUE(store.set("note", "tab\there\nline\r\\", 11));
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(file(), "# Quarn store 1\nswap.model\t0x00000000DEADBEEF\n"
                      "note\ttab\\there\\nline\\r\\\\\n");
    KeyValueStore again("m");
    EXPECT_EQ(again.get("note"), "tab\there\nline\r\\");
    EXPECT_EQ(again.entries(), store.entries());
}

TEST_F(StoreSaveTest, EmptyStoreWritesTheHeaderAlone) {
    KeyValueStore store("m");
    ASSERT_TRUE(store.write_file());
    EXPECT_EQ(file(), "# Quarn store 1\n");
}

TEST_F(StoreSaveTest, UnreadableLinesAreCountedOnceAndDroppedOnWrite) {
    host.folder().write("mods/m/store.txt",
                        "# Quarn store 1\nkey\nbad\t\\x\n\tempty key\ngood\tyes\n");
    KeyValueStore store("m");
    EXPECT_EQ(store.get("good"), "yes");
    // `key` has no TAB, `\x` is no escape and the third key is empty, which makes 3. The whole
    // list is compared, so a second log line would fail the test.
    EXPECT_EQ(store_lines(),
              (std::vector<std::string>{"store: 3 unreadable line(s) in store.txt ignored"}));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(file(), "# Quarn store 1\ngood\tyes\n");
}

TEST_F(StoreSaveTest, FailuresAreIoErrorsAndKeepTheStoreChanged) {
    KeyValueStore store("m");
    ASSERT_TRUE(store.set("a", "1", 5));
    // The constructor made only `mods`, so the folder of `m` is still to be made and this fault is
    // met.
    game.inject(quarn::sim::GameFault::CreateDirectoryFails);
    const Result<> no_folder = store.save();
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), FrameworkError::io("can't create the mod's folder"));
    EXPECT_TRUE(store.dirty());
    host.folder().make_dir("mods/m");
    // Written after `set` has loaded the store, so `old` is not among its pairs.
    host.folder().write("mods/m/store.txt", "# Quarn store 1\nold\tkept\n");
    game.inject(quarn::sim::GameFault::MoveFileFails);
    const Result<> no_write = store.save();
    ASSERT_FALSE(no_write);
    EXPECT_EQ(no_write.error(), FrameworkError::io("can't write the file"));
    EXPECT_EQ(store.last_change(), 5u);
    EXPECT_EQ(file(), "# Quarn store 1\nold\tkept\n") << "the old file is kept whole";
}

TEST_F(StoreSaveTest, AutosaveWritesOnceASecondAfterTheLastChange) {
    KeyValueStore store("m");
    ASSERT_TRUE(store.set("k", "1", 1000));
    store.autosave(1400);
    ASSERT_TRUE(store.set("k", "2", 1450));
    // 1000 ms after the first change but only 550 after the second, which restarted the wait.
    store.autosave(2000);
    store.autosave(2449);
    EXPECT_FALSE(file()) << "not yet: 999 ms after the last change";
    store.autosave(2450);
    EXPECT_EQ(file(), "# Quarn store 1\nk\t2\n");
    EXPECT_FALSE(store.dirty());
    std::size_t moves = 0;
    for (const auto& call : game.import_calls()) {
        moves += call.function == rt::GameImport::MoveFileExW ? 1 : 0;
    }
    EXPECT_EQ(moves, 1u) << "written once";
    store.autosave(9000);
    EXPECT_EQ(moves, 1u);
    ASSERT_TRUE(store.set("k", "3", 500)); // the clock went back: the age counts as 0
    store.autosave(400);
    EXPECT_TRUE(store.dirty());
}

TEST_F(StoreSaveTest, AFailingAutosaveRetriesAfterFiveSecondsWithOneLogLine) {
    KeyValueStore store("m");
    // A stamp of 0 still counts as a change, since the store asks whether there is a time, not
    // whether it is zero.
    ASSERT_TRUE(store.set("k", "v", 0));
    // Three faults cover the tries at 1000, 6000 and 11000; the one at 16000 then succeeds.
    game.inject(quarn::sim::GameFault::MoveFileFails, Fault{.times = 3});
    store.autosave(1000);
    EXPECT_TRUE(store.dirty()) << "the change is not given up";
    const auto tries = [&] { return game.faults_fired(quarn::sim::GameFault::MoveFileFails); };
    EXPECT_EQ(tries(), 1);
    store.autosave(1016);
    store.autosave(5999);
    EXPECT_EQ(tries(), 1) << "no new try within 5 s";
    store.autosave(6000);
    EXPECT_EQ(tries(), 2);
    ASSERT_TRUE(store.set("k2", "v", 6500)); // a change during the run does not hurry the retry
    // The new change is 1000 ms old, but the last failure, at 6000, only 1500, so the retry wait
    // still holds.
    store.autosave(7500);
    EXPECT_EQ(tries(), 2);
    store.autosave(11000);
    EXPECT_EQ(tries(), 3);
    EXPECT_EQ(store_lines(), (std::vector<std::string>{"store: file error: can't write the file"}))
        << "one line for the whole run of failures";
    store.autosave(16000);
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(file(), "# Quarn store 1\nk\tv\nk2\tv\n");

    // A failure after a success starts a new run, with its own line, and waits for no retry.
    ASSERT_TRUE(store.set("k3", "v", 17000));
    game.inject(quarn::sim::GameFault::MoveFileFails);
    // The success at 16000 cleared the failure time, so this change waits just its 1000 ms. The
    // failure here logs the second line.
    store.autosave(18000);
    ASSERT_TRUE(store.save()) << "save is not held back by the retry delay";
    EXPECT_EQ(store_lines().size(), 2u);
}
