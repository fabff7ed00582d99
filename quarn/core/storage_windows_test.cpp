// The store on the real file system (under Wine or Windows).
#include <gtest/gtest.h>

#ifdef _WIN32

#include <fstream>

#include "quarn-rt/real_windows_test_support.hpp"
#include "quarn/core/storage.hpp"

using namespace quarn;

TEST(RealStore, SavesIntoTheModsFolderAndReadsBack) {
    quarn::sim::SimHost host;
    quarn::test::RealWindowsFiles real(host);
    std::filesystem::create_directory(real.root() / "mods");
    {
        KeyValueStore store("quarn_sembla");
        ASSERT_TRUE(store.set("swap.model", "0x00000000DEADBEEF", 1));
        // A tab also separates key from value in the file, so this value shows that a tab and a
        // backslash inside the text survive.
        ASSERT_TRUE(store.set("text", "a\tb\\c", 2));
        ASSERT_TRUE(store.save());
    }
    // Binary mode stops the Windows runtime from turning CRLF into LF, which would hide a stray
    // carriage return from the comparison below.
    std::ifstream in(real.root() / "mods" / "quarn_sembla" / "store.txt", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(file, "# Quarn store 1\nswap.model\t0x00000000DEADBEEF\ntext\ta\\tb\\\\c\n");
    KeyValueStore again("quarn_sembla");
    EXPECT_EQ(again.get("text"), "a\tb\\c");
    EXPECT_FALSE(std::filesystem::exists(real.root() / "mods" / "quarn_sembla" / "store.txt.tmp"));
}

#endif
