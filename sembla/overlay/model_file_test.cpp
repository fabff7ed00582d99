/*
 * Puts files of chosen sizes in a test folder, reads them through read_model_file and checks what
 * comes out on each side: the returned bytes or error, the log lines and the queued notices. The
 * large files are sparse, so sizes around 256 MiB need not be written out. The last two tests work
 * without the fixture, on the wording of the notice and on the borrow rule.
 */
#include "sembla/overlay/model_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarn-rt/log.hpp"
#include "quarn/i18n/languages.hpp"
#include "sembla/overlay/model_notices.hpp"
#include "sembla/overlay/overlay_files_test_support.hpp"
#include "sim/host/fatal_probe.hpp"

using namespace sembla;
using quarn::rt::FileReadError;

namespace {

constexpr std::uint64_t k_mib = 1024 * 1024;
constexpr std::uint64_t k_limit = 256 * k_mib;

struct ModelFile : testing::Test {
    // The log and the notice cell are process-wide, so they are cleared on both sides of each
    // test; a path reported by an earlier test would otherwise get no notice here.
    ModelFile() {
        quarn::rt::reset_log_for_tests();
        reset_model_notices_for_tests();
    }
    ~ModelFile() override {
        reset_model_notices_for_tests();
        quarn::rt::reset_log_for_tests();
    }
    test::FileFolder files;
};

} // namespace

// 256 MiB + 1 byte, sparse: the size is judged before anything is read.
TEST_F(ModelFile, TooBigFileIsLoggedEveryTimeAndAnnouncedOnce) {
    files.put_sparse("mods/models/big.glb", k_limit + 1);
    const std::string path = files.path("mods/models/big.glb");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto read = read_model_file(path, k_label_native_mesh);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), FileReadError::too_big(k_limit + 1, k_limit));
    }
    const std::string line = "sembla: native_mesh: '" + path + "' is 257 MB; the limit is 256 MB";
    EXPECT_EQ(files.log_texts(), (std::vector<std::string>{line, line}));
    EXPECT_EQ(take_model_notices(),
              (std::vector<std::string>{"big.glb is 257 MB; the limit is 256 MB"}));
    EXPECT_TRUE(take_model_notices().empty()) << "the tick takes them all";
    // Still announced once: the reported paths outlive the notices.
    EXPECT_FALSE(read_model_file(path, k_label_native_mesh));
    EXPECT_TRUE(take_model_notices().empty());
}

// The limit itself is still allowed; only a size above it fails. The unwritten part of a sparse
// file reads as zeros, hence the last byte.
TEST_F(ModelFile, AFileOfExactly256MiBIsRead) {
    files.put_sparse("mods/models/edge.glb", k_limit);
    const auto read = read_model_file(files.path("mods/models/edge.glb"), k_label_npc_model);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), k_limit);
    EXPECT_EQ(read->back(), 0);
    EXPECT_TRUE(files.log_texts().empty());
    EXPECT_TRUE(take_model_notices().empty());
}

// Every distinct path gets its notice, even with the same file name; a path with "\" and the
// same with "/" are two paths.
TEST_F(ModelFile, PathsCompareByteForByte) {
    // Whole MiB sizes need no rounding up: 256 + 5 is shown as 261, and 300 as 300.
    files.put_sparse("a/x.glb", k_limit + 5 * k_mib);
    files.put_sparse("b/x.glb", 300 * k_mib);
    const std::string back = files.path("a/x.glb");
    std::string forward = back;
    // Only the last separator changes, so the two strings differ in a single byte. files.path has
    // to give at least one backslash, or rfind finds no index to write to.
    forward[forward.rfind('\\')] = '/';
    // Four reads of three distinct paths: back comes again at the end, which adds a fourth log
    // line but no fourth notice.
    for (const std::string& path : {back, forward, files.path("b/x.glb"), back}) {
        EXPECT_FALSE(read_model_file(path, k_label_vehicle_glb)) << path;
    }
    EXPECT_EQ(files.log_texts().size(), 4u);
    EXPECT_EQ(take_model_notices(), (std::vector<std::string>{
                                        "x.glb is 261 MB; the limit is 256 MB",
                                        "x.glb is 261 MB; the limit is 256 MB",
                                        "x.glb is 300 MB; the limit is 256 MB",
                                    }));
}

TEST_F(ModelFile, MissingFileIsOnlyLogged) {
    const std::string path = files.path("mods/models/none.glb");
    const auto read = read_model_file(path, k_label_d3d12_fallback);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), FileReadError::not_found());
    EXPECT_EQ(files.log_texts(),
              (std::vector<std::string>{"sembla: D3D12 fallback: '" + path + "' not found"}));
    EXPECT_TRUE(take_model_notices().empty());
}

TEST_F(ModelFile, SmallFileIsReadWithoutALine) {
    files.put("mods/models/small.glb", "glTF");
    const auto read = read_model_file(files.path("mods/models/small.glb"), k_label_native_mesh);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<std::uint8_t>{'g', 'l', 'T', 'F'}));
    EXPECT_TRUE(files.log_texts().empty());
}

TEST(TooBigNotice, NamesTheFileInThePlayersLanguage) {
    const FileReadError error = FileReadError::too_big(k_limit + 1, k_limit);
    struct Case {
        std::string_view path, text;
    };
    // A Windows path, a folder with a dot in its name before a file without an extension, and a
    // bare name with no separator.
    const Case cases[] = {
        {"C:\\game\\mods\\models\\big.glb", "big.glb is 257 MB; the limit is 256 MB"},
        {"models/x.y/body", "body is 257 MB; the limit is 256 MB"},
        {"big.glb", "big.glb is 257 MB; the limit is 256 MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(too_big_notice(c.path, error), c.text) << c.path;
    }
    EXPECT_EQ(too_big_notice("a.glb", FileReadError::too_big(300 * k_mib, k_limit)),
              "a.glb is 300 MB; the limit is 256 MB");
    quarn::choose_language("de");
    EXPECT_EQ(too_big_notice("big.glb", error),
              "big.glb ist 257 MB groß; die Grenze liegt bei 256 MB");
    // The choice outlives this test, so it is withdrawn for the ones that follow.
    quarn::choose_language(std::nullopt);
}

// held has to be alive when the second borrow runs. EXPECT_DEATH runs its statement in a child
// process, so this one goes on and releases the cell as usual.
TEST(ModelNotices, ASecondBorrowIsFatal) {
    quarn::sim::SimHost host;
    quarn::sim::probe_fatal_output(host);
    auto held = model_notice_cell().borrow_mut();
    EXPECT_DEATH((void)model_notice_cell().borrow_mut(),
                 testing::HasSubstr(":\\nalready borrowed\\r\\n\n"));
}
