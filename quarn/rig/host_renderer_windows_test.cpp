// The host renderer bridge against the real loader list under Windows (Wine), with the stand-in
// default_ostrel.dll of sim/ loaded by path part way through.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn-rt/win32.hpp"
#include "quarn/gltf/parse_glb.hpp"
#include "quarn/rig/avatar_rig_test_support.hpp"
#include "quarn/rig/host_renderer.hpp"
#include "quarn/rig/host_segment.hpp"
#include "quarn/rig/rig_cut.hpp"
#include "quarn/rig/segment_glb.hpp"

namespace quarn {
namespace {

// Builds the path from the folder of the running executable, so the result does not depend on the
// working directory. Null when the load fails.
HMODULE load_emulator_standin() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    // Keeps the last separator and drops the file name: `C:\a\t.exe` becomes `C:\a\`.
    path.resize(path.find_last_of(L"\\/") + 1);
    for (const char c : std::string(QUARN_STANDIN_DIR)) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    path += L"\\default_ostrel.dll";
    return LoadLibraryW(path.c_str());
}

template <class Fn>
Fn control(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::vector<std::string> calls_since(HMODULE module, std::uint32_t first) {
    using CountFn = std::uint32_t(WINAPI*)();
    using TextFn = std::uint32_t(WINAPI*)(std::uint32_t, char*, std::uint32_t);
    const auto count = control<CountFn>(module, "standin_scene3d_call_count");
    const auto text = control<TextFn>(module, "standin_scene3d_call_text");
    std::vector<std::string> out;
    for (std::uint32_t i = first; i < count(); ++i) {
        char line[128] = {};
        text(i, line, sizeof line);
        out.emplace_back(line);
    }
    return out;
}

// Needs `n` of at least 4, as the magic is copied whole.
std::vector<std::uint8_t> glb_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n, 0);
    std::memcpy(bytes.data(), "glTF", 4);
    return bytes;
}

// One test, in order: the lookups before the module is there must stay missing after it came.
TEST(HostRendererWindows, StandInThroughTheLoaderList) {
    // Were the module loaded already, the early lookups would succeed and the test would prove
    // nothing.
    ASSERT_EQ(GetModuleHandleW(L"default_ostrel.dll"), nullptr);
    // These cells belong to the test, so their remembered misses do not spoil the process-wide
    // ones used further down.
    HostRenderer early{{}, {}, {}, &rt::module_export};
    EXPECT_EQ(scene3d_register_glb(early, 0, glb_bytes(20)).error().kind, ErrorKind::Unsupported);
    EXPECT_FALSE(emulator_export(early, Scene3dExport::Submit));

    const HMODULE module = load_emulator_standin();
    ASSERT_NE(module, nullptr);
    // The register and submit cells were asked before the load and keep their miss, although the
    // exports can be found now.
    EXPECT_EQ(scene3d_register_glb(early, 0, glb_bytes(20)).error().kind, ErrorKind::Unsupported);
    EXPECT_FALSE(emulator_export(early, Scene3dExport::Submit));
    scene3d_clear(early); // the clear cell was never looked at: it finds the stand-in now
    EXPECT_EQ(calls_since(module, 0), std::vector<std::string>{"clear()"});

    // The process-wide cells, first used now, find the real exports.
    HostRenderer& live = host_renderer();
    const auto submit = emulator_export(live, Scene3dExport::Submit);
    ASSERT_TRUE(submit);
    // The bridge must hand out the very address the loader gives, with no wrapper between.
    EXPECT_EQ(*submit,
              reinterpret_cast<std::uintptr_t>(GetProcAddress(module, "quarn_scene3d_submit")));

    using VerdictFn = void(WINAPI*)(std::int32_t);
    const auto set_verdict = control<VerdictFn>(module, "standin_scene3d_set_verdict");
    EXPECT_TRUE(scene3d_register_glb(live, 3, glb_bytes(20)));
    // Stays in force for later register calls, hence the return to 0 below before the rig piece is
    // registered.
    set_verdict(5);
    EXPECT_EQ(scene3d_register_glb(live, 4, glb_bytes(24)).error(),
              FrameworkError::invalid_argument("scene3d rejected GLB payload"));
    set_verdict(0);
    // Refused for its length before the host is called, which is why the log below has no line for
    // slot 5.
    EXPECT_FALSE(scene3d_register_glb(live, 5, glb_bytes(19)));
    Scene3dView view;
    view.fov_degrees = 50;
    const std::vector<Scene3dInstance> instances(2);
    EXPECT_TRUE(scene3d_submit(live, view, instances));
    scene3d_clear(live);
    // Entry 0 is the clear made through the early renderer. The four calls here are entries 1 to
    // 4, so the next one is entry 5.
    EXPECT_EQ(calls_since(module, 1), (std::vector<std::string>{
                                          "register_glb(slot 3, 20 bytes, glTF) = 0",
                                          "register_glb(slot 4, 24 bytes, glTF) = 5",
                                          "submit(camera view, 2 instances)",
                                          "clear()",
                                      }));

    // A rig piece reaches the host whole.
    const auto mesh = parse_glb(test::skinned_glb(test::humanoid_avatar()));
    ASSERT_TRUE(mesh);
    const auto cut = cut_avatar_rig(*mesh, 1.0f);
    ASSERT_TRUE(cut);
    // The null renderer selects the process-wide cells, which have resolved the register export by
    // now.
    HostSegmentSlots slots{32, nullptr};
    EXPECT_EQ(register_rig_segment(&slots, *mesh, cut->meshes[0]), 32u);
    EXPECT_EQ(slots.counter, 33u);
    // Writes the same piece a second time to learn its size, so the logged length shows that
    // nothing was cut off on the way.
    const std::size_t bytes = rig_segment_glb(*mesh, cut->meshes[0]).size();
    EXPECT_EQ(calls_since(module, 5),
              std::vector<std::string>{"register_glb(slot 32, " + std::to_string(bytes) +
                                       " bytes, glTF) = 0"});
}

} // namespace
} // namespace quarn

#endif
