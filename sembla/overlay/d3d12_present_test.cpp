// The present-side draw on the simulated process: the copy recorded call by call, the pixels it
// leaves in each back-buffer format, every frame it skips, the queue it captures, and a render
// thread presenting while the hooks go in and out.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <atomic>
#include <functional>
#include <thread>

#include "quarn-rt/format.hpp"
#include "quarn-rt/win32.hpp"
#include "sembla/overlay/d3d12_copy.hpp"
#include "sembla/overlay/d3d12_hooks.hpp"
#include "sembla/overlay/d3d12_present.hpp"
#include "sembla/overlay/d3d12_test_support.hpp"
#include "sembla/overlay/overlay_raster.hpp"
#include "sembla/overlay/overlay_rows.hpp"

using namespace sembla;
using namespace sembla::test;
using quarn::sim::D3dClass;
using quarn::sim::GpuPace;

namespace {

// The literal 640x360 in the expected log line of the first test repeats this size, so a change
// here needs one there too.
constexpr std::uint32_t k_width = 640;
constexpr std::uint32_t k_height = 360;

// The game with its swap chain, the hooks installed, the box scene published and (unless told
// otherwise) the game's queue captured by one submission.
struct DrawFixture {
    // Declared before the game because the game's objects are made in this simulated process, and
    // members are destroyed in reverse order.
    D3d12Process p;
    GameObjects game;

    // The order matters at the end: the queue is captured by the ExecuteCommandLists detour while
    // the overlay is active, so the submission has to follow the installation. With `capture`
    // false the first present finds no queue and stops at the draw's opening test.
    explicit DrawFixture(std::uint32_t format = k_format_r8g8b8a8_unorm, bool capture = true) {
        game = make_game_objects(p.d3d, k_width, k_height, format);
        EXPECT_TRUE(install_overlay_hooks().has_value());
        publish_box_scene(overlay_shared());
        if (capture) {
            p.d3d.execute(game.queue);
        }
    }
    // The hooks go first, since the removal gives back the overlay's reference to the queue and
    // its copy objects; the game's own objects can reach a count of zero only after that. Some
    // tests have removed the hooks already, so this relies on a second removal being harmless.
    ~DrawFixture() {
        remove_overlay_hooks();
        // Checked while the game's objects are still alive, so a leftover allocator or event here
        // points to the overlay rather than to the game.
        EXPECT_EQ(p.d3d.live_objects(D3dClass::Allocator), 0u);
        EXPECT_EQ(p.system.open_events(), 0u);
        release_game_objects(p.d3d, game);
        EXPECT_EQ(p.d3d.live_objects(), 0u);
    }

    // Presents `chain` once; true when the overlay was copied into the frame. The game's own
    // Present runs exactly once either way.
    bool present_draws(void* chain = nullptr) {
        chain = chain == nullptr ? game.swap_chain : chain;
        // Earlier submissions, such as the capturing one of the constructor, would otherwise be
        // taken for this frame's copy.
        p.system.clear_calls();
        EXPECT_EQ(p.d3d.present(chain), 0);
        const std::string presented = p.d3d.name_of(chain) + ".Present(1, 0) = 0";
        EXPECT_EQ(p.calls_of({presented}).size(), 1u);
        // The game submits nothing during this call, so a submission on its queue is the
        // overlay's. It tells that a copy was submitted, not that the GPU finished it.
        return !p.calls_of({p.d3d.name_of(game.queue) + ".ExecuteCommandLists("}).empty();
    }
};

// The name a creating call gave its object ("... = list#9").
std::string created(const std::vector<std::string>& calls, std::string_view method) {
    for (const std::string& call : calls) {
        if (call.find(method) != std::string::npos) {
            return call.substr(call.rfind("= ") + 2);
        }
    }
    return "(none)";
}

// The frame the rasteriser draws of the box scene at the fixture's size.
struct ExpectedFrame {
    CanvasRect rect;
    RasterTarget target;
    std::vector<RowSpan> spans;
};

// Runs the rasteriser directly on the same scene, without publishing it or taking the lock. The
// tests therefore compare what the draw copies with what the rasteriser made; a mistake in the
// rasteriser itself would show on both sides and go unnoticed here.
ExpectedFrame expected_frame() {
    ExpectedFrame frame;
    const FrameScene scene = *make_frame_scene("box");
    frame.rect = rasterize_overlay(scene.slots, scene.view, scene.instances, k_width, k_height,
                                   frame.target);
    const OverlayCanvases& c = frame.target.canvases;
    // Rows are visited top to bottom, as the draw does, because the recorded copies are compared
    // in order.
    for (std::uint32_t r = 0; r < c.height; ++r) {
        collect_row_spans(std::span(c.depth).subspan(std::size_t{r} * c.width, c.width), r,
                          frame.spans);
    }
    return frame;
}

// The back buffer as it must be after the overlay was copied into a cleared one: the covered
// canvas pixels converted, zero elsewhere.
std::vector<std::uint8_t> expected_pixels(const ExpectedFrame& frame, std::uint32_t format) {
    const std::uint32_t bytes = overlay_format_bytes(format);
    std::vector<std::uint8_t> out(std::size_t{k_width} * k_height * bytes, 0);
    const OverlayCanvases& c = frame.target.canvases;
    for (std::uint32_t r = 0; r < c.height; ++r) {
        for (std::uint32_t col = 0; col < c.width; ++col) {
            const std::size_t i = std::size_t{r} * c.width + col;
            // An infinite depth marks a canvas pixel that nothing covered. Written as a negated
            // less-than, the test skips a NaN as well.
            if (!(c.depth[i] < std::numeric_limits<float>::infinity())) {
                continue;
            }
            // Moves from canvas to back-buffer coordinates, with rows packed without padding. For
            // a rectangle at (10, 20), canvas row 2, column 3 and 4 bytes per pixel: ((20 + 2) *
            // 640 + 10 + 3) * 4 = 56372.
            const std::size_t at =
                ((std::size_t{frame.rect.y} + r) * k_width + frame.rect.x + col) * bytes;
            // One pixel goes through the same conversion that the draw applies to whole rows, so
            // the two agree only while a pixel's result does not depend on its neighbours.
            convert_row(std::span(out).subspan(at, bytes), std::span(c.color).subspan(i, 1),
                        format);
        }
    }
    return out;
}

// An empty span passes too, so the check says something only about a buffer that has bytes.
bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

// Follows one frame from the creation of the copy objects to the game's Present, first as a
// sequence of calls and then as pixels. Object names are read from the log rather than fixed, so
// the numbering of the objects may change without breaking the test.
TEST(D3d12Draw, TheCopyIsRecordedSubmittedAndWaitedFor) {
    DrawFixture f;
    f.p.d3d.set_gpu_pace(GpuPace::Late); // the wait sees the copy done
    // Read before the present, so that it names the buffer the draw targets even if presenting
    // moves the chain on to the next one.
    const std::uint32_t index = f.p.d3d.current_index(f.game.swap_chain);
    const std::string back_buffer = f.p.d3d.name_of(f.p.d3d.back_buffer(f.game.swap_chain, index));
    ASSERT_TRUE(f.present_draws());

    const std::vector<std::string> calls = f.p.system.calls();
    const std::string allocator = created(calls, ".CreateCommandAllocator(type 0)");
    // The allocator's name is part of the search, so the list found is one that was made with this
    // allocator.
    const std::string list = created(calls, ".CreateCommandList(node 0, type 0, " + allocator);
    const std::string fence = created(calls, ".CreateFence(0, flags 0)");
    const std::string upload = created(calls, ".CreateCommittedResource(");
    const std::string event = created(calls, "CreateEventW(auto, unsignalled)");
    const std::string queue = f.p.d3d.name_of(f.game.queue);

    const ExpectedFrame frame = expected_frame();
    ASSERT_EQ(frame.rect.drawn, 1u);
    const std::uint32_t pitch = overlay_row_pitch(frame.rect.width, 4);
    // The list is closed right after its creation because the draw begins every recording with a
    // reset, which needs a closed list. The allocator is reset before the list that records into
    // it. The barrier then takes the back buffer from the present state (0x0) to the copy
    // destination state (0x400).
    std::vector<std::string> expected = {
        list + ".Close() = 0", // made open, closed at once
        allocator + ".Reset() = 0",
        list + ".Reset(" + allocator + ", pso null) = 0",
        list + ".ResourceBarrier(" + back_buffer + " sub 0xffffffff 0x0 -> 0x400)",
    };
    // The destination is shifted by the rectangle's corner, while the source box stays in canvas
    // coordinates with exclusive ends. With the rectangle at (10, 20), a span of row 2 from 3 to 7
    // is copied to 13, 22 from box 3, 2, 0 - 7, 3, 1.
    for (const RowSpan& s : frame.spans) {
        expected.push_back(quarn::rt::format(
            "{}.CopyTextureRegion({} sub 0 at {}, {}, 0 <- {} offset 0 format 28 {}x{}x1 pitch {} "
            "box {}, {}, 0 - {}, {}, 1)",
            list, back_buffer, frame.rect.x + s.first, frame.rect.y + s.row, upload,
            frame.rect.width, frame.rect.height, pitch, s.first, s.row, s.end, s.row + 1));
    }
    // The back buffer returns to the present state before the list closes, as Present requires.
    // The fence value is 1 because this is the first copy, and the event is needed because the
    // late GPU has not reached that value when the draw looks. The game's Present comes last,
    // after the wait.
    expected.insert(expected.end(),
                    {list + ".ResourceBarrier(" + back_buffer + " sub 0xffffffff 0x400 -> 0x0)",
                     list + ".Close() = 0", queue + ".ExecuteCommandLists(" + list + ")",
                     queue + ".Signal(" + fence + ", 1) = 0",
                     fence + ".SetEventOnCompletion(1, " + event + ") = 0",
                     "WaitForSingleObject(" + event + ", 100) = 0x0",
                     f.p.d3d.name_of(f.game.swap_chain) + ".Present(1, 0) = 0"});
    std::vector<std::string> seen;
    // Keeps every call of these methods, whichever object it is made on, so an additional or
    // misplaced one fails the comparison. Creation calls and fence queries are left out.
    for (const std::string& call : calls) {
        for (const char* method : {".Reset(", ".ResourceBarrier(", ".CopyTextureRegion(", ".Close(",
                                   ".ExecuteCommandLists(", ".Signal(", ".SetEventOnCompletion(",
                                   "WaitForSingleObject(", ".Present("}) {
            if (call.find(method) != std::string::npos) {
                seen.push_back(call);
                // A call is kept once even if its text contains more than one of the methods.
                break;
            }
        }
    }
    EXPECT_EQ(seen, expected);

    // The upload buffer: a row pitch of 256-byte steps, the size in 64 KiB steps, mapped with
    // nothing read.
    const std::uint64_t size = (std::uint64_t{pitch} * frame.rect.height + 65535) / 65536 * 65536;
    EXPECT_EQ(f.p.calls_of({"device#1.CreateCommittedResource"}),
              (std::vector<std::string>{quarn::rt::format(
                  "device#1.CreateCommittedResource(heap 2 page 0 pool 0 nodes 1/1, flags 0, "
                  "buffer {} layout 1, state 0xac3) = {}",
                  size, upload)}));
    EXPECT_EQ(f.p.calls_of({upload + ".Map"}),
              (std::vector<std::string>{upload + ".Map(0, read 0..0) = 0"}));

    EXPECT_TRUE(f.p.logged(quarn::rt::format(
        "sembla[d3d12-fallback]: first 3D frame rendered (640x360 fmt=28 bbox={}x{} spans={})",
        frame.rect.width, frame.rect.height, frame.spans.size())));
    // The whole back buffer is compared, so pixels outside the rectangle and uncovered pixels
    // inside it must have kept their zeros.
    EXPECT_TRUE(std::ranges::equal(f.p.d3d.bytes(f.p.d3d.back_buffer(f.game.swap_chain, index)),
                                   expected_pixels(frame, k_format_r8g8b8a8_unorm)));
}

TEST(D3d12Draw, CoveredPixelsReachEachBackBufferFormat) {
    // Computed once for all formats: coverage and canvas colours do not depend on the back
    // buffer's format, which enters only at the conversion.
    const ExpectedFrame frame = expected_frame();
    for (const std::uint32_t format :
         {k_format_r8g8b8a8_unorm, k_format_r8g8b8a8_unorm_srgb, k_format_b8g8r8a8_unorm,
          k_format_b8g8r8a8_unorm_srgb, k_format_r10g10b10a2_unorm, k_format_r16g16b16a16_float}) {
        SCOPED_TRACE(format);
        // A new fixture per format gives cleared buffers and an upload buffer sized for that
        // format's pixels.
        DrawFixture f(format);
        const std::uint32_t index = f.p.d3d.current_index(f.game.swap_chain);
        ASSERT_TRUE(f.present_draws());
        const auto pixels = f.p.d3d.bytes(f.p.d3d.back_buffer(f.game.swap_chain, index));
        EXPECT_TRUE(std::ranges::equal(pixels, expected_pixels(frame, format)));
        // The buffer that was not current must stay untouched; `1 - index` names it because the
        // chain has two buffers.
        EXPECT_TRUE(all_zero(f.p.d3d.bytes(f.p.d3d.back_buffer(f.game.swap_chain, 1 - index))));
    }
}

// Each row stops the draw at a different step, roughly in the order the draw takes them. The frame
// must leave the back buffer and the log alone and still reach the game's Present, and the
// following frame must draw, which shows that the failed one left no guard, lock or half-made
// object in the way.
TEST(D3d12Draw, FramesAreSkippedForEachCause) {
    using quarn::sim::k_e_fail;
    // The rows use designated initialisers, so the order of these fields is also the order in
    // which a row must name them.
    struct Row {
        const char* cause;
        std::uint32_t format = k_format_r8g8b8a8_unorm;
        bool capture = true;
        // Arranges the cause and answers the swap chain to present (null: the game's).
        std::function<void*(DrawFixture&)> arrange;
        // Does nothing by default, which suits the injected failures: they have to be used up by
        // the frame that meets them, since the next one is expected to draw.
        std::function<void(DrawFixture&)> undo = [](DrawFixture&) {};
    };
    // The rows' lambdas hold this reference across all the fixtures, so it must stay valid through
    // each removal and new installation.
    OverlayShared& shared = overlay_shared();
    const Row rows[] = {
        {.cause = "overlay inactive",
         .arrange = [&](DrawFixture&) -> void* {
             // The queue was captured while the overlay was still active and the scene is valid,
             // so this flag alone stops the frame.
             shared.hooks.overlay_active.store(0);
             return nullptr;
         },
         .undo = [&](DrawFixture&) { shared.hooks.overlay_active.store(1); }},
        {.cause = "scene not valid",
         .arrange = [&](DrawFixture&) -> void* {
             empty_overlay_scene(shared);
             return nullptr;
         },
         .undo = [&](DrawFixture&) { publish_box_scene(shared); }},
        {.cause = "no queue captured",
         .capture = false,
         .arrange = [](DrawFixture&) -> void* { return nullptr; },
         .undo = [](DrawFixture& f) { f.p.d3d.execute(f.game.queue); }},
        {.cause = "a draw already running",
         .arrange = [&](DrawFixture&) -> void* {
             // Sets the guard as if another thread were drawing; the draw tries once and gives up.
             // It must be cleared again for the fixture's removal as well, which holds the same
             // guard.
             shared.hooks.draw_guard.store(1);
             return nullptr;
         },
         .undo = [&](DrawFixture&) { shared.hooks.draw_guard.store(0); }},
        {.cause = "no back buffer",
         .arrange = [](DrawFixture& f) -> void* {
             f.p.d3d.fail("SwapChain.GetBuffer", k_e_fail);
             return nullptr;
         }},
        {.cause = "the OverlayLock taken",
         .arrange = [&](DrawFixture&) -> void* {
             // The rasterisation makes a single attempt at this lock and, failing it, reports a
             // rectangle that is not drawn, so the present is not held up.
             shared.lock.try_take();
             return nullptr;
         },
         .undo = [&](DrawFixture&) { shared.lock.release(); }},
        {.cause = "nothing drawn",
         .arrange = [&](DrawFixture&) -> void* {
             // The scene is valid here, unlike the emptied one above, so the frame gets as far as
             // the rasterisation and ends because nothing was drawn.
             publish_overlay_scene(shared, make_view({0, 0, 0}), {{make_instance(9, {0, 10, 0})}});
             return nullptr;
         },
         .undo = [&](DrawFixture&) { publish_box_scene(shared); }},
        {.cause = "no command allocator",
         .arrange = [](DrawFixture& f) -> void* {
             f.p.d3d.fail("Device.CreateCommandAllocator", k_e_fail);
             return nullptr;
         }},
        {.cause = "no command list",
         .arrange = [](DrawFixture& f) -> void* {
             f.p.d3d.fail("Device.CreateCommandList", k_e_fail);
             return nullptr;
         }},
        {.cause = "no fence",
         .arrange = [](DrawFixture& f) -> void* {
             // The injected result is 0, which is not a failure code, so a test of the result
             // alone would let the frame go on.
             f.p.d3d.fail("Device.CreateFence", 0);
             return nullptr;
         }},
        {.cause = "no event",
         .arrange = [](DrawFixture& f) -> void* {
             f.p.system.inject(quarn::sim::SystemFault::CreateEventFails);
             return nullptr;
         }},
        {.cause = "no upload buffer",
         .arrange = [](DrawFixture& f) -> void* {
             f.p.d3d.fail("Device.CreateCommittedResource", k_e_fail);
             return nullptr;
         }},
        {.cause = "the upload buffer cannot be mapped",
         .arrange = [](DrawFixture& f) -> void* {
             f.p.d3d.fail("Resource.Map", k_e_fail);
             return nullptr;
         }},
        {.cause = "the allocator reset fails",
         .arrange = [](DrawFixture& f) -> void* {
             f.p.d3d.fail("Allocator.Reset", k_e_fail);
             return nullptr;
         }},
        {.cause = "the list reset fails",
         .arrange = [](DrawFixture& f) -> void* {
             // By this point the allocator has already been reset; the next frame resets it again
             // before the list.
             f.p.d3d.fail("List.Reset", k_e_fail);
             return nullptr;
         }},
        {.cause = "the list close fails",
         .arrange = [](DrawFixture& f) -> void* {
             // The barriers and copies have been recorded when the close fails, but the list is
             // not submitted, so the back buffer stays zero.
             f.p.d3d.fail("List.Close", k_e_fail, 1); // the first close is the one at creation
             return nullptr;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cause);
        DrawFixture f(row.format, row.capture);
        void* chain = row.arrange(f);
        chain = chain == nullptr ? f.game.swap_chain : chain;
        const std::uint32_t index = f.p.d3d.current_index(chain);
        // Counted after the installation and the arranged cause, so only lines added by the
        // skipped frame would change it.
        const std::size_t log_lines = f.p.log().size();
        EXPECT_FALSE(f.present_draws(chain));
        EXPECT_TRUE(all_zero(f.p.d3d.bytes(f.p.d3d.back_buffer(chain, index))));
        EXPECT_EQ(f.p.log().size(), log_lines) << "a skipped frame logs nothing";
        // Once the cause is gone, the next frame is drawn, whatever the failure left.
        row.undo(f);
        EXPECT_TRUE(f.present_draws());
    }
}

TEST(D3d12Draw, FramesAreSkippedForOtherFormatsAndOtherDevices) {
    {
        SCOPED_TRACE("B5G6R5");
        // This format has no size in bytes for the overlay, so the draw returns before it compares
        // devices or rasterises.
        DrawFixture f(85);
        EXPECT_FALSE(f.present_draws());
        EXPECT_TRUE(all_zero(f.p.d3d.bytes(f.p.d3d.back_buffer(f.game.swap_chain, 0))));
    }
    {
        SCOPED_TRACE("a swap chain of another device than the captured queue's");
        DrawFixture f;
        // These objects come with a device of their own, while the captured queue belongs to the
        // fixture's. A queue cannot run a copy into another device's resource, so the draw
        // compares the two devices first.
        const GameObjects other = make_game_objects(f.p.d3d, k_width, k_height, 28);
        EXPECT_FALSE(f.present_draws(other.swap_chain));
        EXPECT_TRUE(all_zero(f.p.d3d.bytes(f.p.d3d.back_buffer(other.swap_chain, 0))));
        // The mismatch must not cost the captured queue: the fixture's own chain still draws
        // afterwards.
        EXPECT_TRUE(f.present_draws());
        // Released here because the fixture's destructor expects no live object at all.
        release_game_objects(f.p.d3d, other);
    }
}

TEST(D3d12Draw, AFrameWhoseCopyTheGpuMayStillReadIsSkipped) {
    DrawFixture f;
    f.p.d3d.set_gpu_pace(GpuPace::Stalled);
    // The frame counts as drawn although its copy is unfinished: the list was submitted, and the
    // wait then ran out after 100 ms.
    ASSERT_TRUE(f.present_draws());
    EXPECT_EQ(f.p.calls_of({"WaitForSingleObject"}),
              (std::vector<std::string>{"WaitForSingleObject(event#1, 100) = 0x102"}));
    // The wait ended early: the allocator and the upload buffer are still the GPU's.
    EXPECT_FALSE(f.present_draws());
    // The frame has to stop before the allocator is touched, because resetting it while the GPU
    // still executes its commands is an error in Direct3D 12.
    EXPECT_TRUE(f.p.calls_of({"allocator#"}).empty());
    f.p.d3d.finish_gpu_work();
    EXPECT_TRUE(f.present_draws());
    // The third frame's copy is stalled as well; finishing it leaves nothing pending for the
    // removal in the fixture's destructor.
    f.p.d3d.finish_gpu_work();
}

TEST(D3d12Draw, ReleasingTheCopyObjectsWaitsForTheLastCopy) {
    DrawFixture f;
    f.p.d3d.set_gpu_pace(GpuPace::Stalled);
    ASSERT_TRUE(f.present_draws());
    // Changed after the submission, so the copy is still pending when the removal starts and
    // completes during its wait.
    f.p.d3d.set_gpu_pace(GpuPace::Late); // done once waited for
    f.p.system.clear_calls();
    remove_overlay_hooks();
    const std::vector<std::string> calls =
        f.p.calls_of({"fence#", "WaitForSingleObject", "resource#", "allocator#", "list#"});
    // Stops the test before the indexing below could run past the end.
    ASSERT_GE(calls.size(), 4u);
    // The fence stands at 0 and the last copy signalled 1, so the removal has to wait, here for up
    // to 1000 ms instead of a frame's 100. Unmapping the upload buffer comes after that wait
    // because the GPU may read the buffer until then.
    EXPECT_TRUE(calls[0].ends_with(".GetCompletedValue() = 0"));
    EXPECT_TRUE(calls[1].ends_with(".SetEventOnCompletion(1, event#1) = 0"));
    EXPECT_EQ(calls[2], "WaitForSingleObject(event#1, 1000) = 0x0");
    EXPECT_TRUE(calls[3].ends_with(".Unmap(0)"));
}

TEST(D3d12Draw, OnlyTheFirstDrawnFrameOfAnInstallationLogs) {
    DrawFixture f;
    const auto first_frame_lines = [&] {
        int n = 0;
        for (const std::string& line : f.p.log()) {
            n += line.starts_with("sembla[d3d12-fallback]: first 3D frame rendered") ? 1 : 0;
        }
        return n;
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(f.present_draws());
    }
    EXPECT_EQ(first_frame_lines(), 1);
    remove_overlay_hooks();
    ASSERT_TRUE(install_overlay_hooks().has_value());
    publish_box_scene(overlay_shared());
    // The removal gave up the captured queue, so the new installation needs a submission before it
    // can draw.
    f.p.d3d.execute(f.game.queue);
    ASSERT_TRUE(f.present_draws());
    ASSERT_TRUE(f.present_draws());
    // One line per installation: the flag that silences later frames starts afresh with the second
    // one.
    EXPECT_EQ(first_frame_lines(), 2);
}

TEST(D3d12Draw, TheFirstDirectQueueIsCapturedWithAReferenceOfItsOwn) {
    D3d12Process p;
    void* device = p.d3d.create_device();
    void* compute = p.d3d.create_queue(device, 2);
    void* first = p.d3d.create_queue(device, 0);
    void* second = p.d3d.create_queue(device, 0);
    ASSERT_TRUE(install_overlay_hooks().has_value());
    OverlayHookState& hooks = overlay_shared().hooks;
    p.system.clear_calls();

    // A compute queue is passed over without ending the search, so the direct queue submitted to
    // next can still be captured.
    p.d3d.execute(compute);
    EXPECT_EQ(hooks.captured_queue.load(), 0u) << "not a direct queue";
    p.d3d.execute(first);
    EXPECT_EQ(hooks.captured_queue.load(), reinterpret_cast<std::uintptr_t>(first));
    // One reference is the creator's and one the overlay's, so the queue would outlive a release
    // by the game while it is captured.
    EXPECT_EQ(p.d3d.refs(first), 2u);
    // Once a queue is held, a later one is not even asked for its type: the expected calls below
    // show no GetDesc for queue#4.
    p.d3d.execute(second);
    EXPECT_EQ(hooks.captured_queue.load(), reinterpret_cast<std::uintptr_t>(first));
    EXPECT_EQ(p.d3d.refs(second), 1u);
    // Every submission went on to the queue's own function.
    EXPECT_EQ(p.calls_of({"queue#"}),
              (std::vector<std::string>{
                  "queue#2.GetDesc() = type 2", "queue#2.ExecuteCommandLists()",
                  "queue#3.GetDesc() = type 0", "queue#3.AddRef() = 2",
                  "queue#3.ExecuteCommandLists()", "queue#4.ExecuteCommandLists()"}));
    // Gives back the overlay's reference, which brings the count down to the creator's one.
    remove_overlay_hooks();
    EXPECT_EQ(p.d3d.refs(first), 1u);

    // While the overlay is off, nothing is captured.
    ASSERT_TRUE(install_overlay_hooks().has_value());
    hooks.overlay_active.store(0);
    p.d3d.execute(first);
    EXPECT_EQ(hooks.captured_queue.load(), 0u);
    remove_overlay_hooks();
    for (void* object : {compute, first, second, device}) {
        p.d3d.release(object);
    }
    EXPECT_EQ(p.d3d.live_objects(), 0u);
}

// Both threads may find no captured queue and both take a reference before either publishes. The
// compare-exchange lets one through and the other must release its own, which the reference counts
// reveal. The race is a matter of timing, hence the many rounds.
TEST(D3d12Draw, TwoThreadsSubmittingAtOnceCaptureOneQueueOnce) {
    D3d12Process p;
    void* device = p.d3d.create_device();
    void* queues[2] = {p.d3d.create_queue(device), p.d3d.create_queue(device)};
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(install_overlay_hooks().has_value());
        std::atomic<int> ready{0};
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            // The index is captured by value because the loop variable changes while the thread
            // runs.
            threads[t] = std::thread([&, t] {
                ready.fetch_add(1);
                // Holds each thread until both have started, so that the two submissions come as
                // close together as possible.
                while (ready.load() < 2) {
                }
                p.d3d.execute(queues[t]);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const std::uintptr_t captured = overlay_shared().hooks.captured_queue.load();
        // Anything but the first queue, including none at all, is taken as the second; the
        // assertion that follows then fails unless it really is.
        const int winner = captured == reinterpret_cast<std::uintptr_t>(queues[0]) ? 0 : 1;
        ASSERT_EQ(captured, reinterpret_cast<std::uintptr_t>(queues[winner]));
        EXPECT_EQ(p.d3d.refs(queues[winner]), 2u);
        EXPECT_EQ(p.d3d.refs(queues[1 - winner]), 1u);
        remove_overlay_hooks();
        EXPECT_EQ(p.d3d.refs(queues[0]), 1u);
        EXPECT_EQ(p.d3d.refs(queues[1]), 1u);
    }
    p.d3d.release(queues[0]);
    p.d3d.release(queues[1]);
    p.d3d.release(device);
}

// A render thread submits and presents without pause while this thread installs and removes the
// hooks, so a removal can meet a draw at any of its steps. After each removal the copy objects
// must be gone and the queue's count back where it began.
TEST(D3d12Draw, ARenderThreadPresentingWhileTheHooksGoInAndOut) {
    D3d12Process p;
    p.sleep_for_real();
    const GameObjects game = make_game_objects(p.d3d, k_width, k_height, 28);
    // Read before the render thread starts, while no overlay can hold a reference.
    const std::uint32_t queue_refs = p.d3d.refs(game.queue);
    std::atomic<bool> stop{false};
    std::atomic<int> presents{0};
    std::atomic<int> failed{0};
    std::thread render([&] {
        while (!stop.load()) {
            p.d3d.execute(game.queue);
            // Failures are counted here and checked after the join. The detour hands on the result
            // of the saved Present, so a failing one would be seen with the hooks in as well.
            failed.fetch_add(p.d3d.present(game.swap_chain) != 0 ? 1 : 0);
            presents.fetch_add(1);
        }
    });
    // Waits for `n` more finished presents: called at 7 with n = 3, it returns at 10. The first of
    // them may have begun before the call, but the other two start after it and so see the state
    // just set up.
    const auto wait_for_presents = [&](int n) {
        const int target = presents.load() + n;
        while (presents.load() < target) {
            std::this_thread::yield();
        }
    };
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(install_overlay_hooks().has_value());
        publish_box_scene(overlay_shared());
        wait_for_presents(3);
        remove_overlay_hooks();
        // Nothing is made again once the removal let go of it, by a draw that was on its way.
        EXPECT_EQ(overlay_copy_objects().device, nullptr);
        // Lets the render thread run on without the overlay before counting, so that anything made
        // by a late draw would show in the numbers below.
        wait_for_presents(3);
        EXPECT_EQ(p.d3d.live_objects(D3dClass::Allocator), 0u);
        EXPECT_EQ(p.d3d.refs(game.queue), queue_refs);
    }
    // The render thread uses the queue and the swap chain until it is joined, so they are released
    // only after that.
    stop.store(true);
    render.join();
    EXPECT_EQ(failed.load(), 0);
    release_game_objects(p.d3d, game);
    EXPECT_EQ(p.d3d.live_objects(), 0u);
}

#endif
