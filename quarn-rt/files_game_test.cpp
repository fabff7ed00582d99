// The file functions that use the game's own imports, against the simulated game's import slots
// over the simulated host's game folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::rt;
using quarn::sim::Fault;
using quarn::sim::GameFault;
using quarn::sim::GameFolder;
using quarn::sim::HostFault;
using quarn::sim::SimGame;
using quarn::sim::SimHost;

namespace {

// The span only points into `text`, which must outlive it; the tests pass string literals.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A simulated host and game, fresh for each test. The member order matters: `game` is built on
// `host`, so it must be declared after it and is destroyed before it.
struct GameFiles : testing::Test {
    SimHost host;
    SimGame game{host};
    GameFiles() {
        // The reset comes first, since it would otherwise clear the table just accepted.
        // Forgetting the imports drops addresses cached by an earlier test, which belonged to that
        // test's game.
        reset_entry_state_for_tests();
        accept_game_table();
        forget_game_imports();
    }
    ~GameFiles() override {
        // This body runs while `game` and `host` still exist, so no cached address is left
        // pointing at them once they are gone.
        forget_game_imports();
        reset_entry_state_for_tests();
    }
    // Returns the path by value; in calls such as `path("mods").c_str()` the temporary lives until
    // the end of the full expression, long enough for the function under test. Keeping the pointer
    // longer would leave it dangling.
    static WidePath path(std::string_view relative) {
        return wide_path(GameFolder::windows_path(relative), "");
    }
};

} // namespace

TEST_F(GameFiles, AtomicWriteGoesThroughTheTemporaryFile) {
    host.folder().write("mods/m/settings.toml", "old");
    EXPECT_TRUE(write_file_atomic(path("mods/m/settings.toml").c_str(), bytes_of("new")));
    EXPECT_EQ(host.folder().read("mods/m/settings.toml"), "new");
    EXPECT_FALSE(host.folder().exists("mods/m/settings.toml.tmp"));
    // Without this flag the test would pass when MoveFileExW is not called at all, because the
    // checks inside the loop would simply not run.
    bool moved = false;
    for (const quarn::sim::ImportCall& call : game.import_calls()) {
        if (call.function == GameImport::MoveFileExW) {
            moved = true;
            EXPECT_EQ(call.path, "mods\\m\\settings.toml.tmp");
            EXPECT_EQ(call.path2, "mods\\m\\settings.toml");
            EXPECT_EQ(call.value, 9u) << "replace existing, write through";
        }
    }
    EXPECT_TRUE(moved);
}

// Whatever goes wrong on the way, the old file stays whole and the failure is reported.
TEST_F(GameFiles, AFailedAtomicWriteKeepsTheOldFile) {
    struct Row {
        const char* what;
        std::function<void()> fault;
    };
    const Row rows[] = {
        {"temporary cannot be created",
         [&] { host.inject(HostFault::CreateFileFails, Fault{.path_contains = ".tmp"}); }},
        {"short write", [&] { host.inject(HostFault::ShortWrite, Fault{.bytes = 3}); }},
        {"full disk", [&] { host.inject(HostFault::DiskFull, Fault{.bytes = 5}); }},
        {"write fails", [&] { host.inject(HostFault::WriteFails); }},
        {"move fails", [&] { game.inject(GameFault::MoveFileFails); }},
    };
    // The rows share one host and one game, so each starts by restoring the contents of store.txt.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        host.folder().write("store.txt", "precious contents");
        row.fault();
        // The first four faults strike while the temporary file is being written, the last once it
        // is complete. Both ways lead to the same deletion of the temporary.
        EXPECT_FALSE(write_file_atomic(path("store.txt").c_str(),
                                       bytes_of("a much longer replacement text")));
        EXPECT_EQ(host.folder().read("store.txt"), "precious contents");
        EXPECT_FALSE(host.folder().exists("store.txt.tmp")) << "the temporary is deleted";
    }
}

TEST_F(GameFiles, WithoutTheMoveFunctionTheFileIsWrittenInPlace) {
    game.set_import(GameImport::MoveFileExW, nullptr);
    // The cache is dropped after the slot is emptied, so the next lookup sees the missing function
    // and not an address found earlier.
    forget_game_imports();
    host.folder().write("a.txt", "old");
    EXPECT_TRUE(write_file_atomic(path("a.txt").c_str(), bytes_of("replaced")));
    EXPECT_EQ(host.folder().read("a.txt"), "replaced");
    EXPECT_FALSE(host.folder().exists("a.txt.tmp"));
}

TEST_F(GameFiles, FileExistsAndEnsureDir) {
    host.folder().make_dir("mods");
    host.folder().write("mods/file.txt", "x");
    const FileExists dir = file_exists(path("mods").c_str());
    EXPECT_TRUE(dir.exists);
    EXPECT_NE(dir.attributes & k_file_attribute_directory, 0u);
    // These calls rely on the conversion of `FileExists` to bool, unlike the checks above, which
    // read its fields.
    EXPECT_TRUE(file_exists(path("mods/file.txt").c_str()));
    EXPECT_FALSE(file_exists(path("mods/none.txt").c_str()));
    const bool plain = file_exists(path("mods/file.txt").c_str()); // callers that ask only that
    EXPECT_TRUE(plain);

    EXPECT_TRUE(ensure_dir(path("mods").c_str()));
    EXPECT_TRUE(ensure_dir(path("mods/quarn_sembla").c_str()));
    EXPECT_TRUE(host.folder().exists("mods/quarn_sembla"));
    // The parent mods/a does not exist, so creating b fails and the second look still finds no
    // folder.
    EXPECT_FALSE(ensure_dir(path("mods/a/b").c_str())) << "only the last folder is made";
    // The path exists, but without the directory bit, so existing alone is not enough for
    // `ensure_dir`.
    EXPECT_FALSE(ensure_dir(path("mods/file.txt").c_str()));
    // Injected last, so that the creations above run without the fault.
    game.inject(GameFault::CreateDirectoryFails);
    EXPECT_FALSE(ensure_dir(path("mods/other").c_str()));
}

TEST_F(GameFiles, ListDirInWindowsOrderCappedAt4096) {
    host.folder().write("mods/models/a.glb", "12345");
    host.folder().write("mods/models/b.vrm", std::string(1000, 'v'));
    host.folder().make_dir("mods/models/sub");
    const auto entries = list_dir(path("mods/models").c_str());
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const DirEntry& entry : *entries) {
        names.push_back(entry.name);
        if (entry.name == "b.vrm") {
            EXPECT_EQ(entry.size, 1000u);
        }
        // One comparison covers both directions: sub must be marked as a folder and the two files
        // must not.
        EXPECT_EQ(entry.is_directory, entry.name == "sub");
    }
    // Sorted so that the check does not depend on the listing order. The exact match also shows
    // that "." and ".." were left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.glb", "b.vrm", "sub"}));
    EXPECT_FALSE(list_dir(path("mods/none").c_str()));

    // Made directly: the folder's case-blind name lookup would make 5000 creations quadratic.
    host.folder().make_dir("many");
    for (int i = 0; i < 5000; ++i) {
        // The unnamed stream creates an empty file and closes it at the end of the statement, so
        // 5000 handles are not open at once.
        std::ofstream(host.folder().root() / "many" / ("f" + std::to_string(i)));
    }
    const auto many = list_dir(path("many").c_str());
    ASSERT_TRUE(many);
    EXPECT_EQ(many->size(), k_max_dir_entries);
}

TEST_F(GameFiles, KnownSizeAboveTheLimitIsRefusedBeforeReading) {
    host.folder().write("big.bin", std::string(100, 'x'));
    const auto read = read_file_limited(path("big.bin").c_str(), 10);
    ASSERT_FALSE(read);
    // The reported size tells the two paths apart: 100 can only come from the size query, since
    // the reader stops at 11 bytes, one past the limit, and that is the number the second half
    // expects.
    EXPECT_EQ(read.error(), FileReadError::too_big(100, 10));
    // Without the size the read itself finds the file too big.
    game.inject(GameFault::FindFirstFileFails);
    const auto unsized = read_file_limited(path("big.bin").c_str(), 10);
    ASSERT_FALSE(unsized);
    EXPECT_EQ(unsized.error(), FileReadError::too_big(11, 10));
}

TEST_F(GameFiles, QueryMemoryAnswersFromTheGamesMemoryMap) {
    game.commit(0x1000, 0x2000, quarn::sim::k_page_execute_read);
    const MemProbe code = query_memory(game.address(0x1800));
    // The queried address lies inside the committed range and not at its start, so the expected
    // base of 0x1000 shows that the answer describes the whole region.
    EXPECT_EQ(code.state, k_probe_committed);
    EXPECT_EQ(code.base, game.address(0x1000));
    EXPECT_EQ(code.protect, quarn::sim::k_page_execute_read);
    EXPECT_EQ(query_memory(game.address(0x900000)).state, k_probe_not_committed);
    // The same address was committed a moment ago; a query that fails must say unavailable and not
    // pass for uncommitted memory.
    game.inject(GameFault::VirtualQueryFails);
    EXPECT_EQ(query_memory(game.address(0x1800)).state, k_probe_unavailable);
}

TEST_F(GameFiles, BuiltInSlotsServeTheGameBuildWithoutATable) {
    // Undoes the acceptance done by the fixture, and the next line drops imports that may have
    // been resolved through that table.
    reset_entry_state_for_tests(); // nothing accepted
    forget_game_imports();
    // A precondition of the test: the built-in slots apply only to a game with this timestamp, so
    // a different simulated build would make the check below meaningless.
    ASSERT_EQ(QUARN_LINK.game_timestamp, k_builtin_game_timestamp);
    host.folder().make_dir("mods");
    EXPECT_TRUE(file_exists(path("mods").c_str()));
}

TEST_F(GameFiles, AnotherBuildWithoutATableHasNoFileImports) {
    reset_entry_state_for_tests();
    forget_game_imports();
    // Changed before the first lookup. With neither an accepted table nor the built-in timestamp,
    // no import resolves, and each function below must give its failure value although the folder
    // exists.
    QUARN_LINK.game_timestamp = 0x12345678;
    host.folder().make_dir("mods");
    EXPECT_FALSE(file_exists(path("mods").c_str()));
    EXPECT_FALSE(ensure_dir(path("mods/x").c_str()));
    EXPECT_FALSE(list_dir(path("mods").c_str()));
    // The memory query depends on the imports too, so it reports unavailable and makes no claim
    // about the address.
    EXPECT_EQ(query_memory(game.address(0)).state, k_probe_unavailable);
}
