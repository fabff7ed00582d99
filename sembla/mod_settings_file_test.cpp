/*
 * Checks which folder the settings are looked for in and which of the two files supplies the
 * bytes, with a simulated host in place of the real file system. Each test sets up files, a module
 * path or a read fault on the host and then compares what the real reading code returns. The last
 * test passes the bytes on to the parser to show that the two fit together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn-rt/win32.hpp"
#include "sembla/mod_settings.hpp"
#include "sembla/mod_settings_file.hpp"
#include "sim/host/sim_host.hpp"

using namespace sembla;
using quarn::sim::Fault;
using quarn::sim::HostFault;
using quarn::sim::SimHost;

namespace {

constexpr char k_own[] = "mods/quarn_sembla.toml";
constexpr char k_sibling[] = "mods/quarn_tandrel.toml";

struct ModSettingsFileTest : testing::Test {
    SimHost host;
    // The member `host` is built before this body runs and destroyed after the destructor's body,
    // so both calls happen while the simulated host exists.
    ModSettingsFileTest() { quarn::rt::forget_game_imports(); }
    ~ModSettingsFileTest() override { quarn::rt::forget_game_imports(); }

    std::optional<std::string> read_text() {
        const std::optional<std::vector<std::uint8_t>> bytes = read_mod_settings_file();
        // No file and an empty file must stay apart here: the first gives none, the second an
        // empty string.
        if (!bytes) {
            return std::nullopt;
        }
        return std::string(bytes->begin(), bytes->end());
    }
};

} // namespace

TEST_F(ModSettingsFileTest, ModsDirIsUnderTheGameFolder) {
    EXPECT_EQ(mods_dir(), "C:\\game\\mods\\");
    // This folder text already ends in "/", so no backslash is put before "mods\" and the
    // separators stay mixed.
    host.set_module_path(u"D:/games/x/game.exe");
    EXPECT_EQ(mods_dir(), "D:/games/x/mods\\");
    host.set_module_path(u"game.exe");
    EXPECT_EQ(mods_dir(), std::nullopt) << "no folder known";
    EXPECT_EQ(read_mod_settings_file(), std::nullopt);
}

TEST_F(ModSettingsFileTest, OwnFileFirstThenTheSiblingsFile) {
    EXPECT_EQ(read_text(), std::nullopt) << "neither file";
    host.folder().write(k_sibling, "[mod]\nfrom = sibling\n");
    EXPECT_EQ(read_text(), "[mod]\nfrom = sibling\n");
    host.folder().write(k_own, "[mod]\nfrom = own\n");
    EXPECT_EQ(read_text(), "[mod]\nfrom = own\n");
    host.folder().write(k_own, "");
    EXPECT_EQ(read_text(), "") << "an empty own file is still the file";
}

TEST_F(ModSettingsFileTest, AFileOverTheLimitCountsAsUnreadable) {
    const std::string at_limit(k_mod_settings_limit, 'a');
    host.folder().write(k_own, at_limit);
    EXPECT_EQ(read_text(), at_limit) << "exactly 65,536 bytes are read";

    host.folder().write(k_own, at_limit + "b");
    EXPECT_EQ(read_text(), std::nullopt) << "65,537 bytes and no sibling file";
    host.folder().write(k_sibling, "sibling");
    EXPECT_EQ(read_text(), "sibling");
}

TEST_F(ModSettingsFileTest, AFailedReadFallsBackToTheSibling) {
    host.folder().write(k_own, "own");
    host.folder().write(k_sibling, "sibling");
    // The path filter limits the fault to the own file, so the sibling's can still be read. The
    // count below shows that the fault really fired and that the fallback was not due to something
    // else.
    host.inject(HostFault::ReadFailsMidway, Fault{.bytes = 1, .path_contains = "quarn_sembla"});
    EXPECT_EQ(read_text(), "sibling");
    EXPECT_EQ(host.faults_fired(HostFault::ReadFailsMidway), 1);
}

TEST_F(ModSettingsFileTest, AByteOrderMarkDoesNotHideTheFirstSection) {
    host.folder().write(k_own, "\xEF\xBB\xBF[mod]\r\nenabled = true\r\n");
    const std::optional<std::string> text = read_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, 3), "\xEF\xBB\xBF") << "the bytes come as they are";
    // Dropping the mark is the parser's job: left in place, it would keep the first line from
    // starting with "[", and `enabled` would lie outside any section.
    EXPECT_EQ(parse_mod_settings(*text).get_bool("enabled"), true);
}
