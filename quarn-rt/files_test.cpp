/*
 * Exercises the path, read, write and folder functions against a simulated host whose module path
 * and faults a case can set. Cases on the fixture start with the game imports forgotten, so
 * functions that depend on those imports take their branch for having none. Files are put into the
 * simulated folder first, then reached by path, and the returned bytes or error are compared with
 * what was put there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::rt;
using quarn::sim::Fault;
using quarn::sim::GameFolder;
using quarn::sim::HostFault;
using quarn::sim::SimHost;

namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A simulated host with the link in place and no game imports cached from an earlier case.
struct FilesTest : testing::Test {
    SimHost host;
    FilesTest() { forget_game_imports(); }
    // The body runs before host is destroyed, so no import found through this host stays cached
    // once the host is gone.
    ~FilesTest() override { forget_game_imports(); }
    WidePath game_path(std::string_view relative) {
        return wide_path(GameFolder::windows_path(relative), "");
    }
};

} // namespace

TEST(FileReadErrorText, BytesBelowOneMibLimitElseWholeMib) {
    struct Row {
        FileReadError error;
        std::string_view text;
    };
    constexpr std::uint64_t mib = 1024 * 1024;
    // The limit picks the unit for both numbers. In MB the size is rounded up and the limit down,
    // so one byte over 300 MiB reads as 301 and a limit of 1.5 MiB as 1. The largest 64-bit size
    // must give 2^44, which fails if the rounding adds before it divides and wraps.
    const Row rows[] = {
        {FileReadError::not_found(), "not found"},
        {FileReadError::too_big(70'000, 65'536), "is 70000 bytes; the limit is 65536 bytes"},
        {FileReadError::too_big(300 * mib + 1, 256 * mib), "is 301 MB; the limit is 256 MB"},
        {FileReadError::too_big(300 * mib, 256 * mib), "is 300 MB; the limit is 256 MB"},
        {FileReadError::too_big(3 * mib, mib + mib / 2), "is 3 MB; the limit is 1 MB"},
        {FileReadError::too_big(~std::uint64_t{0}, mib), "is 17592186044416 MB; the limit is 1 MB"},
        {FileReadError::too_big(mib, mib - 1), "is 1048576 bytes; the limit is 1048575 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(file_read_error_text(row.error), row.text);
    }
}

TEST(WidePath, FolderAndNameJoinedAsWrittenWithNul) {
    // The two UTF-8 bytes C3 A9 become the single unit U+00E9, and the closing NUL counts in the
    // length of the result.
    const WidePath joined = wide_path(u"C:\\game\\", "mods\\x\xC3\xA9.toml");
    EXPECT_EQ(joined, std::u16string(u"C:\\game\\mods\\x\u00e9.toml") + u'\0');
    EXPECT_EQ(wide_path(u"C:\\game", "x"), std::u16string(u"C:\\gamex") + u'\0')
        << "no separator is added";
    EXPECT_EQ(wide_path("D:\\m.glb"), std::u16string(u"D:\\m.glb") + u'\0');
    EXPECT_EQ(wide_path(""), std::u16string(1, u'\0'));
}

TEST_F(FilesTest, ExeDirIsTheFolderOfTheGameExecutable) {
    EXPECT_EQ(exe_dir(), u"C:\\game\\");
    EXPECT_EQ(exe_dir_text(), "C:\\game\\");
    struct Row {
        std::u16string module_path;
        std::u16string dir;
    };
    // The folder is 3 + 505 + 1 = 509 units. A 10-unit file name makes 519, which leaves room for
    // the NUL in 520; names of 11 and 14 units make 520 and 523, where the path may be cut, so no
    // folder is given.
    const std::u16string long_folder = u"C:\\" + std::u16string(505, u'a') + u"\\";
    const Row rows[] = {
        {u"D:/games/x/game.exe", u"D:/games/x/"},   {u"game.exe", u""},
        {long_folder + u"game12.exe", long_folder}, // 519 units: still whole
        {long_folder + u"game123.exe", u""},        // 520 units fill the buffer
        {long_folder + u"game123456.exe", u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.module_path.size());
        host.set_module_path(row.module_path);
        EXPECT_EQ(exe_dir(), row.dir);
    }
    // A short path is put back first, because the last row already gives an empty folder and would
    // hide whether the injected fault is what empties it.
    host.set_module_path(u"C:\\game\\game.exe");
    host.inject(HostFault::ModuleFileNameFails);
    EXPECT_EQ(exe_dir(), u"");
}

TEST_F(FilesTest, ExeDirTextTurnsUnpairedSurrogatesIntoQuestionMarks) {
    std::u16string path = u"C:\\g";
    // The surrogates are appended as numbers because a literal cannot name a lone one. D83D is a
    // high half followed by x and DE00 a low half with no high before it; each turns into one
    // question mark and its neighbours stay.
    path += static_cast<char16_t>(0xD83D);
    path += u"x\\";
    path += static_cast<char16_t>(0xDE00);
    path += u"\\game.exe";
    host.set_module_path(path);
    EXPECT_EQ(exe_dir_text(), "C:\\g?x\\?\\");
}

TEST_F(FilesTest, ModFilePathIsUnderTheModsFolder) {
    EXPECT_EQ(mod_file_path("quarn_sembla", "store.txt"),
              std::u16string(u"C:\\game\\mods\\quarn_sembla\\store.txt") + u'\0');
}

TEST_F(FilesTest, ResolveModelPath) {
    struct Row {
        std::string_view text;
        std::string_view path;
    };
    // A mods prefix, even behind one backslash, is taken from the game folder; it is
    // case-sensitive, so Mods/a.glb lands below mods\models. Paths with a drive and slash, a
    // double backslash or a leading forward slash stay as written, while D:a.glb has no slash
    // after the colon and counts as relative.
    const Row rows[] = {
        {"alice.glb", "C:\\game\\mods\\models\\alice.glb"},
        {"  sub/alice.vrm \t", "C:\\game\\mods\\models\\sub\\alice.vrm"},
        {"mods/other/a.glb", "C:\\game\\mods\\other\\a.glb"},
        {"mods\\other\\a.glb", "C:\\game\\mods\\other\\a.glb"},
        {"\\mods/x.glb", "C:\\game\\mods\\x.glb"},
        {"\\\\server\\share\\a.glb", "\\\\server\\share\\a.glb"},
        {"/home/a.glb", "/home/a.glb"},
        {"D:\\meshes\\a.glb", "D:\\meshes\\a.glb"},
        {"d:/meshes/a.glb", "d:/meshes/a.glb"},
        {"Mods/a.glb", "C:\\game\\mods\\models\\Mods\\a.glb"},
        {"D:a.glb", "C:\\game\\mods\\models\\D:a.glb"},
        {"\xE3\x80\x80x.glb\xC2\xA0", "C:\\game\\mods\\models\\x.glb"}, // Unicode blanks trimmed
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(resolve_model_path(row.text), row.path);
    }
    host.set_module_path(u"game.exe"); // no folder known
    EXPECT_EQ(resolve_model_path("a.glb"), "\\mods\\models\\a.glb");
}

TEST_F(FilesTest, ReadFileLimitedCapsAtTheLimit) {
    host.folder().write("ten.bin", "0123456789");
    host.folder().write("eleven.bin", "0123456789A");
    host.folder().write("empty.bin", "");
    const auto ten = read_file_limited(game_path("ten.bin").c_str(), 10);
    ASSERT_TRUE(ten);
    EXPECT_EQ(text_of(*ten), "0123456789");
    const auto eleven = read_file_limited(game_path("eleven.bin").c_str(), 10);
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), FileReadError::too_big(11, 10));
    const auto empty = read_file_limited(game_path("empty.bin").c_str(), 10);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A limit of zero refuses a ten-byte file with size 1: here the error carries the limit plus
    // one, not the length of the file.
    const auto zero_limit = read_file_limited(game_path("ten.bin").c_str(), 0);
    ASSERT_FALSE(zero_limit);
    EXPECT_EQ(zero_limit.error(), FileReadError::too_big(1, 0));
    const auto missing = read_file_limited(game_path("nothing.bin").c_str(), 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), FileReadError::not_found());
}

TEST_F(FilesTest, ReadFileLimitedReadsLargeFilesInChunks) {
    std::string big(3 * 1024 * 1024 + 17, 'x');
    // The marks at 0, 4093 and 8186 are a, l and w. The stride does not line up with power-of-two
    // chunks, so a chunk lost, repeated or swapped changes the text.
    for (std::size_t i = 0; i < big.size(); i += 4093) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    host.folder().write("big.bin", big);
    const auto whole = read_whole_file("C:\\game\\big.bin");
    ASSERT_TRUE(whole);
    EXPECT_EQ(text_of(*whole), big);
    const auto capped = read_file_limited(game_path("big.bin").c_str(), 2 * 1024 * 1024);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, FileReadError::Kind::TooBig);
    EXPECT_EQ(capped.error().limit, 2u * 1024 * 1024);
}

TEST_F(FilesTest, ReadFailuresGiveNoBytes) {
    host.folder().write("a.txt", "abcdefgh");
    host.inject(HostFault::CreateFileFails);
    EXPECT_EQ(read_file_limited(game_path("a.txt").c_str(), 100).error(),
              FileReadError::not_found());
    // Three of the eight bytes arrive before the failure; they are dropped, and the error is the
    // same as for a missing file.
    host.inject(HostFault::ReadFailsMidway, Fault{.bytes = 3});
    EXPECT_EQ(read_file_limited(game_path("a.txt").c_str(), 100).error(),
              FileReadError::not_found())
        << "a read that fails part way must not pass for the whole file";
    host.inject(HostFault::ReadFails);
    EXPECT_FALSE(read_mod_file("m", "a.txt"));
    EXPECT_TRUE(host.folder().open_handles().empty()) << "every handle is closed";
}

TEST_F(FilesTest, ReadModFileLimitIsSixteenMib) {
    host.folder().write("mods/m/ok.txt", std::string(16 * 1024 * 1024, 'a'));
    host.folder().write("mods/m/big.txt", std::string(16 * 1024 * 1024 + 1, 'a'));
    const auto ok = read_mod_file("m", "ok.txt");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 16u * 1024 * 1024);
    EXPECT_FALSE(read_mod_file("m", "big.txt"));
}

TEST_F(FilesTest, WithoutMoveFunctionTheFileIsWrittenInPlace) {
    // No GameTable and another game build: no game import at all.
    host.folder().write("out.txt", "old contents");
    // The new text is shorter than the old, so bytes left over from a file that was not truncated
    // would show in the next check.
    EXPECT_TRUE(write_file_atomic(game_path("out.txt").c_str(), bytes_of("new")));
    EXPECT_EQ(host.folder().read("out.txt"), "new");
    EXPECT_FALSE(host.folder().exists("out.txt.tmp"));
    host.inject(HostFault::ShortWrite, Fault{.bytes = 1});
    EXPECT_FALSE(write_file_atomic(game_path("out.txt").c_str(), bytes_of("again")));
}

TEST_F(FilesTest, WithoutGameImportsFolderFunctionsReportFailure) {
    // The folder exists, so the failures below come from the absent imports and not from an absent
    // folder.
    host.folder().make_dir("mods");
    const FileExists found = file_exists(game_path("mods").c_str());
    EXPECT_FALSE(found);
    EXPECT_EQ(found.attributes, k_invalid_file_attributes);
    EXPECT_FALSE(ensure_dir(game_path("mods/new").c_str()));
    EXPECT_FALSE(list_dir(game_path("mods").c_str()));
}

TEST_F(FilesTest, CreateFileGivesNoneForAFailedOpen) {
    EXPECT_FALSE(create_file(game_path("missing.txt").c_str(), k_generic_read, k_open_existing));
    const auto handle =
        create_file(game_path("made.txt").c_str(), k_generic_write, k_create_always);
    ASSERT_TRUE(handle);
    close_file(*handle);
    EXPECT_TRUE(host.folder().exists("made.txt"));
}
