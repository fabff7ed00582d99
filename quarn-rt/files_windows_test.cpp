// The file functions on the real file system (under Wine or Windows), through the real
// CreateFileW family and the game-import functions taken from kernel32.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <algorithm>
#include <fstream>

#include "quarn-rt/files.hpp"
#include "quarn-rt/real_windows_test_support.hpp"

using namespace quarn::rt;
using quarn::sim::SimHost;
using quarn::test::RealWindowsFiles;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct RealFiles : testing::Test {
    SimHost host;
    // Takes host by reference, so host must be declared first: members are built in order and torn
    // down in reverse.
    RealWindowsFiles real{host};

    // Binary mode keeps a newline as one byte, which the size checks rely on. The temporary stream
    // is closed at the end of the statement, so the file is complete on return; its folder must
    // already exist.
    void put(std::string_view relative, std::string_view bytes) {
        std::ofstream(real.root() / std::string(relative), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A missing file also reads as an empty string, so absence needs a separate check.
    std::string get(std::string_view relative) {
        std::ifstream in(real.root() / std::string(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST_F(RealFiles, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    put("settings.toml", "old");
    EXPECT_TRUE(write_file_atomic(real.path("settings.toml").c_str(), bytes_of("new text")));
    EXPECT_EQ(get("settings.toml"), "new text");
    EXPECT_FALSE(std::filesystem::exists(real.root() / "settings.toml.tmp"));
    EXPECT_TRUE(write_file_atomic(real.path("fresh.txt").c_str(), bytes_of("")));
    EXPECT_TRUE(std::filesystem::exists(real.root() / "fresh.txt"));
}

// The bytes go to the target's name plus .tmp and are moved over the target last, so both failures
// here come before the old file is touched.
TEST_F(RealFiles, AFailedWriteKeepsTheOldFile) {
    put("kept.txt", "precious");
    // The temporary cannot be created where its folder does not exist: the move never runs.
    EXPECT_FALSE(write_file_atomic(real.path("missing/kept.txt").c_str(), bytes_of("x")));
    // A temporary name held by a folder cannot be opened for writing.
    std::filesystem::create_directory(real.root() / "kept.txt.tmp");
    EXPECT_FALSE(write_file_atomic(real.path("kept.txt").c_str(), bytes_of("replacement")));
    EXPECT_EQ(get("kept.txt"), "precious");
}

TEST_F(RealFiles, EnsureDirMakesOnlyTheLastFolder) {
    EXPECT_TRUE(ensure_dir(real.path("mods").c_str()));
    EXPECT_TRUE(ensure_dir(real.path("mods").c_str())) << "an existing folder is success";
    EXPECT_TRUE(std::filesystem::is_directory(real.root() / "mods"));
    // Neither a nor a/b exists and no parent is made, so a deep path needs one call per level,
    // outermost first.
    EXPECT_FALSE(ensure_dir(real.path("a/b/c").c_str()));
    put("plain", "x");
    EXPECT_FALSE(ensure_dir(real.path("plain").c_str())) << "a file is not a folder";
    const FileExists found = file_exists(real.path("mods").c_str());
    EXPECT_TRUE(found);
    EXPECT_NE(found.attributes & k_file_attribute_directory, 0u);
    EXPECT_FALSE(file_exists(real.path("nothing").c_str()));
}

TEST_F(RealFiles, ListDirGivesEntriesWithoutDotsAndStopsAt4096) {
    std::filesystem::create_directories(real.root() / "list" / "sub");
    put("list/a.txt", "12345");
    // 70000 does not fit in 16 bits; a size cut to that width would read 4464.
    put("list/b.bin", std::string(70'000, 'b'));
    auto entries = list_dir(real.path("list").c_str());
    ASSERT_TRUE(entries);
    // The file system decides the order of entries, so they are sorted before being checked by
    // index.
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "a.txt");
    EXPECT_EQ((*entries)[0].size, 5u);
    EXPECT_FALSE((*entries)[0].is_directory);
    EXPECT_NE((*entries)[0].write_time, 0u);
    EXPECT_EQ((*entries)[1].size, 70'000u);
    EXPECT_EQ((*entries)[2].name, "sub");
    EXPECT_TRUE((*entries)[2].is_directory);
    std::u16string with_slash = real.path("list/");
    EXPECT_EQ(list_dir(with_slash.c_str())->size(), 3u) << "no second separator";
    EXPECT_FALSE(list_dir(real.path("no_such_folder").c_str()));

    std::filesystem::create_directory(real.root() / "many");
    // Four files more than the cap: the list is cut at 4096 and still counts as a success, so a
    // list of that length may be incomplete.
    for (int i = 0; i < 4100; ++i) {
        std::ofstream(real.root() / "many" / ("f" + std::to_string(i)));
    }
    EXPECT_EQ(list_dir(real.path("many").c_str())->size(), k_max_dir_entries);
}

TEST_F(RealFiles, ReadRefusesAnOversizedFileBeforeReading) {
    put("big.bin", std::string(2000, 'x'));
    const auto read = read_file_limited(real.path("big.bin").c_str(), 1000);
    ASSERT_FALSE(read);
    // The error holds the real size of 2000, not the limit plus one, because the size is asked for
    // before any byte is read.
    EXPECT_EQ(read.error(), FileReadError::too_big(2000, 1000));
    const auto whole = read_file_limited(real.path("big.bin").c_str(), 2000);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 2000u);
}

TEST_F(RealFiles, ModFilesAreFoundFromTheExecutablesFolder) {
    std::filesystem::create_directories(real.root() / "mods" / "m");
    put("mods/m/store.txt", "# Quarn store 1\n");
    // Only the mod and file names are passed: the path is built from the executable's folder,
    // which the fixture has to make the test root. The text is 16 bytes with its newline.
    const auto bytes = read_mod_file("m", "store.txt");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 16u);
}

TEST_F(RealFiles, QueryMemoryDescribesRealRegions) {
    void* committed = VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    void* reserved = VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(committed, nullptr);
    ASSERT_NE(reserved, nullptr);
    // 4100 is 4 bytes into the second page, so the base is rounded down to offset 4096 and not to
    // the start of the allocation.
    const MemProbe probe = query_memory(reinterpret_cast<std::uintptr_t>(committed) + 4100);
    EXPECT_EQ(probe.state, k_probe_committed);
    EXPECT_EQ(probe.base, reinterpret_cast<std::uintptr_t>(committed) + 4096);
    EXPECT_EQ(probe.protect, static_cast<std::uint32_t>(PAGE_READWRITE));
    EXPECT_GE(probe.size, 4096u);
    EXPECT_EQ(query_memory(reinterpret_cast<std::uintptr_t>(reserved)).state,
              k_probe_not_committed);
    // MEM_RELEASE needs a size of 0 and the address VirtualAlloc returned.
    VirtualFree(committed, 0, MEM_RELEASE);
    VirtualFree(reserved, 0, MEM_RELEASE);
}

#endif
