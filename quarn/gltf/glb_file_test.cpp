/*
 * Checks how read_glb_file turns a file reader's result into bytes or a FrameworkError, and which
 * line it logs on failure. Each test sets up a FakeFiles, passes it through services_for in place
 * of a disk, then inspects the result and what the fake recorded. The last test checks the error
 * wording directly, without a read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/gltf/glb_file.hpp"

using namespace quarn;

namespace {

struct FakeFiles {
    std::uint64_t size = 0; // of the one file "a.glb"
    std::uint64_t limit_seen = 0;
    std::vector<std::string> log;
};

// The lambdas capture nothing and reach `files` through the context pointer, so `files` must
// outlive the returned services.
GlbFileServices services_for(FakeFiles& files) {
    GlbFileServices s;
    s.context = &files;
    s.read = [](std::string_view path, std::uint64_t limit,
                void* ctx) -> std::expected<std::vector<std::uint8_t>, GlbFileReadError> {
        auto& f = *static_cast<FakeFiles*>(ctx);
        f.limit_seen = limit;
        if (path != "a.glb") {
            return std::unexpected(GlbFileReadError{GlbFileReadError::Kind::NotFound});
        }
        // A size equal to the limit still reads; the refusal comes before the vector is allocated,
        // so the 300 MB case costs no memory.
        if (f.size > limit) {
            return std::unexpected(GlbFileReadError{GlbFileReadError::Kind::TooBig, f.size, limit});
        }
        return std::vector<std::uint8_t>(static_cast<std::size_t>(f.size), 7);
    };
    s.log = [](std::string_view line, void* ctx) {
        static_cast<FakeFiles*>(ctx)->log.emplace_back(line);
    };
    return s;
}

} // namespace

TEST(GlbFile, ReadsWithTheMeshLimit) {
    FakeFiles files;
    files.size = 16;
    const auto r = read_glb_file("a.glb", services_for(files));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 16u);
    // 256 * 1024 * 1024 bytes.
    EXPECT_EQ(files.limit_seen, 268435456u);
    EXPECT_TRUE(files.log.empty());
}

TEST(GlbFile, MissingFileIsLoggedAndNotFound) {
    FakeFiles files;
    const auto r = read_glb_file("C:\\game\\mods\\models\\gone.glb", services_for(files));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), FrameworkError(ErrorKind::NotFound));
    EXPECT_EQ(files.log,
              (std::vector<std::string>{"replace: 'C:\\game\\mods\\models\\gone.glb' not found"}));
}

TEST(GlbFile, TooBigFileIsRefused) {
    FakeFiles files;
    files.size = 300ull << 20;
    const auto r = read_glb_file("a.glb", services_for(files));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), FrameworkError::refused("the .glb file is too big"));
    EXPECT_EQ(error_display(r.error()), "the game refused: the .glb file is too big");
    EXPECT_EQ(files.log,
              (std::vector<std::string>{"replace: 'a.glb' is 300 MB; the limit is 256 MB"}));
}

TEST(GlbFile, ReadErrorTexts) {
    using K = GlbFileReadError::Kind;
    EXPECT_EQ(glb_file_read_error_text({K::NotFound}), "not found");
    EXPECT_EQ(glb_file_read_error_text({K::TooBig, 70000, 65536}),
              "is 70000 bytes; the limit is 65536 bytes");
    // One byte over 256 MB shows as 257, so the size never reads as equal to the limit.
    EXPECT_EQ(glb_file_read_error_text({K::TooBig, (256ull << 20) + 1, 256ull << 20}),
              "is 257 MB; the limit is 256 MB");
    // The limit is 64 MB plus 8 bytes and the size one byte more: the size rounds up to 65, the
    // limit down to 64.
    EXPECT_EQ(glb_file_read_error_text({K::TooBig, 67108873, 67108872}),
              "is 65 MB; the limit is 64 MB");
}
