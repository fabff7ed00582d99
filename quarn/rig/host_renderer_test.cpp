/*
 * Drives the register, submit and clear calls against a scripted host module and checks what
 * reaches it. The fixture points `g_fake_host` at its own `FakeHost`; the renderer then finds its
 * exports through `fake_lookup`, and the fake exports log their calls back into that object. A
 * renderer cell remembers the outcome of its first lookup, found or missing, so a test that
 * changes which exports exist has to build a new `HostRenderer` afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn/rig/host_renderer.hpp"
#include "quarn/rig/host_renderer_test_support.hpp"

namespace quarn {
namespace {

using test::fake_lookup;
using test::FakeHost;

// The fake's address is published for the length of one test and withdrawn after it, so a test
// without this fixture cannot write into a dead object.
struct HostRendererTest : testing::Test {
    FakeHost fake;
    HostRenderer renderer{{}, {}, {}, &fake_lookup};
    HostRendererTest() { test::g_fake_host = &fake; }
    ~HostRendererTest() override { test::g_fake_host = nullptr; }
};

// A zeroed payload that starts with the magic. The copy is cut to `n`, so that sizes below four
// stay inside the buffer.
std::vector<std::uint8_t> glb_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n, 0);
    std::memcpy(bytes.data(), "glTF", n < 4 ? n : 4);
    return bytes;
}

TEST_F(HostRendererTest, RegisterChecksTheBytesBeforeTheHost) {
    struct Row {
        std::vector<std::uint8_t> bytes;
        std::int32_t verdict;
        bool ok;
        std::string_view error;
    };
    std::vector<std::uint8_t> no_magic = glb_bytes(64);
    // Flipping bit 0x20 turns 'g' into 'G': the size is fine, and a single wrong letter must be
    // enough to refuse the bytes.
    no_magic[0] = 'g' ^ 0x20;
    // The sizes 19 and 20 lie on both sides of the smallest accepted length. The verdicts 1 and -1
    // show that a nonzero answer of either sign is a rejection.
    const Row rows[] = {
        {glb_bytes(19), 0, false, "not a valid binary glTF (.glb)"},
        {glb_bytes(3), 0, false, "not a valid binary glTF (.glb)"},
        {no_magic, 0, false, "not a valid binary glTF (.glb)"},
        {glb_bytes(20), 0, true, ""},
        {glb_bytes(20), 1, false, "scene3d rejected GLB payload"},
        {glb_bytes(20), -1, false, "scene3d rejected GLB payload"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.bytes.size() << " bytes, verdict " << row.verdict);
        // The calls are emptied per row but the lookups are not, so the check after the loop
        // covers all six rows.
        fake.calls.clear();
        fake.verdict = row.verdict;
        const auto r = scene3d_register_glb(renderer, 7, row.bytes);
        EXPECT_EQ(r.has_value(), row.ok);
        if (!r) {
            EXPECT_EQ(r.error(), FrameworkError::invalid_argument(row.error));
        }
        const bool reaches_host = row.bytes.size() >= 20 && row.bytes[0] == 'g';
        EXPECT_EQ(fake.calls,
                  reaches_host
                      ? std::vector<std::string>{"register 7 " + std::to_string(row.bytes.size()) +
                                                 " glTF"}
                      : std::vector<std::string>{});
    }
    // The export was looked up once, on the first call that needed it.
    EXPECT_EQ(fake.lookups,
              std::vector<std::string>{"default_ostrel.dll!quarn_scene3d_register_glb"});
}

TEST_F(HostRendererTest, MissingModuleIsKeptEvenOnceItIsLoaded) {
    fake.loaded = false;
    const auto first = scene3d_register_glb(renderer, 0, glb_bytes(32));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(),
              FrameworkError::unsupported("emulator does not expose quarn_scene3d_register_glb"));
    fake.loaded = true;
    const auto second = scene3d_register_glb(renderer, 0, glb_bytes(32));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::Unsupported);
    EXPECT_FALSE(emulator_export(renderer, Scene3dExport::RegisterGlb));
    EXPECT_EQ(fake.lookups.size(), 1u);
    // The second attempt had a loaded module and valid bytes, yet the remembered miss kept it from
    // the host.
    EXPECT_TRUE(fake.calls.empty());
    // The other cells are still free to look.
    EXPECT_TRUE(emulator_export(renderer, Scene3dExport::Submit));
    EXPECT_EQ(fake.lookups.size(), 2u);
}

TEST_F(HostRendererTest, ClearUsesClearElseAnEmptySubmitElseNothing) {
    struct Row {
        bool has_clear;
        bool has_submit;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {true, true, {"clear"}},
        {false, true, {"submit 0"}},
        {false, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "clear " << row.has_clear << ", submit " << row.has_submit);
        fake.calls.clear();
        fake.has_clear = row.has_clear;
        fake.has_submit = row.has_submit;
        // Bytes left from an earlier row must not pass for this row's view.
        fake.last_view.clear();
        // A cell filled in the previous row would hide the changed flags.
        HostRenderer fresh{{}, {}, {}, &fake_lookup};
        scene3d_clear(fresh);
        EXPECT_EQ(fake.calls, row.calls);
        if (row.calls == std::vector<std::string>{"submit 0"}) {
            EXPECT_EQ(fake.last_view, std::vector<std::uint8_t>(64, 0));
            EXPECT_EQ(fake.last_count, 0u);
        }
    }
}

TEST_F(HostRendererTest, SubmitHandsOverAtMost256Instances) {
    Scene3dView view;
    view.fov_degrees = 50;
    std::vector<Scene3dInstance> instances(300);
    EXPECT_TRUE(scene3d_submit(renderer, view, instances));
    EXPECT_EQ(fake.last_count, 256u);
    EXPECT_TRUE(
        scene3d_submit(renderer, view, std::span<const Scene3dInstance>(instances.data(), 3)));
    EXPECT_EQ(fake.last_count, 3u);
    EXPECT_TRUE(scene3d_submit(renderer, view, {}));
    EXPECT_EQ(fake.last_count, 0u);
    float fov = 0;
    // The field of view is read from the raw bytes at offset 12, which pins its place in the
    // layout the host receives.
    std::memcpy(&fov, fake.last_view.data() + 12, 4);
    EXPECT_EQ(fov, 50.0f);

    fake.has_submit = false;
    HostRenderer without{{}, {}, {}, &fake_lookup};
    EXPECT_FALSE(scene3d_submit(without, view, instances));
}

TEST(HostRenderer, WithoutALookupNothingIsFound) {
    HostRenderer none;
    EXPECT_FALSE(emulator_export(none, Scene3dExport::Submit));
    EXPECT_EQ(none.submit.state, ExportCell::State::Missing);
    scene3d_clear(none);
    // Twenty bytes with the magic pass the byte check, so the error can come only from the export
    // that was not found.
    EXPECT_EQ(scene3d_register_glb(none, 0, glb_bytes(20)).error().kind, ErrorKind::Unsupported);
}

} // namespace
} // namespace quarn
